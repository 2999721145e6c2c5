// Break state: Ctrl-C, Ctrl-\ (the host's Ctrl-Break), termination and hang-up.
#pragma once

#include <csignal>

// Set by the signal handler; tested and cleared by the line editor and the statement
// executor. SIGINT and SIGQUIT set breakPending; SIGTERM and SIGHUP set both flags.
extern volatile std::sig_atomic_t breakPending;
extern volatile std::sig_atomic_t terminateRequested;

// Whether a break or a termination is pending. Long library operations (sorting, listing a
// tree, moving large blocks of data) test it between steps and end early, as a failing call
// ends, so that the script stops at its next statement within a fraction of a second.
inline bool StopRequested() { return breakPending != 0 || terminateRequested != 0; }

// Clears both flags and installs the one handler on the four signals. The handler is installed
// with SA_RESTART: a blocking read or write goes on after the signal, so code that waits for
// input must poll the flags itself (with a time-out) to react to Ctrl-C while it waits.
void InstallBreakHandling();

// The break signals are meant for the thread that runs scripts: a wait there (a started program,
// a read, a key) must end with the flags already set, and a handler run on another thread can set
// them only after the waiting thread has gone on. The entry holds them on its own thread while
// the interpreter's thread takes them; the entry takes them again once that thread has ended,
// which delivers what came in between.
void HoldBreakSignals(); // blocks the four signals on the calling thread
void TakeBreakSignals(); // unblocks them on the calling thread
