#pragma once

#include <QLoggingCategory>

// The vision library's log: QT_LOGGING_RULES="irisel.vision.debug=false" silences it.
Q_DECLARE_LOGGING_CATEGORY(lcVision)
