// Variable argument lists: va_start, va_arg and va_end over the arguments of a running call.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kVarargsFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* VarargsGroupCreate(ScriptContext* context, void* parentData);
void VarargsGroupDestroy(ScriptContext* context, void* data);
