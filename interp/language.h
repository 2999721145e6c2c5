// The language group: functions on the value model itself, data descriptions, and the
// predefined constants.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kLanguageFunctions[];

// The address, in the edition's form, of the data a value names: the element at its index, or
// a scalar's own value. The value's block is mapped into the address space on first use and keeps
// its place while it lives (see MapRegion). False after message 0003 when the address space is
// full. The value must be of a numeric type and at most one-dimensional.
bool ScriptDataAddress(ScriptContext* context, VarRef* value, uint32_t* address);

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* LanguageGroupCreate(ScriptContext* context, void* parentData);
void LanguageGroupDestroy(ScriptContext* context, void* data);
