/*
 * Cuts command text into words and judges whether the first word names a script file or is code.
 * The functions that clean or complete a word edit the caller's string in place. SplitPathName
 * supplies the positions on which both the script test and the default extension rest, while
 * BoundProgramWords puts the path built from driverState in front of the split words.
 */
#include "base/command_words.h"

#include "platform/dos_path.h"

#include <string_view>
#include <utility>

DriverState driverState;

namespace {

constexpr std::string_view kTrimmedBlanks = " \t\n\r";
constexpr std::string_view kWordSeparators = " \t";
// Characters that make a first word read as code rather than as a file name.
// Path separators of this host: DOS's own plus the host's "/".
constexpr std::string_view kPathSeparators = ":\\/";

bool IsWordSeparator(char c) { return kWordSeparators.find(c) != std::string_view::npos; }

} // namespace

void TrimBlanks(std::string& text) {
    size_t last = text.find_last_not_of(kTrimmedBlanks);
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(last + 1);
    // A character that is not blank was found above, so this search cannot return npos.
    text.erase(0, text.find_first_not_of(kTrimmedBlanks));
}

bool StripQuotes(std::string& text) {
    if (text.size() < 2)
        return false;
    char quote = text.front();
    if (quote != '"' && quote != '\'' && quote != '`')
        return false;
    if (text.back() != quote)
        return false;
    // Blanking the opening quote lets TrimBlanks remove it together with any blanks just inside
    // the pair.
    text.front() = ' ';
    text.pop_back();
    TrimBlanks(text);
    return true;
}

// Quotes may open inside a word and are dropped: a"b c"d gives the single word ab cd, and a quote
// left open runs to the end. Leading blanks give an empty first word and an empty text gives one
// empty word, so the result has at least one entry; trailing blanks add nothing.
std::vector<std::string> SplitCommandWords(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    const size_t end = text.size();
    for (;;) {
        std::string word;
        while (at < end && !IsWordSeparator(text[at])) {
            if (text[at] == '"') {
                ++at;
                while (at < end && text[at] != '"')
                    word += text[at++];
                if (at < end)
                    ++at;
            } else {
                word += text[at++];
            }
        }
        words.push_back(std::move(word));
        while (at < end && IsWordSeparator(text[at]))
            ++at;
        if (at >= end)
            break;
    }
    return words;
}

std::vector<std::string> BoundProgramWords(const std::string& text) {
    std::vector<std::string> words{ProgramFullPath()};
    // SplitCommandWords would turn an empty text into one empty argument.
    if (!text.empty()) {
        std::vector<std::string> arguments = SplitCommandWords(text);
        words.insert(words.end(), arguments.begin(), arguments.end());
    }
    return words;
}

bool LooksLikeScriptFile(std::vector<std::string>& words) {
    if (words.empty())
        return false;
    std::string& first = words[0];
    FixBatchSelfName(first);

    PathParts parts = SplitPathName(first);
    if (parts.extensionLength > 0) {
        std::string_view afterDot = std::string_view(first).substr(parts.extensionStart + 1);
        if (EqualsIgnoringCase(afterDot, "qel") || EqualsIgnoringCase(afterDot, "BAT"))
            return true;
    }

    // Colons, backslashes and dots belong to file names as much as to code.
    for (char c : first) {
        // A hyphen or "/" still counts as code here, so my-file is refused, while my-file.qel was
        // accepted above by its extension.
        if (c != ':' && c != '.' && IsOperatorCharacter(c))
            return false;
    }
    if (words.size() == 1)
        return true;
    const std::string& second = words[1];
    // "run fast" names a script, but "x = 5" is code because its second word starts with an
    // operator.
    return !second.empty() && !IsOperatorCharacter(second[0]);
}

// A batch file that restarts the interpreter on itself passes its own name plus ".BAT"; when
// the user already typed the extension the name ends in ".BAT.BAT".
void FixBatchSelfName(std::string& word) {
    if (word.size() < 8)
        return;
    std::string_view tail = std::string_view(word).substr(word.size() - 8);
    if (EqualsIgnoringCase(tail.substr(4), ".BAT") && EqualsIgnoringCase(tail.substr(0, 4), ".BAT"))
        word.erase(word.size() - 4);
}

void AddDefaultExtension(std::string& word) {
    // "-" names standard input, not a file "-.qel".
    if (word != "-" && SplitPathName(word).extensionLength == 0)
        word += ".qel";
}

PathParts SplitPathName(const std::string& path) {
    PathParts parts{};
    size_t lastSeparator = path.find_last_of(kPathSeparators);
    parts.directoryLength = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    parts.nameStart = parts.directoryLength;
    size_t dot = path.find_last_of('.');
    // A dot before the name belongs to a directory: a.b/c has no extension.
    if (dot == std::string::npos || dot < parts.nameStart) {
        parts.nameLength = path.size() - parts.nameStart;
        parts.extensionStart = path.size();
        parts.extensionLength = 0;
    } else {
        parts.nameLength = dot - parts.nameStart;
        parts.extensionStart = dot;
        parts.extensionLength = path.size() - dot;
    }
    return parts;
}

std::string ProgramFullPath() { return driverState.programDirectory + driverState.programFileName; }
