// Variable argument lists: va_start, va_arg and va_end over the arguments of a running call.
#pragma once

#include "interp/library_interface.h"
#include "lib/printf.h"

extern const BuiltinEntry kVarargsFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* VarargsGroupCreate(ScriptContext* context, void* parentData);
void VarargsGroupDestroy(ScriptContext* context, void* data);

// The arguments a VA_LIST value names, read from its cursor on without moving it (the v-forms
// of the printf and scanf families). False after message 5108.
bool VaListSource(ScriptContext* call, VarRef* list, ArgumentSource* source);
