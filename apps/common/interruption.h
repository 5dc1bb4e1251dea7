#pragma once

// Ctrl-C (SIGINT) and SIGTERM as a request to stop: after install(), the
// first of them only sets a flag that the program's loops read, so that it
// can leave its earlier results as they were and say so; a second one ends
// the program at once.
namespace Interruption {

void install();
// A stop was asked for.
bool requested();
// The signal that asked (0 when none did).
int signal();
// The exit code of a program ended by that signal (128 + its number).
int exitCode();

} // namespace Interruption
