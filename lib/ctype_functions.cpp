/*
 * ASCII character tests and conversions for scripts, none of them affected by the host's locale. A
 * handler first reads its one argument as an integer and returns without setting a result when
 * that fails. The class tests look up the low byte in a table built at compile time, while
 * isascii, toascii and the case conversions use the whole value. No state is kept between calls or
 * contexts.
 */
#include "lib/ctype_functions.h"

#include <array>
#include <cstdint>

#include "value/value.h"

namespace {

// The class bits of the ASCII character set; the is-functions return these values themselves.
enum CharacterClass : uint8_t {
    CLASS_CONTROL = 1,
    CLASS_SPACE = 2,
    CLASS_PUNCTUATION = 4,
    CLASS_PRINTABLE = 8,
    CLASS_HEX_DIGIT = 16,
    CLASS_DIGIT = 32,
    CLASS_UPPER = 64,
    CLASS_LOWER = 128,
};

// Classes overlap, so the bits add up: 'A' gives 8 + 16 + 64 = 88, and a tab gives 1 + 2 = 3.
constexpr uint8_t ClassesOf(int c) {
    uint8_t bits = 0;
    if (c < 32 || c == 127)
        bits |= CLASS_CONTROL;
    if ((c >= 9 && c <= 13) || c == ' ')
        bits |= CLASS_SPACE;
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126))
        bits |= CLASS_PUNCTUATION;
    if (c >= 32 && c <= 126)
        bits |= CLASS_PRINTABLE;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
        bits |= CLASS_HEX_DIGIT;
    if (c >= '0' && c <= '9')
        bits |= CLASS_DIGIT;
    if (c >= 'A' && c <= 'Z')
        bits |= CLASS_UPPER;
    if (c >= 'a' && c <= 'z')
        bits |= CLASS_LOWER;
    return bits;
}

// One entry per code; codes 128 to 255, and so EOF (-1, selecting 255), have no bits.
constexpr std::array<uint8_t, 256> kClassTable = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 128; ++c)
        table[c] = ClassesOf(c);
    return table;
}();

// The argument as an integer, or false after message 5002.
bool CharacterArgument(ScriptContext* call, int32_t* c) {
    return GetIntegerArgument(call, ARG_NUMERIC, 0, c);
}

// The entry is chosen by the low 8 bits of the argument, so 321 stands for 65.
template <uint8_t Mask>
void ClassTest(ScriptContext* call) {
    int32_t c;
    if (CharacterArgument(call, &c))
        ReturnInteger(call, kClassTable[static_cast<uint8_t>(c)] & Mask);
}

// Needs one bit set and another clear, which a single mask cannot express. The space is the one
// printable code it refuses, and the result is 1 or 0 rather than a class bit.
void IsGraph(ScriptContext* call) {
    int32_t c;
    if (!CharacterArgument(call, &c))
        return;
    uint8_t bits = kClassTable[static_cast<uint8_t>(c)];
    ReturnInteger(call, (bits & CLASS_PRINTABLE) && !(bits & CLASS_SPACE));
}

// The unsigned comparison also refuses negative values: -1 becomes 4294967295. Unlike the class
// tests, 321 gives 0 here.
void IsAscii(ScriptContext* call) {
    int32_t c;
    if (CharacterArgument(call, &c))
        ReturnInteger(call, static_cast<uint32_t>(c) < 128);
}

// Drops everything above the low seven bits, so 200 gives 72 and -1 gives 127.
void ToAscii(ScriptContext* call) {
    int32_t c;
    if (CharacterArgument(call, &c))
        ReturnInteger(call, c & 127);
}

// The range check is on the whole value: 65 gives 97, but 321 comes back unchanged.
void ToLower(ScriptContext* call) {
    int32_t c;
    if (CharacterArgument(call, &c))
        ReturnInteger(call, c >= 'A' && c <= 'Z' ? c + 32 : c);
}

void ToUpper(ScriptContext* call) {
    int32_t c;
    if (CharacterArgument(call, &c))
        ReturnInteger(call, c >= 'a' && c <= 'z' ? c - 32 : c);
}

} // namespace

// A combined mask still tells which class matched: isalnum gives 32 for '7', 64 for 'A' and 128
// for 'a'.
const BuiltinEntry kCtypeFunctions[] = {
    {"isalnum", ClassTest<CLASS_DIGIT | CLASS_UPPER | CLASS_LOWER>, 1, 1},
    {"isalpha", ClassTest<CLASS_UPPER | CLASS_LOWER>, 1, 1},
    {"isascii", IsAscii, 1, 1},
    {"iscntrl", ClassTest<CLASS_CONTROL>, 1, 1},
    {"isdigit", ClassTest<CLASS_DIGIT>, 1, 1},
    {"isgraph", IsGraph, 1, 1},
    {"islower", ClassTest<CLASS_LOWER>, 1, 1},
    {"isprint", ClassTest<CLASS_PRINTABLE>, 1, 1},
    {"ispunct", ClassTest<CLASS_PUNCTUATION>, 1, 1},
    {"isspace", ClassTest<CLASS_SPACE>, 1, 1},
    {"isupper", ClassTest<CLASS_UPPER>, 1, 1},
    {"isxdigit", ClassTest<CLASS_HEX_DIGIT>, 1, 1},
    {"toascii", ToAscii, 1, 1},
    {"tolower", ToLower, 1, 1},
    {"toupper", ToUpper, 1, 1},
    {nullptr, nullptr, 0, 0},
};

// The table is constant and shared, so a context has nothing to set up or free.
void* CtypeGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void CtypeGroupDestroy(ScriptContext* context, void* data) {}
