#include "interp/context.h"

#include "base/errors.h"
#include "compiler/defines.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/calls.h"
#include "interp/compiled.h"
#include "interp/library_interface.h"
#include "interp/names.h"
#include "interp/statements.h"
#include "platform/edition.h"
#include "platform/signals.h"
#include "value/environment.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

int16_t StateOf(const ScriptContext* context) { return context->state; }
void SetState(ScriptContext* context, int16_t state) { context->state = state; }
void ExitWith(ScriptContext* context, int32_t code) {
    if (context->state != STATE_RUNNING)
        return;
    context->state = STATE_EXIT;
    context->exitCode = code;
}

// Installed before main runs, so that every context, also one made on a caller's stack, is
// reported through them and its variables are named in messages, and every call finds its body.
const bool kReportingHooksInstalled = [] {
    InstallReportingHooks({StateOf, SetState, ExitWith, CodePosition});
    InstallVariableNamer(FindVariableName);
    // A script function's body runs through its compiled form, or is walked where it has none.
    InstallCallHooks({RunCompiledBody, RunFunctionBody});
    return true;
}();

} // namespace

ScriptContext* NewRootContext() {
    auto* context = new ScriptContext;
    context->ownedTables = OWN_ALL_TABLES;
    context->defines = new DefineTable;
    context->globals = NewVarTable(nullptr);
    context->environment = NewVarTable(nullptr);
    context->functions = new FunctionTable;
    CreateEnvironment(context);
    DefineText(context->defines, kPlatformMacro, "1");
    return context;
}

ScriptContext* CreateChildContext(ScriptContext* parent, FunctionDef* function, uint8_t ownedTables) {
    auto* context = new ScriptContext;
    context->defines = parent->defines;
    context->globals = parent->globals;
    context->environment = parent->environment;
    context->environmentList = parent->environmentList;
    context->functions = parent->functions;
    context->libraryGroups = parent->libraryGroups;
    context->exitFunctions = parent->exitFunctions;
    context->currentToken = parent->currentToken;
    context->compileFile = parent->compileFile;
    context->compileLine = parent->compileLine;
    context->parent = parent;
    parent->child = context;
    context->ownedTables = ownedTables;
    context->function = function;
    if (ownedTables & OWN_DEFINES) {
        context->defines = new DefineTable;
        context->defines->parent = parent->defines;
    }
    if (ownedTables & OWN_GLOBALS)
        context->globals = NewVarTable(parent->globals);
    if (ownedTables & OWN_FUNCTIONS)
        context->functions = new FunctionTable;
    if (ownedTables & OWN_LIBRARY_GROUPS)
        InheritLibraryGroups(context, parent);
    if (ownedTables & OWN_EXIT_FUNCTIONS)
        context->exitFunctions = nullptr;
    return context;
}

void DestroyContext(ScriptContext* context) {
    if (context->ownedTables) {
        int16_t state = context->state;
        if (context->ownedTables & OWN_EXIT_FUNCTIONS) {
            context->state = STATE_RUNNING;
            RunExitFunctions(context);
        }
        if (context->ownedTables & OWN_LIBRARY_GROUPS) {
            context->state = STATE_RUNNING;
            DestroyLibraryGroups(context);
        }
        if (context->ownedTables & OWN_FUNCTIONS) {
            ClearFunctions(context->functions);
            delete context->functions;
        }
        if (context->ownedTables & OWN_GLOBALS)
            DestroyVarTable(context->globals);
        if (context->ownedTables & OWN_DEFINES) {
            ClearDefines(context->defines);
            delete context->defines;
        }
        context->state = state;
    }
    if (context->parent) {
        context->parent->child = nullptr;
    } else {
        DestroyEnvironment(context);
        DestroyVarTable(context->environment);
    }
    delete context;
}

// The list is taken off the context before it runs. A function registered while it runs goes on
// a new list, which is released unrun: an exit function that registers itself would otherwise run
// for ever. A break ends only the function running (at its next statement); a termination ends
// the whole list, and one requested before the list starts runs none of it.
void RunExitFunctions(ScriptContext* context) {
    ExitFunction* pending = context->exitFunctions;
    context->exitFunctions = nullptr;
    while (ExitFunction* exit = pending) {
        pending = exit->next;
        if (exit->function && !terminateRequested) {
            ArgumentList* list = NewArgumentList();
            if (exit->argument)
                AppendArgument(list, exit->argument, false);
            VarRef* result = nullptr;
            CallWithArguments(context, exit->function, list, &result);
            FreeArgumentList(list);
        }
        if (exit->argument)
            ReleaseReference(exit->argument);
        delete exit;
        if (!pending) {
            pending = context->exitFunctions; // registered while the list ran: released unrun
            context->exitFunctions = nullptr;
            for (ExitFunction* late = pending; late; late = late->next)
                late->function = nullptr;
        }
    }
}
