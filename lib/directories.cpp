/*
 * Lists directory entries, makes paths absolute and cuts paths into their parts for scripts.
 * Directory turns its arguments into one Listing, which ListPattern fills while it calls itself
 * for subdirectories; only when the walk has ended are the entries turned into script structures.
 * A stop request noticed during the walk is recorded in the Listing, so that every level unwinds
 * and the partial result is dropped. FullPath and SplitFileName work on a single path and share
 * only the text helpers with the listing.
 */
#include "lib/directories.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/command_words.h"
#include "platform/dos_find.h"
#include "platform/dos_path.h"
#include "platform/signals.h"
#include "value/value.h"

namespace {

// DOS keeps full paths in 144 characters with the terminating zero.
constexpr std::size_t kFullPathRoom = 144;

// The attribute bits a listing can ask for: the volume label (8) and bits above 0x20 take no part.
constexpr uint8_t kListableAttributes = 0x37;
// 49 is 0x31: read-only (1), directory (0x10) and archive (0x20). Hidden and system entries
// therefore appear only when the script asks for them.
constexpr int32_t kDefaultAllowedAttributes = 49;

VarRef* NewText(std::string_view text) {
    return NewByteArray(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                        true);
}

void SetTextMember(ScriptContext* call, MemberTable* members, const char* name, std::string_view text) {
    OwnedRef value(NewText(text));
    AssignValue(FindMember(members, name, true, QEL_UNKNOWN, 0), call, value.get());
}

void SetIntegerMember(MemberTable* members, const char* name, int32_t value) {
    SetScalarInt(FindMember(members, name, true, QEL_INT, 0), value);
}

bool IsSeparator(char c) { return IsDosPathSeparator(c); }

// "X:\" or "X:/".
bool IsDriveRoot(std::string_view path) { return path.size() == 3 && path[1] == ':' && IsSeparator(path[2]); }

// --- Directory -------------------------------------------------------------------------------

// One element of a listing before it becomes a structure.
struct ListedEntry {
    std::string name; // the pattern's directory part and the entry's name
    uint8_t attributes;
    uint32_t size;
    int32_t written; // calendar time of the last write
};

// Device and inode together identify a directory whatever path led to it, so a link is recognised
// even though its name differs.
struct HostIdentity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const HostIdentity&) const = default;
};

// One object serves all levels of the recursion: the filters stay fixed, the entries accumulate,
// and openDirectories grows and shrinks with the depth of the walk.
struct Listing {
    uint8_t allowed;
    uint8_t required;
    bool recurse;
    std::vector<ListedEntry> entries;
    // The directories the walk is inside: a link back to one of them is not entered again,
    // which would repeat the listing without end.
    std::vector<HostIdentity> openDirectories;
    bool stopped = false; // a break or termination came: the walk ends, the call finds nothing
};

// "." and "..": a directory whose name is a dot followed by a dot or by nothing.
bool IsDotDirectory(const DosFindEntry& entry) {
    const std::string& name = entry.name;
    return (entry.attributes & kDosAttrDirectory) && !name.empty() && name[0] == '.' &&
           (name.size() == 1 || name[1] == '.');
}

// The entry's DOS date and time as a calendar time, read as mktime reads a broken-down time.
int32_t CalendarTime(uint16_t date, uint16_t time) {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    // DOS stores seconds halved in 5 bits, so the times are even: a field of 29 means 58 seconds.
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_hour = time >> 11;
    t.tm_mday = date & 0x1F;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    // DOS counts years from 1980 and tm_year from 1900. The date 0x5821 has 44 in its year bits,
    // giving 124, with month 1 and day 1: 1 January 2024.
    t.tm_year = (date >> 9) + 80;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    std::time_t calendar = std::mktime(&t);
    return calendar < INT32_MIN || calendar > INT32_MAX ? -1 : static_cast<int32_t>(calendar);
}

// Works in two passes: the first collects what the pattern matches, the second searches "*.*" for
// directories, so that subdirectories are walked even when their own names do not match the
// pattern. On return openDirectories has the length it had on entry, which the caller's pop_back
// relies on.
void ListPattern(Listing& listing, const std::string& directoryPart, std::string_view nameAndExtension) {
    DosFindSearch search;
    std::string pattern = directoryPart;
    pattern += nameAndExtension;
    for (const DosFindEntry* entry = DosFindFirst(pattern, listing.allowed, &search); entry;
         entry = DosFindNext(&search)) {
        if (StopRequested()) {
            listing.stopped = true;
            return;
        }
        uint8_t attributes = entry->attributes;
        // An entry is dropped for one bit too many or one too few. With 0x31 allowed, a hidden
        // archive file (0x22) leaves 0x02 over and is skipped; with 0x11 required, a directory
        // that is not read-only (0x10) is skipped.
        if ((attributes & ~listing.allowed) || (attributes & listing.required) != listing.required ||
            IsDotDirectory(*entry))
            continue;
        listing.entries.push_back(
            {directoryPart + entry->name, attributes, entry->size, CalendarTime(entry->date, entry->time)});
    }
    if (!listing.recurse)
        return;

    // The subdirectories are gathered before any is entered, because the "." entry that identifies
    // this directory must be known before links are compared with it.
    std::vector<std::pair<std::string, HostIdentity>> subdirectories;
    std::size_t openedHere = 0;
    for (const DosFindEntry* entry = DosFindFirst(directoryPart + "*.*", kListableAttributes, &search); entry;
         entry = DosFindNext(&search)) {
        if (!(entry->attributes & kDosAttrDirectory))
            continue;
        HostIdentity identity{entry->device, entry->inode};
        // The starting directory has no caller to record it, so its own "." entry does. In deeper
        // levels this repeats the caller's record, which does no harm because openedHere counts
        // what is to be removed.
        if (entry->name == ".") {
            listing.openDirectories.push_back(identity);
            ++openedHere;
        } else if (!IsDotDirectory(*entry)) {
            subdirectories.emplace_back(entry->name, identity);
        }
    }
    for (const auto& [name, identity] : subdirectories) {
        if (listing.stopped || StopRequested()) {
            listing.stopped = true;
            break;
        }
        bool open = false;
        for (const HostIdentity& other : listing.openDirectories)
            open = open || other == identity;
        if (open)
            continue;
        // Recorded only while its subtree is walked: a directory reached twice by separate routes
        // is listed twice, but one that contains itself is not entered again.
        listing.openDirectories.push_back(identity);
        ListPattern(listing, directoryPart + name + "\\", nameAndExtension);
        listing.openDirectories.pop_back();
    }
    listing.openDirectories.resize(listing.openDirectories.size() - openedHere);
}

void Directory(ScriptContext* call) {
    uint32_t count = ArgumentCount(call);
    std::string pattern;
    // Recurse, allowed and required attributes follow the pattern.
    int32_t numbers[4] = {0, 0, kDefaultAllowedAttributes, 0};
    static constexpr ArgumentKind kKinds[] = {ARG_TEXT, ARG_INTEGER, ARG_WHOLE, ARG_WHOLE};
    for (uint32_t i = 0; i < count; ++i) {
        VarRef* argument = GetArgument(call, kKinds[i], i);
        if (!argument)
            return;
        if (i == 0)
            pattern = TextOfValue(argument);
        else
            numbers[i] = GetScalarInt(argument);
    }
    int32_t allowed = numbers[2], required = numbers[3];
    Listing listing;
    // Required bits are added to the allowed ones, or the entries asked for would fail the allowed
    // test. With the default 49 and 2 required, 51 is allowed and only hidden entries pass.
    listing.allowed = static_cast<uint8_t>((allowed | required) & kListableAttributes);
    listing.required = static_cast<uint8_t>(required & kListableAttributes);
    listing.recurse = numbers[1] != 0;
    PathParts parts = SplitPathName(pattern);
    // ListPattern joins the two pieces and the entry names by plain concatenation, so the
    // directory part has to keep its closing separator.
    ListPattern(listing, pattern.substr(0, parts.directoryLength),
                std::string_view(pattern).substr(parts.nameStart));
    // The script gets the number 0 and not an empty array, both when nothing matched and when the
    // walk was stopped.
    if (listing.entries.empty() || listing.stopped) {
        ReturnInteger(call, 0);
        return;
    }

    VarRef* result = NewReference(QEL_STRUCT, 1);
    EnsureSpan(result->block, 0, static_cast<int64_t>(listing.entries.size()), true);
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const ListedEntry& entry = listing.entries[i];
        OwnedRef element(ElementReference(result, static_cast<int32_t>(i), true));
        MemberTable* members = StructureMembers(element.get());
        SetTextMember(call, members, "name", entry.name);
        SetIntegerMember(members, "attrib", entry.attributes);
        SetIntegerMember(members, "size", static_cast<int32_t>(entry.size));
        // The search supplies a single time, that of the last write, so all three members carry
        // it.
        SetIntegerMember(members, "Access", entry.written);
        SetIntegerMember(members, "Write", entry.written);
        SetIntegerMember(members, "Create", entry.written);
    }
    SetResult(call, result, RESULT_NEW);
}

// --- FullPath and SplitFileName --------------------------------------------------------------

void FullPath(ScriptContext* call) {
    VarRef* argument = GetArgument(call, ARG_TEXT, 0);
    if (!argument)
        return;
    std::string path = TextOfValue(argument);
    // The room includes the terminating zero, so at most 143 characters are accepted.
    if (path.size() >= kFullPathRoom) {
        ReturnInteger(call, 0);
        return;
    }
    // An empty path or a bare drive such as "C:" names a current directory; the dot gives
    // DosFullPath a name to resolve.
    if (path.empty() || (path.size() == 2 && path[1] == ':'))
        path += '.';
    // A closing separator is taken off for the conversion and put back afterwards. A root keeps
    // its own, since "C:" without it would mean the drive's current directory.
    bool trailingSeparator = path.size() > 1 && IsSeparator(path.back()) && !IsDriveRoot(path);
    if (trailingSeparator)
        path.pop_back();
    std::string full;
    if (!DosFullPath(path, kFullPathRoom, &full)) {
        ReturnInteger(call, 0);
        return;
    }
    // The path may have become a root on the way, as "C:\home\..\" can, and a root already ends in
    // a separator.
    if (trailingSeparator && !IsDriveRoot(full))
        full += '\\';
    SetResult(call, NewText(full), RESULT_NEW);
}

void SplitFileName(ScriptContext* call) {
    VarRef* argument = GetArgument(call, ARG_TEXT, 0);
    if (!argument)
        return;
    std::string path = TextOfValue(argument);
    PathParts parts = SplitPathName(path);
    // The three pieces are views into path, which must stay unchanged until the members have been
    // set.
    std::string_view text = path;
    VarRef* result = NewReference(QEL_STRUCT, 0);
    MemberTable* members = StructureMembers(result);
    SetTextMember(call, members, "dir", text.substr(0, parts.directoryLength));
    SetTextMember(call, members, "name", text.substr(parts.nameStart, parts.nameLength));
    SetTextMember(call, members, "ext", text.substr(parts.extensionStart, parts.extensionLength));
    SetResult(call, result, RESULT_NEW);
}

} // namespace

const BuiltinEntry kDirectoryFunctions[] = {
    {"Directory", Directory, 0, 4},
    {"FullPath", FullPath, 1, 1},
    {"SplitFileName", SplitFileName, 1, 1},
    {nullptr, nullptr, 0, 0},
};
