// The console as a terminal: what the standard streams are, and the one key wait that the
// fatal error path needs.
#pragma once

bool StdinIsTerminal();
bool StdoutIsTerminal();

// Waits for one key press read without echo, but only when standard input is a terminal;
// otherwise returns at once. The caller flushes the streams first, so the message shows.
void WaitForKeyIfTerminal();
