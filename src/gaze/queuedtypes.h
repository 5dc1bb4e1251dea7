#pragma once

// Registers every value type that crosses threads in queued signals, under
// each name the signals use. Called once at start-up, before any worker.
void registerQueuedTypes();
