#pragma once

#include <QLoggingCategory>

// The network library's log: QT_LOGGING_RULES="irisel.network.debug=false" silences it.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
// Every message exchanged with a frame server, off unless asked for with
// QT_LOGGING_RULES="irisel.network.trace.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcNetworkTrace)
