#include "interp/calls.h"

#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "interp/eval_stack.h"
#include "interp/names.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

CallHooks callHooks;

} // namespace

uint32_t lastCallSerial = 0;

void InstallCallHooks(const CallHooks& hooks) { callHooks = hooks; }

void RunScriptBody(ScriptContext* call) {
    if (!callHooks.runCompiled(call))
        callHooks.runWalked(call);
}

void CallScriptFunction(FunctionDef* function, ScriptContext* caller, VarRef** refs,
                        const ArgumentNumber* numbers, uint32_t count, bool acceptsNumber,
                        CallReturn* result) {
    ScriptContext call(caller, function, count);
    StartCall(call, caller, refs, numbers, count);
    call.acceptsNumber = acceptsNumber;
    if (!function->resolved && !ResolveNames(function, &call)) {
        ReportError(&call, 0);
    } else {
        LocalSlots slots(&call, function->localCount - function->paramCount);
        RunScriptBody(&call);
    }
    EndCall(call, caller, refs, count, result);
}

void ReportArgumentCount(ScriptContext* call, const FunctionDef* function, uint32_t count) {
    ReportErrorIfRunning(call, MSG_5001, static_cast<int>(count), function->name);
}

void CallAnyFunction(FunctionDef* function, ScriptContext* caller, VarRef** refs,
                     const ArgumentNumber* numbers, uint32_t count, bool acceptsNumber, CallReturn* result) {
    if (function->isScript)
        CallScriptFunction(function, caller, refs, numbers, count, acceptsNumber, result);
    else
        CallLibraryFunction(function, caller, refs, numbers, count, 0, result);
}

bool CallFunction(FunctionDef* function, ScriptContext* caller, EvalStack* arguments, uint32_t count) {
    // The walk's arguments lie on its stack, the last on top; the call takes them in order.
    constexpr uint32_t kInline = 8;
    VarRef* inlineRefs[kInline];
    std::vector<VarRef*> more;
    VarRef** refs = inlineRefs;
    if (count > kInline) {
        more.resize(count);
        refs = more.data();
    }
    uint32_t temporaries = 0;
    StackItem* item = arguments->top;
    for (uint32_t k = count; k-- > 0; item = item->next) {
        refs[k] = item->value;
        if (item->ownership == STACK_TEMPORARY && k < 32)
            temporaries |= 1u << k;
    }
    CallReturn returned;
    if (function->isScript)
        CallScriptFunction(function, caller, refs, nullptr, count, false, &returned);
    else
        CallLibraryFunction(function, caller, refs, nullptr, count, temporaries, &returned);
    if (returned.value) {
        PushValue(arguments, returned.value, returned.borrowed ? STACK_REFERENCE : STACK_TEMPORARY);
        return true;
    }
    if (returned.hasNumber) {
        PushValue(arguments, NewNumberVariable({returned.numberType, returned.i, returned.f}),
                  STACK_TEMPORARY);
        return true;
    }
    return false;
}
