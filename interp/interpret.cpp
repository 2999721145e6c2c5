#include "interp/interpret.h"

#include <vector>

#include "compiler/compiler.h"
#include "compiler/functions.h"
#include "driver/command_line.h"
#include "driver/errors.h"
#include "interp/context.h"
#include "interp/variables.h"
#include "platform/signals.h"

bool Interpret(ScriptContext* parent, const std::string& text, bool runMain, int flags,
               ScriptContext* localsSource, int32_t* status) {
    std::string source = text;
    TrimBlanks(source);

    int mode = flags & INTERP_AUTOMATIC;
    if (mode == 0)
        mode = INTERP_AUTOMATIC;
    std::vector<std::string> words;
    if (mode != INTERP_TEXT)
        words = SplitCommandWords(source);
    if (mode == INTERP_AUTOMATIC)
        mode = LooksLikeScriptFile(words) ? INTERP_FILE : INTERP_TEXT;
    if (mode == INTERP_TEXT)
        words.assign(1, ProgramFullPath());
    else
        AddDefaultExtension(words[0]);

    VarTable* setAsideGlobals = nullptr;
    if (flags & INTERP_NOINHERIT_GLOBAL) {
        setAsideGlobals = parent->globals;
        parent->globals = NewVarTable(nullptr);
    }
    ScriptContext* child = CreateChildContext(parent, nullptr, nullptr, 0, runMain ? OWN_ALL_TABLES : 0);
    (void)localsSource;

    bool success = false;
    *status = 255;
    if (mode == INTERP_FILE)
        success = CompileSource(child, words[0], true);
    else
        success = CompileSource(child, source, false);
    if (success)
        *status = 0;

    RemoveFunction(child->functions, kGlobalCodeName);
    DestroyContext(child);
    if (setAsideGlobals) {
        DestroyVarTable(parent->globals);
        parent->globals = setAsideGlobals;
    }
    if (terminateRequested)
        RequestExit(parent, 255);
    return success;
}
