// DOS names on the host file system: drive and separator rewriting, the case-insensitive
// fallback lookup, device names and search lists.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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

bool HostEntryExists(const std::string& hostPath) {
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0;
}

// The entry of directory `dir` whose name equals `name` without regard to ASCII case; of
// several, the first in byte order.
std::optional<std::string> FindIgnoringCase(const std::string& dir, std::string_view name) {
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr)
        return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(stream)) {
        std::string_view candidate = entry->d_name;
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
        if (component.empty() || component == "." || component == ".." || HostEntryExists(candidate)) {
            resolved = std::move(candidate);
        } else {
            std::optional<std::string> match = FindIgnoringCase(resolved.empty() ? "." : resolved, component);
            if (!match) {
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

} // namespace

std::string HostPathFromDos(std::string_view dosPath) {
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
        bool driveColon = c == ':' && entry.size() == 1;
        if (c == ';' || (c == ':' && !driveColon)) {
            if (!entry.empty())
                entries.push_back(std::move(entry));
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
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    // Linux marks a directory outside the process's root with "(unreachable)".
    if (buffer[0] != '/')
        return {};
    return DosPathFromHost(buffer.data());
}

bool DosFullPath(std::string_view path, std::size_t room, std::string* result) {
    char drive = 'C';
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
        current = DosCurrentDirectory();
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
