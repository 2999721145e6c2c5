// DOS find-first / find-next over host directories: wildcards, attributes and DOS dates.
//
// A search lists the entries of one directory whose names match the last component of a DOS
// pattern. The directory part is a DOS path (drive dropped, both separators, names found
// without regard to case: see dos_path.h). In the name, "*" matches any run of characters and
// "?" exactly one, ASCII case ignored; a trailing ".*" may also match the end of a name, so
// "*.*" matches every name, also one without a dot, and "README.*" finds README. A trailing
// "." asks for an empty extension as on DOS: "*." matches the names without a dot.
//
// Attributes are made from the host entry as a DOS user expects them: 16 for a directory, 32
// for a regular file, 4 (system) for anything else (devices, FIFOs, sockets, broken links);
// 2 (hidden) when the name starts with "." ("." and ".." themselves excepted); 1 (read-only)
// when the user cannot write the entry. Symbolic links are followed. Dates and times are the
// modification time in local time, packed as DOS packs them.
//
// As DOS does, a search returns entries with the hidden, system or directory bit only when the
// search attributes hold that bit; read-only and archive entries are always returned. Matches
// come in byte order of their names, so listings do not depend on the host's directory order.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

enum : uint8_t {
    kDosAttrReadOnly = 0x01,
    kDosAttrHidden = 0x02,
    kDosAttrSystem = 0x04,
    kDosAttrVolume = 0x08,
    kDosAttrDirectory = 0x10,
    kDosAttrArchive = 0x20,
};

struct DosFindEntry {
    std::string name;   // the entry's name as it is written in its directory
    uint8_t attributes; // the DOS attribute byte
    uint32_t size;      // the low 32 bits of the size; 0 for a directory
    uint16_t time;      // hours << 11 | minutes << 5 | seconds / 2, local time
    uint16_t date;      // (year - 1980) << 9 | month << 5 | day
    uint64_t device;    // with inode: the host's identity of the entry, so that a walk through
    uint64_t inode;     // directories can tell a directory it has already entered
};

// One search in progress: every match is found at find-first, find-next hands them out.
struct DosFindSearch {
    std::vector<DosFindEntry> matches; // in byte order of the names
    std::size_t next = 0;              // the match the next find-next returns
};

// Starts a search over the pattern and returns its first match. Null when nothing matches:
// errno is ENOENT, or the host's error when the directory cannot be read (ENOTDIR, EACCES).
const DosFindEntry* DosFindFirst(std::string_view pattern, uint8_t attributes, DosFindSearch* search);
// The next match of the search, or null (errno ENOENT) when none is left. The entry stays valid
// until the search is started again or destroyed.
const DosFindEntry* DosFindNext(DosFindSearch* search);

// Whether a name matches a DOS wildcard pattern (a name, no directory part).
bool DosNameMatches(std::string_view pattern, std::string_view name);

// A host time as a DOS date and time of the local time zone as TZ names it now, seconds
// rounded down to even.
// Times before 1980 give 1 January 1980 00:00:00, times after 2107 31 December 2107 23:59:58.
void DosPackDateTime(std::time_t when, uint16_t* date, uint16_t* time);
