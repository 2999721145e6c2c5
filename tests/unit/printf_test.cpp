// sprintf against the host's printf: a table of flags, widths and precisions for every conversion
// letter, over values that reach the edges of each conversion (the 32-bit limits, rounding ties,
// negative zero, the largest and smallest doubles, infinities). Whichever way a conversion is
// made, its text must be the one the C printf gives for the same piece of format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/command_words.h"
#include "interp/interpret.h"
#include "root_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

// One script value: how the script writes it, and what the C conversion is given.
struct Value {
    // Pasted as it stands into the argument list of the sprintf call. The other three fields are
    // for the host side, and the conversion letter decides which one HostText reads; the lists
    // leave those they do not use at 0 or empty.
    std::string script;
    long integer;     // d i o u x X c
    double real;      // e E f g G
    std::string text; // s
};

// Seventeen significant digits are enough for a finite double to read back as the same double.
// Infinities have no digits to write, so they are made in the script by overflowing 1e308 * 10.0.
std::string ScriptFloat(double value) {
    if (std::isinf(value))
        return value > 0 ? "(1e308 * 10.0)" : "(-1e308 * 10.0)";
    // -0.0 == 0 holds, so only the sign bit tells the two zeros apart.
    if (value == 0 && std::signbit(value))
        return "(-0.0)";
    char written[64];
    // 0.1 is written 0.10000000000000001 and 1e20 as 1e+20, but 123456789.0 comes out as bare
    // digits and needs the ".0" added below.
    std::snprintf(written, sizeof written, "%.17g", value);
    std::string text = written;
    // Written with a point or an exponent, so the script reads a floating value.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return "(" + text + ")";
}

// StarWidthsAndPrecisions uses the entry at index 1 of the lists made here and below, so a list
// needs at least two values.
std::vector<Value> IntegerValues() {
    std::vector<Value> values;
    for (long v : {0L, 1L, -1L, 7L, 42L, -42L, 255L, 4096L, 65535L, -123456L, 1000000000L, 2147483647L})
        values.push_back({"(" + std::to_string(v) + ")", v, 0.0, ""});
    // 2147483648 alone is one past the largest 32-bit integer, so the smallest one is reached by a
    // subtraction that stays in range.
    values.push_back({"(-2147483647 - 1)", INT32_MIN, 0.0, ""});
    return values;
}

std::vector<Value> FloatValues() {
    // With no decimals 0.5, 1.5 and 2.5 are exact ties and round to the even digit: 0, 2, 2.
    // 999999.5 under %g rounds up to seven digits and so turns to 1e+06, while
    // 9.9999999999999995e-5 rounds up to 0.0001 and stays without an exponent.
    const double reals[] = {0.0,
                            -0.0,
                            0.5,
                            1.5,
                            2.5,
                            -2.5,
                            0.125,
                            0.375,
                            3.14159,
                            -3.14159,
                            1e-5,
                            9.9999999999999995e-5,
                            0.000125,
                            999999.5,
                            123456789.0,
                            -123456789.0,
                            1e16,
                            1e20,
                            1e300,
                            -1e300,
                            1e-300,
                            4.9406564584124654e-324,
                            2.2250738585072014e-308,
                            1.7976931348623157e308,
                            0.1,
                            2.0 / 3,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    std::vector<Value> values;
    for (double v : reals)
        values.push_back({ScriptFloat(v), 0, v, ""});
    return values;
}

// 124 must stay out of this list: it is the code of "|", which ExpectHostTexts takes as the end of
// a text. 128 and 255 check bytes above the ASCII range.
std::vector<Value> CharacterValues() {
    std::vector<Value> values;
    for (long v : {65L, 122L, 255L, 128L, 32L, 9L, 48L})
        values.push_back({std::to_string(v), v, 0.0, ""});
    return values;
}

// The lengths lie below, at and above width 12 and precision .12. The texts go between script
// quotes unescaped, so they may hold no quote or backslash, and no "|" for the same reason as the
// characters.
std::vector<Value> TextValues() {
    std::vector<Value> values;
    for (const char* text :
         {"", "a", "abc", "hello world", "exactly12chr", "a much longer text than any width"})
        values.push_back({std::string("\"") + text + "\"", 0, 0.0, text});
    return values;
}

// The C text of one conversion; integer conversions read 32 bits as the script's do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Stars>
std::string HostText(const std::string& piece, const Value& value, Stars... stars) {
    // The letter picks the C type of the argument passed. It has to match what the format reads,
    // because a mismatch in a variadic call is undefined.
    char letter = piece.back();
    std::string format = piece;
    // 65536 bytes leave ample room for the longest pieces, which have a width or precision of
    // 4100.
    std::vector<char> text(1 << 16);
    int length = 0;
    if (std::strchr("diouxX", letter)) {
        // The integer is held in a long, so "%05d" becomes "%05ld".
        format.insert(format.size() - 1, "l");
        // The unsigned letters go through uint32_t first: -1 then prints as ffffffff under %x,
        // where a 64-bit long would give sixteen f's.
        if (letter == 'd' || letter == 'i')
            length = std::snprintf(text.data(), text.size(), format.c_str(), stars..., value.integer);
        else
            length = std::snprintf(text.data(), text.size(), format.c_str(), stars...,
                                   static_cast<unsigned long>(static_cast<uint32_t>(value.integer)));
    } else if (letter == 'c') {
        length = std::snprintf(text.data(), text.size(), format.c_str(), stars...,
                               static_cast<int>(value.integer));
    } else if (letter == 's') {
        length = std::snprintf(text.data(), text.size(), format.c_str(), stars..., value.text.c_str());
    } else {
        length = std::snprintf(text.data(), text.size(), format.c_str(), stars..., value.real);
    }
    // snprintf gives a negative length on failure and the full untruncated length otherwise, so
    // these two checks catch a failed and a cut text. The max below keeps a negative length from
    // turning into a huge size.
    EXPECT_GE(length, 0) << format;
    EXPECT_LT(length, static_cast<int>(text.size())) << format;
    return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}
#pragma GCC diagnostic pop

class PrintfAgainstHost : public RootContextTest {
protected:
    // The text sprintf stores for the format and the arguments written as script code.
    std::string Sprintf(const std::string& format, const std::string& arguments) {
        // The call runs in the root context's own tables, so n and t are still there to be looked
        // up after Interpret returns. Later calls overwrite them.
        std::string code = "n = sprintf(t, \"" + format + "\", " + arguments + ");";
        int32_t status = 0;
        EXPECT_TRUE(Interpret(context, code.c_str(), false, INTERP_TEXT, nullptr, &status)) << code;
        VarRef* count = FindVariableByName(context, "n");
        VarRef* text = FindVariableByName(context, "t");
        if (!count || !text || IsScalarLevel(text)) {
            ADD_FAILURE() << "no text from " << code;
            return "";
        }
        // The length is the count sprintf returned, not the place of a terminator, so a wrong
        // count shows up as a wrong text.
        return std::string(static_cast<const char*>(DataAddress(text, 0)),
                           static_cast<std::size_t>(GetScalarInt(count)));
    }

    // Formats all values with the piece in one sprintf call, each followed by "|", and compares
    // each text with the host's.
    void ExpectHostTexts(const std::string& piece, const std::vector<Value>& values) {
        // For "%5d" and three values the format is "%5d|%5d|%5d|". One script run then covers the
        // whole list, which keeps the large table affordable.
        std::string format;
        std::string arguments;
        for (const Value& value : values) {
            format += piece + "|";
            arguments += (arguments.empty() ? "" : ", ") + value.script;
        }
        std::string made = Sprintf(format, arguments);
        std::size_t at = 0;
        for (const Value& value : values) {
            std::size_t bar = made.find('|', at);
            // ASSERT leaves only this helper, so the calling test has to look at HasFailure
            // itself.
            ASSERT_NE(bar, std::string::npos) << piece << " gave " << made;
            EXPECT_EQ(made.substr(at, bar - at), HostText(piece, value)) << piece << " of " << value.script;
            at = bar + 1;
        }
    }
};

TEST_F(PrintfAgainstHost, EveryFlagWidthAndPrecisionOfEveryLetter) {
    const char* flags[] = {"", "-", "+", " ", "#", "-+", "+ ", "-#", "+#", " #", "-+ #"};
    // The zero flag comes in through the widths: "0" is the flag without a width, "05" and "012"
    // are the flag with one. Combined with "-" it must lose its effect, as "+" must win over a
    // space.
    const char* widths[] = {"", "1", "6", "12", "0", "05", "012", "4100"};
    struct Letters {
        const char* letters;
        std::vector<Value> values;
        std::vector<const char*> precisions;
    };
    // For numbers and texts "" leaves the precision out, while "." means zero. They differ: 2.5
    // under %f gives 2.500000 with the first and 2 with the second.
    const Letters groups[] = {
        {"diouxX", IntegerValues(), {"", ".", ".0", ".1", ".3", ".9", ".12", ".4100"}},
        {"feEgG", FloatValues(), {"", ".", ".0", ".1", ".3", ".6", ".9", ".17", ".18", ".30", ".70"}},
        {"c", CharacterValues(), {"", ".0", ".3"}},
        {"s", TextValues(), {"", ".", ".0", ".1", ".3", ".12", ".100"}},
    };
    for (const Letters& group : groups) {
        for (const char* letter = group.letters; *letter; ++letter) {
            for (const char* flag : flags) {
                for (const char* width : widths) {
                    for (const char* precision : group.precisions) {
                        // The parts must stand in this order, as in "%-+12.3d".
                        ExpectHostTexts(std::string("%") + flag + width + precision + *letter, group.values);
                        if (HasFailure())
                            return; // one broken conversion is enough to read
                    }
                }
            }
        }
    }
}

TEST_F(PrintfAgainstHost, StarWidthsAndPrecisions) {
    // A negative star width means the "-" flag with the width made positive, so -9 pads on the
    // right to nine characters. A negative star precision counts as none given, so -3 under %f
    // gives six decimals.
    const int widths[] = {-9, -1, 0, 3, 10};
    const int precisions[] = {-3, 0, 2, 7};
    struct Piece {
        const char* flagsAndLetter; // the letter last
        std::vector<Value> values;
    };
    const Piece pieces[] = {{"d", IntegerValues()},  {"-x", IntegerValues()}, {"+f", FloatValues()},
                            {"e", FloatValues()},    {"g", FloatValues()},    {"s", TextValues()},
                            {"c", CharacterValues()}};
    for (const Piece& piece : pieces) {
        // "-x" splits into the flags "-" and the letter 'x'; "d" has empty flags.
        std::string flags(piece.flagsAndLetter, std::strlen(piece.flagsAndLetter) - 1);
        char letter = piece.flagsAndLetter[flags.size()];
        for (int width : widths) {
            for (int precision : precisions) {
                std::string format = "%" + flags + "*.*" + letter;
                for (const Value& value : piece.values) {
                    // The stars take their arguments before the value does, width first.
                    std::string arguments =
                        std::to_string(width) + ", " + std::to_string(precision) + ", " + value.script;
                    EXPECT_EQ(Sprintf(format, arguments), HostText(format, value, width, precision))
                        << format << " with " << arguments;
                }
                std::string widthOnly = "%" + flags + "*" + letter;
                // Index 1 is 1 for integers, -0.0 for floats, 'z' for characters and "a" for
                // texts, so there is something visible to pad.
                const Value& first = piece.values[1];
                EXPECT_EQ(Sprintf(widthOnly, std::to_string(width) + ", " + first.script),
                          HostText(widthOnly, first, width))
                    << widthOnly << " with " << width;
                if (HasFailure())
                    return;
            }
        }
    }
}

} // namespace
