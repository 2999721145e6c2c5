// DOS find-first / find-next: one directory read at find-first, the matches handed out in order.
#include "platform/dos_find.h"

#include "platform/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "*" and "?" wildcards, ASCII case ignored. The last "*" seen is the only point to go back
// to, which keeps the match linear in practice and never recursive.
bool GlobMatches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t starAt = std::string_view::npos, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool IsDotDirectoryName(std::string_view name) { return name == "." || name == ".."; }

// The attributes of an entry found in a directory, from what stat says of it (links followed;
// a link that leads nowhere counts as neither file nor directory).
bool DescribeEntry(int directory, const char* name, DosFindEntry* entry) {
    struct stat st;
    bool followed = fstatat(directory, name, &st, 0) == 0;
    if (!followed && fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    uint8_t attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes = kDosAttrDirectory;
    else if (S_ISREG(st.st_mode))
        attributes = kDosAttrArchive;
    else
        attributes = kDosAttrSystem;
    if (name[0] == '.' && !IsDotDirectoryName(name))
        attributes |= kDosAttrHidden;
    // Writing through a link that leads nowhere makes its target, so only followed entries can
    // be read-only.
    if (followed && faccessat(directory, name, W_OK, AT_EACCESS) != 0)
        attributes |= kDosAttrReadOnly;
    entry->name = name;
    entry->attributes = attributes;
    // DOS gives a directory no size; the host's figure depends on its file system.
    entry->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
    DosPackDateTime(st.st_mtime, &entry->date, &entry->time);
    entry->device = static_cast<uint64_t>(st.st_dev);
    entry->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

// DOS has no "." and ".." in a root directory.
bool IsHostRoot(int directory) {
    struct stat self, root;
    return fstat(directory, &self) == 0 && stat("/", &root) == 0 && self.st_dev == root.st_dev &&
           self.st_ino == root.st_ino;
}

} // namespace

bool DosNameMatches(std::string_view pattern, std::string_view name) {
    if (GlobMatches(pattern, name))
        return true;
    // A name without a dot has an empty extension: "*.*" and "README.*" match it, and so do
    // "*." and "README.", which ask for an empty extension.
    if (name.find('.') != std::string_view::npos)
        return false;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return GlobMatches(pattern.substr(0, pattern.size() - 2), name);
    return !pattern.empty() && pattern.back() == '.' &&
           GlobMatches(pattern.substr(0, pattern.size() - 1), name);
}

void DosPackDateTime(std::time_t when, uint16_t* date, uint16_t* time) {
    // localtime_r need not read TZ again, and the environment may have changed it since the
    // zone was last read; mktime, which turns these fields back into a calendar time, reads it.
    tzset();
    struct tm local;
    if (!localtime_r(&when, &local) || local.tm_year < 80) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    if (local.tm_year > 207) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // A leap second (60) still fits the 5 bits as 30.
    *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

const DosFindEntry* DosFindFirst(std::string_view pattern, uint8_t attributes, DosFindSearch* search) {
    search->matches.clear();
    search->next = 0;
    std::size_t nameStart = pattern.find_last_of("\\/");
    if (nameStart == std::string_view::npos)
        nameStart = pattern.size() >= 2 && pattern[1] == ':' ? 2 : 0;
    else
        ++nameStart;
    std::string_view namePattern = pattern.substr(nameStart);
    std::string directoryPath = HostPathFromDos(pattern.substr(0, nameStart));
    if (directoryPath.empty())
        directoryPath = ".";
    if (namePattern.empty()) {
        errno = ENOENT;
        return nullptr;
    }

    int directory = open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return nullptr;
    DIR* stream = fdopendir(directory);
    if (!stream) {
        int error = errno;
        close(directory);
        errno = error;
        return nullptr;
    }
    bool atRoot = IsHostRoot(directory);
    // Only these bits restrict a search; read-only and archive entries always come.
    uint8_t excluded =
        static_cast<uint8_t>((kDosAttrHidden | kDosAttrSystem | kDosAttrDirectory) & ~attributes);
    DosFindEntry entry;
    while (const dirent* found = readdir(stream)) {
        std::string_view name = found->d_name;
        if (atRoot && IsDotDirectoryName(name))
            continue;
        if (!DosNameMatches(namePattern, name))
            continue;
        if (!DescribeEntry(directory, found->d_name, &entry) || (entry.attributes & excluded))
            continue;
        search->matches.push_back(std::move(entry));
    }
    closedir(stream);
    std::sort(search->matches.begin(), search->matches.end(),
              [](const DosFindEntry& a, const DosFindEntry& b) { return a.name < b.name; });
    return DosFindNext(search);
}

const DosFindEntry* DosFindNext(DosFindSearch* search) {
    if (search->next >= search->matches.size()) {
        errno = ENOENT;
        return nullptr;
    }
    return &search->matches[search->next++];
}
