// The compiled form of a function: expressions and statements derived from its tokens. The entry
// points; compiled_form.h holds the form itself.
//
// The first time a script function runs, its resolved token list is read once into a tree of
// statements and expressions with the jumps, statement ends and operand kinds known in advance;
// later runs execute the tree. The tokens stay the one canonical form: every node keeps the
// token it came from and the token the walk would stand on when it reports, so messages and
// their positions are those of the token walk. A function with a form the tree does not cover
// (compiled_form.h lists the reasons: mostly code the walk itself would reject, which the walk
// then reports) runs through the token walk instead, and is counted in the statistics.
//
// Numbers are held inline while an expression runs, and a number passed to a script function
// stays inline in the call's argument array; a value block is made only where a reference is
// needed (indexing, members, a parameter used as a variable, the general operator rules).
#pragma once

#include <cstdint>

#include "interp/calls.h"

struct ScriptContext;
struct CompiledCode;
struct FunctionDef;
struct VarRef;
struct ArgumentNumber;

// Whether everything runs through the token walk: QEL_TOKEN_WALK=1 in the environment at start
// (the differential check of the compiled form against the walk).
bool TokenWalkOnly();
void SetTokenWalkOnly(bool walkOnly);

// Runs the body of the context's function through its compiled form, deriving it on the first
// run. False when the function has no compiled form: the caller walks the tokens.
bool RunCompiledBody(ScriptContext* context);

void FreeCompiledCode(CompiledCode* code);

// What ran where, for finding code that stays on the slow path (QEL_COMPILE_STATS=1 prints it
// at exit).
struct CompileStatistics {
    uint64_t functionsCompiled;
    uint64_t functionsWalked;  // functions the tree does not cover
    uint64_t statementsWalked; // statements of compiled functions handed to the walk
};
CompileStatistics CompiledStatistics();
