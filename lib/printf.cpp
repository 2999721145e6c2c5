#include "lib/printf.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "base/messages.h"
#include "lib/decimal_digits.h"
#include "lib/runtime_errno.h"
#include "lib/stdio_files.h"
#include "lib/varargs.h"
#include "platform/dos_stream.h"
#include "value/value.h"

namespace {

// Room for the terminating zero sprintf stores and for a count a script can hold.
constexpr std::size_t kMaxTextLength = INT32_MAX - 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What a conversion letter takes and makes.
enum ConversionKind : uint8_t {
    CONVERSION_UNKNOWN,   // not a letter scripts may use
    CONVERSION_INTEGER,   // d i o u x X
    CONVERSION_FLOAT,     // e E f g G
    CONVERSION_CHARACTER, // c
    CONVERSION_TEXT,      // s
};

ConversionKind KindOf(char letter) {
    switch (letter) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        return CONVERSION_INTEGER;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return CONVERSION_FLOAT;
    case 'c':
        return CONVERSION_CHARACTER;
    case 's':
        return CONVERSION_TEXT;
    default:
        return CONVERSION_UNKNOWN;
    }
}

VarRef* TakeCallArgument(ScriptContext* call, const ArgumentSource*, uint32_t position, ArgumentKind kind) {
    return GetArgument(call, kind, position);
}

// A "*" width or precision: a numeric argument taken as an integer.
bool TakeStar(ScriptContext* call, ArgumentSource* source, int32_t* star) {
    VarRef* value = TakeArgument(call, source, ARG_NUMERIC);
    if (!value)
        return false;
    *star = GetScalarInt(value);
    return true;
}

// A run of decimal digits of the format, read up to a value no conversion can reach. The end of
// the format reads as the terminating zero of the string.
int64_t DigitsValue(const char* format, std::size_t* k) {
    constexpr int64_t kBeyondAnyText = int64_t{1} << 40;
    int64_t value = 0;
    for (; IsDigit(format[*k]); ++*k)
        value = std::min(value * 10 + (format[*k] - '0'), kBeyondAnyText);
    return value;
}

// One conversion of the format as the format pass read it, with the C meaning of its flags.
struct Conversion {
    std::size_t start;    // its "%" in the format
    std::size_t letterAt; // its conversion letter in the format
    char letter;
    ConversionKind kind; // of the letter
    bool left;           // "-", or a negative "*" width
    bool plus;           // "+"
    bool blank;          // " "
    bool alternate;      // "#"
    bool zeroPadded;     // a leading 0 of the width
    int64_t width;       // 0 when none is given
    int64_t precision;   // -1 when none is given, or a negative "*" one
    int32_t stars[2];    // the "*" values in the order the C conversion takes them
    int starCount;
};

// The script value of a conversion converted to what its letter needs.
struct ConvertedValue {
    int32_t integer;       // d i o u x X
    double real;           // e E f g G
    uint8_t byte;          // c
    std::string_view text; // s; where the array stores it, so only until the array changes
};

// A number the running call passed as it stands, taken for a number conversion as its variable
// would read (GetScalarInt, GetScalarFloat, GetScalarByte), without one made for it; the cursor
// moves on. False leaves the argument to TakeArgument.
bool TakeInlineNumber(ScriptContext* call, ArgumentSource* source, ConversionKind kind,
                      ConvertedValue* value) {
    uint32_t position = source->cursor;
    if (source->take != TakeCallArgument || position >= ArgumentCount(call) || call->argumentRefs[position])
        return false;
    const ArgumentNumber& number = call->argumentNumbers[position];
    int32_t whole = number.type == QEL_BYTE ? static_cast<uint8_t>(number.i) : number.i;
    switch (kind) {
    case CONVERSION_FLOAT:
        value->real = number.type == QEL_FLOAT ? number.f : whole;
        break;
    case CONVERSION_INTEGER:
    case CONVERSION_CHARACTER:
        if (number.type == QEL_FLOAT)
            return false;
        value->integer = whole;
        value->byte = static_cast<uint8_t>(whole);
        break;
    default:
        return false;
    }
    ++source->cursor;
    return true;
}

// --- Formatting ------------------------------------------------------------------------------

// Gives back the room of a reused buffer after an unusually long text.
void TrimReused(std::string* buffer) {
    constexpr std::size_t kKeptRoom = 64 * 1024;
    if (buffer->capacity() > kKeptRoom)
        std::string().swap(*buffer);
}

// The text being made: the characters of the conversions made here are written straight into a
// local chunk, which goes to the string in one piece when it is full and at the end.
class FormattedText {
public:
    explicit FormattedText(std::string* text) : text_(text) {}
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;
    ~FormattedText() { Flush(); }

    std::size_t size() const { return text_->size() + used_; }
    // Room for count characters, which the caller then fills; null when they would not fit the
    // chunk even when it is empty.
    char* Room(std::size_t count) {
        if (count > kChunk - used_) {
            Flush();
            if (count > kChunk)
                return nullptr;
        }
        char* at = chunk_ + used_;
        used_ += count;
        return at;
    }
    // The whole text followed by a terminating zero while it still lies in the chunk alone, so
    // that it can go to its destination from there; empty once part of it is in the string.
    std::string_view TerminatedInChunk() {
        if (!text_->empty() || used_ == kChunk)
            return {};
        chunk_[used_] = 0;
        return std::string_view(chunk_, used_ + 1);
    }
    // Everything written so far, wherever it lies, to be read before the text is dropped.
    std::string_view Whole() {
        if (text_->empty())
            return std::string_view(chunk_, used_);
        return *Flushed();
    }
    // Drops what the chunk holds, so that it does not go to the string.
    void Discard() { used_ = 0; }
    // The string with everything written so far, for appending to it directly.
    std::string* Flushed() {
        Flush();
        return text_;
    }

private:
    static constexpr std::size_t kChunk = 8192;
    void Flush() {
        text_->append(chunk_, used_);
        used_ = 0;
    }
    std::string* text_; // borrowed: the caller's text
    std::size_t used_ = 0;
    char chunk_[kChunk];
};

// Appends one C conversion of piece to text. The first attempt goes to a small local buffer, which
// holds nearly every conversion; a longer one is measured there and made again at its full size.
// The conversion comes from the script's format, checked by the format pass to be one of the
// conversions whose C argument type the caller passes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Values>
bool AppendHostConversion(std::string* text, const char* piece, Values... values) {
    char local[256];
    int length = std::snprintf(local, sizeof local, piece, values...);
    if (length < 0 || static_cast<std::size_t>(length) > kMaxTextLength - text->size())
        return false;
    if (static_cast<std::size_t>(length) < sizeof local) {
        text->append(local, static_cast<std::size_t>(length));
        return true;
    }
    std::size_t start = text->size();
    text->resize(start + static_cast<std::size_t>(length) + 1);
    std::snprintf(text->data() + start, static_cast<std::size_t>(length) + 1, piece, values...);
    text->resize(start + static_cast<std::size_t>(length));
    return true;
}
#pragma GCC diagnostic pop

// The same with the "*" width and precision values in front of the converted value.
template <typename Value>
bool AppendWithStars(std::string* text, const char* piece, const Conversion& conversion, Value value) {
    switch (conversion.starCount) {
    case 0:
        return AppendHostConversion(text, piece, value);
    case 1:
        return AppendHostConversion(text, piece, static_cast<int>(conversion.stars[0]), value);
    default:
        return AppendHostConversion(text, piece, static_cast<int>(conversion.stars[0]),
                                    static_cast<int>(conversion.stars[1]), value);
    }
}

// The conversion made by the host's printf from its own piece of the format. Every integer
// conversion gets the length letter "l": the C long of the host may be wider than 32 bits, so the
// signed conversions get the value sign-extended, the unsigned ones its 32 bits, and -1 prints as
// ffffffff everywhere.
bool AppendByHostPrintf(std::string_view format, const Conversion& conversion, const ConvertedValue& value,
                        std::string* text) {
    static std::string piece; // reused; no script code runs while it is in use
    piece.assign(format.substr(conversion.start, conversion.letterAt - conversion.start));
    char letter = conversion.letter;
    if (conversion.kind == CONVERSION_INTEGER) {
        piece.push_back('l');
        piece.push_back(letter);
        if (letter == 'd' || letter == 'i')
            return AppendWithStars(text, piece.c_str(), conversion, static_cast<long>(value.integer));
        return AppendWithStars(text, piece.c_str(), conversion,
                               static_cast<unsigned long>(static_cast<uint32_t>(value.integer)));
    }
    piece.push_back(letter);
    if (conversion.kind == CONVERSION_FLOAT)
        return AppendWithStars(text, piece.c_str(), conversion, value.real);
    if (conversion.kind == CONVERSION_CHARACTER)
        return AppendWithStars(text, piece.c_str(), conversion, static_cast<int>(value.byte));
    // The C conversion needs a zero-terminated copy.
    static std::string characters;
    characters.assign(value.text);
    bool appended = AppendWithStars(text, piece.c_str(), conversion, characters.c_str());
    TrimReused(&characters);
    return appended;
}

// The conversions made here rather than by the host's printf keep to widths and precisions of
// ordinary size; the rare larger ones, and the values and flags below that are not made here,
// go to the host's printf, whose text this code reproduces exactly.
constexpr int64_t kOwnMaxWidth = 4096;
constexpr int64_t kOwnMaxFloatPrecision = 64;
// Room for the digits of any floating conversion made here: %f of the largest double has 309
// digits before the point.
constexpr std::size_t kFloatRoom = 512;
static_assert(kFloatRoom >= kDecimalDigitsRoom);

// Appends prefix (sign or "0x"), zeros leading zeros and body, padded to the width: with spaces
// in front, with spaces behind when left-justified, or with more leading zeros.
void AppendPadded(FormattedText* text, const Conversion& conversion, std::string_view prefix,
                  std::size_t zeros, std::string_view body, bool zeroPadding) {
    std::size_t length = prefix.size() + zeros + body.size();
    auto width = static_cast<std::size_t>(conversion.width);
    std::size_t padding = width > length ? width - length : 0;
    std::size_t before = !conversion.left && !zeroPadding ? padding : 0;
    std::size_t after = conversion.left ? padding : 0;
    zeros += !conversion.left && zeroPadding ? padding : 0;
    char* at = text->Room(length + padding);
    if (!at) {
        // Only a long %s text gets here.
        std::string* whole = text->Flushed();
        whole->append(before, ' ');
        whole->append(prefix);
        whole->append(zeros, '0');
        whole->append(body);
        whole->append(after, ' ');
        return;
    }
    auto put = [&at](char c, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
            *at++ = c;
    };
    put(' ', before);
    for (char c : prefix)
        *at++ = c;
    put('0', zeros);
    if (!body.empty())
        std::memcpy(at, body.data(), body.size());
    at += body.size();
    put(' ', after);
}

// The digits of magnitude in a base that is a power of two, written backwards from end.
char* PowerOfTwoDigits(uint32_t magnitude, int shift, const char* digits, char* end) {
    uint32_t mask = (1u << shift) - 1;
    do {
        *--end = digits[magnitude & mask];
        magnitude >>= shift;
    } while (magnitude);
    return end;
}

char* DecimalDigits(uint32_t magnitude, char* end) {
    do {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    return end;
}

// d i o u x X of a 32-bit value, signed for d and i, unsigned for the others.
void AppendInteger(FormattedText* text, const Conversion& conversion, int32_t value) {
    char letter = conversion.letter;
    char sign[1];
    std::string_view prefix;
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (letter == 'd' || letter == 'i') {
        if (value < 0) {
            magnitude = 0u - magnitude;
            sign[0] = '-';
        } else {
            sign[0] = conversion.plus ? '+' : ' ';
        }
        if (value < 0 || conversion.plus || conversion.blank)
            prefix = std::string_view(sign, 1);
    }
    char digits[16];
    char* end = digits + sizeof digits;
    char* first = end;
    // A precision of 0 gives no digits for the value 0.
    if (magnitude != 0 || conversion.precision != 0) {
        if (letter == 'x')
            first = PowerOfTwoDigits(magnitude, 4, "0123456789abcdef", end);
        else if (letter == 'X')
            first = PowerOfTwoDigits(magnitude, 4, "0123456789ABCDEF", end);
        else if (letter == 'o')
            first = PowerOfTwoDigits(magnitude, 3, "01234567", end);
        else
            first = DecimalDigits(magnitude, end);
    }
    auto count = static_cast<int64_t>(end - first);
    auto zeros = static_cast<std::size_t>(conversion.precision > count ? conversion.precision - count : 0);
    if (conversion.alternate) {
        // The octal form starts with a 0; the hexadecimal one of a value other than 0 with 0x.
        if (letter == 'o' && zeros == 0 && (count == 0 || *first != '0'))
            zeros = 1;
        else if (letter == 'x' && magnitude != 0)
            prefix = "0x";
        else if (letter == 'X' && magnitude != 0)
            prefix = "0X";
    }
    // A precision takes the place of the zero padding.
    bool zeroPadding = conversion.zeroPadded && conversion.precision < 0;
    AppendPadded(text, conversion, prefix, zeros, std::string_view(first, static_cast<std::size_t>(count)),
                 zeroPadding);
}

// e E f g G of a finite value without the "#" form, or false when the digits do not fit.
bool AppendFloat(FormattedText* text, const Conversion& conversion, double value) {
    char letter = conversion.letter;
    int precision = conversion.precision < 0 ? 6 : static_cast<int>(conversion.precision);
    double magnitude = std::fabs(value);
    char digits[kFloatRoom];
    char* end = nullptr;
    if (letter == 'f')
        end = FixedDigits(magnitude, precision, digits);
    else if (letter == 'e' || letter == 'E')
        end = ScientificDigits(magnitude, precision, digits);
    if (!end) {
        std::chars_format form = letter == 'f'                    ? std::chars_format::fixed
                                 : letter == 'e' || letter == 'E' ? std::chars_format::scientific
                                                                  : std::chars_format::general;
        std::to_chars_result result =
            std::to_chars(digits, digits + sizeof digits, magnitude, form, precision);
        if (result.ec != std::errc())
            return false;
        end = result.ptr;
    }
    if (letter == 'E' || letter == 'G')
        std::replace(digits, end, 'e', 'E');
    // Negative zero keeps its sign, as in C.
    char sign = std::signbit(value) ? '-' : conversion.plus ? '+' : ' ';
    bool showsSign = std::signbit(value) || conversion.plus || conversion.blank;
    std::string_view prefix(&sign, showsSign ? 1 : 0);
    AppendPadded(text, conversion, prefix, 0,
                 std::string_view(digits, static_cast<std::size_t>(end - digits)), conversion.zeroPadded);
    return true;
}

// c and s: the width pads with spaces whatever the flags; for s the precision is the most
// characters taken from the text.
void AppendCharacters(FormattedText* text, const Conversion& conversion, std::string_view characters) {
    if (conversion.kind == CONVERSION_TEXT && conversion.precision >= 0 &&
        static_cast<uint64_t>(conversion.precision) < characters.size())
        characters = characters.substr(0, static_cast<std::size_t>(conversion.precision));
    AppendPadded(text, conversion, {}, 0, characters, false);
}

// The conversion made here when it is one of the ordinary ones; false sends it to the host's
// printf.
bool AppendOwnConversion(const Conversion& conversion, const ConvertedValue& value, FormattedText* text) {
    if (conversion.width > kOwnMaxWidth)
        return false;
    if (conversion.kind == CONVERSION_TEXT) {
        AppendCharacters(text, conversion, value.text);
        return true;
    }
    if (conversion.precision > kOwnMaxWidth)
        return false;
    if (conversion.kind == CONVERSION_INTEGER) {
        AppendInteger(text, conversion, value.integer);
        return true;
    }
    if (conversion.kind == CONVERSION_CHARACTER) {
        char byte = static_cast<char>(value.byte);
        AppendCharacters(text, conversion, std::string_view(&byte, 1));
        return true;
    }
    // Infinities and NaNs, and the "#" form, keep the host's spelling.
    if (conversion.alternate || !std::isfinite(value.real) || conversion.precision > kOwnMaxFloatPrecision)
        return false;
    return AppendFloat(text, conversion, value.real);
}

// The fewest characters a conversion can give with that width and precision (-1 for none given).
// A conversion that cannot fit is refused before the C conversion runs: it would fail anyway,
// but only after counting out every padding character, or after allocating room for every digit.
int64_t MinimumLength(const Conversion& conversion) {
    char letter = conversion.letter;
    int64_t precision = conversion.precision;
    int64_t digits = 0;
    if (conversion.kind == CONVERSION_INTEGER)
        digits = precision;
    else if (letter == 'f')
        digits = precision > 0 ? precision + 2 : 1; // a digit, the point, the decimals
    else if (letter == 'e' || letter == 'E')
        digits = precision > 0 ? precision + 6 : 5; // and the exponent "e+00"
    else if (letter == 'c')
        digits = 1;
    return std::max(conversion.width, digits);
}

// Appends one conversion of the format. False when it cannot fit into what is left of the room.
bool AppendConversion(std::string_view format, const Conversion& conversion, const ConvertedValue& value,
                      FormattedText* text) {
    std::size_t room = kMaxTextLength - text->size();
    if (MinimumLength(conversion) > static_cast<int64_t>(room))
        return false;
    // The host's printf works out the digits of a floating conversion in a buffer of four bytes
    // per digit: a precision near the count limit would ask it for gigabytes of working memory.
    // Digits that far out are zeros anyway (a double has at most 1074 decimals).
    constexpr int64_t kMaxFloatPrecision = int64_t{1} << 26;
    if (conversion.kind == CONVERSION_FLOAT && conversion.precision > kMaxFloatPrecision)
        return false;
    // Near the end of the room only the host's printf, which measures first, is used.
    std::size_t ownLongest = kOwnMaxWidth + kFloatRoom + value.text.size();
    if (ownLongest <= room && AppendOwnConversion(conversion, value, text))
        return true;
    return AppendByHostPrintf(format, conversion, value, text->Flushed());
}

// Appends the characters of the format between conversions; false when they do not fit.
bool AppendLiteral(FormattedText* text, const char* characters, std::size_t length) {
    if (length > kMaxTextLength - text->size())
        return false;
    if (char* at = text->Room(length))
        std::memcpy(at, characters, length);
    else
        text->Flushed()->append(characters, length);
    return true;
}

// The format pass, which formats each conversion as soon as its values are taken. A bad format
// or argument is reported wherever it is; once a conversion cannot be made, the rest of the
// format is still checked, so that its messages are the same whatever was made before.
FormatResult FormatText(ScriptContext* call, std::string_view characters, ArgumentSource* source,
                        FormattedText* text) {
    const char* format = characters.data();
    std::size_t end = characters.size();
    // The end of the format reads as the terminating zero of the string, which is never a flag,
    // digit or letter, so the pass never reads beyond it.
    bool failed = false;
    std::size_t at = 0;
    while (at < end) {
        const auto* percent = static_cast<const char*>(std::memchr(format + at, '%', end - at));
        std::size_t literalEnd = percent ? static_cast<std::size_t>(percent - format) : end;
        failed = failed || !AppendLiteral(text, format + at, literalEnd - at);
        if (!percent)
            break;
        at = literalEnd + 1;
        if (format[at] == '%') {
            failed = failed || !AppendLiteral(text, "%", 1);
            ++at;
            continue;
        }
        Conversion conversion{};
        conversion.start = literalEnd;
        conversion.precision = -1;
        for (;; ++at) {
            char c = format[at];
            if (c == '-')
                conversion.left = true;
            else if (c == '+')
                conversion.plus = true;
            else if (c == ' ')
                conversion.blank = true;
            else if (c == '#')
                conversion.alternate = true;
            else
                break;
        }
        // A leading 0 of the width is C's zero-padding flag; it is only accepted here, after the
        // other flags.
        if (format[at] == '*') {
            ++at;
            int32_t star = 0;
            if (!TakeStar(call, source, &star))
                return FORMAT_REPORTED;
            conversion.stars[conversion.starCount++] = star;
            // A negative width is a left-justified one.
            conversion.left = conversion.left || star < 0;
            conversion.width = star < 0 ? -int64_t{star} : star;
        } else {
            conversion.zeroPadded = format[at] == '0';
            conversion.width = DigitsValue(format, &at);
        }
        if (format[at] == '.') {
            ++at;
            if (format[at] == '*') {
                ++at;
                int32_t star = 0;
                if (!TakeStar(call, source, &star))
                    return FORMAT_REPORTED;
                conversion.stars[conversion.starCount++] = star;
                // A negative precision is as if none were given.
                conversion.precision = star < 0 ? -1 : star;
            } else {
                conversion.precision = DigitsValue(format, &at);
            }
        }
        char letter = format[at];
        conversion.letter = letter;
        conversion.letterAt = at;
        conversion.kind = KindOf(letter);
        if (conversion.kind == CONVERSION_UNKNOWN) {
            // Length letters, %n, %p, %F and the end of the format all land here.
            ReportError(call, MSG_5103, static_cast<int>(static_cast<unsigned char>(letter)));
            return FORMAT_REPORTED;
        }
        ConvertedValue value{0, 0.0, 0, {}};
        if (TakeInlineNumber(call, source, conversion.kind, &value)) {
            ++at;
            failed = failed || !AppendConversion(characters, conversion, value, text);
            continue;
        }
        if (conversion.kind == CONVERSION_TEXT && source->take == TakeCallArgument) {
            // The check and the read of the text from one resolution of its reference.
            ByteRun run;
            if (!GetTextArgument(call, ARG_TEXT, source->cursor, &run))
                return FORMAT_REPORTED;
            ++source->cursor;
            const void* zero = std::memchr(run.at, 0, run.length);
            value.text = {reinterpret_cast<const char*>(run.at),
                          zero ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - run.at)
                               : run.length};
            ++at;
            failed = failed || !AppendConversion(characters, conversion, value, text);
            continue;
        }
        VarRef* argument =
            TakeArgument(call, source, conversion.kind == CONVERSION_TEXT ? ARG_TEXT : ARG_NUMERIC);
        if (!argument)
            return FORMAT_REPORTED;
        switch (conversion.kind) {
        case CONVERSION_INTEGER:
            value.integer = GetScalarInt(argument);
            break;
        case CONVERSION_FLOAT:
            value.real = GetScalarFloat(argument);
            break;
        case CONVERSION_CHARACTER:
            value.byte = GetScalarByte(argument);
            break;
        default:
            value.text = TextViewOfValue(argument);
            break;
        }
        ++at;
        failed = failed || !AppendConversion(characters, conversion, value, text);
    }
    return failed ? FORMAT_FAILED : FORMAT_DONE;
}

// --- Writing ---------------------------------------------------------------------------------

FormatResult FormatInto(ScriptContext* call, uint32_t formatIndex, ArgumentSource* source,
                        FormattedText* text);

// The text in one write; standard output on a terminal and standard error are flushed after it,
// so the output is out before anything else happens (another program started, the console read). The length
// when all of it got out, else -1.
int32_t WriteText(FILE* stream, std::string_view text) {
    if (!stream)
        return -1;
    if (!DosPrepareStream(stream, DosStreamAccess::Write)) {
        SetRuntimeErrorFromHost(errno);
        return -1;
    }
    bool written = WriteInPieces(stream, text.data(), text.size()) == text.size();
    bool flushed = FlushIfStandardOutput(stream);
    if (written && !flushed)
        SetErrorOfFailedWrite(stream);
    return written && flushed ? static_cast<int32_t>(text.size()) : -1;
}

// Formats the call's text and writes it to the stream; the result as printf gives it.
void WriteFormatted(ScriptContext* call, FILE* stream, uint32_t formatIndex, ArgumentSource* source) {
    static std::string text; // reused, as the buffers of FormatCall
    text.clear();
    // A short text goes out straight from the formatter's chunk.
    FormattedText formatted(&text);
    FormatResult result = FormatInto(call, formatIndex, source, &formatted);
    if (result == FORMAT_REPORTED)
        return;
    ReturnInteger(call, result == FORMAT_DONE ? WriteText(stream, formatted.Whole()) : -1);
    formatted.Discard();
    TrimReused(&text);
}

// The arguments of the VA_LIST at argument index, or false after the message.
bool ListArguments(ScriptContext* call, uint32_t index, ArgumentSource* source) {
    VarRef* list = GetArgument(call, index);
    return list && VaListSource(call, list, source);
}

// Formats the call's text into the buffer argument, which is made a byte array before the format
// is looked at, so it is one even when the format turns out to be wrong. For the VA_LIST form the
// list (argument formatIndex + 1) is checked after that and before the format.
void StoreFormatted(ScriptContext* call, uint32_t formatIndex, bool fromList) {
    VarRef* buffer = GetArgument(call, 0);
    if (!buffer || !MakeVariable(buffer, call, QEL_BYTE, 1))
        return;
    ArgumentSource source = CallArguments(formatIndex + 1);
    if (fromList && !ListArguments(call, formatIndex + 1, &source))
        return;
    static std::string text; // reused, as the buffers of FormatCall
    text.clear();
    // The buffer is only written once the whole text is made: the text may still fail, or read
    // the buffer itself through a %s argument, and either way the buffer must keep its content
    // until then. An ordinary text never leaves the formatter's chunk and goes from there to the
    // buffer in one copy.
    FormattedText formatted(&text);
    FormatResult result = FormatInto(call, formatIndex, &source, &formatted);
    if (result == FORMAT_REPORTED)
        return;
    if (result == FORMAT_FAILED) {
        formatted.Discard();
        TrimReused(&text);
        ReturnInteger(call, -1);
        return;
    }
    std::string_view terminated = formatted.TerminatedInChunk();
    if (terminated.empty()) {
        formatted.Flushed();
        terminated = std::string_view(text.c_str(), text.size() + 1);
    }
    // Written over the buffer from its reference on: a longer buffer keeps its length and the
    // bytes after the new terminator.
    MarkText(ResolveRef(buffer).block);
    CopyBytesIn(buffer, terminated.data(), 0, static_cast<uint32_t>(terminated.size()));
    ReturnInteger(call, static_cast<int32_t>(terminated.size() - 1));
    formatted.Discard();
    TrimReused(&text);
}

// --- Handlers --------------------------------------------------------------------------------

void Printf(ScriptContext* call) {
    ArgumentSource source = CallArguments(1);
    WriteFormatted(call, DosStdout(), 0, &source);
}

void Fprintf(ScriptContext* call) {
    FILE* stream = StreamArgument(call, 0);
    if (!stream)
        return;
    ArgumentSource source = CallArguments(2);
    WriteFormatted(call, stream, 1, &source);
}

void Vprintf(ScriptContext* call) {
    ArgumentSource source = CallArguments(2);
    if (!ListArguments(call, 1, &source))
        return;
    WriteFormatted(call, DosStdout(), 0, &source);
}

void Vfprintf(ScriptContext* call) {
    FILE* stream = StreamArgument(call, 0);
    if (!stream)
        return;
    ArgumentSource source = CallArguments(3);
    if (!ListArguments(call, 2, &source))
        return;
    WriteFormatted(call, stream, 1, &source);
}

void Puts(ScriptContext* call) {
    VarRef* argument = GetArgument(call, ARG_TEXT, 0);
    if (!argument)
        return;
    std::string line = TextOfValue(argument);
    line.push_back('\n');
    FILE* stream = DosStdout();
    bool prepared = stream && DosPrepareStream(stream, DosStreamAccess::Write);
    if (stream && !prepared)
        SetRuntimeErrorFromHost(errno);
    bool written = prepared && WriteInPieces(stream, line.data(), line.size()) == line.size();
    ReturnInteger(call, written ? 0 : EOF);
}

void Sprintf(ScriptContext* call) { StoreFormatted(call, 1, false); }

void Vsprintf(ScriptContext* call) { StoreFormatted(call, 1, true); }

} // namespace

VarRef* TakeArgument(ScriptContext* call, ArgumentSource* source, ArgumentKind kind) {
    VarRef* value = source->take(call, source, source->cursor, kind);
    if (value)
        ++source->cursor;
    return value;
}

ArgumentSource CallArguments(uint32_t first) { return ArgumentSource{TakeCallArgument, nullptr, first}; }

FormatResult FormatCall(ScriptContext* call, uint32_t formatIndex, ArgumentSource* source,
                        std::string* text) {
    FormattedText formatted(text);
    return FormatInto(call, formatIndex, source, &formatted);
}

namespace {

FormatResult FormatInto(ScriptContext* call, uint32_t formatIndex, ArgumentSource* source,
                        FormattedText* text) {
    VarRef* format = GetArgument(call, ARG_TEXT, formatIndex);
    if (!format)
        return FORMAT_REPORTED;
    // A literal of the code is read where it is: nothing the format pass does writes or moves
    // it, and its terminating zero lies inside its storage, which the pass reads as the end.
    const ValueBlock* block = format->block;
    if (format->isLiteral && !format->isElement && block->isText && block->dimension == 1 &&
        block->type == QEL_BYTE) {
        std::string_view literal = TextViewOfValue(format);
        const char* storageEnd = reinterpret_cast<const char*>(block->data.bytes) + block->count;
        if (literal.data() + literal.size() < storageEnd)
            return FormatText(call, literal, source, text);
    }
    // Kept from call to call, so that formatting allocates nothing once the buffers have grown.
    // No script code runs while a call formats, so no second call can use them meanwhile.
    static std::string formatText;
    // A copy: taking a %s value may move the storage of an array the format shares.
    AssignTextOfValue(format, &formatText);
    FormatResult result = FormatText(call, formatText, source, text);
    TrimReused(&formatText);
    return result;
}

} // namespace

// One function a line, as a reader looks them up.
// clang-format off
const BuiltinEntry kPrintfFunctions[] = {
    {"fprintf", Fprintf, 2, 255, kReadsTextsAfterFirst},
    {"printf", Printf, 1, 255, kReadsAllTexts},
    {"puts", Puts, 1, 1, 0b1},
    {"sprintf", Sprintf, 2, 255, kReadsTextsAfterFirst},
    {"vfprintf", Vfprintf, 3, 3, 0b10},
    {"vprintf", Vprintf, 2, 2, 0b1},
    {"vsprintf", Vsprintf, 3, 3, 0b10},
    {nullptr, nullptr, 0, 0},
};
// clang-format on
