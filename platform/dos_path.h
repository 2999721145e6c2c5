// DOS names on the host file system.
//
// Every drive letter names the host root and the current directory of every drive is the host
// working directory, unless QEL_DRIVE_<letter> maps letters to directories: then each mapped
// letter has its own current directory, the unmapped ones share the host root's, and the host
// working directory follows the current drive's. Both "\" and "/" separate directories, and a
// name that does not exist as written is looked up component by component without regard to
// ASCII case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// DOS names compare without regard to ASCII case.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

inline bool IsDosPathSeparator(char c) { return c == '\\' || c == '/'; }

// Maps the letters of QEL_DRIVE_A ... QEL_DRIVE_Z, read from the environment once at start-up. A
// value that is not an existing directory gets one line of warning on standard error, headed by
// the program's name.
void InitializeDrives(const char* programName);
// Replaces the drive table (InitializeDrives and tests): each setting is a letter and a directory,
// relative ones taken from `startDirectory`, the host working directory at the time. Returns the
// warnings for settings that name no directory. No usable setting leaves every letter on the host
// root, as without any.
std::vector<std::string> MapDrives(const std::vector<std::pair<char, std::string>>& settings,
                                   const std::string& startDirectory);
bool DrivesMapped();

// The current drive's letter ('C' unless a drive is mapped).
char DosCurrentDrive();
// Makes the letter the current drive and enters its current directory on the host. Only with
// mapped drives: an unmapped letter then selects the letter that shows the host root. False when
// nothing changed.
bool DosSelectDrive(char letter);
// Changes the current directory of the path's drive (the current drive's when it has none); the
// host working directory follows when that is the current drive. False with errno set.
bool DosChangeDirectory(std::string_view dosPath);
// True when the host directory is the current directory of a drive (of the host working
// directory, without mapped drives), which DOS does not let a program remove.
bool IsCurrentDirectoryOfADrive(const std::string& hostPath);
// The current directory of a drive in DOS form ("D:\DATA").
std::string DosCurrentDirectoryOf(char letter);

// A DOS path as a host path. On a mapped drive it is the drive's directory, the drive's current
// directory for a relative path, and ".." stays at the drive's root. Otherwise a drive prefix "X:" is
// dropped, "\" becomes "/", and when the path does not exist as written each component is matched
// case-insensitively in its directory (first match in byte order wins). A path that still cannot be found is
// returned with only the drive and separator rewriting applied, so new files get the name as written.
std::string HostPathFromDos(std::string_view dosPath);

// A host path in DOS form: absolute paths gain "C:", "/" becomes "\". With mapped drives, a path
// inside a mapped directory is shown on its letter (the longest mapping wins) and any other on the
// letter of the host root: "C:", or "Z:" (the last unmapped letter) when C: is mapped.
std::string DosPathFromHost(std::string_view hostPath);

// True when the DOS path names an existing entry that is not a directory.
bool DosFileExists(std::string_view dosPath);
// True when the DOS path names an existing directory.
bool DosIsDirectory(std::string_view dosPath);
// True when the DOS path names an existing regular file (not a directory, device or pipe).
bool DosIsRegularFile(std::string_view dosPath);
// True when the DOS path names a regular file with an execute bit that the user may run: a host
// program, which carries no DOS extension. Its file name must match exactly, letter case too.
bool DosIsHostProgram(std::string_view dosPath);

// Reserved DOS device names (any case, extension ignored, as the last path component).
enum class DosDevice { None, Console, Null, Unavailable };
DosDevice DosDeviceOf(std::string_view dosPath);

// A search list (PATH, QELPATH) split at ";" and at ":" where it is not a drive colon (the
// second character of an entry). Empty entries are kept out.
std::vector<std::string> SplitSearchList(std::string_view list);

// The current directory of the current drive: without mapped drives the host working directory in
// DOS form ("C:\home\me"), empty when the host cannot tell (the directory was removed, or it is
// out of reach).
std::string DosCurrentDirectory();

// The absolute DOS form of a path, made from the text alone: a missing drive becomes the current one
// (letters are upper case), a path not starting with a separator is put behind the current
// directory of its drive, "." components and empty ones are dropped, ".." removes the component before it,
// and the separator is "\". Fails (false) for a ".." above the root, when the current directory
// is unknown, or when the result needs more than room - 1 characters. No trailing separator
// except on the root ("C:\").
bool DosFullPath(std::string_view path, std::size_t room, std::string* result);
