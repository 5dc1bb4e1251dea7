/*
 * Defines the API's logging category under the name its filter rules match.
 */
#include "liveapi/logging.h"

Q_LOGGING_CATEGORY(lcApi, "irisel.api")
