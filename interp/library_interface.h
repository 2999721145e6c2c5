// Library functions: BuiltinEntry tables registered in LibraryGroups.
//
// Each library group is one table of {name, handler, argument limits} with optional per-context
// create and destroy routines. Handlers see their arguments and give their result only through
// the library interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "compiler/functions.h"
#include "interp/calls.h"
#include "interp/eval_stack.h"
#include "interp/names.h"
#include "value/script_context.h"
#include "value/value.h"

struct ScriptContext;
struct VarRef;
struct FunctionDef;
struct EvalStack;

void RegisterLibraryGroup(ScriptContext* context, const BuiltinEntry* table, GroupCreate create,
                          GroupDestroy destroy);
// Gives a child context its own list: every group of the parent's list registered again.
void InheritLibraryGroups(ScriptContext* child, ScriptContext* parent);
// Calls every destroy routine and frees the list.
void DestroyLibraryGroups(ScriptContext* context);

// ---- The interface handlers use ---------------------------------------------------------

// What an argument must be; a failed check reports 5002 with the reason of the kind.
enum ArgumentKind {
    ARG_ANY,
    ARG_WHOLE,     // byte or int scalar
    ARG_NUMERIC,   // byte, int or float scalar
    ARG_INTEGER,   // int scalar
    ARG_TEXT,      // byte array of one dimension with storage; marked as text
    ARG_BYTES,     // the same, not marked
    ARG_ARRAY,     // a defined value that is not a scalar
    ARG_STRUCTURE, // a structure scalar
};

uint32_t ArgumentCount(ScriptContext* call);
// Argument i (from 0), or null after message 1404.
VarRef* GetArgument(ScriptContext* call, uint32_t i);
// Argument i checked against a kind, or null after the message.
VarRef* CheckedArgument(ScriptContext* call, ArgumentKind kind, uint32_t i);
inline VarRef* GetArgument(ScriptContext* call, ArgumentKind kind, uint32_t i) {
    // What passes the check as it stands, with nothing for the check to do to it: a plain number
    // variable for the number kinds, a text variable whose span holds its reference for the text
    // kinds.
    if (i < call->argumentCount)
        if (VarRef* value = call->argumentRefs[i]; value && !value->isElement) {
            const ValueBlock* block = value->block;
            int type = block->type;
            if (block->dimension == 0) {
                if (type == QEL_INT ? kind == ARG_NUMERIC || kind == ARG_WHOLE || kind == ARG_INTEGER
                                    : (type == QEL_BYTE && (kind == ARG_NUMERIC || kind == ARG_WHOLE)) ||
                                          (type == QEL_FLOAT && kind == ARG_NUMERIC))
                    return value;
            } else if (block->dimension == 1 && type == QEL_BYTE &&
                       (kind == ARG_BYTES || (kind == ARG_TEXT && block->isText))) {
                int64_t position = static_cast<int64_t>(value->index) - block->minIndex;
                if (position >= 0 && position < int64_t{block->count})
                    return value;
            }
        }
    return CheckedArgument(call, kind, i);
}
// The same check on a value that is not an argument.
bool CheckValue(ScriptContext* call, ArgumentKind kind, VarRef* value);
// The number of argument i checked against ARG_WHOLE, ARG_INTEGER or ARG_NUMERIC (a float then
// taken as an int), as GetScalarInt of the checked argument gives it; false after the message.
// A number passed inline is read as it stands, without a variable made for it.
bool CheckedIntegerArgument(ScriptContext* call, ArgumentKind kind, uint32_t i, int32_t* number);
inline bool GetIntegerArgument(ScriptContext* call, ArgumentKind kind, uint32_t i, int32_t* number) {
    // A whole number, inline or in a plain variable, passes every one of the three checks.
    if (i < call->argumentCount) {
        if (const VarRef* value = call->argumentRefs[i]) {
            const ValueBlock* block = value->block;
            if (!value->isElement && block->dimension == 0) {
                if (block->type == QEL_INT) {
                    *number = block->data.intValue;
                    return true;
                }
                if (block->type == QEL_BYTE && kind != ARG_INTEGER) {
                    *number = block->data.byteValue;
                    return true;
                }
            }
        } else {
            const ArgumentNumber& inlined = call->argumentNumbers[i];
            if (inlined.type == QEL_INT || (inlined.type == QEL_BYTE && kind != ARG_INTEGER)) {
                *number = inlined.i;
                return true;
            }
        }
    }
    return CheckedIntegerArgument(call, kind, i, number);
}
// The number of argument i checked against ARG_NUMERIC, as GetScalarFloat gives it.
bool CheckedFloatArgument(ScriptContext* call, uint32_t i, double* number);
inline bool GetFloatArgument(ScriptContext* call, uint32_t i, double* number) {
    if (i < call->argumentCount) {
        if (const VarRef* value = call->argumentRefs[i]) {
            const ValueBlock* block = value->block;
            if (!value->isElement && block->dimension == 0) {
                switch (block->type) {
                case QEL_FLOAT:
                    *number = block->data.floatValue;
                    return true;
                case QEL_INT:
                    *number = block->data.intValue;
                    return true;
                case QEL_BYTE:
                    *number = block->data.byteValue;
                    return true;
                default:
                    break;
                }
            }
        } else {
            const ArgumentNumber& inlined = call->argumentNumbers[i];
            *number = inlined.type == QEL_FLOAT ? inlined.f : inlined.i;
            return true;
        }
    }
    return CheckedFloatArgument(call, i, number);
}
// The bytes of a byte array from its reference to the end of its storage: valid only until the
// array next changes. An array without storage gives an empty run, a scalar its one datum.
struct ByteRun {
    uint8_t* at;
    std::size_t length;
};
ByteRun BytesFrom(VarRef* array);
// Argument i checked against ARG_TEXT or ARG_BYTES as GetArgument checks it, with its bytes in
// *run (as BytesFrom gives them after the check); null after the message. The reference is
// followed once, where the check and the read would each follow it.
VarRef* CheckedTextArgument(ScriptContext* call, ArgumentKind kind, uint32_t i, ByteRun* run);
inline VarRef* GetTextArgument(ScriptContext* call, ArgumentKind kind, uint32_t i, ByteRun* run) {
    // A text variable whose span holds its reference passes the check as it stands.
    if (i < call->argumentCount)
        if (VarRef* value = call->argumentRefs[i]; value && !value->isElement) {
            ValueBlock* block = value->block;
            int64_t position = static_cast<int64_t>(value->index) - block->minIndex;
            if (block->type == QEL_BYTE && block->dimension == 1 && position >= 0 &&
                position < int64_t{block->count} && (kind != ARG_TEXT || block->isText)) {
                *run = {block->data.bytes + position,
                        static_cast<std::size_t>(int64_t{block->count} - position)};
                return value;
            }
        }
    return CheckedTextArgument(call, kind, i, run);
}
// Whether argument i is a value made for this call alone (a returned value), which ends with it.
bool ArgumentIsTemporary(const ScriptContext* call, uint32_t i);
void* LibraryData(ScriptContext* call);

// Results: mode 0 a new value made for the result, 1 a copy assigned from the value, 2 a
// value that lives elsewhere (not released after the call).
enum ResultMode { RESULT_NEW = 0, RESULT_COPY = 1, RESULT_BORROWED = 2 };
void SetResult(ScriptContext* call, VarRef* value, ResultMode mode);
// A number is returned inline, without a variable; the caller makes one if it needs one.
void ReturnNumber(ScriptContext* call, const ArgumentNumber& number);
inline void ReturnInteger(ScriptContext* call, int32_t value) {
    if (call->returnValue) [[unlikely]] {
        ReturnNumber(call, {QEL_INT, value, 0.0});
        return;
    }
    call->returnNumber = {QEL_INT, value, 0.0};
    call->returnsNumber = 1;
}
inline void ReturnFloat(ScriptContext* call, double value) {
    if (call->returnValue) [[unlikely]] {
        ReturnNumber(call, {QEL_FLOAT, 0, value});
        return;
    }
    call->returnNumber = {QEL_FLOAT, 0, value};
    call->returnsNumber = 1;
}

// ---- Callbacks: the library calling script functions ----------------------------------------

// An argument list built by a handler. Arguments appended owned are released with the list,
// borrowed ones (variables that live elsewhere) are not; so is the result of the last call.
struct ArgumentList;
ArgumentList* NewArgumentList();
void AppendArgument(ArgumentList* list, VarRef* value, bool owned);
// Calls the function with the list's arguments from the caller's context. *result is the value
// returned, or null; it stays owned by the list until the next call or the list's end. The
// result says whether the caller's state is still 0.
bool CallWithArguments(ScriptContext* caller, FunctionDef* function, ArgumentList* list, VarRef** result);
void FreeArgumentList(ArgumentList* list);
// Empties the list (arguments and the last result) so that it can be filled for another call.
void ClearArguments(ArgumentList* list);

// Registration of constants as macros of the context.
void DefineIntegerConstant(ScriptContext* context, const char* name, long value);
void DefineTextMacro(ScriptContext* context, const char* name, const char* text);
