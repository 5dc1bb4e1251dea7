#pragma once

// Registers the eye-analysis types carried by queued signals. Safe to call
// more than once.
void registerVisionTypes();
