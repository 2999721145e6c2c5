#include "lib/string_functions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/runtime_errno.h"
#include "platform/signals.h"
#include "value/value.h"

namespace {

// The text strtok is splitting. The reference keeps the array alive; the position is an offset
// from that reference rather than an address, so the script may change or grow the text
// between calls.
struct StrtokState {
    OwnedRef text;            // null until a text is given
    std::size_t position = 0; // where the next search starts, counted from text's index
};

// --- Arguments -------------------------------------------------------------------------------

uint8_t ByteAt(ByteRun run, std::size_t k) { return k < run.length ? run.at[k] : 0; }

// The characters before the first zero byte. A text always has one, but the search stops at the
// end of the storage all the same.
std::size_t TextLength(ByteRun run) {
    const void* zero = run.length ? std::memchr(run.at, 0, run.length) : nullptr;
    return zero ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - run.at) : run.length;
}

// Counts, maxima and error numbers: numeric arguments taken as integers.
bool IntegerArgument(ScriptContext* call, uint32_t i, int32_t* value) {
    return GetIntegerArgument(call, ARG_NUMERIC, i, value);
}

// A character: a numeric argument, its low 8 bits.
bool CharacterArgument(ScriptContext* call, uint32_t i, uint8_t* c) {
    int32_t value = 0;
    if (!GetIntegerArgument(call, ARG_NUMERIC, i, &value))
        return false;
    *c = static_cast<uint8_t>(value);
    return true;
}

// A count the script gave, limited to the bytes there are; a negative one is 0.
std::size_t LimitCount(int32_t count, std::size_t available) {
    return count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), available);
}

uint8_t LowerLetter(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }
uint8_t UpperLetter(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// Which bytes a set of characters holds (the zero byte never).
struct ByteSet {
    bool holds[256];
};

ByteSet SetOf(ByteRun text) {
    ByteSet set{};
    std::size_t length = TextLength(text);
    for (std::size_t k = 0; k < length; ++k)
        set.holds[text.at[k]] = true;
    return set;
}

// --- Results ---------------------------------------------------------------------------------

// C's pointer into an array: a new reference offset elements past the argument, into its block.
void ReturnReferenceInto(ScriptContext* call, VarRef* array, std::size_t offset) {
    SetResult(call, ElementReference(array, static_cast<int32_t>(offset), false), RESULT_NEW);
}

// The destination itself, shared, as the value of the call.
// A call whose result is dropped gets none: the shared copy would only be released at once. Its
// reference is still resolved as the copy resolves it, so the destination ends the same.
void ReturnVariable(ScriptContext* call, VarRef* destination) {
    if (call->resultUnused && !call->returnValue) {
        ResolveRef(destination);
        return;
    }
    SetResult(call, destination, RESULT_COPY);
}

// --- Searching -------------------------------------------------------------------------------

void ReturnFound(ScriptContext* call, VarRef* array, ByteRun run, const void* found) {
    if (!found) {
        ReturnInteger(call, 0);
        return;
    }
    ReturnReferenceInto(call, array, static_cast<std::size_t>(static_cast<const uint8_t*>(found) - run.at));
}

// Without a count the array is made a text and searched to its end, terminator included.
void Memchr(ScriptContext* call) {
    VarRef* array = GetArgument(call, ARG_BYTES, 0);
    uint8_t c;
    if (!array || !CharacterArgument(call, 1, &c))
        return;
    bool counted = ArgumentCount(call) == 3;
    int32_t count = 0;
    if (counted && !IntegerArgument(call, 2, &count))
        return;
    if (!counted)
        MarkText(array->block);
    ByteRun run = BytesFrom(array);
    std::size_t searched = counted ? LimitCount(count, run.length) : run.length;
    ReturnFound(call, array, run, searched ? std::memchr(run.at, c, searched) : nullptr);
}

// The characters and the terminator are searched, so strchr(s, 0) finds the end of the text.
void Strchr(ScriptContext* call) {
    ByteRun run;
    VarRef* array = GetTextArgument(call, ARG_BYTES, 0, &run);
    uint8_t c;
    if (!array || !CharacterArgument(call, 1, &c))
        return;
    if (!array->block->isText) {
        // Marking it keeps a terminator after it, which may move its storage.
        MarkText(array->block);
        run = BytesFrom(array);
    }
    std::size_t searched = std::min(TextLength(run) + 1, run.length);
    ReturnFound(call, array, run, std::memchr(run.at, c, searched));
}

void Strrchr(ScriptContext* call) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    uint8_t c;
    if (!text || !CharacterArgument(call, 1, &c))
        return;
    ByteRun run = BytesFrom(text);
    const uint8_t* found = nullptr;
    for (std::size_t k = std::min(TextLength(run) + 1, run.length); k-- > 0 && !found;)
        if (run.at[k] == c)
            found = run.at + k;
    ReturnFound(call, text, run, found);
}

// The first character of the first text that the second text holds.
void Strpbrk(ScriptContext* call) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    VarRef* characters = text ? GetArgument(call, ARG_TEXT, 1) : nullptr;
    if (!characters)
        return;
    ByteRun run = BytesFrom(text);
    ByteSet set = SetOf(BytesFrom(characters));
    std::size_t length = TextLength(run);
    const uint8_t* found = nullptr;
    for (std::size_t k = 0; k < length && !found; ++k)
        if (set.holds[run.at[k]])
            found = run.at + k;
    ReturnFound(call, text, run, found);
}

void Strstr(ScriptContext* call) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    VarRef* wanted = text ? GetArgument(call, ARG_TEXT, 1) : nullptr;
    if (!wanted)
        return;
    ByteRun run = BytesFrom(text);
    ByteRun part = BytesFrom(wanted);
    std::string_view haystack(reinterpret_cast<const char*>(run.at), TextLength(run));
    std::string_view needle(reinterpret_cast<const char*>(part.at), TextLength(part));
    std::size_t found = haystack.find(needle);
    if (found == std::string_view::npos) {
        ReturnInteger(call, 0);
        return;
    }
    ReturnReferenceInto(call, text, found);
}

// The length of the leading run of characters in (strspn) or not in (strcspn) the second text.
void SpanOfSet(ScriptContext* call, bool inSet) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    VarRef* characters = text ? GetArgument(call, ARG_TEXT, 1) : nullptr;
    if (!characters)
        return;
    ByteRun run = BytesFrom(text);
    ByteSet set = SetOf(BytesFrom(characters));
    std::size_t length = TextLength(run);
    std::size_t k = 0;
    while (k < length && set.holds[run.at[k]] == inSet)
        ++k;
    ReturnInteger(call, static_cast<int32_t>(k));
}

void Strspn(ScriptContext* call) { SpanOfSet(call, true); }
void Strcspn(ScriptContext* call) { SpanOfSet(call, false); }

// --- Comparing -------------------------------------------------------------------------------

// memcmp gives only the sign; the case-blind forms give the difference of the bytes.
int Outcome(int difference, bool ignoreCase) {
    if (ignoreCase)
        return difference;
    return (difference > 0) - (difference < 0);
}

int CompareBytes(const uint8_t* a, const uint8_t* b, std::size_t count, bool ignoreCase) {
    for (std::size_t k = 0; k < count; ++k) {
        uint8_t x = ignoreCase ? LowerLetter(a[k]) : a[k];
        uint8_t y = ignoreCase ? LowerLetter(b[k]) : b[k];
        if (x != y)
            return Outcome(x - y, ignoreCase);
    }
    return 0;
}

// The compared count is one less than the shorter length, which for two texts leaves out the
// shorter one's terminator. A count beyond it looks at one more byte of the longer array,
// against the end of the shorter one.
void CompareMemory(ScriptContext* call, bool ignoreCase) {
    VarRef* left = GetArgument(call, ARG_BYTES, 0);
    VarRef* right = left ? GetArgument(call, ARG_BYTES, 1) : nullptr;
    if (!right)
        return;
    bool limited = ArgumentCount(call) == 3;
    int32_t limit = 0;
    if (limited && !IntegerArgument(call, 2, &limit))
        return;
    ByteRun a = BytesFrom(left);
    ByteRun b = BytesFrom(right);
    std::size_t shorter = std::min(a.length, b.length);
    std::size_t count = shorter ? shorter - 1 : 0;
    if (limited && limit < static_cast<int64_t>(count))
        count = LimitCount(limit, count);
    int result = CompareBytes(a.at, b.at, count, ignoreCase);
    if (result == 0 && limited && limit > static_cast<int64_t>(count) && a.length != b.length) {
        uint8_t next = a.length > b.length ? a.at[count] : b.at[count];
        if (ignoreCase)
            next = LowerLetter(next);
        result = Outcome(a.length > b.length ? next : -next, ignoreCase);
    }
    ReturnInteger(call, result);
}

void Memcmp(ScriptContext* call) { CompareMemory(call, false); }
void Memicmp(ScriptContext* call) { CompareMemory(call, true); }

// The C comparison of two texts, at most limit characters when limit is not negative: the
// difference of the first bytes that differ.
void CompareStrings(ScriptContext* call, bool ignoreCase, bool limited) {
    ByteRun a, b;
    if (!GetTextArgument(call, ARG_TEXT, 0, &a) || !GetTextArgument(call, ARG_TEXT, 1, &b))
        return;
    int32_t limit = -1;
    if (limited && !IntegerArgument(call, 2, &limit))
        return;
    // Up to the shorter text's terminator, which settles any comparison still equal.
    std::size_t count = std::min(TextLength(a), TextLength(b)) + 1;
    if (limit >= 0)
        count = std::min(count, static_cast<std::size_t>(limit));
    int result = 0;
    for (std::size_t k = 0; k < count && result == 0; ++k) {
        uint8_t x = ByteAt(a, k);
        uint8_t y = ByteAt(b, k);
        result = ignoreCase ? LowerLetter(x) - LowerLetter(y) : x - y;
    }
    ReturnInteger(call, result);
}

void Strcmp(ScriptContext* call) { CompareStrings(call, false, false); }
void Strncmp(ScriptContext* call) { CompareStrings(call, false, true); }
void Stricmp(ScriptContext* call) { CompareStrings(call, true, false); }
void Strnicmp(ScriptContext* call) { CompareStrings(call, true, true); }

// --- Copying and filling ---------------------------------------------------------------------

// memcpy and memmove are one function: bytes within one array are moved as memmove moves them.
void Memmove(ScriptContext* call) {
    VarRef* destination = GetArgument(call, 0);
    VarRef* source = destination ? GetArgument(call, ARG_BYTES, 1) : nullptr;
    if (!source)
        return;
    bool counted = ArgumentCount(call) == 3;
    int32_t count = 0;
    if (counted && !IntegerArgument(call, 2, &count))
        return;
    if (!MakeVariable(destination, call, QEL_BYTE, 1))
        return;
    ByteRun from = BytesFrom(source);
    std::size_t length = counted ? LimitCount(count, from.length) : from.length;
    CopyBytesIn(destination, from.at, 0, static_cast<uint32_t>(length));
    ReturnVariable(call, destination);
}

void Memset(ScriptContext* call) {
    VarRef* destination = GetArgument(call, 0);
    uint8_t c;
    if (!destination || !CharacterArgument(call, 1, &c))
        return;
    bool counted = ArgumentCount(call) == 3;
    int32_t count = 0;
    if (counted && !IntegerArgument(call, 2, &count))
        return;
    if (!MakeVariable(destination, call, QEL_BYTE, 1))
        return;
    int64_t wanted = counted ? count : static_cast<int64_t>(BytesFrom(destination).length);
    if (wanted > 0) {
        ResolvedRef at = ResolveRef(destination);
        EnsureSpan(at.block, at.index, wanted, false);
        ByteRun run = BytesFrom(destination);
        std::size_t filled = std::min(static_cast<std::size_t>(wanted), run.length);
        // In pieces, so that a break stops a fill of a gigabyte between two of them; the bytes
        // filled so far stay filled.
        constexpr std::size_t kPiece = std::size_t{16} << 20;
        for (std::size_t done = 0; done < filled; done += kPiece) {
            if (done > 0 && StopRequested()) {
                filled = done;
                break;
            }
            std::memset(run.at + done, c, std::min(kPiece, filled - done));
        }
        // Written again through the element interface, the last byte keeps a text terminated.
        SetElementByte(destination, static_cast<int32_t>(filled - 1), c);
    }
    ReturnVariable(call, destination);
}

// The destination becomes a text holding at most count - 1 characters of the source, and every
// byte after them up to index count - 1 becomes zero. A count of 0 or less copies nothing.
void CopyString(ScriptContext* call, VarRef* destination, VarRef* source, int64_t count) {
    if (!MakeVariable(destination, call, QEL_BYTE, 1))
        return;
    MarkText(destination->block);
    if (count > 0) {
        ResolvedRef at = ResolveRef(destination);
        EnsureSpan(at.block, at.index, count, false);
        // Both taken after the growth: the source may lie in the destination's array.
        ByteRun to = BytesFrom(destination);
        ByteRun from = BytesFrom(source);
        std::size_t room = std::min(static_cast<std::size_t>(count), to.length);
        std::size_t copied = std::min(TextLength(from), room - 1);
        std::memmove(to.at, from.at, copied);
        std::memset(to.at + copied, 0, room - copied);
    }
    ReturnVariable(call, destination);
}

void Strcpy(ScriptContext* call) {
    VarRef* destination = GetArgument(call, 0);
    VarRef* source = destination ? GetArgument(call, ARG_TEXT, 1) : nullptr;
    if (!source)
        return;
    CopyString(call, destination, source, static_cast<int64_t>(TextLength(BytesFrom(source))) + 1);
}

void Strncpy(ScriptContext* call) {
    VarRef* destination = GetArgument(call, 0);
    VarRef* source = destination ? GetArgument(call, ARG_TEXT, 1) : nullptr;
    int32_t count = 0;
    if (!source || !IntegerArgument(call, 2, &count))
        return;
    CopyString(call, destination, source, count);
}

// Appends the source's text (at most limit characters when limit is not negative) at offset in
// the destination and terminates it; offset moves past the added characters.
void AppendText(VarRef* destination, VarRef* source, int32_t limit, std::size_t* offset) {
    ByteRun from = BytesFrom(source);
    std::size_t length = TextLength(from);
    if (limit >= 0)
        length = std::min(length, static_cast<std::size_t>(limit));
    CopyTextIn(destination, from.at, static_cast<int32_t>(*offset), static_cast<uint32_t>(length));
    *offset += length;
}

// Every source is checked before the destination changes.
void Strcat(ScriptContext* call) {
    VarRef* destination = GetArgument(call, ARG_TEXT, 0);
    if (!destination)
        return;
    uint32_t count = ArgumentCount(call);
    for (uint32_t i = 1; i < count; ++i)
        if (!GetArgument(call, ARG_TEXT, i))
            return;
    std::size_t offset = TextLength(BytesFrom(destination));
    for (uint32_t i = 1; i < count; ++i)
        AppendText(destination, GetArgument(call, i), -1, &offset);
    ReturnVariable(call, destination);
}

// A negative maximum appends the whole source.
void Strncat(ScriptContext* call) {
    VarRef* destination = GetArgument(call, ARG_TEXT, 0);
    VarRef* source = destination ? GetArgument(call, ARG_TEXT, 1) : nullptr;
    int32_t maximum = 0;
    if (!source || !IntegerArgument(call, 2, &maximum))
        return;
    std::size_t offset = TextLength(BytesFrom(destination));
    AppendText(destination, source, maximum, &offset);
    ReturnVariable(call, destination);
}

// --- Texts in place --------------------------------------------------------------------------

void Strlen(ScriptContext* call) {
    ByteRun run;
    if (!GetTextArgument(call, ARG_TEXT, 0, &run))
        return;
    ReturnInteger(call, static_cast<int32_t>(TextLength(run)));
}

void ChangeLetters(ScriptContext* call, uint8_t (*change)(uint8_t)) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    if (!text)
        return;
    ByteRun run = BytesFrom(text);
    std::size_t length = TextLength(run);
    for (std::size_t k = 0; k < length; ++k)
        run.at[k] = change(run.at[k]);
    ReturnVariable(call, text);
}

void Strlwr(ScriptContext* call) { ChangeLetters(call, LowerLetter); }
void Strupr(ScriptContext* call) { ChangeLetters(call, UpperLetter); }

// Whether strtok's first argument is a whole number 0 passed as it stands: the null that goes on
// with the held text, known without a variable made for it.
bool GoesOn(ScriptContext* call) {
    if (ArgumentCount(call) == 0 || call->argumentRefs[0])
        return false;
    const ArgumentNumber& number = call->argumentNumbers[0];
    return number.type != QEL_FLOAT && number.i == 0;
}

// The first argument starts a new text (a byte array) or goes on with the held one (0 or an
// empty array). Each delimiter that ends a token is overwritten with a zero byte in the array.
void Strtok(ScriptContext* call) {
    auto* state = static_cast<StrtokState*>(LibraryData(call));
    if (!state)
        return;
    VarRef* text = nullptr;
    if (!GoesOn(call)) {
        VarRef* first = GetArgument(call, 0);
        if (!first)
            return;
        if (!IsNullValue(first)) {
            text = GetArgument(call, ARG_TEXT, 0);
            if (!text)
                return;
        }
    }
    ByteRun delimiters;
    if (!GetTextArgument(call, ARG_TEXT, 1, &delimiters))
        return;
    if (text) {
        state->text.reset(ElementReference(text, 0, false));
        state->position = 0;
    }
    // The held array may have been emptied or made into rows since the last call; resolving it
    // (as the test for an empty array does) may grow it to hold the reference.
    VarRef* held = state->text.get();
    ByteRun run{nullptr, 0};
    if (held && held->block->type == QEL_BYTE && EffectiveDimension(held) == 1)
        run = BytesFrom(held);
    if (!run.at) {
        ReturnInteger(call, 0);
        return;
    }
    ByteSet set = SetOf(delimiters);
    std::size_t k = std::min(state->position, run.length);
    while (k < run.length && run.at[k] && set.holds[run.at[k]])
        ++k;
    if (k == run.length || !run.at[k]) {
        state->position = k;
        ReturnInteger(call, 0);
        return;
    }
    std::size_t start = k;
    while (k < run.length && run.at[k] && !set.holds[run.at[k]])
        ++k;
    state->position = k;
    if (k < run.length && run.at[k]) {
        run.at[k] = 0;
        ++state->position;
    }
    ReturnReferenceInto(call, held, start);
}

void Strerror(ScriptContext* call) {
    int32_t number = 0;
    if (!IntegerArgument(call, 0, &number))
        return;
    const char* text = RuntimeErrorText(number);
    SetResult(call,
              NewByteArray(reinterpret_cast<const uint8_t*>(text),
                           static_cast<uint32_t>(std::strlen(text) + 1), true),
              RESULT_NEW);
}

} // namespace

const BuiltinEntry kStringFunctions[] = {
    {"memchr", Memchr, 2, 3},
    {"memcmp", Memcmp, 2, 3},
    {"memicmp", Memicmp, 2, 3},
    {"memcpy", Memmove, 2, 3},
    {"memmove", Memmove, 2, 3},
    {"memset", Memset, 2, 3},
    {"strcat", Strcat, 2, 255, kReadsTextsAfterFirst},
    {"strncat", Strncat, 3, 3, 0b10},
    {"strchr", Strchr, 2, 2},
    {"strrchr", Strrchr, 2, 2},
    {"strcmp", Strcmp, 2, 2, 0b11},
    {"strncmp", Strncmp, 3, 3, 0b11},
    {"stricmp", Stricmp, 2, 2, 0b11},
    {"strcmpi", Stricmp, 2, 2, 0b11},
    {"strnicmp", Strnicmp, 3, 3, 0b11},
    {"strncmpi", Strnicmp, 3, 3, 0b11},
    {"strcpy", Strcpy, 2, 2, 0b10},
    {"strncpy", Strncpy, 3, 3, 0b10},
    {"strlen", Strlen, 1, 1, 0b1},
    {"strlwr", Strlwr, 1, 1},
    {"strupr", Strupr, 1, 1},
    {"strspn", Strspn, 2, 2, 0b11},
    {"strcspn", Strcspn, 2, 2, 0b11},
    {"strpbrk", Strpbrk, 2, 2, 0b10},
    {"strstr", Strstr, 2, 2, 0b10},
    {"strtok", Strtok, 2, 2, 0b10},
    {"strerror", Strerror, 1, 1},
    {nullptr, nullptr, 0, 0},
};

void* StringGroupCreate(ScriptContext*, void*) { return new StrtokState{}; }

void StringGroupDestroy(ScriptContext*, void* data) { delete static_cast<StrtokState*>(data); }
