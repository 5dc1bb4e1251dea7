/*
 * Defines the media library's logging category, named irisel.media.
 */
#include "media/logging.h"

Q_LOGGING_CATEGORY(lcMedia, "irisel.media")
