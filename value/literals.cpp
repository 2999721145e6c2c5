// Literals: the texts, characters, number lists and numbers of source and environment text.
#include "value/value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "value/value_internal.h"

namespace {

// --- Literals ------------------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The terminating null is not a blank, so the scan stops at the end of the text.
const char* SkipBlanks(const char* text) {
    while (IsBlank(*text))
        ++text;
    return text;
}

bool HasHexPrefix(const char* text) { return text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

// The integer reading: a "0x" text takes up to 32 hex digits; anything else follows the base-0
// rules of strtol (sign, 0x hex, leading 0 octal, decimal). Values keep their low 32 bits.
std::size_t ReadInteger(const char* text, int32_t* value) {
    // Unsigned arithmetic lets long digit runs wrap instead of overflowing a signed int:
    // 4294967295 comes out as -1, and 0x123456789 as 0x23456789.
    uint32_t result = 0;
    const char* at = text;
    if (HasHexPrefix(text)) {
        at += 2;
        int digits = 0;
        for (; digits < 32 && HexDigitValue(*at) >= 0; ++digits, ++at)
            result = result * 16 + static_cast<uint32_t>(HexDigitValue(*at));
        if (digits == 0)
            return 0;
        *value = static_cast<int32_t>(result);
        return static_cast<std::size_t>(at - text);
    }
    bool negative = false;
    if (*at == '+' || *at == '-')
        negative = *at++ == '-';
    // Reading at[2] stays within the text because the two characters before it are known to be
    // non-null. Without a hex digit there, as in "-0x", the octal branch takes the 0 and the
    // reading ends before the x.
    if (HasHexPrefix(at) && HexDigitValue(at[2]) >= 0) {
        for (at += 2; HexDigitValue(*at) >= 0; ++at)
            result = result * 16 + static_cast<uint32_t>(HexDigitValue(*at));
    } else if (*at == '0') {
        // The leading 0 is itself an octal digit, so a lone "0" is read here with length 1. In
        // "019" the scan stops at the 9 with length 2, and ReadNumber then prefers the longer
        // decimal reading, the float 19.
        for (; IsOctalDigit(*at); ++at)
            result = result * 8 + static_cast<uint32_t>(*at - '0');
    } else if (IsDigit(*at)) {
        for (; IsDigit(*at); ++at)
            result = result * 10 + static_cast<uint32_t>(*at - '0');
    } else {
        return 0;
    }
    *value = static_cast<int32_t>(negative ? 0u - result : result);
    return static_cast<std::size_t>(at - text);
}

// The length of a decimal floating-point number at text: sign, digits with an optional point
// (at least one digit), optional exponent. Hexadecimal floats, infinities and NaNs are not
// numbers of the language, so texts such as "inf" in the environment stay texts.
std::size_t FloatLength(const char* text) {
    const char* at = text;
    if (*at == '+' || *at == '-')
        ++at;
    // Digits on both sides of the point count together, so "5." and ".5" are numbers while "." is
    // not.
    int digits = 0;
    for (; IsDigit(*at); ++at)
        ++digits;
    if (*at == '.') {
        for (++at; IsDigit(*at); ++at)
            ++digits;
    }
    if (digits == 0)
        return 0;
    if (*at == 'e' || *at == 'E') {
        // The exponent is scanned with a second pointer and accepted once it has a digit; for
        // "2e+" the length stays 1.
        const char* exponent = at + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        if (IsDigit(*exponent)) {
            while (IsDigit(*exponent))
                ++exponent;
            at = exponent;
        }
    }
    return static_cast<std::size_t>(at - text);
}

// intValue is filled by the integer attempt even when the float reading wins: for "3.7" it holds
// 3, so isFloat has to be tested before a value is used.
struct NumberReading {
    std::size_t length; // 0: no number
    bool isFloat;
    int32_t intValue;
    double floatValue;
};

// Both readings are made; the longer wins, the integer on a tie.
NumberReading ReadNumber(const char* text) {
    NumberReading reading{};
    std::size_t integerLength = ReadInteger(text, &reading.intValue);
    std::size_t floatLength = FloatLength(text);
    // "12" has length 2 in both readings and stays an integer; "1e3" gives 1 against 3 and becomes
    // a float.
    if (floatLength > integerLength) {
        reading.isFloat = true;
        reading.length = floatLength;
        // strtod gets a copy cut to floatLength because it accepts more forms than FloatLength
        // does: in "0x.8" FloatLength stops after the 0, while strtod would go on to read a
        // hexadecimal fraction.
        reading.floatValue = std::strtod(std::string(text, floatLength).c_str(), nullptr);
    } else {
        reading.length = integerLength;
    }
    return reading;
}

VarRef* ReadNumberLiteral(const char* text, const char** end) {
    NumberReading number = ReadNumber(text);
    if (!number.length)
        return nullptr;
    *end = text + number.length;
    VarRef* value = NewReference(number.isFloat ? QEL_FLOAT : QEL_INT, 0);
    if (number.isFloat)
        SetScalarFloat(value, number.floatValue);
    else
        SetScalarInt(value, number.intValue);
    return value;
}

// A number is required after the brace and after each comma, so "{}" and "{1,}" give null. One
// float makes the whole list float: "{1, 2.5}" becomes 1.0 and 2.5. No reference exists until the
// closing brace is found, so the early returns have nothing to release.
VarRef* ReadNumberList(const char* text, const char** end) {
    std::vector<double> values; // exact for every int
    bool isFloat = false;
    const char* at = text + 1;
    for (;;) {
        at = SkipBlanks(at);
        NumberReading number = ReadNumber(at);
        if (!number.length)
            return nullptr;
        values.push_back(number.isFloat ? number.floatValue : number.intValue);
        isFloat = isFloat || number.isFloat;
        at = SkipBlanks(at + number.length);
        if (*at == '}')
            break;
        if (*at != ',')
            return nullptr;
        ++at;
    }
    *end = at + 1;
    VarRef* value = NewReference(isFloat ? QEL_FLOAT : QEL_INT, 1);
    EnsureSpan(value->block, 0, static_cast<int64_t>(values.size()), true);
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (isFloat)
            SetElementFloat(value, static_cast<int32_t>(k), values[k]);
        else
            SetElementInt(value, static_cast<int32_t>(k), static_cast<int32_t>(values[k]));
    }
    return value;
}

// One escape after a backslash; *at is moved past what it used.
uint8_t ReadEscape(const char** at) {
    const char* p = *at;
    uint8_t result;
    if (IsOctalDigit(*p)) {
        int value = 0;
        for (int digits = 0; digits < 3 && IsOctalDigit(*p); ++digits, ++p) {
            // "\377" gives 255. "\400" reaches 256 at its third digit, so it yields the byte 0 and
            // that last 0 follows as a character of its own.
            int next = value * 8 + (*p - '0');
            if (next > 255) {
                // The digit that would overflow ends the escape, which then stands for 0; the
                // digit is read again as an ordinary character.
                value = 0;
                break;
            }
            value = next;
        }
        result = static_cast<uint8_t>(value);
    } else if (*p == 'x' || *p == 'X') {
        // At most two digits are taken: "\x414" gives the byte 65 followed by an ordinary 4.
        // Without a digit the result is 0 and just the x is used up.
        int value = 0;
        ++p;
        for (int digits = 0; digits < 2 && HexDigitValue(*p) >= 0; ++digits, ++p)
            value = value * 16 + HexDigitValue(*p);
        result = static_cast<uint8_t>(value);
    } else {
        switch (*p) {
        case 'a':
            result = 7;
            break;
        case 'b':
            result = 8;
            break;
        case 'f':
            result = 12;
            break;
        case 'n':
            result = 10;
            break;
        case 'r':
            result = 13;
            break;
        case 't':
            result = 9;
            break;
        case 'v':
            result = 11;
            break;
        default:
            result = static_cast<uint8_t>(*p);
            break;
        }
        ++p;
    }
    *at = p;
    return result;
}

// Double quotes and backquotes make a text, single quotes make bytes; between backquotes a
// backslash is an ordinary character. Null means no closing quote or an empty '' literal, and *end
// is then untouched.
VarRef* ReadTextLiteral(const char* text, const char** end) {
    char quote = *text;
    std::string bytes;
    const char* at = text + 1;
    while (*at && *at != quote) {
        if (*at == '\\' && quote != '`') {
            ++at;
            // ReadEscape steps past the character it is given, so a null passed to it would move
            // the scan beyond the end of the text.
            if (!*at)
                return nullptr;
            bytes.push_back(static_cast<char>(ReadEscape(&at)));
        } else {
            bytes.push_back(*at++);
        }
    }
    if (*at != quote)
        return nullptr;
    bool isText = quote != '\'';
    if (!isText && bytes.empty())
        return nullptr;
    *end = at + 1;
    // 'A' becomes the scalar byte 65 and 'AB' an array of two bytes, while "A" becomes an array of
    // two bytes, 65 and the closing 0.
    if (!isText && bytes.size() == 1) {
        VarRef* value = NewReference(QEL_BYTE, 0);
        SetScalarByte(value, static_cast<uint8_t>(bytes[0]));
        return value;
    }
    if (isText)
        bytes.push_back('\0');
    return NewByteArray(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                        isText);
}

} // namespace

// The -1 also covers the terminating null, which is what ends the digit loops above at the end of
// the text.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The result is false only when AssignValue fails. Text that is no literal returns true with dst
// unchanged, so a caller that needs to know whether a value was stored has to pass assigned.
bool ValueFromLiteral(VarRef* dst, ScriptContext* context, const char* text, bool wholeText, bool* assigned,
                      const char** end) {
    if (assigned)
        *assigned = false;
    const char* start = SkipBlanks(text);
    const char* after = start;
    VarRef* value = nullptr;
    switch (*start) {
    case '"':
    case '\'':
    case '`':
        value = ReadTextLiteral(start, &after);
        break;
    case '{':
        value = ReadNumberList(start, &after);
        break;
    default:
        value = ReadNumberLiteral(start, &after);
        break;
    }
    if (!value)
        return true;
    bool ok = true;
    // With wholeText even a trailing blank prevents the assignment: "12 " leaves dst alone and
    // *assigned false.
    if (!wholeText || *after == '\0') {
        ok = AssignValue(dst, context, value);
        if (ok && assigned)
            *assigned = true;
        if (ok && end)
            *end = after;
    }
    ReleaseReference(value);
    return ok;
}
