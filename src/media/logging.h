#pragma once

#include <QLoggingCategory>

// The media library's log: QT_LOGGING_RULES="irisel.media.debug=false" silences it.
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
