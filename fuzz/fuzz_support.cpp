#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/command_words.h"
#include "base/errors.h"
#include "platform/dos_stream.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/stack.h"
#include "value/value.h"

namespace {

// Deep enough for every construct, small enough that runaway recursion reaches message 8000
// within the time budget.
constexpr std::size_t kFuzzStackBytes = std::size_t{32} << 20;

std::filesystem::path scratch;

// Thrown by the fatal path through the interpreter's frames to the guarded call's entry.
struct FatalEnd {
    int status;
};

[[noreturn]] void ThrowFatalEnd(int status) { throw FatalEnd{status}; }

// One thread that sets the break state when an input runs out of time.
struct Watchdog {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    std::chrono::steady_clock::time_point deadline;
    unsigned long long generation = 0;

    void Run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            if (!armed) {
                changed.wait(guard);
                continue;
            }
            unsigned long long watched = generation;
            if (changed.wait_until(guard, deadline) == std::cv_status::timeout && armed &&
                watched == generation) {
                breakPending = 1;
                terminateRequested = 1;
                armed = false;
            }
        }
    }
    void Arm(unsigned milliseconds) {
        std::lock_guard<std::mutex> guard(lock);
        armed = true;
        ++generation;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        changed.notify_all();
    }
    void Disarm() {
        std::lock_guard<std::mutex> guard(lock);
        armed = false;
        ++generation;
        changed.notify_all();
    }
};

Watchdog& TheWatchdog() {
    static auto* watchdog = new Watchdog; // lives as long as its thread
    return *watchdog;
}

struct GuardedCall {
    int (*fn)(void*);
    void* arg;
    bool fatal;
};

int RunCatchingFatal(void* argument) {
    auto* call = static_cast<GuardedCall*>(argument);
    try {
        return call->fn(call->arg);
    } catch (const FatalEnd& end) {
        call->fatal = true;
        return end.status;
    }
}

} // namespace

void PrepareFuzzProcess() {
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    std::string pattern = (std::filesystem::temp_directory_path() / "qelfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("qel fuzz: cannot make a scratch directory");
        std::abort();
    }
    scratch = pattern;
    std::filesystem::current_path(scratch);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }
    // What the program's entry sets up, except the break handling: the watchdog, not signals,
    // stops an input, and the fuzzer keeps its own signal handlers.
    InstallAllocationFailureHook();
    InstallFatalExit(ThrowFatalEnd);
    std::string programPath = HostProgramPath();
    PathParts parts = SplitPathName(programPath);
    driverState.programDirectory = programPath.substr(0, parts.directoryLength);
    driverState.programFileName = programPath.substr(parts.directoryLength);
    InitializeMachine("FUZZ.QEL", environ);
    // P_OVERLAY would replace the fuzzer with the started program, which ends the run unreported.
    ForbidProcessReplacement();
    std::thread([] { TheWatchdog().Run(); }).detach();
}

void CleanScratchDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(scratch, ignored); // a script may have left it
    for (const auto& entry : std::filesystem::directory_iterator(scratch, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

bool RunGuarded(int (*fn)(void*), void* arg, unsigned budgetMilliseconds) {
    breakPending = 0;
    terminateRequested = 0;
    GuardedCall call{fn, arg, false};
    TheWatchdog().Arm(budgetMilliseconds);
    RunOnLargeStack(RunCatchingFatal, &call, kFuzzStackBytes);
    TheWatchdog().Disarm();
    DosFlushAll();
    breakPending = 0;
    terminateRequested = 0;
    return !call.fatal;
}

void CheckNoValueRecordsLeaked(std::size_t referencesBefore, std::size_t blocksBefore) {
    ValueRecordCounts after = LiveValueRecords();
    // Fewer is no fault: the end-of-run sweep also frees what an earlier input left behind when
    // the fatal path ended it.
    if (after.references > referencesBefore || after.blocks > blocksBefore) {
        std::fprintf(stderr, "qel fuzz: value records leaked: references %zu -> %zu, blocks %zu -> %zu\n",
                     referencesBefore, after.references, blocksBefore, after.blocks);
        std::abort();
    }
}
