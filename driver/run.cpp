#include "driver/run.h"

#include <string>

#include "base/command_words.h"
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
    if (text.empty()) {
        status = RunShell(root);
    } else {
        int mode = StripQuotes(text) ? INTERP_TEXT : INTERP_AUTOMATIC;
        Interpret(root, text, true, mode, nullptr, &status);
    }
    DestroyContext(root);
    DrawChangedVideoCells();
    LeaveKeyMode();
    return status;
}
