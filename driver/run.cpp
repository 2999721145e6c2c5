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
        int mode = StripQuotes(text) ? INTERP_TEXT : INTERP_AUTOMATIC;
        Interpret(root, text, true, mode, nullptr, &status);
    }
    DestroyContext(root);
    DrawChangedVideoCells();
    LeaveKeyMode();
    return status;
}
