// The interpreter entry: prepares a source text, compiles it into a child context and runs
// its top-level code and its main.
#pragma once

#include <cstdint>
#include <string>

struct ScriptContext;

// Interprets text in a child of parent. runMain: the text is a program run with _argc/_argv
// and main, in tables of its own; otherwise it is loaded into the parent's tables. flags: the
// INTERP_* bits. localsSource: a call whose locals the code sees by name, or null. Returns
// success; *status is the exit status of the run.
bool Interpret(ScriptContext* parent, const std::string& text, bool runMain, int flags,
               ScriptContext* localsSource, int32_t* status);

// The bound-program steps of the interpreter entry, which the driver provides: load fills a
// context with the script of a bound program in place of compiling a source (flag
// INTERP_BOUND_PROGRAM); write, while the driver binds (a bind target is set), writes the
// compiled context out as a bound program instead of running it. Each gives success.
struct BoundProgramHooks {
    bool (*load)(ScriptContext* context);
    bool (*write)(ScriptContext* context);
};
void InstallBoundProgramHooks(const BoundProgramHooks& hooks);
