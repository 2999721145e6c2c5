// Linking names: the step that decides once per function what each name of its code denotes,
// the local slots of a call, and the names of variables for messages.
//
// A name is resolved the first time its function runs: a parameter or local of the function
// becomes a TOK_LOCAL slot; any other name with a lowercase letter a global (found along the
// global table chain; in top-level code created when missing, in a function made a new local);
// a name without lowercase letters the environment variable of that name. The tokens are
// rewritten in place, so later runs go straight to the variable.
#pragma once

#include <cstddef>
#include <cstdint>

struct ScriptContext;
struct VarRef;
struct FunctionDef;

// Links the function's names (see the top of this file); for a script function other than the
// top-level code, first moves its parameter names from the header into localNames and removes
// the header. False when an environment variable cannot be read (its message is out, and the
// context's state is set).
bool ResolveNames(FunctionDef* function, ScriptContext* context);

// The variable of a TOK_LOCAL slot in a call: slot -1-k is argument k (message 1404 and null
// when it was not passed), slot n >= 0 local n, made on its first use.
VarRef* LocalSlot(FunctionDef* function, ScriptContext* call, int32_t slot);
// The variables of a call by position: the parameters that were passed, in declaration order,
// then the locals (made when not used yet). Null past the last; *name borrows the name.
VarRef* VariableOfCall(FunctionDef* function, ScriptContext* call, int position, const char** name);

// The name of a variable for messages: a variable of the nearest script function call, else of
// the context's own global table, else of the environment; members of structures are named with
// dots (g.x). The name has at most room characters; the buffer holds room + 1. False when none.
bool FindVariableName(ScriptContext* context, const VarRef* ref, char* name, std::size_t room);
