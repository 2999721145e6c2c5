// The time group: the clock, calendar times and broken-down times for scripts.
//
// Calendar times are 32-bit integers, seconds since the start of 1970. A broken-down time is a
// script structure with the members of the C tm record (tm_sec ... tm_isdst); a missing member
// reads as 0, tm_isdst as -1. Local time follows the TZ environment variable, and the host's
// own time zone when TZ is not set. The group defines CLOCKS_PER_SEC (100) and keeps the clock's
// start per context, so clock counts from the start of the context that calls it.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kTimeFunctions[];

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* TimeGroupCreate(ScriptContext* context, void* parentData);
void TimeGroupDestroy(ScriptContext* context, void* data);
