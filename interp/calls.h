// Calls: the one way every function is called, whoever calls it.
//
// A call hands its arguments over as a span in order: a variable as a borrowed reference (the
// caller's own, so that the callee assigns to it), a number as it stands, inline. The token walk,
// the compiled form, the library's callbacks (qsort, atexit, function, the shell's filters) and
// the interpreter's entry all call through here, script functions and library functions alike.
// The call raises the use count of every argument variable while it runs, so that each stays an
// lvalue and stays alive also when the callee undefines or resizes it; a number it is asked for
// as a variable gets one then (BoxArgument), which the caller releases after the call.
//
// This room sits below both evaluators: it runs a script function's body through the hooks they
// install when the program starts (compiled form first, the walk where there is none).
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "compiler/functions.h"
#include "value/script_context.h"
#include "value/value.h"

struct EvalStack;

// What a call gave back: a value (owned by the caller unless borrowed), a number held inline
// (from a script function only when the caller accepts one), or nothing.
struct CallReturn {
    VarRef* value = nullptr;
    bool borrowed = false;
    bool hasNumber = false;
    uint8_t numberType = 0; // QEL_BYTE, QEL_INT or QEL_FLOAT
    int32_t i = 0;
    double f = 0.0;
};

// How a script function's body runs, installed by the evaluators at start-up.
struct CallHooks {
    // Through the function's compiled form; false when it has none (or everything is walked).
    bool (*runCompiled)(ScriptContext* call) = nullptr;
    // By walking its tokens.
    void (*runWalked)(ScriptContext* call) = nullptr;
};
void InstallCallHooks(const CallHooks& hooks);

// Runs the body of a call's script function: its compiled form, else the walk. The call is set
// up (StartCall, names resolved, local slots made).
void RunScriptBody(ScriptContext* call);

// The serial of a new call context (never 0).
extern uint32_t lastCallSerial; // the serial given last
inline uint32_t NextCallSerial() {
    if (++lastCallSerial == 0)
        ++lastCallSerial;
    return lastCallSerial;
}

// The start every call shares: call is a context on the host stack (it lives only for the call)
// made with the ScriptContext constructor for calls; it becomes the caller's running call with
// its serial and the argument span, each argument variable holding one more use.
inline void StartCall(ScriptContext& call, ScriptContext* caller, VarRef** refs,
                      const ArgumentNumber* numbers, uint32_t count) {
    caller->child = &call;
    call.callSerial = NextCallSerial();
    call.argumentRefs = refs;
    call.argumentNumbers = numbers;
    for (uint32_t k = 0; k < count; ++k)
        if (refs[k])
            ++refs[k]->useCount;
}

// The end every call shares: the callee's state passed on to the caller, the argument variables
// given back their uses (a number the callee asked for as a variable has its box in refs now,
// with the call's use), and what it returned.
// EndCall without what it returned, for a caller that reads that from the call's context itself.
inline void EndCallUses(ScriptContext& call, ScriptContext* caller, VarRef** refs, uint32_t count) {
    if (call.state == STATE_EXIT)
        RequestExit(caller, call.exitCode);
    caller->state = call.state & 3;
    for (uint32_t k = 0; k < count; ++k)
        if (refs[k])
            --refs[k]->useCount;
    caller->child = nullptr;
}
inline void EndCall(ScriptContext& call, ScriptContext* caller, VarRef** refs, uint32_t count,
                    CallReturn* result) {
    EndCallUses(call, caller, refs, count);
    if (call.returnValue) {
        result->value = call.returnValue;
        result->borrowed = call.returnKind == RETURN_BORROWED;
    } else if (call.returnsNumber) {
        result->hasNumber = true;
        result->numberType = static_cast<uint8_t>(call.returnNumber.type);
        result->i = call.returnNumber.i;
        result->f = call.returnNumber.f;
    }
}

// Calls a script function with its arguments in an array, in order; the caller keeps the
// arguments and releases them after the call. A null entry of refs is a number passed inline,
// read from numbers (null when there is none).
void CallScriptFunction(FunctionDef* function, ScriptContext* caller, VarRef** refs,
                        const ArgumentNumber* numbers, uint32_t count, bool acceptsNumber,
                        CallReturn* result);

// Message 5001 for a call of a library function with a count of arguments out of its limits.
void ReportArgumentCount(ScriptContext* call, const FunctionDef* function, uint32_t count);

// Calls a library function the same way; its result number always comes back inline. Bit k of
// temporaries: argument k is a value only the call holds (ArgumentIsTemporary); resultUnused:
// the caller drops the result (ScriptContext::resultUnused). The argument count is checked against the
// entry's limits (5001) before the handler runs. In line, so that a caller's result goes where it wants it
// without a copy in between.
inline void CallLibraryFunction(FunctionDef* function, ScriptContext* caller, VarRef** refs,
                                const ArgumentNumber* numbers, uint32_t count, uint32_t temporaries,
                                CallReturn* result, bool resultUnused = false) {
    ScriptContext call(caller, function, count);
    StartCall(call, caller, refs, numbers, count);
    call.temporaryArguments = temporaries;
    call.resultUnused = resultUnused;
    const BuiltinEntry* entry = function->entry;
    if (count >= entry->minArgs && (entry->maxArgs == 255 || count <= entry->maxArgs)) [[likely]] {
        call.libraryData = function->libraryData;
        entry->handler(&call);
    } else {
        ReportArgumentCount(&call, function, count);
    }
    EndCall(call, caller, refs, count, result);
}

// Either of the two, by the kind of the function.
void CallAnyFunction(FunctionDef* function, ScriptContext* caller, VarRef** refs,
                     const ArgumentNumber* numbers, uint32_t count, bool acceptsNumber, CallReturn* result);

// The walk's form: the arguments on its stack (first argument pushed first). A returned value is
// pushed on the stack; the result says whether there was one.
bool CallFunction(FunctionDef* function, ScriptContext* caller, EvalStack* arguments, uint32_t count);
