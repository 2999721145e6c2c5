// Making and ending ScriptContexts: the root of a run, the child of an interpretation or a
// call, and the exit functions that run when a context ends.
#pragma once

#include <cstdint>

#include "value/script_context.h"

// A root context with its tables and the platform macro, but no library groups: the library
// floor adds them (CreateRootContext in lib/library_groups.h).
ScriptContext* NewRootContext();
ScriptContext* CreateChildContext(ScriptContext* parent, FunctionDef* function, uint8_t ownedTables);
void DestroyContext(ScriptContext* context);
// Calls the context's exit functions in list order and frees the list.
void RunExitFunctions(ScriptContext* context);
