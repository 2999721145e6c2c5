#include "driver/run.h"

#include <string>

#include "base/command_words.h"
#include "driver/bind.h"
#include "driver/shell.h"
#include "interp/context.h"
#include "interp/interpret.h"
#include "lib/library_groups.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/dos_stream.h"
#include "platform/edition.h"
#include "value/value.h"

namespace {

// A first word that is exactly "-" asks for the script on standard input, so that a pipe or a
// here-document can feed the interpreter; as code text it could only fail.
bool NamesStandardInput(const std::string& text) {
    return !text.empty() && text[0] == '-' && (text.size() == 1 || text[1] == ' ' || text[1] == '\t');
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
    } else {
        ParseBindOption(text);
        int mode = INTERP_AUTOMATIC;
        if (StripQuotes(text))
            mode = INTERP_TEXT;
        else if (NamesStandardInput(text))
            mode = INTERP_FILE;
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
