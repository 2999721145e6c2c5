#include "lib/varargs.h"

#include <cstdint>

#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "interp/eval_stack.h"
#include "interp/library_interface.h"
#include "platform/edition.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// A VA_LIST holds its cursor in its first kVaListSize bytes, little-endian: a seal (4 bytes),
// then the number of arguments already taken (4 bytes in the 32-bit edition, 2 in the 16-bit
// one). The seal mixes the serial of the call whose arguments the list walks with that count
// and with the array the cursor was written into. A list is valid when the seal matches a call
// that is still running, with the count as it stands, in the array it is read from; so a list
// kept after its call ended, whose bytes the script changed, or whose bytes were copied into
// another array names no call and is refused. (A variable assigned the list shares its array,
// so it is the same list, cursor included.) No pointer is ever read out of script data.
constexpr int kSealBytes = 4;
constexpr int kTakenBytes = kVaListSize - kSealBytes;
constexpr uint32_t kMaxTaken = kTakenBytes >= 4 ? UINT32_MAX : 0xFFFFu;

// The array a cursor lives in, folded to 32 bits for the seal.
uint32_t HolderKey(const ValueBlock* holder) {
    auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(holder));
    return static_cast<uint32_t>(address ^ address >> 32);
}

uint32_t CursorSeal(uint32_t serial, uint32_t taken, uint32_t holder) {
    uint32_t x = serial * 0x9E3779B1u ^ (taken + 0x7F4A7C15u) * 0x85EBCA77u ^ holder * 0xC2B2AE3Du;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return x;
}

struct ArgCursor {
    ScriptContext* invocation; // the running call the cursor names (an ancestor of the reader)
    uint32_t taken;            // index of the next argument to read
};

bool IsScriptCall(const ScriptContext* context) { return context->function && context->function->isScript; }

// The call of the script function the library function was called from: the nearest script
// call above it (the top-level code runs as one too).
ScriptContext* CurrentFunctionCall(ScriptContext* call) {
    for (ScriptContext* context = call->parent; context; context = context->parent)
        if (IsScriptCall(context))
            return context;
    return nullptr;
}

// Every call that is still running is an ancestor of the running library call, so the chain of
// parents holds every call a seal may name.
ScriptContext* RunningCall(ScriptContext* call, uint32_t seal, uint32_t taken, uint32_t holder) {
    for (ScriptContext* context = call->parent; context; context = context->parent)
        if (IsScriptCall(context) && CursorSeal(context->callSerial, taken, holder) == seal)
            return context;
    return nullptr;
}

VarRef* ArgumentOf(ScriptContext* invocation, uint32_t i) { return ArgumentValue(invocation, i); }

// The cursor of a value that is a valid VA_LIST; false for any other value (no message).
bool ReadCursor(ScriptContext* call, VarRef* list, ArgCursor* cursor) {
    if (list->block->type != QEL_BYTE || EffectiveDimension(list) != 1)
        return false;
    EndDistances ends = DistanceToEnds(list);
    if (ends.before > 0 || ends.after < kVaListSize - 1)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(DataAddress(list, 0));
    uint32_t seal = 0;
    for (int i = kSealBytes - 1; i >= 0; --i)
        seal = seal << 8 | bytes[i];
    uint32_t taken = 0;
    for (int i = kTakenBytes - 1; i >= 0; --i)
        taken = taken << 8 | bytes[kSealBytes + i];
    cursor->invocation = RunningCall(call, seal, taken, HolderKey(ResolveRef(list).block));
    cursor->taken = taken;
    return cursor->invocation != nullptr;
}

void StoreBytes(uint8_t* bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i, value >>= 8)
        bytes[i] = static_cast<uint8_t>(value);
}

// Stores the cursor for the invocation from index 0 of the list.
void WriteCursor(VarRef* list, ScriptContext* invocation, uint32_t taken) {
    uint8_t bytes[kVaListSize];
    StoreBytes(bytes, CursorSeal(invocation->callSerial, taken, HolderKey(ResolveRef(list).block)),
               kSealBytes);
    StoreBytes(bytes + kSealBytes, taken, kTakenBytes);
    CopyBytesIn(list, bytes, 0, kVaListSize);
}

// Gives argument index of the invocation itself as the result, or reports 5109 when the call
// has no such argument.
bool ReturnArgumentOf(ScriptContext* call, ScriptContext* invocation, int64_t index) {
    if (index < 0 || index >= invocation->argumentCount) {
        ReportError(call, MSG_5109);
        return false;
    }
    SetResult(call, ArgumentOf(invocation, static_cast<uint32_t>(index)), RESULT_BORROWED);
    return true;
}

// --- Handlers --------------------------------------------------------------------------------

void VaStart(ScriptContext* call) {
    VarRef* list = GetArgument(call, 0);
    ScriptContext* invocation = CurrentFunctionCall(call);
    if (!list)
        return;
    if (!invocation) {
        ReportError(call, MSG_5109);
        return;
    }
    uint32_t taken = 0;
    if (ArgumentCount(call) > 1) {
        // The last fixed parameter is found by identity: the very variable, not an equal value.
        VarRef* last = GetArgument(call, 1);
        bool found = false;
        while (!found && taken < invocation->argumentCount)
            found = ArgumentOf(invocation, taken++) == last;
        if (!found || taken > kMaxTaken) {
            ReportError(call, MSG_5109);
            return;
        }
    }
    if (!MakeVariable(list, call, QEL_BYTE, 1))
        return;
    WriteCursor(list, invocation, taken);
    ReturnInteger(call, static_cast<int32_t>(invocation->argumentCount - taken));
}

// va_arg(): the argument count of the current function; va_arg(n): its argument n;
// va_arg(list): the argument at the cursor, which moves on; va_arg(list, n): the argument n
// places after the cursor, which stays.
void VaArg(ScriptContext* call) {
    uint32_t count = ArgumentCount(call);
    if (count == 0) {
        ScriptContext* current = CurrentFunctionCall(call);
        ReturnInteger(call, current ? static_cast<int32_t>(current->argumentCount) : 0);
        return;
    }
    VarRef* first = GetArgument(call, 0);
    if (!first)
        return;
    ArgCursor cursor;
    bool isList = ReadCursor(call, first, &cursor);
    if (count == 2) {
        if (!isList) {
            ReportError(call, MSG_5108);
            return;
        }
        VarRef* offset = GetArgument(call, ARG_NUMERIC, 1);
        if (offset)
            ReturnArgumentOf(call, cursor.invocation,
                             static_cast<int64_t>(cursor.taken) + GetScalarInt(offset));
        return;
    }
    if (isList) {
        if (cursor.taken >= kMaxTaken) {
            ReportError(call, MSG_5109);
            return;
        }
        if (ReturnArgumentOf(call, cursor.invocation, cursor.taken))
            WriteCursor(first, cursor.invocation, cursor.taken + 1);
        return;
    }
    if (!GetArgument(call, ARG_NUMERIC, 0))
        return;
    ScriptContext* current = CurrentFunctionCall(call);
    if (!current) {
        ReportError(call, MSG_5109);
        return;
    }
    ReturnArgumentOf(call, current, GetScalarInt(first));
}

void VaEnd(ScriptContext* call) {
    VarRef* list = GetArgument(call, 0);
    ArgCursor cursor;
    if (!list)
        return;
    if (!ReadCursor(call, list, &cursor)) {
        ReportError(call, MSG_5108);
        return;
    }
    Undefine(list);
}

// A VA_LIST source reads the invocation's arguments; the invocation is running for as long as
// the reading call does, because it is one of its ancestors.
VarRef* TakeListArgument(ScriptContext* call, const ArgumentSource* source, uint32_t position,
                         ArgumentKind kind) {
    auto* invocation = static_cast<ScriptContext*>(source->data);
    if (position >= invocation->argumentCount) {
        ReportError(call, MSG_5109);
        return nullptr;
    }
    VarRef* value = ArgumentOf(invocation, position);
    return CheckValue(call, kind, value) ? value : nullptr;
}

} // namespace

void* VarargsGroupCreate(ScriptContext*, void*) { return nullptr; }

void VarargsGroupDestroy(ScriptContext*, void*) {}

bool VaListSource(ScriptContext* call, VarRef* list, ArgumentSource* source) {
    ArgCursor cursor;
    if (!ReadCursor(call, list, &cursor)) {
        ReportError(call, MSG_5108);
        return false;
    }
    *source = ArgumentSource{TakeListArgument, cursor.invocation, cursor.taken};
    return true;
}

const BuiltinEntry kVarargsFunctions[] = {
    {"va_start", VaStart, 1, 2},
    {"va_arg", VaArg, 0, 2},
    {"va_end", VaEnd, 1, 1},
    {nullptr, nullptr, 0, 0},
};
