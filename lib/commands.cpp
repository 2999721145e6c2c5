#include "lib/commands.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/command_words.h"
#include "compiler/source_file.h"
#include "interp/interpret.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/process.h"

namespace {

// Longer command names cannot be DOS paths; they are never looked for.
constexpr std::size_t kMaxCommandName = 144;
// Room for a full path; a longer one stays as it was found.
constexpr std::size_t kMaxFullPath = 4096;

constexpr const char* kProgramExtensions[] = {".QEL", ".COM", ".EXE", ".BAT"};
constexpr const char* kScriptExtension[] = {".QEL"};

// One place of the search, with the extensions it allows.
struct CommandSearch {
    std::string list;
    int extensionCount;
    const char* const* extensions;
};

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A name without extension found in no DOS form may still name a host program (ls, a tool
// built on the host), searched where DOS programs are, but never along QELPATH, which holds
// scripts.
std::string FindHostProgram(const std::string& name) {
    PathParts parts = SplitPathName(name);
    if (parts.extensionLength != 0 || parts.nameLength == 0)
        return {};
    std::vector<std::string> entries;
    if (parts.directoryLength != 0) {
        entries.push_back(name.substr(0, parts.directoryLength));
    } else {
        entries.emplace_back(".");
        if (!driverState.programDirectory.empty())
            entries.push_back(driverState.programDirectory);
        for (std::string& entry : SplitSearchList(EnvironmentValue("PATH")))
            entries.push_back(std::move(entry));
    }
    std::string baseName = name.substr(parts.nameStart);
    for (std::string candidate : entries) {
        if (candidate.empty() || candidate.size() > kMaxCommandName)
            continue;
        if (!IsDosPathSeparator(candidate.back()) && candidate.back() != ':')
            candidate += '\\';
        candidate += baseName;
        if (DosIsHostProgram(candidate))
            return candidate;
    }
    return {};
}

// Paths found along "." are relative to the working directory, which a script may change.
std::string FullPath(const std::string& path) {
    std::string full;
    return DosFullPath(path, kMaxFullPath, &full) ? full : path;
}

bool IsScriptPath(const std::string& path) {
    return path.size() >= 5 && strcasecmp(path.c_str() + path.size() - 4, ".QEL") == 0;
}

std::string FirstWord(const std::string& line) { return line.substr(0, line.find_first_of(" \t")); }

} // namespace

std::string FindCommandFile(const std::string& name) {
    std::string copy = name;
    if (!copy.empty() && (copy[0] == '"' || copy[0] == '\'')) {
        char quote = copy[0];
        copy.erase(0, 1);
        if (!copy.empty() && copy.back() == quote)
            copy.pop_back();
    }
    if (copy.size() >= kMaxCommandName)
        return {};
    const CommandSearch searches[] = {
        {".", 4, kProgramExtensions},
        {driverState.programDirectory, 4, kProgramExtensions},
        {EnvironmentValue("QELPATH"), 1, kScriptExtension},
        {EnvironmentValue("PATH"), 4, kProgramExtensions},
    };
    for (const CommandSearch& search : searches) {
        if (search.list.empty())
            continue;
        std::string found =
            FindFileOnPath(copy.c_str(), search.list.c_str(), search.extensionCount, search.extensions);
        if (!found.empty())
            return FullPath(found);
    }
    std::string program = FindHostProgram(copy);
    return program.empty() ? program : FullPath(program);
}

int RunShellCommand(ScriptContext* context, const std::string& line) {
    std::string found = FindCommandFile(FirstWord(line));
    if (found.empty())
        return 1;
    // What runs now reads the terminal in its own modes, as when started from the host shell.
    LeaveKeyMode();
    if (IsScriptPath(found)) {
        int32_t status = 0;
        return Interpret(context, line, true, INTERP_FILE | INTERP_NOINHERIT_GLOBAL, nullptr, &status) ? 1
                                                                                                       : 0;
    }
    RunCommandProcessor(line);
    return 1;
}

int RunShellCommand(ScriptContext* context, const std::vector<std::string>& arguments, int mode) {
    if (arguments.empty())
        return -1;
    std::string found = FindCommandFile(arguments[0]);
    if (found.empty())
        return -1;
    LeaveKeyMode();
    if (IsScriptPath(found)) {
        std::string text = arguments[0];
        for (std::size_t i = 1; i < arguments.size(); ++i)
            text += " " + arguments[i];
        int32_t status = 0;
        Interpret(context, text, true, INTERP_FILE | INTERP_NOINHERIT_GLOBAL, nullptr, &status);
        return status;
    }
    return RunProgram(found, arguments, mode);
}
