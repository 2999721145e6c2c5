#include "driver/run.h"

#include <cstdio>
#include <string>

#include "base/command_words.h"
#include "base/messages.h"
#include "interp/context.h"
#include "interp/interpret.h"
#include "lib/library_groups.h"
#include "platform/dos_stream.h"
#include "platform/edition.h"
#include "value/value.h"

namespace {

void ShowBannerAndUsage() {
    FILE* out = DosStdout();
    std::fprintf(out, MessageText(MSG_BANNER), kVersionMajor, kVersionMinor, kVersionString);
    std::fputs(MessageText(MSG_USAGE_SYNTAX), out);
    std::fputs(MessageText(MSG_USAGE_BIND), out);
    std::fputs(MessageText(MSG_USAGE_CODE), out);
    std::fprintf(out, MessageText(MSG_USAGE_QELFILE), "qel");
    std::fprintf(out, MessageText(MSG_USAGE_BATCH), "BAT", "GOTO TESRA_EXIT", ":TESRA_EXIT");
    std::fputs(MessageText(MSG_USAGE_ARGS), out);
    std::fputs(MessageText(MSG_USAGE_EXAMPLE_FILE), out);
    std::fputs(MessageText(MSG_USAGE_EXAMPLE_CODE), out);
    std::fflush(out);
}

} // namespace

int RunCommandLine(std::string text) {
    TrimBlanks(text);
    ScriptContext* root = CreateRootContext();
    int32_t status = 0;
    if (text.empty()) {
        // The interactive shell starts here; until it is in place, the banner and usage.
        ShowBannerAndUsage();
    } else {
        int mode = StripQuotes(text) ? INTERP_TEXT : INTERP_AUTOMATIC;
        Interpret(root, text, true, mode, nullptr, &status);
    }
    // A termination (a signal, or abort(TRUE)) leaves its 255 on the context that started the
    // run, which is the root here, as it is the caller's context for a nested Interpret.
    if (root->state == STATE_EXIT)
        status = root->exitCode;
    DestroyContext(root);
    FreeStructureCycles();
    return status;
}
