// The language group: functions on the value model itself, data descriptions, and the
// predefined constants.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kLanguageFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* LanguageGroupCreate(ScriptContext* context, void* parentData);
void LanguageGroupDestroy(ScriptContext* context, void* data);
