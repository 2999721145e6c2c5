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

// A first word that is exactly "-" asks for the script on standard input, so that a pipe or a
// here-document can feed the interpreter; as code text it could only fail.
bool NamesStandardInput(const std::string& text) {
    return text[0] == '-' && (text.size() == 1 || text[1] == ' ' || text[1] == '\t');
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
        int mode = INTERP_AUTOMATIC;
        if (StripQuotes(text))
            mode = INTERP_TEXT;
        else if (NamesStandardInput(text))
            mode = INTERP_FILE;
        Interpret(root, text, true, mode, nullptr, &status);
    }
    DestroyContext(root);
    return status;
}
