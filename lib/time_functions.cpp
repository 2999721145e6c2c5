#include "lib/time_functions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "value/value.h"

namespace {

// What the group keeps for one context.
struct TimeGroupData {
    int64_t clockStart; // the 100 Hz clock when the group was set up in the context
};

// The members of a broken-down time, in the order new structures get them.
constexpr const char* kTmMembers[] = {"tm_sec",  "tm_min",  "tm_hour", "tm_mday", "tm_mon",
                                      "tm_year", "tm_wday", "tm_yday", "tm_isdst"};
// The last index, 8, must stay tm_isdst: ReadBrokenDownTime picks that member's different default
// by position.
constexpr int kTmMemberCount = 9;

// Both name tables are indexed directly by the C record, where Sunday and January are 0, so their
// order is fixed.
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// A name of the table, or "???" when a structure holds a value outside it.
std::string_view NameOf(const char* const* names, int count, int index, bool full) {
    if (index < 0 || index >= count)
        return "???";
    // The short form is a view of the full name's first three letters, with no zero byte after
    // them; a caller using data() must limit the length itself.
    std::string_view name = names[index];
    return full ? name : name.substr(0, 3);
}

// Field i belongs to the name kTmMembers[i], so the two lists must keep the same order. The index
// is not checked and must be 0 to 8.
int* TmField(struct tm& t, int i) {
    int* fields[kTmMemberCount] = {&t.tm_sec,  &t.tm_min,  &t.tm_hour, &t.tm_mday, &t.tm_mon,
                                   &t.tm_year, &t.tm_wday, &t.tm_yday, &t.tm_isdst};
    return fields[i];
}

// The structure's members as a C record; a missing member is 0, a missing tm_isdst -1.
struct tm ReadBrokenDownTime(VarRef* structure) {
    struct tm t;
    // Some C libraries add fields to the record beyond the nine standard ones, such as a zone
    // offset; clearing it all keeps those from holding stray values.
    std::memset(&t, 0, sizeof t);
    MemberTable* members = StructureMembers(structure);
    // A structure without a member table reads as all defaults. The -1 for tm_isdst leaves it to
    // mktime to work out whether daylight saving applies.
    for (int i = 0; i < kTmMemberCount; ++i) {
        VarRef* member = members ? FindMember(members, kTmMembers[i], false, QEL_UNKNOWN, 0) : nullptr;
        *TmField(t, i) = member ? GetScalarInt(member) : (i == kTmMemberCount - 1 ? -1 : 0);
    }
    return t;
}

// Sets the nine members, each made an integer first.
bool WriteBrokenDownTime(ScriptContext* call, VarRef* structure, struct tm& t) {
    // If a conversion fails, the members before it have already been changed and stay so.
    MemberTable* members = StructureMembers(structure);
    for (int i = 0; i < kTmMemberCount; ++i) {
        VarRef* member = FindMember(members, kTmMembers[i], true, QEL_INT, 0);
        if (!MakeVariable(member, call, QEL_INT, 0))
            return false;
        SetScalarInt(member, *TmField(t, i));
    }
    return true;
}

// A null record, the C library's sign that the time cannot be expressed, becomes the integer 0.
// The record otherwise belongs to the C library and may be overwritten by its next call, so its
// values are copied out here and it is not freed.
void ReturnBrokenDownTime(ScriptContext* call, struct tm* t) {
    if (!t) {
        ReturnInteger(call, 0);
        return;
    }
    VarRef* structure = NewReference(QEL_STRUCT, 0);
    WriteBrokenDownTime(call, structure, *t);
    SetResult(call, structure, RESULT_NEW);
}

void ReturnText(ScriptContext* call, std::string_view text) {
    SetResult(
        call,
        NewByteArray(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), true),
        RESULT_NEW);
}

// The standard form "Thu Jan  1 00:00:00 1970\n".
std::string AsciiTime(const struct tm& t) {
    char text[96];
    // The precision in %.3s does the cutting, because NameOf's short view runs on into the rest of
    // the name. With every number at its longest, 11 characters, the line takes 66 and a
    // terminator, so it fits in 96. The year is widened before 1900 is added to avoid overflow.
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n",
                  NameOf(kDayNames, 7, t.tm_wday, false).data(),
                  NameOf(kMonthNames, 12, t.tm_mon, false).data(), t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<long long>(t.tm_year) + 1900);
    return text;
}

// --- strftime --------------------------------------------------------------------------------

void AppendNumber(std::string& out, int64_t value, int width) {
    // The width is a minimum: 5 at width 2 gives "05", while 123 is written whole. A minus sign
    // counts towards the width.
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(value));
    out += digits;
}

// Positive remainder, so that values outside their range still give digits in range.
int64_t Modulo(int64_t value, int64_t by) { return (value % by + by) % by; }

// Appends the conversions of format; composite conversions expand through their own formats.
// Stops once the text holds more than limit characters: it no longer fits.
void FormatTime(std::string& out, std::string_view format, const struct tm& t, std::size_t limit) {
    // The limit is tested before each item, so the text may overrun it by one conversion; Strftime
    // then discards it. Composite formats append to the same text under the same limit.
    for (std::size_t i = 0; i < format.size() && out.size() <= limit; ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A lone percent sign at the end of the format adds nothing.
        if (++i == format.size())
            break;
        int64_t year = int64_t{t.tm_year} + 1900;
        switch (format[i]) {
        case 'a':
            out += NameOf(kDayNames, 7, t.tm_wday, false);
            break;
        case 'A':
            out += NameOf(kDayNames, 7, t.tm_wday, true);
            break;
        case 'b':
        case 'h':
            out += NameOf(kMonthNames, 12, t.tm_mon, false);
            break;
        case 'B':
            out += NameOf(kMonthNames, 12, t.tm_mon, true);
            break;
        case 'c':
            FormatTime(out, "%a %b %d %H:%M:%S %Y", t, limit);
            break;
        case 'd':
            AppendNumber(out, t.tm_mday, 2);
            break;
        case 'D':
            FormatTime(out, "%m/%d/%y", t, limit);
            break;
        case 'H':
            AppendNumber(out, t.tm_hour, 2);
            break;
        case 'I': {
            // Hours 0 and 12 both leave 0 and are shown as 12; hour 15 gives 03.
            int64_t hour = Modulo(t.tm_hour, 12);
            AppendNumber(out, hour == 0 ? 12 : hour, 2);
            break;
        }
        case 'j':
            AppendNumber(out, int64_t{t.tm_yday} + 1, 3);
            break;
        case 'm':
            AppendNumber(out, int64_t{t.tm_mon} + 1, 2);
            break;
        case 'M':
            AppendNumber(out, t.tm_min, 2);
            break;
        case 'n':
            out += '\n';
            break;
        case 'p':
            out += Modulo(t.tm_hour, 24) < 12 ? "AM" : "PM";
            break;
        case 'r':
            FormatTime(out, "%I:%M:%S %p", t, limit);
            break;
        case 'S':
            AppendNumber(out, t.tm_sec, 2);
            break;
        case 't':
            out += '\t';
            break;
        case 'T':
        case 'X':
            FormatTime(out, "%H:%M:%S", t, limit);
            break;
        case 'U':
            // Weeks start on Sunday, and days before the first Sunday are week 0. If 1 January is
            // a Wednesday, (0 + 7 - 3) / 7 is 0; the Sunday after it, tm_yday 4, gives (4 + 7 - 0)
            // / 7 = 1.
            AppendNumber(out, (int64_t{t.tm_yday} + 7 - t.tm_wday) / 7, 2);
            break;
        case 'w':
            AppendNumber(out, t.tm_wday, 1);
            break;
        case 'W':
            // The same count with weeks starting on Monday: adding 6 modulo 7 renumbers Monday as
            // 0 and Sunday as 6. A Sunday 1 January gives (0 + 7 - 6) / 7 = 0, a Monday one gives
            // 1.
            AppendNumber(out, (int64_t{t.tm_yday} + 7 - Modulo(int64_t{t.tm_wday} + 6, 7)) / 7, 2);
            break;
        case 'x':
            FormatTime(out, "%a %b %d, %Y", t, limit);
            break;
        case 'y':
            // The positive remainder keeps two digits for negative years too: 2005 gives 05 and -1
            // gives 99.
            AppendNumber(out, Modulo(year, 100), 2);
            break;
        case 'Y':
            AppendNumber(out, year, 1);
            break;
        case 'Z': {
            // The zone's name for the record's daylight saving flag, as the C library knows it.
            char zone[64];
            struct tm copy = t;
            // The length is 0 when the zone has no name or it does not fit; the buffer's contents
            // are then not used.
            std::size_t length = std::strftime(zone, sizeof zone, "%Z", &copy);
            out.append(zone, length);
            break;
        }
        default:
            // An unknown letter stands for itself without the percent sign, which also turns "%%"
            // into "%".
            out += format[i];
            break;
        }
    }
}

// --- Library functions -----------------------------------------------------------------------

void Clock(ScriptContext* call) {
    auto* data = static_cast<TimeGroupData*>(LibraryData(call));
    // Without group data the start is the present moment, so the result is about 0.
    int64_t start = data ? data->clockStart : HostClockHundredths();
    ReturnInteger(call, static_cast<int32_t>(HostClockHundredths() - start));
}

void Time(ScriptContext* call) {
    auto now = static_cast<int32_t>(std::time(nullptr));
    if (ArgumentCount(call) == 1) {
        VarRef* variable = GetArgument(call, 0);
        // The time is wrapped in a temporary integer value so that it reaches the script's
        // variable by ordinary assignment; if that fails, the call gives no result.
        OwnedRef value(NewReference(QEL_INT, 0));
        SetScalarInt(value.get(), now);
        if (!variable || !AssignValue(variable, call, value.get()))
            return;
    }
    ReturnInteger(call, now);
}

void Difftime(ScriptContext* call) {
    VarRef* later = GetArgument(call, ARG_NUMERIC, 0);
    VarRef* earlier = later ? GetArgument(call, ARG_NUMERIC, 1) : nullptr;
    if (!earlier)
        return;
    // Times are compared as unsigned 32-bit numbers, so one past 2147483647, stored as a negative
    // integer, still counts as later. Subtracting as doubles is exact and keeps the sign: 10 and
    // 20 give -10.
    auto t1 = static_cast<uint32_t>(GetScalarInt(later));
    auto t0 = static_cast<uint32_t>(GetScalarInt(earlier));
    ReturnFloat(call, static_cast<double>(t1) - static_cast<double>(t0));
}

void Mktime(ScriptContext* call) {
    VarRef* structure = GetArgument(call, ARG_STRUCTURE, 0);
    if (!structure)
        return;
    struct tm t = ReadBrokenDownTime(structure);
    // mktime also normalises the record and fills in the weekday and day of the year: 32 January
    // becomes 1 February. The changed record goes back to the script's structure even when the
    // result is -1.
    std::time_t result = std::mktime(&t);
    // Calendar times are 32 bits wide; a time beyond them cannot be represented.
    if (result < INT32_MIN || result > INT32_MAX)
        result = -1;
    if (!WriteBrokenDownTime(call, structure, t))
        return;
    ReturnInteger(call, static_cast<int32_t>(result));
}

void Asctime(ScriptContext* call) {
    VarRef* structure = GetArgument(call, ARG_STRUCTURE, 0);
    if (!structure)
        return;
    // The members are printed as they stand, without normalising: a tm_mday of 40 appears as 40.
    ReturnText(call, AsciiTime(ReadBrokenDownTime(structure)));
}

// The calendar-time argument of ctime, gmtime and localtime; false after the message.
bool CalendarTimeArgument(ScriptContext* call, std::time_t* when) {
    VarRef* value = GetArgument(call, ARG_INTEGER, 0);
    if (!value)
        return false;
    *when = GetScalarInt(value);
    return true;
}

void Ctime(ScriptContext* call) {
    std::time_t when;
    if (!CalendarTimeArgument(call, &when))
        return;
    struct tm* local = std::localtime(&when);
    if (!local) {
        ReturnInteger(call, 0);
        return;
    }
    ReturnText(call, AsciiTime(*local));
}

void Gmtime(ScriptContext* call) {
    std::time_t when;
    if (CalendarTimeArgument(call, &when))
        ReturnBrokenDownTime(call, std::gmtime(&when));
}

void Localtime(ScriptContext* call) {
    std::time_t when;
    if (CalendarTimeArgument(call, &when))
        ReturnBrokenDownTime(call, std::localtime(&when));
}

// Includes the terminating zero, so the longest text without a given maximum is 999 characters.
constexpr int32_t kDefaultStrftimeMaximum = 1000;

void Strftime(ScriptContext* call) {
    uint32_t count = ArgumentCount(call);
    VarRef* destination = GetArgument(call, 0);
    if (!destination || !MakeVariable(destination, call, QEL_BYTE, 1))
        return;
    MarkText(destination->block);
    int32_t maximum = kDefaultStrftimeMaximum;
    if (count == 4) {
        VarRef* maximumArgument = GetArgument(call, ARG_NUMERIC, 1);
        if (!maximumArgument)
            return;
        maximum = GetScalarInt(maximumArgument);
    }
    // Counted from the end, the format and structure are found whether or not the optional maximum
    // stands at index 1: arguments 1 and 2 of three, or 2 and 3 of four.
    VarRef* format = GetArgument(call, ARG_TEXT, count - 2);
    VarRef* structure = format ? GetArgument(call, ARG_STRUCTURE, count - 1) : nullptr;
    if (!structure)
        return;
    // The text is built apart and copied only once complete. With a maximum of 5, "12:30" leaves
    // no place for the zero, so the destination gets an empty text and the result is 0; a maximum
    // of 6 is enough. A maximum of 0 or less also gives an empty text.
    std::string text;
    if (maximum > 0) {
        auto room = static_cast<std::size_t>(maximum);
        FormatTime(text, TextOfValue(format), ReadBrokenDownTime(structure), room);
        // The C buffer holds maximum characters with the terminating zero.
        if (text.size() >= room)
            text.clear();
    }
    auto stored = static_cast<uint32_t>(text.size());
    text += '\0';
    CopyBytesIn(destination, text.data(), 0, stored + 1);
    ReturnInteger(call, static_cast<int32_t>(stored));
}

} // namespace

const BuiltinEntry kTimeFunctions[] = {
    {"clock", Clock, 0, 0},   {"time", Time, 0, 1},           {"difftime", Difftime, 2, 2},
    {"mktime", Mktime, 1, 1}, {"asctime", Asctime, 1, 1},     {"ctime", Ctime, 1, 1},
    {"gmtime", Gmtime, 1, 1}, {"localtime", Localtime, 1, 1}, {"strftime", Strftime, 3, 4, 0b110},
    {nullptr, nullptr, 0, 0},
};

void* TimeGroupCreate(ScriptContext* context, void* parentData) {
    // Must agree with the unit Clock returns, hundredths of a second, or scripts dividing by it
    // get wrong seconds.
    DefineIntegerConstant(context, "CLOCKS_PER_SEC", 100);
    return new TimeGroupData{HostClockHundredths()};
}

void TimeGroupDestroy(ScriptContext* context, void* data) { delete static_cast<TimeGroupData*>(data); }
