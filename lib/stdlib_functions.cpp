#include "lib/stdlib_functions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "interp/compiled.h"
#include "lib/runtime_errno.h"
#include "platform/signals.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// The generator's state, one for the whole program and shared by every context.
uint32_t randomState = 1;

// --- Texts -------------------------------------------------------------------------------------

// The zero-terminated text of a text argument, read where it is stored. A text keeps a zero
// byte after its last element; should that byte ever be missing, the text is copied into spare
// up to the end of its storage, so a read can never run past the block. The pointer is valid
// until the array is next touched.
const char* TextInPlace(ByteRun run, std::string* spare) {
    if (run.length == 0)
        return "";
    const auto* at = reinterpret_cast<const char*>(run.at);
    if (std::memchr(at, 0, run.length))
        return at;
    spare->assign(at, run.length);
    return spare->c_str();
}
const char* TextInPlace(VarRef* text, std::string* spare) { return TextInPlace(BytesFrom(text), spare); }

// Assigns the end variable a reference into the text, offset characters on from its reference.
void SetEndReference(ScriptContext* call, VarRef* end, VarRef* text, std::ptrdiff_t offset) {
    OwnedRef position(ElementReference(text, static_cast<int32_t>(offset), false));
    MarkText(position->block);
    AssignValue(end, call, position.get());
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Up to 32 hexadecimal digits, wrapping around in 32 bits; no sign. *end is after the last
// digit, or null when there was none.
int32_t HexParse(const char* text, const char** end) {
    uint32_t value = 0;
    int digits = 0;
    for (int digit; digits < 32 && (digit = HexDigitValue(text[digits])) >= 0; ++digits)
        value = value * 16 + static_cast<uint32_t>(digit);
    *end = digits ? text + digits : nullptr;
    return static_cast<int32_t>(value);
}

// Passes a host conversion's error on to the script's errno, as C's conversions set theirs.
void KeepConversionError() {
    if (errno != 0)
        SetRuntimeErrorFromHost(errno);
}

// --- Conversions -------------------------------------------------------------------------------

// Decimal digits accumulated in 32 bits without an overflow check: a long number wraps around.
void Atoi(ScriptContext* call) {
    ByteRun run;
    if (!GetTextArgument(call, ARG_TEXT, 0, &run))
        return;
    std::string spare;
    const char* at = TextInPlace(run, &spare);
    while (IsCSpace(*at))
        ++at;
    bool negative = *at == '-';
    if (*at == '+' || *at == '-')
        ++at;
    uint32_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at)
        value = value * 10 + static_cast<uint32_t>(*at - '0');
    ReturnInteger(call, static_cast<int32_t>(negative ? 0u - value : value));
}

void Atof(ScriptContext* call) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    if (!text)
        return;
    std::string spare;
    errno = 0;
    double value = std::strtod(TextInPlace(text, &spare), nullptr);
    KeepConversionError();
    ReturnFloat(call, value);
}

void Strtod(ScriptContext* call) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    if (!text)
        return;
    std::string spare;
    const char* start = TextInPlace(text, &spare);
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(start, &end);
    KeepConversionError();
    if (ArgumentCount(call) > 1) {
        VarRef* endVariable = GetArgument(call, 1);
        if (!endVariable)
            return;
        SetEndReference(call, endVariable, text, end - start);
    }
    ReturnFloat(call, value);
}

// Hexadecimal texts (base 16, or base 0 with 0x) are read by HexParse, which wraps around and
// takes no sign; every other text by the C strtol, clamped to the 32-bit range as a 32-bit long
// would be.
void Strtol(ScriptContext* call) {
    uint32_t count = ArgumentCount(call);
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    if (!text)
        return;
    int32_t base = 0;
    if (count > 2) {
        VarRef* baseArgument = GetArgument(call, ARG_NUMERIC, 2);
        if (!baseArgument)
            return;
        base = GetScalarInt(baseArgument);
    }
    std::string spare;
    const char* start = TextInPlace(text, &spare);
    const char* at = start;
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')
        ++at;
    int32_t value = 0;
    const char* end = start;
    bool hexPrefix = at[0] == '0' && (at[1] == 'x' || at[1] == 'X');
    if (hexPrefix && (base == 0 || base == 16)) {
        value = HexParse(at + 2, &end);
    } else if (base == 16) {
        value = HexParse(at, &end);
    } else {
        char* hostEnd = const_cast<char*>(start); // left alone by strtol for an invalid base
        errno = 0;
        long wide = std::strtol(start, &hostEnd, base);
        if (wide > INT32_MAX) {
            wide = INT32_MAX;
            errno = ERANGE;
        } else if (wide < INT32_MIN) {
            wide = INT32_MIN;
            errno = ERANGE;
        }
        KeepConversionError();
        value = static_cast<int32_t>(wide);
        end = hostEnd;
    }
    if (!end)
        end = start;
    if (count > 1) {
        VarRef* endVariable = GetArgument(call, 1);
        if (!endVariable)
            return;
        SetEndReference(call, endVariable, text, end - start);
    }
    ReturnInteger(call, value);
}

// --- Random numbers ----------------------------------------------------------------------------

void Rand(ScriptContext* call) {
    randomState = randomState * 1103515245u + 12345u;
    ReturnInteger(call, static_cast<int32_t>((randomState >> 16) & 32767u));
}

// The seed taken from the clock: the time of day's seconds and hundredths as one 16-bit value,
// combined with the calendar time.
uint32_t ClockSeed() {
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    std::time_t seconds = now.tv_sec;
    const std::tm* local = std::localtime(&seconds);
    uint32_t secondOfMinute = local ? static_cast<uint32_t>(local->tm_sec) : 0;
    auto hundredths = static_cast<uint32_t>(now.tv_nsec / 10000000);
    uint32_t timeOfDay = (secondOfMinute * 256 + hundredths) & 0xFFFFu;
    return timeOfDay ^ static_cast<uint32_t>(seconds);
}

void Srand(ScriptContext* call) {
    if (ArgumentCount(call) == 0) {
        randomState = ClockSeed();
        return;
    }
    VarRef* seed = GetArgument(call, ARG_NUMERIC, 0);
    if (seed)
        randomState = static_cast<uint32_t>(GetScalarInt(seed));
}

// --- Sorting and searching ---------------------------------------------------------------------

// One qsort or bsearch call: what every comparison of its entries shares.
struct SortCall {
    ScriptContext* context;  // the library call, from which the compare function is called
    FunctionDef* compare;    // borrowed from the FunctionTable
    ArgumentList* arguments; // owned; filled again for each comparison
    bool failed;             // a comparison went wrong: no more calls, nothing is written back
};

// One element of the work list: the element's own copy, and the call it belongs to.
struct SortEntry {
    VarRef* value; // owned: assigned from the element (or the key), sharing an array's storage;
                   // null while the copy is a plain number held in number
    SortCall* call;
    ArgumentNumber number;
};

// The entry's copy as a variable; a number held inline becomes one from now on.
VarRef* EntryValue(SortEntry& entry) {
    if (!entry.value)
        entry.value = NewNumberVariable(entry.number);
    return entry.value;
}

// The script compare function on two entries, first then second. A result that is not a
// number stops the whole sort with 5111, once; a call that ended the script stops it silently.
int CompareCallback(SortEntry& first, SortEntry& second) {
    SortCall* sort = first.call;
    if (sort->failed)
        return 0;
    // A library compare function runs no statement that would notice a break.
    if (StopRequested()) {
        sort->failed = true;
        return 0;
    }
    if (sort->compare->isScript) {
        // The entries are the arguments themselves, numbers passed inline, and a number comes
        // back inline. A parameter the function used as a variable is the entry's copy from
        // then on, so that what the function did to it stays, as with any other copy.
        VarRef* arguments[2] = {first.value, second.value};
        ArgumentNumber numbers[2] = {first.number, second.number};
        CallReturn returned;
        CallScriptFunction(sort->compare, sort->context, arguments, numbers, 2, true, &returned);
        first.value = arguments[0];
        second.value = arguments[1];
        if (sort->context->state != STATE_RUNNING) {
            if (returned.value && !returned.borrowed)
                ReleaseReference(returned.value);
            sort->failed = true;
            return 0;
        }
        if (returned.hasNumber && returned.numberType != QEL_FLOAT)
            return returned.i;
        VarRef* value = returned.value;
        bool owned = value && !returned.borrowed;
        if (returned.hasNumber) {
            value = NewFloatScalar(returned.f);
            owned = true;
        }
        bool numeric = value && IsNumericScalar(value);
        int answer = numeric ? GetScalarInt(value) : 0;
        if (owned)
            ReleaseReference(value);
        if (!numeric) {
            ReportError(sort->context, MSG_5111);
            sort->failed = true;
        }
        return answer;
    }
    ClearArguments(sort->arguments);
    AppendArgument(sort->arguments, EntryValue(first), false);
    AppendArgument(sort->arguments, EntryValue(second), false);
    VarRef* result = nullptr;
    if (!CallWithArguments(sort->context, sort->compare, sort->arguments, &result)) {
        sort->failed = true;
        return 0;
    }
    if (!result || !IsNumericScalar(result)) {
        ReportError(sort->context, MSG_5111);
        sort->failed = true;
        return 0;
    }
    return GetScalarInt(result);
}

// A merge sort over the entries: it reads only inside the list whatever the compare function
// answers, so an inconsistent script function can upset the order but never the memory.
void MergeSort(SortEntry* entries, SortEntry* spare, std::size_t count) {
    if (count < 2)
        return;
    std::size_t half = count / 2;
    MergeSort(entries, spare, half);
    MergeSort(entries + half, spare, count - half);
    std::size_t left = 0;
    std::size_t right = half;
    std::size_t out = 0;
    while (left < half && right < count) {
        if (CompareCallback(entries[left], entries[right]) > 0)
            spare[out++] = entries[right++];
        else
            spare[out++] = entries[left++];
    }
    while (left < half)
        spare[out++] = entries[left++];
    // Entries still in the right half are already in their places.
    std::copy(spare, spare + out, entries);
}

// A new variable assigned from element i of the array (counted from its reference).
VarRef* CopyOfElement(ScriptContext* call, VarRef* array, int32_t i) {
    VarRef* copy = NewReference(QEL_UNKNOWN, 0);
    OwnedRef element(ElementReference(array, i, true));
    AssignValue(copy, call, element.get());
    return copy;
}

// The entry for element i: a plain number is held inline, anything else is copied.
SortEntry EntryOfElement(ScriptContext* call, VarRef* array, int32_t i, SortCall* sort) {
    SortEntry entry{nullptr, sort, {0, 0, 0.0}};
    OwnedRef element(ElementReference(array, i, true));
    VarRef* value = element.get();
    if (IsNumericScalar(value)) {
        entry.number.type = value->block->type;
        if (entry.number.type == QEL_FLOAT)
            entry.number.f = GetScalarFloat(value);
        else if (entry.number.type == QEL_BYTE)
            entry.number.i = GetScalarByte(value);
        else
            entry.number.i = GetScalarInt(value);
        return entry;
    }
    entry.value = NewReference(QEL_UNKNOWN, 0);
    AssignValue(entry.value, call, value);
    return entry;
}

// The arguments qsort and bsearch share, read and checked in their order: the count first (0
// ends the call before anything else is looked at), then the array and the compare function,
// then the count against the array.
struct SortArguments {
    VarRef* array;
    FunctionDef* compare;
    int32_t count;
};

bool ReadSortArguments(ScriptContext* call, uint32_t arrayIndex, SortArguments* sort) {
    uint32_t count = ArgumentCount(call);
    uint32_t nameIndex = count - 1;
    bool counted = nameIndex > arrayIndex + 1;
    int64_t wanted = 0;
    if (counted) {
        VarRef* countArgument = GetArgument(call, ARG_NUMERIC, arrayIndex + 1);
        if (!countArgument)
            return false;
        wanted = GetScalarInt(countArgument);
        if (wanted == 0)
            return false;
    }
    sort->array = GetArgument(call, ARG_ARRAY, arrayIndex);
    if (!sort->array)
        return false;
    VarRef* name = GetArgument(call, ARG_TEXT, nameIndex);
    if (!name)
        return false;
    std::string spare;
    sort->compare = FindFunction(call->functions, call, TextInPlace(name, &spare), true);
    if (!sort->compare)
        return false;
    int64_t length = DistanceToEnds(sort->array).after + 1;
    if (length < 0)
        length = 0;
    if (!counted)
        wanted = std::min<int64_t>(length, INT32_MAX);
    // A negative count is as far beyond the array as a count can be.
    if (wanted < 0 || wanted > length) {
        ReportError(call, MSG_5112);
        return false;
    }
    sort->count = static_cast<int32_t>(wanted);
    return sort->count > 0;
}

void Qsort(ScriptContext* call) {
    SortArguments arguments{};
    if (!ReadSortArguments(call, 0, &arguments))
        return;
    SortCall sort{call, arguments.compare, NewArgumentList(), false};
    std::vector<SortEntry> entries(static_cast<std::size_t>(arguments.count));
    constexpr int32_t kCopiesBetweenChecks = 4096;
    for (int32_t i = 0; i < arguments.count; ++i) {
        if (i % kCopiesBetweenChecks == 0 && StopRequested()) {
            sort.failed = true;
            entries.resize(static_cast<std::size_t>(i));
            break;
        }
        entries[static_cast<std::size_t>(i)] = EntryOfElement(call, arguments.array, i, &sort);
    }
    std::vector<SortEntry> spare(entries.size());
    if (!sort.failed)
        MergeSort(entries.data(), spare.data(), entries.size());
    FreeArgumentList(sort.arguments);
    for (int32_t i = 0; i < arguments.count && !sort.failed; ++i) {
        OwnedRef element(ElementReference(arguments.array, i, true));
        SortEntry& entry = entries[static_cast<std::size_t>(i)];
        OwnedRef number(entry.value ? nullptr : NewNumberVariable(entry.number));
        if (!AssignValue(element.get(), call, entry.value ? entry.value : number.get()))
            break;
    }
    for (SortEntry& entry : entries)
        ReleaseReference(entry.value);
}

// The C bsearch over the elements, with the key always the first argument of the compare
// function. Only the elements it compares need their copies.
void Bsearch(ScriptContext* call) {
    SortArguments arguments{};
    if (!ReadSortArguments(call, 1, &arguments)) {
        if (call->state == STATE_RUNNING)
            ReturnInteger(call, 0);
        return;
    }
    VarRef* keyArgument = GetArgument(call, 0);
    if (!keyArgument)
        return;
    SortCall sort{call, arguments.compare, NewArgumentList(), false};
    SortEntry key{NewReference(QEL_UNKNOWN, 0), &sort, {0, 0, 0.0}};
    AssignValue(key.value, call, keyArgument);
    int32_t low = 0;
    int32_t high = arguments.count;
    int32_t found = -1;
    while (low < high && !sort.failed) {
        int32_t middle = low + (high - low) / 2;
        SortEntry element{CopyOfElement(call, arguments.array, middle), &sort, {0, 0, 0.0}};
        int order = CompareCallback(key, element);
        ReleaseReference(element.value);
        if (sort.failed)
            break;
        if (order < 0) {
            high = middle;
        } else if (order > 0) {
            low = middle + 1;
        } else {
            found = middle;
            break;
        }
    }
    FreeArgumentList(sort.arguments);
    ReleaseReference(key.value);
    if (sort.failed)
        return;
    if (found < 0)
        ReturnInteger(call, 0);
    else
        SetResult(call, ElementReference(arguments.array, found, false), RESULT_NEW);
}

// --- Arithmetic --------------------------------------------------------------------------------

// The absolute value in 32 bits: -2147483648 has none and stays as it is.
void Abs(ScriptContext* call) {
    int32_t value = 0;
    if (!GetIntegerArgument(call, ARG_NUMERIC, 0, &value))
        return;
    ReturnInteger(call, value < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value);
}

// Quotient toward zero and remainder with the numerator's sign. -2147483648 / -1 has no 32-bit
// quotient; it wraps around to -2147483648 with the remainder 0, as the two's complement
// negation does.
void Div(ScriptContext* call) {
    VarRef* numeratorArgument = GetArgument(call, ARG_NUMERIC, 0);
    VarRef* denominatorArgument = numeratorArgument ? GetArgument(call, ARG_NUMERIC, 1) : nullptr;
    if (!denominatorArgument)
        return;
    int32_t numerator = GetScalarInt(numeratorArgument);
    int32_t denominator = GetScalarInt(denominatorArgument);
    if (denominator == 0) {
        ReportError(call, MSG_1702);
        return;
    }
    int32_t quotient = numerator;
    int32_t remainder = 0;
    if (!(numerator == INT32_MIN && denominator == -1)) {
        quotient = numerator / denominator;
        remainder = numerator % denominator;
    }
    VarRef* result = NewReference(QEL_STRUCT, 0);
    MemberTable* members = StructureMembers(result);
    SetScalarInt(FindMember(members, "quot", true, QEL_INT, 0), quotient);
    SetScalarInt(FindMember(members, "rem", true, QEL_INT, 0), remainder);
    SetResult(call, result, RESULT_NEW);
}

// The first of the best arguments: a later one replaces it only when strictly better.
void ChooseArgument(ScriptContext* call, int wantedSign) {
    uint32_t count = ArgumentCount(call);
    VarRef* best = GetArgument(call, 0);
    if (!best)
        return;
    for (uint32_t i = 1; i < count; ++i) {
        VarRef* candidate = GetArgument(call, i);
        if (!candidate)
            return;
        int order = CompareValues(candidate, best);
        if ((wantedSign > 0 && order > 0) || (wantedSign < 0 && order < 0))
            best = candidate;
    }
    SetResult(call, best, RESULT_COPY);
}

void Max(ScriptContext* call) { ChooseArgument(call, 1); }

void Min(ScriptContext* call) { ChooseArgument(call, -1); }

// --- Ending the script -------------------------------------------------------------------------

void Exit(ScriptContext* call) {
    VarRef* status = GetArgument(call, ARG_NUMERIC, 0);
    if (status)
        RequestExit(call, GetScalarInt(status));
}

// Quietly, the script stops as on the termination signal, at its next statement; otherwise at
// once, as after an error without a message.
void Abort(ScriptContext* call) {
    if (ArgumentCount(call) > 0) {
        VarRef* quiet = GetArgument(call, 0);
        bool truth = false;
        if (!quiet || !TruthValue(quiet, call, &truth))
            return;
        if (truth) {
            breakPending = 1;
            terminateRequested = 1;
            return;
        }
    }
    ReportError(call, MSG_RESOURCE_NOT_FOUND);
}

// The context whose exit list a call adds to: the nearest one that made its own list. Call
// contexts and interpretations that share their parent's tables hold only copies of the
// pointer.
ScriptContext* ExitListOwner(ScriptContext* call) {
    ScriptContext* owner = call;
    while (owner->parent && !(owner->ownedTables & OWN_EXIT_FUNCTIONS))
        owner = owner->parent;
    return owner;
}

// The list runs from its front when the context ends, so the function registered last runs first.
void Atexit(ScriptContext* call) {
    VarRef* name = GetArgument(call, ARG_TEXT, 0);
    if (!name)
        return;
    std::string spare;
    FunctionDef* function = FindFunction(call->functions, call, TextInPlace(name, &spare), true);
    if (!function)
        return;
    ScriptContext* owner = ExitListOwner(call);
    owner->exitFunctions = new ExitFunction{owner->exitFunctions, function, nullptr};
}

} // namespace

const BuiltinEntry kStdlibFunctions[] = {
    {"abort", Abort, 0, 1},     {"abs", Abs, 1, 1},        {"atexit", Atexit, 1, 1},
    {"atof", Atof, 1, 1, 0b1},  {"atoi", Atoi, 1, 1, 0b1}, {"atol", Atoi, 1, 1, 0b1},
    {"bsearch", Bsearch, 3, 4}, {"div", Div, 2, 2},        {"exit", Exit, 1, 1},
    {"labs", Abs, 1, 1},        {"ldiv", Div, 2, 2},       {"max", Max, 1, 255},
    {"min", Min, 1, 255},       {"qsort", Qsort, 2, 3},    {"rand", Rand, 0, 0},
    {"srand", Srand, 0, 1},     {"strtod", Strtod, 1, 2},  {"strtol", Strtol, 1, 3},
    {nullptr, nullptr, 0, 0},
};

// The group's constants are macros of every context it is registered in.
void* StdlibGroupCreate(ScriptContext* context, void* parentData) {
    DefineIntegerConstant(context, "NULL", 0);
    DefineIntegerConstant(context, "FALSE", 0);
    DefineIntegerConstant(context, "TRUE", 1);
    DefineIntegerConstant(context, "EXIT_FAILURE", 255);
    DefineIntegerConstant(context, "EXIT_SUCCESS", 0);
    DefineIntegerConstant(context, "RAND_MAX", 32767);
    return nullptr;
}

void StdlibGroupDestroy(ScriptContext* context, void* data) {}
