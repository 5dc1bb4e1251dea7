/*
 * Defines lcVision, the logging category that the vision code writes through.
 */
#include "vision/logging.h"

Q_LOGGING_CATEGORY(lcVision, "irisel.vision")
