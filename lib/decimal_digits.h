// Exact decimal digits of doubles for the %f and %e conversions of the printf family.
//
// A double is an integer times a power of two, so its %f and %e digits are the quotient of two
// integers, rounded to the nearest with ties to even, which is what the C printf gives in its
// default rounding. For the values and precisions of everyday output both integers fit into 128
// bits and the digits take a few integer operations. Outside that range these functions give
// null and the caller uses a general conversion.
#pragma once

#include <cstddef>

// Room in characters that either function may write.
constexpr std::size_t kDecimalDigitsRoom = 64;

// The %.<precision>f text of a finite value's magnitude (no sign) at out; the end of the text, or
// null when the value or precision is outside the exact range.
char* FixedDigits(double value, int precision, char* out);

// The %.<precision>e text of a finite value's magnitude, with a lower-case "e", in the same way.
char* ScientificDigits(double value, int precision, char* out);
