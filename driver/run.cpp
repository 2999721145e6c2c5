#include "driver/run.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_words.h"
#include "base/errors.h"
#include "base/messages.h"
#include "driver/bind.h"
#include "driver/shell.h"
#include "interp/context.h"
#include "interp/interpret.h"
#include "lib/library_groups.h"
#include "lib/stdio_files.h"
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

// Output that could not be written when the run ended (the files the run left open, closed as
// its context went, then every stream still holding output, standard output first among them)
// makes a successful run a failed one, reported as the other messages are; when standard error
// cannot be written either, the status alone tells.
int32_t StatusAfterLostOutput(int32_t status, bool filesOfTheRun) {
    LostOutput lost;
    bool anyLost = TakeLostOutput(&lost) && filesOfTheRun;
    std::string stream;
    int error = 0;
    if (!DosFlushAll(&stream, &error) && !anyLost) {
        lost = LostOutput{stream, error};
        anyLost = true;
    }
    FILE* out = DosStdout();
    DosOutputCount count;
    if (!anyLost && std::ferror(out) && DosOutputCountOf(out, &count) && count.lastError != 0) {
        // An earlier write of it failed and the script went on: that output is lost too.
        lost = LostOutput{DosStreamName(out), count.lastError};
        anyLost = true;
    }
    if (!anyLost)
        return status;
    ReportError(nullptr, MSG_0004, lost.stream.c_str(), std::strerror(lost.hostError));
    return status != 0 ? status : 255;
}

} // namespace

int RunCommandLine(std::string text) {
    TrimBlanks(text);
    InitializeConsole();
    ScriptContext* root = CreateRootContext();
    int32_t status = 0;
    bool shell = false;
    if (driverState.hasBoundScript) {
        // A bound program's command line is always its script's arguments.
        Interpret(root, text, true, INTERP_FILE | INTERP_BOUND_PROGRAM, nullptr, &status);
    } else if (text.empty()) {
        // Scripts run from the shell are runs inside the process, as Interpret runs them.
        shell = true;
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
    return StatusAfterLostOutput(status, !shell);
}
