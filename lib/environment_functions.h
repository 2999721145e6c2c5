// getenv and putenv, for the stdlib group.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kEnvironmentFunctions[];
