// Break state: one handler for Ctrl-C, Ctrl-\, termination and hang-up.
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

volatile std::sig_atomic_t breakPending = 0;
volatile std::sig_atomic_t terminateRequested = 0;

namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void MaskBreakSignals(int how) {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kBreakSignals)
        sigaddset(&set, signalNumber);
    pthread_sigmask(how, &set, nullptr);
}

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
    for (int signalNumber : kBreakSignals)
        sigaction(signalNumber, &action, nullptr);
}

void HoldBreakSignals() { MaskBreakSignals(SIG_BLOCK); }
void TakeBreakSignals() { MaskBreakSignals(SIG_UNBLOCK); }
