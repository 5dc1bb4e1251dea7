#pragma once

#include <QLoggingCategory>

// The network API's log: QT_LOGGING_RULES="irisel.api.debug=false" silences it.
Q_DECLARE_LOGGING_CATEGORY(lcApi)
