// The string group: the str* and mem* functions of the C library on script byte arrays.
//
// An argument is a reference to one element of a byte array, and a function works from that
// element on, as a C function works from a pointer. Where C returns a pointer, the result is a
// new reference into the same array (so it can be indexed and subtracted from the argument);
// a null pointer is the integer 0. Destinations grow as needed and never shrink.
//
// The group's instance data is one StrtokState per context with its own library instances, so
// a nested context splits texts independently of its parent.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kStringFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup): the strtok state starts
// empty and is released, with the text it holds, when the context ends.
void* StringGroupCreate(ScriptContext* context, void* parentData);
void StringGroupDestroy(ScriptContext* context, void* data);
