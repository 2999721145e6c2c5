// Break state: one handler for Ctrl-C, Ctrl-\, termination and hang-up.
#include "platform/signals.h"

#include <signal.h>

#include <initializer_list>

volatile std::sig_atomic_t breakPending = 0;
volatile std::sig_atomic_t terminateRequested = 0;

namespace {

void OnBreakSignal(int signalNumber) {
    breakPending = 1;
    if (signalNumber == SIGTERM || signalNumber == SIGHUP)
        terminateRequested = 1;
}

} // namespace

void InstallBreakHandling() {
    breakPending = 0;
    terminateRequested = 0;
    struct sigaction action = {};
    action.sa_handler = OnBreakSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes restart: the flags are polled, never delivered as EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaction(signalNumber, &action, nullptr);
}
