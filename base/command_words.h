// The command line: the rules by which a source text is classified as a script file name or
// as code text, cut into the words that become _argv, and given its default extension.
//
// The interpreter entry and the Interpret library function use the same rules as the
// program's own command line.
#pragma once

#include <string>
#include <vector>

// Source modes of the interpreter entry: the low two bits of its flags.
enum : int {
    INTERP_FILE = 1,
    INTERP_TEXT = 2,
    INTERP_AUTOMATIC = 3,
    INTERP_NOINHERIT_LOCAL = 4,
    INTERP_LOAD = 8,
    INTERP_NOINHERIT_GLOBAL = 32,
    // The driver's run of a bound program: the script is loaded from the program file. Only the
    // driver sets it, and only in a program that carries a bound script does it count.
    INTERP_BOUND_PROGRAM = 0x100,
    // The driver's run of a script that the host started by its first line "#!": the first
    // word is the file's name exactly as given, opened without a default extension or a search.
    INTERP_SCRIPT_AS_GIVEN = 0x200,
};

// Driver state for the whole run.
struct DriverState {
    std::string programDirectory; // through the last ":" or "\" of the program's own path
    std::string programFileName;  // the rest of that path
    bool hasBindTarget = false;   // set by /BIND=
    std::string bindTarget;
    bool hasBoundScript = false; // this program carries a bound script
};
extern DriverState driverState;

// The characters that start a token of their own; they also decide whether a command word
// names a script and where a member name in an environment entry ends.
inline bool IsOperatorCharacter(char c) {
    for (const char* p = "+-<>&|=!*/%^~?:,{};()[].'\"`#"; *p; ++p)
        if (*p == c)
            return true;
    return false;
}

// Removes leading and trailing spaces, tabs, LFs and CRs.
void TrimBlanks(std::string& text);
// A text enclosed in a pair of ", ' or ` loses the pair (the first becomes a blank, then the
// text is trimmed again); true when it had one.
bool StripQuotes(std::string& text);
std::vector<std::string> SplitCommandWords(const std::string& text);
// The words of a bound program's command line: the program's own path stands where the
// script's name would, then the words of the text.
std::vector<std::string> BoundProgramWords(const std::string& text);
bool LooksLikeScriptFile(std::vector<std::string>& words);
void FixBatchSelfName(std::string& word);
void AddDefaultExtension(std::string& word);

// Start positions and lengths of the directory, name and extension parts of a path. The
// directory runs through the last ":" or separator ("\" and, on this host, "/"); the
// extension from the last "." of the rest, dot included.
struct PathParts {
    size_t directoryLength;
    size_t nameStart, nameLength;
    size_t extensionStart, extensionLength;
};
PathParts SplitPathName(const std::string& path);

// The program directory followed by the program file name.
std::string ProgramFullPath();
