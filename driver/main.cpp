// The program entry of both editions.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/command_words.h"
#include "base/errors.h"
#include "driver/bind.h"
#include "driver/run.h"
#include "platform/dos_path.h"
#include "platform/dos_stream.h"
#include "platform/edition.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/signals.h"
#include "platform/stack.h"

namespace {

// Script recursion is bounded by the room left on this stack, checked before every statement.
constexpr std::size_t kInterpreterStackBytes = std::size_t{512} << 20;

int RunOnInterpreterStack(void* tail) {
    TakeBreakSignals();
    return RunCommandLine(*static_cast<std::string*>(tail));
}

} // namespace

int main(int argc, char** argv) {
    InstallBreakHandling();
    InstallAllocationFailureHook();
    InitializeDrives(kProgramName);
    std::string programPath = HostProgramPath();
    PathParts parts = SplitPathName(programPath);
    driverState.programDirectory = programPath.substr(0, parts.directoryLength);
    driverState.programFileName = programPath.substr(parts.directoryLength);
    InstallBoundPrograms();
    std::string tail = BuildCommandTail(argc, argv);
    InitializeMachine(tail.c_str(), environ);
    HoldBreakSignals();
    int status = RunOnLargeStack(RunOnInterpreterStack, &tail, kInterpreterStackBytes);
    TakeBreakSignals();
    DosFlushAll();
    return status;
}
