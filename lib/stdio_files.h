// The stdio group's files and streams: file handles, the per-context file table, and the
// stream functions.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kStdioFileFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* StdioGroupCreate(ScriptContext* context, void* parentData);
void StdioGroupDestroy(ScriptContext* context, void* data);
