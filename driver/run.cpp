#include "driver/run.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_words.h"
#include "driver/bind.h"
#include "driver/shell.h"
#include "interp/context.h"
#include "interp/interpret.h"
#include "lib/library_groups.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/dos_stream.h"
#include "platform/edition.h"
#include "value/value.h"

namespace {

// A first word that is exactly "-" asks for the script on standard input, so that a pipe or a
// here-document can feed the interpreter; as code text it could only fail.
bool NamesStandardInput(const std::string& text) {
    return !text.empty() && text[0] == '-' && (text.size() == 1 || text[1] == ' ' || text[1] == '\t');
}

// A file the host started by its first line "#!" (an executable script run as "./tool" or
// found on PATH) arrives with a name that the word rules read as code text: "./tool",
// "/usr/local/bin/tool", "sub/tool". Only a regular file whose first bytes are "#!" (after a
// byte-order mark) counts, so code text that happens to name some other file stays code.
bool NamesInterpreterScript(const std::string& word) {
    if (word.empty() || !DosIsRegularFile(word))
        return false;
    FILE* file = DosOpenFile(word, "rb");
    if (!file)
        return false;
    char start[5] = {};
    std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    std::string_view head(start, got);
    if (head.starts_with("\xEF\xBB\xBF"))
        head.remove_prefix(3);
    return head.starts_with("#!");
}

// The command tail quotes a word holding a blank, so a script whose path holds one, started by
// the host without arguments, arrives as a whole quoted line, which is otherwise code text.
bool IsQuotedScriptPath(const std::string& text, const std::vector<std::string>& words) {
    return text.front() == '"' && words.size() == 1 && words[0].find_first_of(" \t") != std::string::npos &&
           NamesInterpreterScript(words[0]);
}

// The whole command line "--help" or "--version", as Linux programs answer them.
bool ShowsInformation(const std::string& text) {
    if (text == "--help")
        ShowBannerAndUsage();
    else if (text == "--version")
        ShowBanner();
    else
        return false;
    return true;
}

} // namespace

int RunCommandLine(std::string text) {
    TrimBlanks(text);
    InitializeConsole();
    ScriptContext* root = CreateRootContext();
    int32_t status = 0;
    if (driverState.hasBoundScript) {
        // A bound program's command line is always its script's arguments.
        Interpret(root, text, true, INTERP_FILE | INTERP_BOUND_PROGRAM, nullptr, &status);
    } else if (text.empty()) {
        status = RunShell(root);
    } else if (!ShowsInformation(text)) {
        ParseBindOption(text);
        int mode = INTERP_AUTOMATIC;
        std::vector<std::string> words = SplitCommandWords(text);
        if (IsQuotedScriptPath(text, words)) {
            mode = INTERP_FILE | INTERP_SCRIPT_AS_GIVEN;
        } else if (StripQuotes(text)) {
            mode = INTERP_TEXT;
        } else if (NamesStandardInput(text)) {
            mode = INTERP_FILE;
        } else if (!LooksLikeScriptFile(words) && NamesInterpreterScript(words[0])) {
            mode = INTERP_FILE | INTERP_SCRIPT_AS_GIVEN;
        }
        Interpret(root, text, true, mode, nullptr, &status);
    }
    // A termination (a signal, or abort(TRUE)) leaves its 255 on the context that started the
    // run, which is the root here, as it is the caller's context for a nested Interpret.
    if (root->state == STATE_EXIT)
        status = root->exitCode;
    DestroyContext(root);
    FreeStructureCycles();
    DrawChangedVideoCells();
    LeaveKeyMode();
    return status;
}
