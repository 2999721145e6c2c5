// DOS names on the host file system: drive and separator rewriting, the case-insensitive
// fallback lookup, device names and search lists.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Works on plain byte ranges, so the locale has no say and the bytes of non-ASCII characters pass
// unchanged: names that differ in an accented letter's case stay different.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    }
    return true;
}

bool HasDrivePrefix(std::string_view path) {
    return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
}

// lstat looks at the entry itself, so a symbolic link that leads nowhere still counts as existing
// and keeps its name as written.
bool HostEntryExists(const std::string& hostPath) {
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0;
}

// The entry of directory `dir` whose name equals `name` without regard to ASCII case; of
// several, the first in byte order.
std::optional<std::string> FindIgnoringCase(const std::string& dir, std::string_view name) {
    DIR* stream = opendir(dir.c_str());
    // A directory that cannot be opened counts as having no match, so the caller falls back to the
    // name as written.
    if (stream == nullptr)
        return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(stream)) {
        std::string_view candidate = entry->d_name;
        // readdir promises no order, so the smallest name is kept while scanning: with "Readme"
        // and "README" both present, "README" wins. The name is copied because the next readdir
        // may overwrite the entry.
        if (EqualIgnoringAsciiCase(candidate, name) && (!best || candidate < *best))
            best = std::string(candidate);
    }
    closedir(stream);
    return best;
}

// Walks a host path that does not exist as written. A component that exists as written is
// kept; otherwise it is replaced by its case-insensitive match. From the first component
// without a match on, the rest stays as written.
std::string ResolveIgnoringCase(const std::string& path) {
    // The leading "/" goes into the result up front and the walk starts behind it. Otherwise the
    // first component would be empty.
    bool absolute = !path.empty() && path[0] == '/';
    std::string resolved(absolute ? 1 : 0, '/');
    std::size_t start = absolute ? 1 : 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string_view component(path.data() + start, end - start);
        std::string candidate = resolved;
        candidate += component;
        // Empty components (from doubled or trailing slashes), "." and ".." are copied without a
        // lookup. An exact name is taken before its directory is scanned, so it wins over
        // spellings that differ in case.
        if (component.empty() || component == "." || component == ".." || HostEntryExists(candidate)) {
            resolved = std::move(candidate);
        } else {
            std::optional<std::string> match = FindIgnoringCase(resolved.empty() ? "." : resolved, component);
            if (!match) {
                // Nothing below a missing component can be looked up. With /home/me present,
                // "/Home/ME/New.txt" becomes "/home/me/New.txt": the directories take the host's
                // spelling, the new file keeps its own.
                resolved.append(path, start, std::string::npos);
                return resolved;
            }
            resolved += *match;
        }
        if (end == path.size())
            break;
        resolved += '/';
        start = end + 1;
    }
    return resolved;
}

// ---- Drives mapped to directories -------------------------------------------------------------
//
// With no mapping every letter is the host root and every current directory is the host working
// directory, so nothing below is consulted. Once a letter is mapped, each mapped letter keeps its
// own current directory, the unmapped letters share one for the host root, and the host working
// directory is kept in step with the current drive's.

constexpr int kLetters = 26;

struct Drive {
    std::string root;    // canonical host directory, without a trailing "/" ("" for the host root)
    std::string current; // below the root, host names joined by "/", "" at the root
};

struct DriveTable {
    bool active = false;
    std::array<bool, kLetters> mapped{};
    std::array<Drive, kLetters> mappedDrives;
    Drive host;          // every unmapped letter
    char hostLetter = 0; // how host paths outside every mapping are shown; 0 when none is left
    char current = 'C';
};
DriveTable drives;

Drive& DriveOf(char letter) {
    int index = letter - 'A';
    return drives.mapped[index] ? drives.mappedDrives[index] : drives.host;
}

char LetterOf(std::string_view dosPath) {
    return HasDrivePrefix(dosPath) ? AsciiUpper(dosPath[0]) : drives.current;
}

// Where the current directory of the drive is on the host ("/" for the host root itself).
std::string HostDirectoryOf(const Drive& drive) {
    std::string path = drive.root;
    if (!drive.current.empty()) {
        path += '/';
        path += drive.current;
    }
    return path.empty() ? "/" : path;
}

// The components of a DOS path on top of `base`: "." and empty ones are dropped, ".." removes the
// one before it and stays at the drive's root above it, as ".." of the host root does.
void ApplyComponents(std::string_view path, std::vector<std::string>* components) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find_first_of("\\/", start), path.size());
        std::string_view component = path.substr(start, end - start);
        if (component == "..") {
            if (!components->empty())
                components->pop_back();
        } else if (!component.empty() && component != ".") {
            components->emplace_back(component);
        }
        start = end + 1;
    }
}

std::string JoinComponents(const std::vector<std::string>& components) {
    std::string joined;
    for (const std::string& component : components) {
        if (!joined.empty())
            joined += '/';
        joined += component;
    }
    return joined;
}

// The host path of a DOS path on a mapped drive table, and the part of it below the drive's root.
// A path written the host's way, "/" first and no drive, is a host path: that is how the command
// line, PATH, QELPATH and COMSPEC name files, and "\" first is there for the current drive's root.
bool IsHostRooted(std::string_view dosPath) { return !dosPath.empty() && dosPath[0] == '/'; }

Drive& DriveOfPath(std::string_view dosPath) {
    return IsHostRooted(dosPath) ? drives.host : DriveOf(LetterOf(dosPath));
}

std::string MappedHostPath(std::string_view dosPath, std::string* belowRoot = nullptr) {
    const Drive& drive = DriveOfPath(dosPath);
    if (HasDrivePrefix(dosPath))
        dosPath.remove_prefix(2);
    std::vector<std::string> components;
    if (dosPath.empty() || !IsDosPathSeparator(dosPath[0]))
        ApplyComponents(drive.current, &components);
    ApplyComponents(dosPath, &components);
    std::string below = JoinComponents(components);
    std::string host = drive.root + "/" + below;
    if (!below.empty() && !HostEntryExists(host)) {
        std::string resolved = ResolveIgnoringCase(host);
        // Only a root that went away since start-up can be matched by another name: then the
        // path stays as written.
        if (resolved.size() > drive.root.size() &&
            resolved.compare(0, drive.root.size() + 1, drive.root + "/") == 0) {
            host = std::move(resolved);
            below = host.substr(drive.root.size() + 1);
        }
    }
    if (belowRoot)
        *belowRoot = below;
    return host;
}

// "D:\DATA" for a letter and a part below its root.
std::string DriveForm(char letter, std::string_view below) {
    std::string dosPath;
    if (letter != 0)
        dosPath = {letter, ':'};
    dosPath += '\\';
    dosPath += below;
    for (char& c : dosPath) {
        if (c == '/')
            c = '\\';
    }
    return dosPath;
}

std::string HostWorkingDirectory() {
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    // Linux marks a directory outside the process's root with "(unreachable)".
    if (buffer[0] != '/')
        return {};
    return buffer.data();
}

void Warn(const char* programName, const std::string& text) {
    std::string line = std::string(programName) + ": " + text + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

} // namespace

std::string HostPathFromDos(std::string_view dosPath) {
    if (drives.active && !dosPath.empty())
        return MappedHostPath(dosPath);
    bool hadDrive = HasDrivePrefix(dosPath);
    if (hadDrive)
        dosPath.remove_prefix(2);
    std::string hostPath(dosPath);
    for (char& c : hostPath) {
        if (c == '\\')
            c = '/';
    }
    if (hostPath.empty())
        return hadDrive ? "." : hostPath;
    if (HostEntryExists(hostPath))
        return hostPath;
    return ResolveIgnoringCase(hostPath);
}

std::string DosPathFromHost(std::string_view hostPath) {
    if (drives.active && !hostPath.empty() && hostPath[0] == '/') {
        int best = -1;
        for (int i = 0; i < kLetters; ++i) {
            if (!drives.mapped[i])
                continue;
            const std::string& root = drives.mappedDrives[i].root;
            bool inside = hostPath.substr(0, root.size()) == root &&
                          (hostPath.size() == root.size() || hostPath[root.size()] == '/');
            if (inside && (best < 0 || root.size() > drives.mappedDrives[best].root.size()))
                best = i;
        }
        if (best < 0)
            return DriveForm(drives.hostLetter, hostPath.substr(1));
        std::size_t rootSize = drives.mappedDrives[best].root.size();
        std::string_view below = hostPath.substr(std::min(rootSize + 1, hostPath.size()));
        return DriveForm(static_cast<char>('A' + best), below);
    }
    std::string dosPath;
    if (!hostPath.empty() && hostPath[0] == '/')
        dosPath = "C:";
    dosPath += hostPath;
    for (char& c : dosPath) {
        if (c == '/')
            c = '\\';
    }
    return dosPath;
}

std::vector<std::string> MapDrives(const std::vector<std::pair<char, std::string>>& settings,
                                   const std::string& startDirectory) {
    drives = DriveTable{};
    std::vector<std::string> warnings;
    for (const auto& [letter, value] : settings) {
        if (letter < 'A' || letter > 'Z' || value.empty())
            continue;
        std::string path = value[0] == '/' || startDirectory.empty() ? value : startDirectory + "/" + value;
        char* canonical = realpath(path.c_str(), nullptr);
        struct stat st;
        if (canonical == nullptr || stat(canonical, &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::free(canonical);
            warnings.push_back(std::string("QEL_DRIVE_") + letter + "=" + value +
                               " is no existing directory: " + letter + ": stays unmapped");
            continue;
        }
        std::string root = canonical;
        std::free(canonical);
        if (root == "/")
            root.clear();
        drives.mapped[letter - 'A'] = true;
        drives.mappedDrives[letter - 'A'] = Drive{root, ""};
        drives.active = true;
    }
    if (!drives.active)
        return warnings;

    if (!drives.mapped['C' - 'A']) {
        drives.hostLetter = 'C';
    } else {
        for (char letter = 'Z'; letter >= 'A' && drives.hostLetter == 0; --letter) {
            if (!drives.mapped[letter - 'A'])
                drives.hostLetter = letter;
        }
    }
    if (startDirectory.size() > 1 && startDirectory[0] == '/')
        drives.host.current = startDirectory.substr(1);

    // The interpreter starts on the drive whose mapping holds its working directory.
    std::string start = DosPathFromHost(startDirectory.empty() ? "/" : startDirectory);
    if (HasDrivePrefix(start) && drives.mapped[start[0] - 'A']) {
        drives.current = start[0];
        std::string below = start.substr(3);
        std::replace(below.begin(), below.end(), '\\', '/');
        drives.mappedDrives[start[0] - 'A'].current = below;
    } else if (drives.hostLetter != 0) {
        drives.current = drives.hostLetter;
    } else {
        // Every letter is mapped and the working directory is in none of them.
        drives.current = 'C';
        if (chdir(HostDirectoryOf(DriveOf('C')).c_str()) != 0)
            warnings.push_back("the root of C: cannot be entered");
    }
    return warnings;
}

void InitializeDrives(const char* programName) {
    std::vector<std::pair<char, std::string>> settings;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string name = std::string("QEL_DRIVE_") + letter;
        if (const char* value = std::getenv(name.c_str()))
            settings.emplace_back(letter, value);
    }
    if (settings.empty())
        return;
    for (const std::string& warning : MapDrives(settings, HostWorkingDirectory()))
        Warn(programName, warning);
}

bool DrivesMapped() { return drives.active; }

char DosCurrentDrive() { return drives.current; }

bool DosSelectDrive(char letter) {
    letter = AsciiUpper(letter);
    if (!drives.active || letter < 'A' || letter > 'Z')
        return false;
    if (!drives.mapped[letter - 'A'])
        letter = drives.hostLetter;
    if (letter == 0)
        return false;
    Drive& drive = DriveOf(letter);
    if (chdir(HostDirectoryOf(drive).c_str()) != 0) {
        // Its directory went away since: the drive is entered at its root, as DOS would.
        if (chdir(HostDirectoryOf(Drive{drive.root, ""}).c_str()) != 0)
            return false;
        drive.current.clear();
    }
    drives.current = letter;
    return true;
}

bool DosChangeDirectory(std::string_view dosPath) {
    if (!drives.active)
        return chdir(HostPathFromDos(dosPath).c_str()) == 0;
    if (dosPath.empty()) {
        errno = ENOENT;
        return false;
    }
    Drive& drive = DriveOfPath(dosPath);
    std::string below;
    std::string host = MappedHostPath(dosPath, &below);
    if (&drive == &DriveOf(drives.current)) {
        if (chdir(host.c_str()) != 0)
            return false;
    } else {
        struct stat st;
        if (stat(host.c_str(), &st) != 0)
            return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        if (access(host.c_str(), X_OK) != 0)
            return false;
    }
    drive.current = below;
    return true;
}

bool IsCurrentDirectoryOfADrive(const std::string& hostPath) {
    char* there = realpath(hostPath.c_str(), nullptr);
    if (there == nullptr)
        return false;
    std::vector<std::string> currents;
    if (drives.active) {
        currents.push_back(HostDirectoryOf(drives.host));
        for (int i = 0; i < kLetters; ++i) {
            if (drives.mapped[i])
                currents.push_back(HostDirectoryOf(drives.mappedDrives[i]));
        }
    } else {
        currents.push_back(".");
    }
    bool found = false;
    for (const std::string& current : currents) {
        char* here = realpath(current.c_str(), nullptr);
        found = found || (here != nullptr && std::string_view(here) == there);
        std::free(here);
    }
    std::free(there);
    return found;
}

std::string DosCurrentDirectoryOf(char letter) {
    if (!drives.active)
        return DosCurrentDirectory();
    letter = AsciiUpper(letter);
    if (letter < 'A' || letter > 'Z')
        return {};
    return DriveForm(letter, DriveOf(letter).current);
}

// stat follows links, so a link that leads nowhere gives false here even though the path lookup
// accepts its name.
bool DosFileExists(std::string_view dosPath) {
    struct stat st;
    return stat(HostPathFromDos(dosPath).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DosIsDirectory(std::string_view dosPath) {
    struct stat st;
    return stat(HostPathFromDos(dosPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DosIsRegularFile(std::string_view dosPath) {
    struct stat st;
    return DosDeviceOf(dosPath) == DosDevice::None && stat(HostPathFromDos(dosPath).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// Only the last component has to match exactly. The directories before it may differ in case:
// "\BIN\ls" can find /bin/ls, but "\bin\LS" does not.
bool DosIsHostProgram(std::string_view dosPath) {
    std::string host = HostPathFromDos(dosPath);
    // A host program is found by exactly its name: "DIR" is not the host's "dir", which the
    // command processor could not start by that name either.
    std::size_t wanted = dosPath.find_last_of("\\/:");
    std::string_view name = wanted == std::string_view::npos ? dosPath : dosPath.substr(wanted + 1);
    std::size_t found = host.find_last_of('/');
    if (std::string_view(host).substr(found == std::string::npos ? 0 : found + 1) != name)
        return false;
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0;
}

// Decided from the text alone, without looking at the disk: "C:\TEMP\con.txt" is cut to "con.txt",
// then to "con", and gives Console.
DosDevice DosDeviceOf(std::string_view dosPath) {
    std::size_t lastSeparator = dosPath.find_last_of("\\/");
    std::string_view name = dosPath;
    if (lastSeparator != std::string_view::npos)
        name.remove_prefix(lastSeparator + 1);
    else if (HasDrivePrefix(name))
        name.remove_prefix(2);
    // DOS programs also write devices with a colon: "PRN:", "CON:".
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    // Cuts at the first dot, so "NUL.tar.gz" is still NUL, while a name that starts with a dot
    // becomes empty and matches no device.
    std::size_t dot = name.find('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);

    if (EqualIgnoringAsciiCase(name, "CON"))
        return DosDevice::Console;
    if (EqualIgnoringAsciiCase(name, "NUL"))
        return DosDevice::Null;
    static constexpr std::string_view kUnavailable[] = {"AUX",  "PRN",  "COM1", "COM2", "COM3",
                                                        "COM4", "LPT1", "LPT2", "LPT3"};
    for (std::string_view device : kUnavailable) {
        if (EqualIgnoringAsciiCase(name, device))
            return DosDevice::Unavailable;
    }
    return DosDevice::None;
}

std::vector<std::string> SplitSearchList(std::string_view list) {
    std::vector<std::string> entries;
    std::string entry;
    for (char c : list) {
        // A colon after exactly one character belongs to the entry: "C:\BIN;D:\X:/usr" splits into
        // "C:\BIN", "D:\X" and "/usr".
        bool driveColon = c == ':' && entry.size() == 1;
        if (c == ';' || (c == ':' && !driveColon)) {
            if (!entry.empty())
                entries.push_back(std::move(entry));
            // A moved-from string has unspecified contents, so it must be cleared before the next
            // entry is collected.
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty())
        entries.push_back(std::move(entry));
    return entries;
}

std::string DosCurrentDirectory() {
    if (drives.active)
        return DosCurrentDirectoryOf(drives.current);
    std::string here = HostWorkingDirectory();
    return here.empty() ? here : DosPathFromHost(here);
}

bool DosFullPath(std::string_view path, std::size_t room, std::string* result) {
    char drive = drives.current;
    if (drives.active && IsHostRooted(path) && drives.hostLetter != 0)
        drive = drives.hostLetter;
    if (HasDrivePrefix(path)) {
        drive = AsciiUpper(path[0]);
        path.remove_prefix(2);
    }
    std::vector<std::string_view> components;
    auto addComponents = [&components](std::string_view text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = std::min(text.find_first_of("\\/", start), text.size());
            std::string_view component = text.substr(start, end - start);
            if (component == "..") {
                if (components.empty())
                    return false;
                components.pop_back();
            } else if (!component.empty() && component != ".") {
                components.push_back(component);
            }
            start = end + 1;
        }
        return true;
    };
    std::string current;
    if (path.empty() || !IsDosPathSeparator(path[0])) {
        current = DosCurrentDirectoryOf(drive);
        if (current.empty() || !addComponents(std::string_view(current).substr(2)))
            return false;
    }
    if (!addComponents(path))
        return false;
    std::string full{drive, ':'};
    for (std::string_view component : components) {
        full += '\\';
        full += component;
    }
    if (components.empty())
        full += '\\';
    if (full.size() + 1 > room)
        return false;
    *result = std::move(full);
    return true;
}
