// The string group: text and memory functions on byte arrays.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kStringFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* StringGroupCreate(ScriptContext* context, void* parentData);
void StringGroupDestroy(ScriptContext* context, void* data);
