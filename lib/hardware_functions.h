// The hardware group: software interrupts, I/O ports, machine code and memory addresses, in the
// register widths and address forms of the edition.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kHardwareFunctions[];
