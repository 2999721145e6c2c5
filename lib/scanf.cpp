#include "lib/scanf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "lib/printf.h"
#include "lib/stdio_files.h"
#include "lib/varargs.h"
#include "platform/dos_stream.h"
#include "value/value.h"

namespace {

// A text conversion without a width reads at most this many characters.
constexpr uint32_t kDefaultTextWidth = 1000;
// A text field of a stream is read in chunks of at most this many characters, so a buffer
// grows with the field and not with its width.
constexpr uint32_t kTextChunk = 1u << 16;
// Larger widths are cut to this one. The C library reads a width beyond its int range as no
// width at all, which would let a field run past the buffer made for it.
constexpr uint32_t kMaxWidth = INT32_MAX - 1;

// Where the conversion of an output entry sits in the converted format, and whether the scan
// assigned it. One per entry of the block, in the same order.
struct ScanField {
    std::size_t offset; // of the conversion's "%" in the converted format
    bool assigned;
};

struct ScanPlan {
    std::string converted;
    ArgumentBlock block;
    std::vector<ScanField> fields;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The conversion a format letter stands for (upper-case letters act as their lower-case forms),
// or 0 for a character that is no conversion of the family.
char ConversionLetter(char c) {
    char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    switch (lower) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'e':
    case 'f':
    case 'g':
    case 'c':
    case 's':
        return lower;
    default:
        return c == '[' ? c : 0;
    }
}

bool IsIntegerLetter(char c) { return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x'; }
bool IsFloatLetter(char c) { return c == 'e' || c == 'f' || c == 'g'; }

// The entry a conversion stores into; a character conversion with a width fills a buffer.
ArgumentEntryKind EntryKindOf(char letter, bool hasWidth) {
    if (IsIntegerLetter(letter))
        return ENTRY_INTEGER;
    if (IsFloatLetter(letter))
        return ENTRY_DOUBLE;
    if (letter == 'c')
        return hasWidth ? ENTRY_CHARACTER_BUFFER : ENTRY_BYTE;
    return ENTRY_TEXT;
}

// Gives a destination the type its conversion stores. A numeric scalar keeps its own type and
// takes the value converted to it.
bool TypeDestination(ScriptContext* call, VarRef* destination, ArgumentEntryKind kind) {
    switch (kind) {
    case ENTRY_INTEGER:
        return IsNumericScalar(destination) || MakeVariable(destination, call, QEL_INT, 0);
    case ENTRY_DOUBLE:
        return IsNumericScalar(destination) || MakeVariable(destination, call, QEL_FLOAT, 0);
    case ENTRY_BYTE:
        return IsNumericScalar(destination) || MakeVariable(destination, call, QEL_BYTE, 0);
    case ENTRY_CHARACTER_BUFFER:
        return MakeVariable(destination, call, QEL_BYTE, 1);
    case ENTRY_TEXT:
        if (!MakeVariable(destination, call, QEL_BYTE, 1))
            return false;
        MarkText(ResolveRef(destination).block);
        return true;
    }
    return false;
}

// --- Format pass -----------------------------------------------------------------------------

bool ScanfFormatPass(ScriptContext* call, const std::string& format, ArgumentSource* source, ScanPlan* plan) {
    std::string& converted = plan->converted;
    converted.reserve(2 * format.size() + 1);
    std::size_t end = format.size();
    // The end of the format reads as the character '\0', which is no digit or letter.
    auto charAt = [&](std::size_t k) { return k < end ? format[k] : '\0'; };
    std::size_t at = 0;
    while (at < end) {
        char c = format[at++];
        if (c != '%') {
            converted.push_back(c);
            continue;
        }
        std::size_t offset = converted.size();
        converted.push_back('%');
        if (charAt(at) == '%') {
            converted.push_back('%');
            ++at;
            continue;
        }
        VarRef* destination = nullptr;
        bool suppressed = charAt(at) == '*';
        if (suppressed) {
            converted.push_back('*');
            ++at;
        } else if (!(destination = TakeArgument(call, source, ARG_ANY))) {
            return false;
        }
        bool hasWidth = IsDigit(charAt(at));
        uint32_t width = 0;
        for (; IsDigit(charAt(at)); ++at) {
            uint32_t digit = static_cast<uint32_t>(format[at] - '0');
            width = width > (kMaxWidth - digit) / 10 ? kMaxWidth : width * 10 + digit;
        }
        if (hasWidth && width == 0) {
            ReportError(call, MSG_5104);
            return false;
        }
        char letter = ConversionLetter(charAt(at));
        if (!letter) {
            ReportError(call, MSG_5106, static_cast<int>(static_cast<unsigned char>(charAt(at))));
            return false;
        }
        ++at;
        std::size_t setEnd = at;
        if (letter == '[') {
            std::size_t close = format.find(']', at);
            if (close == std::string::npos) {
                ReportError(call, MSG_5105);
                return false;
            }
            setEnd = close + 1;
        }
        bool isText = letter == 's' || letter == '[';
        if (isText && !hasWidth) {
            width = kDefaultTextWidth;
            hasWidth = true;
        }
        if (hasWidth)
            converted.append(std::to_string(width));
        if (IsIntegerLetter(letter) || IsFloatLetter(letter))
            converted.push_back('l');
        converted.push_back(letter);
        converted.append(format, at, setEnd - at);
        at = setEnd;
        if (suppressed)
            continue;
        ArgumentEntryKind kind = EntryKindOf(letter, hasWidth);
        if (!TypeDestination(call, destination, kind))
            return false;
        ArgumentEntry entry{};
        entry.source = destination;
        entry.direction = ARGUMENT_OUTPUT;
        entry.kind = kind;
        plan->block.entries.push_back(std::move(entry));
        plan->fields.push_back(ScanField{offset, false});
    }
    return true;
}

// --- Scanning --------------------------------------------------------------------------------

// What is scanned: a stream, or a text from its start.
struct ScanSource {
    FILE* stream;       // null for a text
    const char* text;   // zero-terminated, when there is no stream
    std::size_t length; // of the text
    std::size_t read;   // characters of the text consumed so far
};

// One conversion of the converted format as the C library reads it.
struct Conversion {
    std::size_t widthStart; // where the width digits are (or would be)
    std::size_t widthEnd;
    std::size_t end; // just after its letter, or after the "]" of a set
    bool suppressed;
    bool hasWidth;
    uint32_t width;
    char letter;
};

// The next conversion at or after from (a doubled "%" is a literal), or npos.
std::size_t FindConversion(const std::string& converted, std::size_t from) {
    for (std::size_t k = converted.find('%', from); k != std::string::npos; k = converted.find('%', k + 2)) {
        if (k + 1 >= converted.size() || converted[k + 1] != '%')
            return k;
    }
    return std::string::npos;
}

// Reads the conversion at its "%". The converted format holds only conversions the pass made,
// so the parts are known; a set is read by the C rule (a "]" right after "[" or "[^" belongs to
// the set). False for a set that the C library would find unterminated.
bool ReadConversion(const std::string& converted, std::size_t percent, Conversion* conversion) {
    std::size_t k = percent + 1;
    std::size_t end = converted.size();
    conversion->suppressed = k < end && converted[k] == '*';
    k += conversion->suppressed;
    conversion->widthStart = k;
    conversion->hasWidth = k < end && IsDigit(converted[k]);
    conversion->width = 0;
    for (; k < end && IsDigit(converted[k]); ++k)
        conversion->width = conversion->width * 10 + static_cast<uint32_t>(converted[k] - '0');
    conversion->widthEnd = k;
    if (k < end && converted[k] == 'l')
        ++k;
    if (k >= end)
        return false;
    conversion->letter = converted[k++];
    if (conversion->letter == '[') {
        if (k < end && converted[k] == '^')
            ++k;
        if (k < end && converted[k] == ']')
            ++k;
        std::size_t close = converted.find(']', k);
        if (close == std::string::npos)
            return false;
        k = close + 1;
    }
    conversion->end = k;
    return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One piece of the converted format scanned into the places; the C result. The pieces come
// from the converted format, whose conversions are the ones the places are made for.
template <typename... Places>
int ScanPiece(ScanSource* input, const char* piece, Places... places) {
    if (input->stream)
        return std::fscanf(input->stream, piece, places...);
    return std::sscanf(input->text + input->read, piece, places...);
}

template <typename... Places>
int ScanPiece(FILE* stream, const char* piece, Places... places) {
    return std::fscanf(stream, piece, places...);
}
#pragma GCC diagnostic pop

// The piece of the converted format from start to the end of the conversion, with the width
// given in place of the conversion's own, and "%n" after it to learn whether it was made.
void MakePiece(const std::string& converted, std::size_t start, const Conversion& conversion, uint32_t width,
               std::string* piece) {
    piece->assign(converted, start, conversion.widthStart - start);
    if (conversion.hasWidth)
        piece->append(std::to_string(width));
    piece->append(converted, conversion.widthEnd, conversion.end - conversion.widthEnd);
    piece->append("%n");
}

// Reads on a text field of a stream that filled its first chunk, for at most left more
// characters, with the characters the conversion accepts (its set, or for s every character
// but the white space of the C locale). Same result as one conversion with the whole width,
// without a buffer of that width.
void ContinueTextField(FILE* stream, const std::string& converted, const Conversion& conversion,
                       uint32_t left, std::string* text) {
    std::string set = conversion.letter == '['
                          ? converted.substr(conversion.widthEnd, conversion.end - conversion.widthEnd)
                          : std::string("[^ \t\n\v\f\r]");
    std::string piece;
    while (left > 0) {
        uint32_t chunk = left < kTextChunk ? left : kTextChunk;
        piece = "%" + std::to_string(chunk) + set;
        std::size_t had = text->size();
        text->resize(had + chunk + 1, '\0');
        int result = ScanPiece(stream, piece.c_str(), text->data() + had);
        std::size_t got = result == 1 ? std::strlen(text->c_str() + had) : 0;
        text->resize(had + got);
        if (got < chunk)
            return;
        left -= chunk;
    }
}

// Scans the directives from start and the conversion into the entry, or with no entry for a
// suppressed conversion. *completed tells whether the conversion was made; the C result tells
// an input failure (EOF) from a mismatch.
int ScanConversion(ScanSource* input, const std::string& converted, std::size_t start,
                   const Conversion& conversion, ArgumentEntry* entry, std::string* piece, bool* completed) {
    int consumed = -1;
    int result = 0;
    uint32_t width = conversion.width;
    if (entry && entry->kind == ENTRY_TEXT) {
        // The buffer need not hold more than the field can have: what is left of a text, or for
        // a stream one chunk, after which the field goes on in further chunks. The C conversion
        // is always told the width its buffer has.
        std::size_t left = input->stream ? kTextChunk : input->length - input->read;
        if (width > left)
            width = left > 0 ? static_cast<uint32_t>(left) : 1;
    }
    MakePiece(converted, start, conversion, width, piece);
    const char* format = piece->c_str();
    if (!entry) {
        result = ScanPiece(input, format, &consumed);
    } else {
        switch (entry->kind) {
        case ENTRY_INTEGER: {
            long value = 0; // the C long the "l" conversion reads; a script integer holds 32 bits
            result = ScanPiece(input, format, &value, &consumed);
            entry->intValue = static_cast<int32_t>(static_cast<uint32_t>(value));
            break;
        }
        case ENTRY_DOUBLE:
            result = ScanPiece(input, format, &entry->doubleValue, &consumed);
            break;
        case ENTRY_BYTE: {
            char value = 0;
            result = ScanPiece(input, format, &value, &consumed);
            entry->byteValue = static_cast<uint8_t>(value);
            break;
        }
        case ENTRY_TEXT:
            entry->text.assign(std::size_t{width} + 1, '\0');
            result = ScanPiece(input, format, entry->text.data(), &consumed);
            entry->text.resize(std::strlen(entry->text.c_str()));
            if (consumed >= 0 && input->stream && entry->text.size() == width && conversion.width > width)
                ContinueTextField(input->stream, converted, conversion, conversion.width - width,
                                  &entry->text);
            break;
        case ENTRY_CHARACTER_BUFFER:
            // Zero-filled: at the end of the input the C conversion may fill only a part.
            entry->text.assign(width, '\0');
            result = ScanPiece(input, format, entry->text.data(), &consumed);
            break;
        }
    }
    *completed = consumed >= 0;
    if (*completed && !input->stream)
        input->read += static_cast<std::size_t>(consumed);
    return result;
}

// The entry the conversion at offset stores into, or null when the pass made none for it.
ArgumentEntry* EntryAt(ScanPlan* plan, std::size_t offset, const Conversion& conversion, std::size_t* next) {
    std::vector<ScanField>& fields = plan->fields;
    while (*next < fields.size() && fields[*next].offset < offset)
        ++*next;
    if (*next >= fields.size() || fields[*next].offset != offset)
        return nullptr;
    ArgumentEntry& entry = plan->block.entries[*next];
    bool fits = entry.kind == EntryKindOf(conversion.letter, conversion.hasWidth) &&
                (entry.kind != ENTRY_TEXT || conversion.hasWidth);
    return fits ? &entry : nullptr;
}

// The scanning step: the number of fields assigned, or -1 when the input ended before the
// first one. Marks the fields it assigned.
int32_t ScanFields(ScanSource* input, ScanPlan* plan) {
    const std::string& converted = plan->converted;
    int32_t assigned = 0;
    std::size_t pieceStart = 0;
    std::size_t next = 0;
    std::string piece;
    for (;;) {
        std::size_t percent = FindConversion(converted, pieceStart);
        if (percent == std::string::npos) {
            // The directives after the last conversion still consume what they match. The
            // unused place keeps the call from having a format without arguments.
            if (pieceStart >= converted.size())
                return assigned;
            int unused = 0;
            int result = ScanPiece(input, converted.c_str() + pieceStart, &unused);
            return result == EOF && assigned == 0 ? -1 : assigned;
        }
        Conversion conversion;
        if (!ReadConversion(converted, percent, &conversion))
            return assigned;
        ArgumentEntry* entry = nullptr;
        if (!conversion.suppressed) {
            entry = EntryAt(plan, percent, conversion, &next);
            if (!entry)
                return assigned;
        }
        bool completed = false;
        int result = ScanConversion(input, converted, pieceStart, conversion, entry, &piece, &completed);
        pieceStart = conversion.end;
        if (!completed)
            return result == EOF && assigned == 0 ? -1 : assigned;
        if (entry) {
            plan->fields[next].assigned = true;
            ++next;
            ++assigned;
        }
    }
}

// --- Storing ---------------------------------------------------------------------------------

// True when the destination is still the byte array its pass made it; raw bytes go only there.
bool IsByteArray(VarRef* destination) {
    if (IsScalarLevel(destination))
        return false;
    ResolvedRef at = ResolveRef(destination);
    return at.block->type == QEL_BYTE && at.block->dimension == 1;
}

void StoreFields(ScanPlan* plan) {
    for (std::size_t i = 0; i < plan->fields.size(); ++i) {
        if (!plan->fields[i].assigned)
            continue;
        const ArgumentEntry& entry = plan->block.entries[i];
        VarRef* destination = entry.source;
        switch (entry.kind) {
        case ENTRY_BYTE:
            SetScalarByte(destination, entry.byteValue);
            break;
        case ENTRY_INTEGER:
            SetScalarInt(destination, entry.intValue);
            break;
        case ENTRY_DOUBLE:
            SetScalarFloat(destination, entry.doubleValue);
            break;
        case ENTRY_TEXT:
            if (IsByteArray(destination))
                CopyBytesIn(destination, entry.text.c_str(), 0, static_cast<uint32_t>(entry.text.size() + 1));
            break;
        case ENTRY_CHARACTER_BUFFER:
            if (IsByteArray(destination))
                CopyBytesIn(destination, entry.text.data(), 0, static_cast<uint32_t>(entry.text.size()));
            break;
        }
    }
}

// --- Handlers --------------------------------------------------------------------------------

// The three steps for a call whose format is argument formatIndex; the result as C gives it.
void ScanCall(ScriptContext* call, ScanSource* input, uint32_t formatIndex, ArgumentSource* source) {
    VarRef* format = GetArgument(call, ARG_TEXT, formatIndex);
    if (!format)
        return;
    ScanPlan plan;
    if (!ScanfFormatPass(call, TextOfValue(format), source, &plan))
        return;
    // A stream that cannot be read fails before the first field, as C's end of input does.
    bool readable =
        input->stream ? DosPrepareStream(input->stream, DosStreamAccess::Read) : input->text != nullptr;
    int32_t result = readable ? ScanFields(input, &plan) : EOF;
    StoreFields(&plan);
    ReturnInteger(call, result);
}

// The destinations of the VA_LIST at argument index, or false after the message.
bool ListDestinations(ScriptContext* call, uint32_t index, ArgumentSource* source) {
    VarRef* list = GetArgument(call, index);
    return list && VaListSource(call, list, source);
}

void Scanf(ScriptContext* call) {
    ScanSource input{DosStdin(), nullptr, 0, 0};
    ArgumentSource source = CallArguments(1);
    ScanCall(call, &input, 0, &source);
}

void Fscanf(ScriptContext* call) {
    ScanSource input{StreamArgument(call, 0), nullptr, 0, 0};
    if (!input.stream)
        return;
    ArgumentSource source = CallArguments(2);
    ScanCall(call, &input, 1, &source);
}

void Sscanf(ScriptContext* call) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    if (!text)
        return;
    std::string copy = TextOfValue(text); // the source may also be a destination
    ScanSource input{nullptr, copy.c_str(), copy.size(), 0};
    ArgumentSource source = CallArguments(2);
    ScanCall(call, &input, 1, &source);
}

void Vscanf(ScriptContext* call) {
    ScanSource input{DosStdin(), nullptr, 0, 0};
    ArgumentSource source = CallArguments(2);
    if (ListDestinations(call, 1, &source))
        ScanCall(call, &input, 0, &source);
}

void Vfscanf(ScriptContext* call) {
    ScanSource input{StreamArgument(call, 0), nullptr, 0, 0};
    if (!input.stream)
        return;
    ArgumentSource source = CallArguments(3);
    if (ListDestinations(call, 2, &source))
        ScanCall(call, &input, 1, &source);
}

void Vsscanf(ScriptContext* call) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    if (!text)
        return;
    std::string copy = TextOfValue(text);
    ScanSource input{nullptr, copy.c_str(), copy.size(), 0};
    ArgumentSource source = CallArguments(3);
    if (ListDestinations(call, 2, &source))
        ScanCall(call, &input, 1, &source);
}

} // namespace

const BuiltinEntry kScanfFunctions[] = {
    {"scanf", Scanf, 1, 255, 0b1}, {"fscanf", Fscanf, 2, 255, 0b10}, {"sscanf", Sscanf, 2, 255, 0b11},
    {"vscanf", Vscanf, 2, 2, 0b1}, {"vfscanf", Vfscanf, 3, 3, 0b10}, {"vsscanf", Vsscanf, 3, 3, 0b11},
    {nullptr, nullptr, 0, 0},
};
