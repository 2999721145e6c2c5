// Starting programs and pausing: spawn and suspend (language group), system (stdlib group).
//
// spawn and system write the environment variables back before anything starts, so that the
// child sees the script's changes, and flush every output stream, so that the child's output
// follows the script's. A Qel script named to spawn runs in a context of its own in this
// process (through the shell's command runner); any other program is started on the host.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kProcessFunctions[]; // spawn, suspend
extern const BuiltinEntry kSystemFunctions[];  // system

// Defines the spawn mode macros this edition has beyond P_WAIT (TesraD: P_OVERLAY, P_SWAP).
void DefineSpawnModes(ScriptContext* context);
