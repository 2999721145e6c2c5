#include "interp/interpret.h"

#include <cstring>
#include <vector>

#include "base/command_words.h"
#include "base/errors.h"
#include "compiler/compiler.h"
#include "compiler/functions.h"
#include "interp/context.h"
#include "interp/eval_stack.h"
#include "interp/library_interface.h"
#include "interp/names.h"
#include "platform/signals.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

// _argc and _argv of the run: _argv is a two-dimensional text array, element -1 the
// interpreter's own path.
void MakeArguments(ScriptContext* context, const std::vector<std::string>& words) {
    VarRef* argc = GetOrCreateGlobal(context, "_argc");
    VarRef* count = NewReference(QEL_INT, 0);
    // The word count includes the program's own name, so a script started with two arguments gets
    // 3.
    count->block->data.intValue = static_cast<int32_t>(words.size());
    AssignValue(argc, context, count);
    ReleaseReference(count);

    VarRef* argv = GetOrCreateGlobal(context, "_argv");
    MakeVariable(argv, context, QEL_BYTE, 2);
    MarkText(argv->block);
    auto setWord = [&](int32_t index, const std::string& word) {
        VarRef* row = ElementReference(argv, index, true);
        // The extra byte copies the terminating zero: a word of 3 characters is stored as 4 bytes.
        CopyBytesIn(row, word.c_str(), 0, static_cast<uint32_t>(word.size() + 1));
        ReleaseReference(row);
    };
    setWord(-1, ProgramFullPath());
    for (std::size_t i = 0; i < words.size(); ++i)
        setWord(static_cast<int32_t>(i), words[i]);
}

// The integer value of a call's result, released from the stack.
int32_t TakeStatus(EvalStack* stack) {
    // Read before the item is removed, since the removal may free the value.
    int32_t value = GetScalarInt(stack->top->value);
    RemoveItems(stack, 1);
    return value;
}

// Runs the top-level code first and main second; when both give a value, main's status replaces
// the first one. callerMain is the main the caller could already see, or null.
void RunProgram(ScriptContext* context, bool runMain, FunctionDef* callerMain, int32_t* status,
                bool* success) {
    FunctionDef* global = FindFunction(context->functions, context, kGlobalCodeName, true);
    if (!global) {
        *status = 255;
        *success = false;
        return;
    }
    EvalStack stack;
    if (CallFunction(global, context, &stack, 0))
        *status = TakeStatus(&stack);
    // An error or an exit during the top-level code leaves the running state, and main is then not
    // called.
    if (context->state == STATE_RUNNING && runMain) {
        FunctionDef* main = FindFunction(context->functions, context, "main", false);
        // The lookup may reach the caller's main when the text defines none; running that one
        // again would restart the calling program.
        if (main && main != callerMain) {
            PushValue(&stack, FindVariableByName(context, "_argc"), STACK_REFERENCE);
            PushValue(&stack, FindVariableByName(context, "_argv"), STACK_REFERENCE);
            if (CallFunction(main, context, &stack, 2))
                *status = TakeStatus(&stack);
            ClearStack(&stack);
        }
    }
    ClearStack(&stack);
    // Judged last because the state overrides any status taken from a call. An exit sets the
    // status but leaves success as it was.
    if (context->state == STATE_ERROR) {
        *status = 255;
        *success = false;
    } else if (context->state == STATE_EXIT) {
        *status = context->exitCode;
    }
}

// Both pointers are null until the driver installs its hooks, so each is tested before use.
BoundProgramHooks boundProgramHooks{};

} // namespace

void InstallBoundProgramHooks(const BoundProgramHooks& hooks) { boundProgramHooks = hooks; }

bool Interpret(ScriptContext* parent, const std::string& text, bool runMain, int flags,
               ScriptContext* localsSource, int32_t* status) {
    std::string source = text;
    TrimBlanks(source);

    int mode = flags & INTERP_AUTOMATIC;
    if (mode == 0)
        mode = INTERP_AUTOMATIC;
    std::vector<std::string> words;
    bool loadBound = (flags & INTERP_BOUND_PROGRAM) && driverState.hasBoundScript && boundProgramHooks.load;
    if (loadBound) {
        mode = INTERP_FILE;
        words = BoundProgramWords(source);
    } else if (mode != INTERP_TEXT) {
        words = SplitCommandWords(source);
    }
    if (mode == INTERP_AUTOMATIC)
        mode = LooksLikeScriptFile(words) ? INTERP_FILE : INTERP_TEXT;
    if (mode == INTERP_TEXT)
        words.assign(1, ProgramFullPath());
    else if (words.empty())
        words.emplace_back(); // a file mode forced on an empty text: no such file
    else if (!loadBound && !(flags & INTERP_SCRIPT_AS_GIVEN))
        AddDefaultExtension(words[0]);

    VarTable* setAsideGlobals = nullptr;
    if (flags & INTERP_NOINHERIT_GLOBAL) {
        setAsideGlobals = parent->globals;
        parent->globals = NewVarTable(nullptr);
    }
    ScriptContext* child = CreateChildContext(parent, nullptr, runMain ? OWN_ALL_TABLES : 0);
    // The caller's parameters and locals are shown by name in a table over the child's globals.
    VarTable* aliases = nullptr;
    if (localsSource && localsSource->function && localsSource->function->isScript &&
        std::strcmp(localsSource->function->name, kGlobalCodeName) != 0) {
        aliases = NewVarTable(child->globals);
        const char* name = nullptr;
        for (int position = 0;; ++position) {
            VarRef* local = VariableOfCall(localsSource->function, localsSource, position, &name);
            if (!local)
                break;
            if (name) // a bound program's functions keep no names
                AddAlias(aliases, local, name);
        }
        child->globals = aliases;
    }

    FunctionDef* callerMain = runMain ? FindFunction(parent->functions, parent, "main", false) : nullptr;
    bool success = false;
    *status = 255;
    if (loadBound) {
        success = boundProgramHooks.load(child);
    } else if (mode == INTERP_FILE) {
        // _argv[0] is the name as given; the compiler names the file it found in messages.
        std::string fileName = words[0];
        success = CompileSource(child, fileName, true, (flags & INTERP_SCRIPT_AS_GIVEN) != 0);
    } else {
        success = CompileSource(child, source, false);
    }
    if (success && driverState.hasBindTarget && boundProgramHooks.write) {
        success = boundProgramHooks.write(child);
        *status = success ? 0 : 255;
    } else if (success) {
        *status = 0;
        if (runMain)
            MakeArguments(child, words);
        RunProgram(child, runMain, callerMain, status, &success);
    }

    RemoveFunction(child->functions, kGlobalCodeName);
    if (aliases) {
        child->globals = aliases->parent;
        DestroyAliasTable(aliases);
    }
    DestroyContext(child);
    if (setAsideGlobals) {
        // Definitions the text left in the shared function table may be linked to its globals.
        if (runMain)
            DestroyVarTable(parent->globals);
        else
            KeepTable(parent->functions, parent->globals);
        parent->globals = setAsideGlobals;
    }
    if (terminateRequested)
        RequestExit(parent, 255);
    return success;
}
