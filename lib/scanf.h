// Formatted input: the scanf family of the stdio group.
//
// A scanf call runs in three steps. The format pass walks the format text, accepts only the
// conversions scripts may use, fetches one destination variable per assigning conversion (from
// the call or from a VA_LIST), gives it the type its conversion produces and makes an output
// entry of an ArgumentBlock for it; it yields the converted format, in which the integer and
// floating conversions carry the length letter "l" and every text conversion a width (1000
// when the script gave none), so no field can outgrow its buffer. The scanning step applies
// the C scanf rules to the input with the converted format, one conversion at a time, each
// handed exactly the place of its own entry. The storing step copies the fields that were
// assigned into their variables; the others keep what the pass left in them.
#pragma once

#include "interp/library_interface.h"

// scanf, fscanf, sscanf and their VA_LIST forms. Merged into the stdio group.
extern const BuiltinEntry kScanfFunctions[];
