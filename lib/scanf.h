// Formatted input: the scanf family of the stdio group.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kScanfFunctions[];
