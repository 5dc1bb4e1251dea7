#pragma once

#include <QLoggingCategory>

// The ui library's log: QT_LOGGING_RULES="irisel.ui.debug=false" silences it.
Q_DECLARE_LOGGING_CATEGORY(lcUi)
