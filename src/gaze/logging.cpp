/*
 * Defines the irisel.gaze log category that logging.h declares.
 */
#include "gaze/logging.h"

Q_LOGGING_CATEGORY(lcGaze, "irisel.gaze")
