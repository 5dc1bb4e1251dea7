#pragma once

namespace Yx {

// Registers the network value types carried by queued signals. Safe to call more than once.
void registerNetworkTypes();

} // namespace Yx
