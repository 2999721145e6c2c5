// The group with assert and __errno, and the errno macro.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kAssertErrnoFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* AssertErrnoGroupCreate(ScriptContext* context, void* parentData);
void AssertErrnoGroupDestroy(ScriptContext* context, void* data);
