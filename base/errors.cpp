#include "base/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/messages.h"
#include "platform/dos_stream.h"
#include "platform/terminal.h"

namespace {

constexpr int16_t kStateRunning = 0;
constexpr int16_t kStateError = 1;

ReportingHooks hooks{};

// Error output goes to standard error; whatever the script wrote to standard output before the
// error must appear first when both streams reach the same console.
FILE* ErrorStream() {
    std::fflush(DosStdout());
    return DosStderr();
}

void PrintMessage(const char* format, va_list args) {
    FILE* out = ErrorStream();
    std::fputs("\n\r", out);
    std::vfprintf(out, format ? format : "", args);
    std::fputs("\n\r\a\a", out);
    std::fflush(out);
}

} // namespace

void ReportError(ScriptContext* context, int key, ...) {
    if (context && hooks.stateOf) {
        if (hooks.stateOf(context) == kStateError)
            return;
        hooks.setState(context, kStateError);
    }
    if (key != MSG_RESOURCE_NOT_FOUND) {
        va_list args;
        va_start(args, key);
        PrintMessage(MessageText(key), args);
        va_end(args);
    }
    ShowErrorLocation(context);
}

void ReportErrorIfRunning(ScriptContext* context, int key, ...) {
    if (context && hooks.stateOf && hooks.stateOf(context) != kStateRunning)
        return;
    if (key != MSG_RESOURCE_NOT_FOUND) {
        va_list args;
        va_start(args, key);
        PrintMessage(MessageText(key), args);
        va_end(args);
    }
    ReportError(context, MSG_RESOURCE_NOT_FOUND);
}

void ReportErrorText(ScriptContext* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintMessage(format, args);
    va_end(args);
    ReportError(context, MSG_RESOURCE_NOT_FOUND);
}

void InstallReportingHooks(const ReportingHooks& installed) { hooks = installed; }

void RequestExit(ScriptContext* context, int32_t code) {
    if (context && hooks.requestExit)
        hooks.requestExit(context, code);
}

void ShowErrorLocation(ScriptContext* context) {
    if (!context || !hooks.position)
        return;
    const char* fileName = nullptr;
    uint32_t line = 0;
    if (!hooks.position(context, &fileName, &line) || !fileName)
        return;
    FILE* out = ErrorStream();
    std::fprintf(out, MessageText(MSG_ERROR_NEAR), fileName, line);
    std::fputs("\n\r", out);
    std::fflush(out);
}

namespace {
FatalExit fatalExit = nullptr;
} // namespace

void InstallFatalExit(FatalExit exitHook) { fatalExit = exitHook; }

[[noreturn]] void FatalError(int key, ...) {
    // A second fatal error while the first is reported (the heap ran out again while the error
    // stream was being made, or during the exit handlers) must not recurse.
    static bool fatalInProgress = false;
    if (fatalInProgress) {
        std::fputs("\a\a", stderr);
        std::fputs(MessageText(key), stderr);
        std::fputs("\n", stderr);
        std::_Exit(255);
    }
    fatalInProgress = true;

    char buffer[400];
    va_list args;
    va_start(args, key);
    std::vsnprintf(buffer, sizeof buffer, MessageText(key), args);
    va_end(args);

    FILE* out = ErrorStream();
    std::fprintf(out, "\a\a%s\n", buffer);
    std::fflush(out);
    DosFlushAll();
    WaitForKeyIfTerminal();
    if (fatalExit) {
        fatalInProgress = false;
        fatalExit(255);
    }
    std::exit(255);
}

// A zero size is made one byte: the C library may answer a zero-size request with null, which
// must not read as an exhausted heap, and realloc to zero may free the block under the caller.
void* CheckedAlloc(std::size_t size) {
    void* memory = std::malloc(size ? size : 1);
    if (!memory)
        FatalError(MSG_0003);
    return memory;
}

void* CheckedRealloc(void* pointer, std::size_t size) {
    void* memory = std::realloc(pointer, size ? size : 1);
    if (!memory)
        FatalError(MSG_0003);
    return memory;
}

void InstallAllocationFailureHook() {
    std::set_new_handler([] { FatalError(MSG_0003); });
}
