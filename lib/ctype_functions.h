// The character class group.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kCtypeFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* CtypeGroupCreate(ScriptContext* context, void* parentData);
void CtypeGroupDestroy(ScriptContext* context, void* data);
