// The stdlib group: conversions, random numbers, sorting and searching, exit and abort.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kStdlibFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* StdlibGroupCreate(ScriptContext* context, void* parentData);
void StdlibGroupDestroy(ScriptContext* context, void* data);
