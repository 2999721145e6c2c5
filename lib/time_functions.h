// The time group.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kTimeFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* TimeGroupCreate(ScriptContext* context, void* parentData);
void TimeGroupDestroy(ScriptContext* context, void* data);
