// The stdio group's files and streams: file handles, the per-context file table, and the
// stream functions.
#pragma once

#include <cstdint>
#include <cstdio>

#include "interp/library_interface.h"

extern const BuiltinEntry kStdioFileFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* StdioGroupCreate(ScriptContext* context, void* parentData);
void StdioGroupDestroy(ScriptContext* context, void* data);

// The stream of argument index (from 0) when it is a valid file handle; null after the message.
// Used by every function that takes a stream (the printf and scanf families included).
FILE* StreamArgument(ScriptContext* call, uint32_t index);
