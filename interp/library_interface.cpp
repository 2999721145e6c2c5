/*
 * Keeps each context's list of library groups and carries arguments and results between handlers
 * and the interpreter. Groups are registered in a context, registered again for a child context,
 * and destroyed with their per-context data. A handler reads its arguments through the checked
 * getters, which report a message and give null or false on failure, and leaves its result in the
 * call as either a variable or an inline number, not both. Handlers that call functions themselves
 * fill an ArgumentList, which owns the last result and the arguments marked as owned.
 */
#include "interp/library_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "compiler/defines.h"
#include "compiler/functions.h"
#include "interp/compiled.h"
#include "interp/eval_stack.h"
#include "interp/names.h"
#include "interp/statements.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

void RegisterLibraryGroup(ScriptContext* context, const BuiltinEntry* table, GroupCreate create,
                          GroupDestroy destroy) {
    void* data = create ? create(context, nullptr) : nullptr;
    // The new group goes to the head of the list, and only after its create routine has returned,
    // so create does not yet find its own group there.
    context->libraryGroups = new LibraryGroup{context->libraryGroups, table, create, destroy, data};
}

void InheritLibraryGroups(ScriptContext* child, ScriptContext* parent) {
    // The child's pointer is overwritten, not freed, so the child must hold no groups of its own
    // before this.
    child->libraryGroups = nullptr;
    for (LibraryGroup* group = parent->libraryGroups; group; group = group->next) {
        // Create receives the parent's data here, where a first registration passes null, so a
        // group can tell the two cases apart.
        void* data = group->create ? group->create(child, group->data) : nullptr;
        child->libraryGroups =
            new LibraryGroup{child->libraryGroups, group->table, group->create, group->destroy, data};
    }
}

void DestroyLibraryGroups(ScriptContext* context) {
    while (LibraryGroup* group = context->libraryGroups) {
        // The group is still at the head of the list while its destroy routine runs. A group
        // registered by that routine would be dropped from the list by the unlinking below.
        if (group->destroy)
            group->destroy(context, group->data);
        context->libraryGroups = group->next;
        delete group;
    }
}

// ---- Calls --------------------------------------------------------------------------------

// ---- Callbacks ----------------------------------------------------------------------------

struct ArgumentList {
    std::vector<VarRef*> values;
    // Runs parallel to values: owned[k] says whether values[k] is released when the list is
    // cleared.
    std::vector<uint8_t> owned;
    VarRef* result = nullptr; // the last call's result
    bool resultOwned = false;
};

ArgumentList* NewArgumentList() { return new ArgumentList; }

namespace {

// A borrowed result is only forgotten. resultOwned keeps its old value, as it means something only
// while result is set.
void DropResult(ArgumentList* list) {
    if (list->result && list->resultOwned)
        ReleaseReference(list->result);
    list->result = nullptr;
}

} // namespace

// The last result goes before the value is stored, so a pointer obtained from CallWithArguments
// must not be used after an append, nor be the value appended while the list owns it.
void AppendArgument(ArgumentList* list, VarRef* value, bool owned) {
    DropResult(list);
    list->values.push_back(value);
    list->owned.push_back(owned);
}

// The call works on the vector's own storage, so nothing may append to or clear this list until it
// returns. A false return can still come with a result, which the list owns as usual.
bool CallWithArguments(ScriptContext* caller, FunctionDef* function, ArgumentList* list, VarRef** result) {
    DropResult(list);
    auto count = static_cast<uint32_t>(list->values.size());
    CallReturn returned;
    if (function->isScript)
        CallScriptFunction(function, caller, list->values.data(), nullptr, count, true, &returned);
    else
        CallLibraryFunction(function, caller, list->values.data(), nullptr, count, 0, &returned);
    if (returned.value) {
        list->result = returned.value;
        list->resultOwned = !returned.borrowed;
    } else if (returned.hasNumber) {
        // A number comes back without a variable; one is made here so that the caller of this
        // function always deals with a VarRef. With neither value nor number the result stays
        // null.
        list->result = NewNumberVariable({returned.numberType, returned.i, returned.f});
        list->resultOwned = true;
    }
    *result = list->result;
    return caller->state == STATE_RUNNING;
}

void ClearArguments(ArgumentList* list) {
    DropResult(list);
    for (std::size_t k = 0; k < list->values.size(); ++k)
        if (list->owned[k])
            ReleaseReference(list->values[k]);
    list->values.clear();
    list->owned.clear();
}

void FreeArgumentList(ArgumentList* list) {
    ClearArguments(list);
    delete list;
}

// ---- Arguments ----------------------------------------------------------------------------

uint32_t ArgumentCount(ScriptContext* call) { return call->argumentCount; }

void* LibraryData(ScriptContext* call) { return call->libraryData; }

VarRef* GetArgument(ScriptContext* call, uint32_t i) {
    if (i >= call->argumentCount) {
        // Arguments count from 0 in code but from 1 in messages: asking for i = 2 in a call with
        // two arguments reports argument 3.
        ReportError(call, MSG_1404, static_cast<int>(i + 1), call->function ? call->function->name : "");
        return nullptr;
    }
    return ArgumentValue(call, i);
}

namespace {

// What ResolveRef gives, without its call for an array that is not a row and whose span holds
// the reference already.
inline ResolvedRef Resolved(const VarRef* ref) {
    ValueBlock* block = ref->block;
    // Widened to 64 bits so that the subtraction cannot overflow. With minIndex -2 and count 5,
    // index 1 gives position 3 and is taken as it stands; index 3 gives position 5, outside the
    // span, and goes to ResolveRef.
    int64_t position = static_cast<int64_t>(ref->index) - block->minIndex;
    if (!ref->isElement && block->dimension == 1 && position >= 0 && position < int64_t{block->count})
        return {block, ref->index};
    return ResolveRef(ref);
}

// The bytes of a resolved byte array with storage whose span holds the index.
inline ByteRun RunAt(ResolvedRef at) {
    // With minIndex 0, count 10 and index 4 the run starts at bytes + 4 and is 6 long.
    int64_t position = static_cast<int64_t>(at.index) - at.block->minIndex;
    return {at.block->data.bytes + position, static_cast<std::size_t>(int64_t{at.block->count} - position)};
}

// The reason of a failed check, or null when the value is of the kind.
const char* KindFailure(ArgumentKind kind, VarRef* value) {
    bool scalar = IsScalarLevel(value);
    int type = value->block->type;
    switch (kind) {
    case ARG_WHOLE:
        if (!scalar)
            return "Must not be an array";
        // The type decides, not the value: a float holding 2.0 is refused.
        return type == QEL_BYTE || type == QEL_INT ? nullptr : "Must be a whole number";
    case ARG_NUMERIC:
        if (!scalar)
            return "Must not be an array";
        return IsNumericType(type) ? nullptr : "Must be numeric";
    case ARG_INTEGER:
        if (!scalar)
            return "Must not be an array";
        return type == QEL_INT ? nullptr : "Must be LONG";
    case ARG_TEXT:
    case ARG_BYTES:
        // The order matters: the reference is resolved, which may grow the array, only once type
        // and dimension are known to fit.
        return type == QEL_BYTE && EffectiveDimension(value) == 1 && Resolved(value).block->data.storage
                   ? nullptr
                   : "Must be an array of characters";
    case ARG_ARRAY:
        return type != QEL_UNKNOWN && !scalar ? nullptr : "Must be an array";
    case ARG_STRUCTURE:
        if (!scalar)
            return "Must not be an array";
        return type == QEL_STRUCT ? nullptr : "Must be a structure";
    default:
        return nullptr;
    }
}

bool CheckKind(ScriptContext* call, ArgumentKind kind, VarRef* value, int number) {
    const char* reason = KindFailure(kind, value);
    if (!reason) {
        // Marking waits until the check has passed. Once marked, the block satisfies the isText
        // test of the quicker paths, so later calls can skip this check.
        if (kind == ARG_TEXT)
            MarkText(value->block);
        return true;
    }
    // Each optional part brings its own space, so the message reads properly when the number (0
    // for a value that is no argument) or the name is missing.
    char numberText[16] = "";
    if (number > 0)
        std::snprintf(numberText, sizeof numberText, " %d", number);
    char name[100];
    char namePart[104] = "";
    // A room of 97 excludes the terminator, so up to 98 bytes of name are written; with brackets,
    // space and terminator namePart then needs at most 101 of its 104.
    if (FindVariableName(call, value, name, 97))
        std::snprintf(namePart, sizeof namePart, "(%s) ", name);
    ReportError(call, MSG_5002, numberText, namePart, call->function ? call->function->name : "", reason);
    return false;
}

} // namespace

VarRef* CheckedArgument(ScriptContext* call, ArgumentKind kind, uint32_t i) {
    VarRef* value = GetArgument(call, i);
    if (!value || !CheckKind(call, kind, value, static_cast<int>(i + 1)))
        return nullptr;
    return value;
}

ByteRun BytesFrom(VarRef* array) {
    if (array->block->type == QEL_BYTE && EffectiveDimension(array) == 1) {
        // Resolving grows the span to hold the reference, as the general reads below do.
        ResolvedRef at = Resolved(array);
        if (!at.block->data.storage)
            return {nullptr, 0};
        return RunAt(at);
    }
    if (IsNullValue(array))
        return {nullptr, 0};
    EndDistances ends = DistanceToEnds(array);
    // ends.after counts what follows the reference, so one is added for the datum itself: a
    // scalar, with nothing after it, gives length 1.
    return {static_cast<uint8_t*>(DataAddress(array, 0)), static_cast<std::size_t>(ends.after) + 1};
}

VarRef* CheckedTextArgument(ScriptContext* call, ArgumentKind kind, uint32_t i, ByteRun* run) {
    if (i < call->argumentCount) {
        VarRef* value = call->argumentRefs[i];
        // The check's own order: the type, the dimension, then the storage, which resolving (as
        // the check does) may grow to hold the reference.
        if (value && value->block->type == QEL_BYTE && EffectiveDimension(value) == 1) {
            ResolvedRef at = Resolved(value);
            // Text not yet marked falls through to the full check, which marks it. Kinds other
            // than ARG_TEXT and ARG_BYTES must not be passed, since this test would accept them as
            // bytes.
            if (at.block->data.storage && (kind != ARG_TEXT || value->block->isText)) {
                *run = RunAt(at);
                return value;
            }
        }
    }
    VarRef* value = CheckedArgument(call, kind, i);
    if (value)
        *run = BytesFrom(value);
    return value;
}

bool CheckValue(ScriptContext* call, ArgumentKind kind, VarRef* value) {
    return CheckKind(call, kind, value, 0);
}

bool ArgumentIsTemporary(const ScriptContext* call, uint32_t i) {
    // Bit i stands for argument i: a mask of 5 means arguments 0 and 2. From 32 on the answer is
    // false, which also keeps the shift in range.
    return i < 32 && (call->temporaryArguments >> i) & 1;
}

// The general readers behind the header's in-line ones: what those do not take gets the full
// check with its message.
bool CheckedIntegerArgument(ScriptContext* call, ArgumentKind kind, uint32_t i, int32_t* number) {
    VarRef* value = CheckedArgument(call, kind, i);
    if (!value)
        return false;
    *number = GetScalarInt(value);
    return true;
}

bool CheckedFloatArgument(ScriptContext* call, uint32_t i, double* number) {
    VarRef* value = CheckedArgument(call, ARG_NUMERIC, i);
    if (!value)
        return false;
    *number = GetScalarFloat(value);
    return true;
}

// ---- Results ------------------------------------------------------------------------------

void SetResult(ScriptContext* call, VarRef* value, ResultMode mode) {
    VarRef* result = value;
    // The copy is made before the old result is released, so the value may itself be the result
    // set earlier.
    if (mode == RESULT_COPY) {
        result = NewReference(QEL_UNKNOWN, 0);
        AssignValue(result, call, value);
    }
    if (call->returnValue && call->returnKind != RETURN_BORROWED)
        ReleaseReference(call->returnValue);
    call->returnValue = result;
    // The mode is stored unconverted, so ResultMode's numbers must agree with the return kinds
    // that the release tests compare against.
    call->returnKind = mode;
    call->returnsNumber = 0;
}

void ReturnNumber(ScriptContext* call, const ArgumentNumber& number) {
    if (call->returnValue) {
        if (call->returnKind != RETURN_BORROWED)
            ReleaseReference(call->returnValue);
        // Cleared so that the call does not hold a variable and a number at once.
        call->returnValue = nullptr;
    }
    call->returnNumber = number;
    call->returnsNumber = 1;
}

// A group registered again in a child context defines its constants again; where the chain
// of tables already shows the same text, nothing is added, so lookups stay short in deeply
// nested interpretations.
void DefineTextMacro(ScriptContext* context, const char* name, const char* text) {
    const char* visible = FindDefine(context->defines, name);
    if (visible && std::strcmp(visible, text) == 0)
        return;
    // A name visible with a different text gets a new definition in this context's own table.
    DefineText(context->defines, name, text);
}

void DefineIntegerConstant(ScriptContext* context, const char* name, long value) {
    char text[32];
    // Constants are compared as decimal text, so 255 does not match a visible "0xFF". A 64-bit
    // long needs at most 20 characters and the terminator.
    std::snprintf(text, sizeof text, "%ld", value);
    DefineTextMacro(context, name, text);
}
