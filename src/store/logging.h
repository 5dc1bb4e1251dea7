#pragma once

#include <QLoggingCategory>

// The store library's log: QT_LOGGING_RULES="irisel.store.debug=false" silences it.
Q_DECLARE_LOGGING_CATEGORY(lcStore)
