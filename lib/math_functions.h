// The mathematics group.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kMathFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* MathGroupCreate(ScriptContext* context, void* parentData);
void MathGroupDestroy(ScriptContext* context, void* data);
