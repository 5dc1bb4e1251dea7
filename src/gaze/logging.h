#pragma once

#include <QLoggingCategory>

// The gaze workflow's log: QT_LOGGING_RULES="irisel.gaze.debug=false" silences it.
Q_DECLARE_LOGGING_CATEGORY(lcGaze)
