// Error reporting: script errors recorded in the running context, the fatal path, and the
// allocation wrappers that turn an exhausted heap into a fatal error.
//
// Script error output goes to the standard error stream: "\n\r", the message, "\n\r", two
// bells, then the location line "Error near: File "%s", Line Number %u\n\r" when the position
// is known. Only the first error of a context is reported with its location.
#pragma once

#include <cstddef>
#include <cstdint>

struct ScriptContext;

// What reporting needs of a context, which this floor sees only as a pointer: the interpreter
// installs these when it makes its first context. A state is 0 while running and 1 after an
// error; other values mean the context is ending for another reason.
struct ReportingHooks {
    int16_t (*stateOf)(const ScriptContext* context);
    void (*setState)(ScriptContext* context, int16_t state);
    void (*requestExit)(ScriptContext* context, int32_t code);
    // The file name and line of the context's current position; false when none is known.
    bool (*position)(ScriptContext* context, const char** fileName, uint32_t* line);
};
void InstallReportingHooks(const ReportingHooks& hooks);

// Reports a script error by message key (key 0: no text, only state and location).
void ReportError(ScriptContext* context, int key, ...);
// As ReportError, but silent unless the context's state is 0 (running).
void ReportErrorIfRunning(ScriptContext* context, int key, ...);
// Prints the given format as a message whatever the state, then ReportError with key 0.
void ReportErrorText(ScriptContext* context, const char* format, ...);
// Requests an exit with the code when the context is running.
void RequestExit(ScriptContext* context, int32_t code);
// Prints the location line of the context's current position when one is known.
void ShowErrorLocation(ScriptContext* context);

// Prints two bells and the message, waits for a key on a terminal and ends with status 255.
[[noreturn]] void FatalError(int key, ...);
// What ends the process after a fatal report, std::exit by default. An in-process test driver
// that runs many scripts in one process installs its own, which must not return either.
using FatalExit = void (*)(int status);
void InstallFatalExit(FatalExit exitHook);

void* CheckedAlloc(std::size_t size);
void* CheckedRealloc(void* pointer, std::size_t size);
// Makes message 0003 the failure hook of every allocation (operator new included).
void InstallAllocationFailureHook();
