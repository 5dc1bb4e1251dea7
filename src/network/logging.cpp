/*
 * Defines the two network log categories; the trace category drops debug messages until enabled.
 */
#include "network/logging.h"

Q_LOGGING_CATEGORY(lcNetwork, "irisel.network")
Q_LOGGING_CATEGORY(lcNetworkTrace, "irisel.network.trace", QtInfoMsg)
