#include "lib/printf.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/messages.h"
#include "lib/stdio_files.h"
#include "lib/varargs.h"
#include "platform/dos_stream.h"
#include "value/value.h"

namespace {

// Room for the terminating zero sprintf stores and for a count a script can hold.
constexpr std::size_t kMaxTextLength = INT32_MAX - 1;

bool IsFlag(char c) { return c == '+' || c == '-' || c == ' ' || c == '#'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIntegerConversion(char c) {
    return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X';
}
bool IsFloatConversion(char c) { return c == 'e' || c == 'E' || c == 'f' || c == 'g' || c == 'G'; }

VarRef* TakeCallArgument(ScriptContext* call, const ArgumentSource*, uint32_t position, ArgumentKind kind) {
    return GetArgument(call, kind, position);
}

ArgumentEntry InputEntry(VarRef* source, ArgumentEntryKind kind) {
    ArgumentEntry entry{};
    entry.source = source;
    entry.direction = ARGUMENT_INPUT;
    entry.kind = kind;
    return entry;
}

// A "*" width or precision: a numeric argument taken as an integer.
bool TakeStar(ScriptContext* call, ArgumentSource* source, ArgumentBlock* block) {
    VarRef* value = TakeArgument(call, source, ARG_NUMERIC);
    if (!value)
        return false;
    ArgumentEntry entry = InputEntry(value, ENTRY_INTEGER);
    entry.intValue = GetScalarInt(value);
    block->entries.push_back(std::move(entry));
    return true;
}

// --- Formatting ------------------------------------------------------------------------------

// Appends one C conversion of piece to text. The first attempt goes to a small local buffer, which
// holds nearly every conversion; a longer one is measured there and made again at its full size.
// The conversion comes from the script's format, checked by the format pass to be one of the
// conversions whose C argument type the caller passes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Values>
bool AppendConversion(std::string* text, const char* piece, Values... values) {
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
bool AppendWithStars(std::string* text, const char* piece, const int32_t* stars, int starCount, Value value) {
    switch (starCount) {
    case 0:
        return AppendConversion(text, piece, value);
    case 1:
        return AppendConversion(text, piece, static_cast<int>(stars[0]), value);
    default:
        return AppendConversion(text, piece, static_cast<int>(stars[0]), static_cast<int>(stars[1]), value);
    }
}

// The fewest characters a conversion can give with that width and precision (-1 for none given).
// A conversion that cannot fit is refused before the C conversion runs: it would fail anyway,
// but only after counting out every padding character, or after allocating room for every digit.
int64_t MinimumLength(char letter, int64_t width, int64_t precision) {
    int64_t digits = 0;
    if (IsIntegerConversion(letter))
        digits = precision;
    else if (letter == 'f')
        digits = precision > 0 ? precision + 2 : 1; // a digit, the point, the decimals
    else if (letter == 'e' || letter == 'E')
        digits = precision > 0 ? precision + 6 : 5; // and the exponent "e+00"
    else if (letter == 'c')
        digits = 1;
    return std::max(width, digits);
}

// A run of decimal digits of the converted format, read up to a value no conversion can reach.
int64_t DigitsValue(const std::string& converted, std::size_t* k) {
    constexpr int64_t kBeyondAnyText = int64_t{1} << 40;
    int64_t value = 0;
    for (; *k < converted.size() && IsDigit(converted[*k]); ++*k)
        value = std::min(value * 10 + (converted[*k] - '0'), kBeyondAnyText);
    return value;
}

// One conversion of the converted format starting at its "%" (not a doubled one): its
// entries are taken from the block at *next. False when the two do not fit together, or when
// the conversion cannot fit into what is left of the room.
bool FormatSpecification(const std::string& converted, std::size_t* at, const ArgumentBlock& block,
                         std::size_t* next, std::string* text) {
    std::size_t start = *at;
    std::size_t k = start + 1;
    std::size_t end = converted.size();
    int32_t stars[2];
    int starCount = 0;
    auto takeStar = [&]() {
        if (*next >= block.entries.size() || block.entries[*next].kind != ENTRY_INTEGER)
            return false;
        stars[starCount++] = block.entries[(*next)++].intValue;
        ++k;
        return true;
    };
    int64_t width = 0;
    int64_t precision = -1;
    while (k < end && IsFlag(converted[k]))
        ++k;
    if (k < end && converted[k] == '*') {
        if (!takeStar())
            return false;
        // A negative width is a left-justified one.
        width = stars[starCount - 1] < 0 ? -int64_t{stars[starCount - 1]} : stars[starCount - 1];
    } else {
        width = DigitsValue(converted, &k);
    }
    if (k < end && converted[k] == '.') {
        ++k;
        if (k < end && converted[k] == '*') {
            if (!takeStar())
                return false;
            // A negative precision is as if none were given.
            precision = stars[starCount - 1] < 0 ? -1 : stars[starCount - 1];
        } else {
            precision = DigitsValue(converted, &k);
        }
    }
    bool isLong = k < end && converted[k] == 'l';
    k += isLong;
    if (k >= end || *next >= block.entries.size())
        return false;
    char letter = converted[k++];
    *at = k;
    if (MinimumLength(letter, width, precision) > static_cast<int64_t>(kMaxTextLength - text->size()))
        return false;
    // The host's printf works out the digits of a floating conversion in a buffer of four bytes
    // per digit: a precision near the count limit would ask it for gigabytes of working memory.
    // Digits that far out are zeros anyway (a double has at most 1074 decimals).
    constexpr int64_t kMaxFloatPrecision = int64_t{1} << 26;
    if (IsFloatConversion(letter) && precision > kMaxFloatPrecision)
        return false;
    const ArgumentEntry& entry = block.entries[(*next)++];
    std::string piece = converted.substr(start, k - start);

    // The C long of the host may be wider than 32 bits: the signed conversions get the value
    // sign-extended, the unsigned ones its 32 bits, so -1 prints as ffffffff everywhere.
    if (IsIntegerConversion(letter) && isLong && entry.kind == ENTRY_INTEGER) {
        if (letter == 'd' || letter == 'i')
            return AppendWithStars(text, piece.c_str(), stars, starCount, static_cast<long>(entry.intValue));
        return AppendWithStars(text, piece.c_str(), stars, starCount,
                               static_cast<unsigned long>(static_cast<uint32_t>(entry.intValue)));
    }
    if (isLong)
        return false;
    if (IsFloatConversion(letter) && entry.kind == ENTRY_DOUBLE)
        return AppendWithStars(text, piece.c_str(), stars, starCount, entry.doubleValue);
    if (letter == 'c' && entry.kind == ENTRY_BYTE)
        return AppendWithStars(text, piece.c_str(), stars, starCount, static_cast<int>(entry.byteValue));
    if (letter == 's' && entry.kind == ENTRY_TEXT)
        return AppendWithStars(text, piece.c_str(), stars, starCount, entry.text.c_str());
    return false;
}

// --- Writing ---------------------------------------------------------------------------------

// Gives back the room of a reused buffer after an unusually long text.
void TrimReused(std::string* buffer) {
    constexpr std::size_t kKeptRoom = 64 * 1024;
    if (buffer->capacity() > kKeptRoom)
        std::string().swap(*buffer);
}

// The text in one write; standard output on a terminal and standard error are flushed after it,
// so the output is out before anything else happens (another program started, the console read). The length
// when all of it got out, else -1.
int32_t WriteText(FILE* stream, const std::string& text) {
    if (!stream || !DosPrepareStream(stream, DosStreamAccess::Write))
        return -1;
    bool written = WriteInPieces(stream, text.data(), text.size()) == text.size();
    bool flushed = FlushIfStandardOutput(stream);
    return written && flushed ? static_cast<int32_t>(text.size()) : -1;
}

// Formats the call's text and writes it to the stream; the result as printf gives it.
void WriteFormatted(ScriptContext* call, FILE* stream, uint32_t formatIndex, ArgumentSource* source) {
    static std::string text; // reused, as the buffers of FormatCall
    text.clear();
    FormatResult result = FormatCall(call, formatIndex, source, &text);
    if (result == FORMAT_REPORTED)
        return;
    ReturnInteger(call, result == FORMAT_DONE ? WriteText(stream, text) : -1);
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
    FormatResult result = FormatCall(call, formatIndex, &source, &text);
    if (result == FORMAT_REPORTED)
        return;
    if (result == FORMAT_FAILED) {
        ReturnInteger(call, -1);
        TrimReused(&text);
        return;
    }
    // Written over the buffer from its reference on: a longer buffer keeps its length and the
    // bytes after the new terminator.
    MarkText(ResolveRef(buffer).block);
    CopyBytesIn(buffer, text.c_str(), 0, static_cast<uint32_t>(text.size() + 1));
    ReturnInteger(call, static_cast<int32_t>(text.size()));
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
    bool written = stream && DosPrepareStream(stream, DosStreamAccess::Write) &&
                   WriteInPieces(stream, line.data(), line.size()) == line.size();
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

bool PrintfFormatPass(ScriptContext* call, const std::string& format, ArgumentSource* source,
                      std::string* converted, ArgumentBlock* block) {
    converted->clear();
    converted->reserve(2 * format.size() + 1);
    block->entries.clear();
    std::size_t end = format.size();
    // The end of the format reads as the character '\0', which is never a flag, digit or letter.
    auto charAt = [&](std::size_t k) { return k < end ? format[k] : '\0'; };
    std::size_t at = 0;
    while (at < end) {
        char c = format[at++];
        converted->push_back(c);
        if (c != '%')
            continue;
        if (charAt(at) == '%') {
            converted->push_back('%');
            ++at;
            continue;
        }
        while (IsFlag(charAt(at)))
            converted->push_back(format[at++]);
        // A leading 0 of the width is C's zero-padding flag; it is only accepted here, after the
        // other flags.
        if (charAt(at) == '*') {
            converted->push_back(format[at++]);
            if (!TakeStar(call, source, block))
                return false;
        } else {
            while (IsDigit(charAt(at)))
                converted->push_back(format[at++]);
        }
        if (charAt(at) == '.') {
            converted->push_back(format[at++]);
            if (charAt(at) == '*') {
                converted->push_back(format[at++]);
                if (!TakeStar(call, source, block))
                    return false;
            } else {
                while (IsDigit(charAt(at)))
                    converted->push_back(format[at++]);
            }
        }
        char letter = charAt(at);
        if (IsIntegerConversion(letter)) {
            VarRef* value = TakeArgument(call, source, ARG_NUMERIC);
            if (!value)
                return false;
            ArgumentEntry entry = InputEntry(value, ENTRY_INTEGER);
            entry.intValue = GetScalarInt(value);
            block->entries.push_back(std::move(entry));
            // The C conversion reads a long: 32 bits on every edition.
            converted->push_back('l');
        } else if (IsFloatConversion(letter)) {
            VarRef* value = TakeArgument(call, source, ARG_NUMERIC);
            if (!value)
                return false;
            ArgumentEntry entry = InputEntry(value, ENTRY_DOUBLE);
            entry.doubleValue = GetScalarFloat(value);
            block->entries.push_back(std::move(entry));
        } else if (letter == 'c') {
            VarRef* value = TakeArgument(call, source, ARG_NUMERIC);
            if (!value)
                return false;
            ArgumentEntry entry = InputEntry(value, ENTRY_BYTE);
            entry.byteValue = GetScalarByte(value);
            block->entries.push_back(std::move(entry));
        } else if (letter == 's') {
            VarRef* value = TakeArgument(call, source, ARG_TEXT);
            if (!value)
                return false;
            ArgumentEntry entry = InputEntry(value, ENTRY_TEXT);
            entry.text = TextOfValue(value);
            block->entries.push_back(std::move(entry));
        } else {
            // Length letters, %n, %p, %F and the end of the format all land here.
            ReportError(call, MSG_5103, static_cast<int>(static_cast<unsigned char>(letter)));
            return false;
        }
        converted->push_back(format[at++]);
    }
    return true;
}

FormatResult FormatArguments(const std::string& converted, const ArgumentBlock& block, std::string* text) {
    std::size_t at = 0;
    std::size_t next = 0;
    std::size_t end = converted.size();
    while (at < end) {
        std::size_t percent = converted.find('%', at);
        std::size_t literal = (percent == std::string::npos ? end : percent) - at;
        if (literal > kMaxTextLength - text->size())
            return FORMAT_FAILED;
        text->append(converted, at, literal);
        if (percent == std::string::npos)
            break;
        at = percent;
        if (percent + 1 < end && converted[percent + 1] == '%') {
            if (text->size() >= kMaxTextLength)
                return FORMAT_FAILED;
            text->push_back('%');
            at = percent + 2;
            continue;
        }
        if (!FormatSpecification(converted, &at, block, &next, text))
            return FORMAT_FAILED;
    }
    return FORMAT_DONE;
}

FormatResult FormatCall(ScriptContext* call, uint32_t formatIndex, ArgumentSource* source,
                        std::string* text) {
    VarRef* format = GetArgument(call, ARG_TEXT, formatIndex);
    if (!format)
        return FORMAT_REPORTED;
    // Kept from call to call, so that formatting allocates nothing once the buffers have grown.
    // No script code runs while a call formats, so no second call can use them meanwhile.
    static std::string formatText;
    static std::string converted;
    static ArgumentBlock block;
    AssignTextOfValue(format, &formatText);
    bool passed = PrintfFormatPass(call, formatText, source, &converted, &block);
    FormatResult result = passed ? FormatArguments(converted, block, text) : FORMAT_REPORTED;
    block.entries.clear(); // the texts go, the room for the entries stays
    TrimReused(&formatText);
    TrimReused(&converted);
    return result;
}

// One function a line, as a reader looks them up.
// clang-format off
const BuiltinEntry kPrintfFunctions[] = {
    {"fprintf", Fprintf, 2, 255},
    {"printf", Printf, 1, 255},
    {"puts", Puts, 1, 1},
    {"sprintf", Sprintf, 2, 255},
    {"vfprintf", Vfprintf, 3, 3},
    {"vprintf", Vprintf, 2, 2},
    {"vsprintf", Vsprintf, 3, 3},
    {nullptr, nullptr, 0, 0},
};
// clang-format on
