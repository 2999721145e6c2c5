#include "interp/language.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/command_words.h"
#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "interp/data_description.h"
#include "interp/eval_stack.h"
#include "interp/interpret.h"
#include "platform/edition.h"
#include "platform/machine.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

// Fields up to this size are converted in a buffer on the host stack.
constexpr std::size_t kInlineFieldBytes = 64;

// Bytes for one conversion: on the host stack when small, else on the heap.
class FieldBuffer {
public:
    // The size must not be negative, as it is cast to an unsigned type. 64 bytes still fit inline;
    // 65 go to the heap.
    explicit FieldBuffer(int64_t size) : size_(static_cast<std::size_t>(size)) {
        if (size_ > kInlineFieldBytes)
            heap_.resize(size_);
    }
    // Chooses by the same test as the constructor. The pointer is worked out on each call, so it
    // stays right if the object is moved.
    uint8_t* data() { return size_ > kInlineFieldBytes ? reinterpret_cast<uint8_t*>(heap_.data()) : inline_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    uint8_t inline_[kInlineFieldBytes] = {};
    std::string heap_;
};

// The text goes through "%s" so that a percent sign in a message is not read as a format.
void ReportText(ScriptContext* call, int key) { ReportErrorText(call, "%s", MessageText(key)); }

// Makes indices index + minimum .. index + maximum of the reference exist and nothing else.
// Spans that no 32-bit index can hold are more memory than there is.
bool SetExactSpan(ScriptContext* call, VarRef* array, int64_t minimum, int64_t maximum) {
    // The span is relative to the element referred to: at index 5, a minimum of -2 and a maximum
    // of 3 give indices 3 to 8, a length of 6.
    ResolvedRef at = ResolveRef(array);
    // Added in 64 bits, so a sum beyond the 32-bit range is seen by the test below and does not
    // wrap.
    int64_t first = int64_t{at.index} + minimum;
    int64_t last = int64_t{at.index} + maximum;
    if (first < INT32_MIN || last > INT32_MAX) {
        ReportError(call, MSG_0003);
        return false;
    }
    EnsureSpan(at.block, static_cast<int32_t>(first), last - first + 1, true);
    return true;
}

// The description argument i, or UWORD8 when the call has fewer arguments.
struct Description {
    // Owns the value only when the default was made; otherwise ref is the call's own argument. Use
    // ref only while this object lives. It is null when the argument could not be fetched, which
    // callers must test.
    OwnedRef ownDefault;
    VarRef* ref = nullptr;
};

Description DescriptionArgument(ScriptContext* call, uint32_t i) {
    Description description;
    if (ArgumentCount(call) > i) {
        description.ref = GetArgument(call, i);
    } else {
        description.ownDefault.reset(NewReference(QEL_INT, 0));
        // The same number that the constant UWORD8 has in kConstants.
        description.ownDefault->block->data.intValue = -1;
        description.ref = description.ownDefault.get();
    }
    return description;
}

// ---- Regions for script data --------------------------------------------------------------------

// A region's owner is a VarRef that holds one count of the mapped block.
RegionStorage BlockStorage(void* owner) {
    // Gives the start of the storage, the byte offset of its first element from index 0, and its
    // length. A null start means there is nothing to map.
    const ValueBlock* block = static_cast<VarRef*>(owner)->block;
    if (!IsNumericType(block->type))
        return {nullptr, 0, 0};
    // A scalar's bytes lie inside the block itself, so the address is taken there and the offset
    // is 0.
    if (block->dimension == 0)
        return {reinterpret_cast<uint8_t*>(const_cast<ValueBlock*>(block)) + offsetof(ValueBlock, data), 0,
                block->elementSize};
    if (block->dimension > 1 || !block->data.bytes)
        return {nullptr, 0, 0};
    // For minIndex -2, 5 elements and an element size of 4, the offset is -8 and the length 20.
    return {block->data.bytes, int64_t{block->minIndex} * block->elementSize,
            std::size_t{block->count} * block->elementSize};
}

// The region's own hold counts as one, so any count above that means something else still refers
// to the block.
bool BlockIsShared(void* owner) { return static_cast<VarRef*>(owner)->block->refCount > 1; }

void ReleaseBlockHold(void* owner) { ReleaseReference(static_cast<VarRef*>(owner)); }

constexpr RegionOwnerHooks kBlockRegionHooks = {BlockStorage, BlockIsShared, ReleaseBlockHold};

// ---- Values and types ---------------------------------------------------------------------------

void Defined(ScriptContext* call) {
    if (VarRef* value = GetArgument(call, 0))
        ReturnInteger(call, value->block->type != QEL_UNKNOWN);
}

void UndefineValue(ScriptContext* call) {
    if (VarRef* value = GetArgument(call, 0))
        Undefine(value);
}

void DataType(ScriptContext* call) {
    if (VarRef* value = GetArgument(call, 0))
        ReturnInteger(call, value->block->type);
}

void DataDimension(ScriptContext* call) {
    if (VarRef* value = GetArgument(call, 0))
        ReturnInteger(call, EffectiveDimension(value));
}

void ToByte(ScriptContext* call) {
    VarRef* value = GetArgument(call, ARG_NUMERIC, 0);
    if (!value)
        return;
    VarRef* result = NewReference(QEL_BYTE, 0);
    result->block->data.byteValue = GetScalarByte(value);
    SetResult(call, result, RESULT_NEW);
}

void ToInteger(ScriptContext* call) {
    if (VarRef* value = GetArgument(call, ARG_NUMERIC, 0))
        ReturnInteger(call, GetScalarInt(value));
}

void ToFloat(ScriptContext* call) {
    if (VarRef* value = GetArgument(call, ARG_NUMERIC, 0))
        ReturnFloat(call, GetScalarFloat(value));
}

// ---- Spans and structures -----------------------------------------------------------------------

void GetArraySpan(ScriptContext* call) {
    // Returns the distance to the last element and stores the distance to the first in the
    // optional second argument. With indices 0 to 9 and a reference to element 3, that is 6 and
    // -3.
    VarRef* array = GetArgument(call, ARG_ARRAY, 0);
    if (!array)
        return;
    EndDistances ends = DistanceToEnds(array);
    if (ArgumentCount(call) > 1) {
        VarRef* minimum = GetArgument(call, 1);
        // The second argument is an output: a variable that is not yet a numeric scalar is made an
        // integer before it is written.
        if (!minimum || (!IsNumericScalar(minimum) && !MakeVariable(minimum, call, QEL_INT, 0)))
            return;
        SetScalarInt(minimum, static_cast<int32_t>(ends.before));
    }
    ReturnInteger(call, static_cast<int32_t>(ends.after));
}

void SetArraySpan(ScriptContext* call) {
    // The maximum is the last argument in both forms; with three arguments the minimum stands
    // between the array and the maximum, and with two it is 0.
    uint32_t count = ArgumentCount(call);
    VarRef* array = GetArgument(call, ARG_ARRAY, 0);
    VarRef* maximumArg = array ? GetArgument(call, ARG_NUMERIC, count - 1) : nullptr;
    VarRef* minimumArg = maximumArg && count == 3 ? GetArgument(call, ARG_NUMERIC, 1) : nullptr;
    if (!maximumArg || (count == 3 && !minimumArg))
        return;
    int32_t maximum = GetScalarInt(maximumArg);
    int32_t minimum = minimumArg ? GetScalarInt(minimumArg) : 0;
    // Together with the test of the minimum, this keeps the element referred to inside the new
    // span.
    if (maximum < 0) {
        ReportText(call, MSG_5100);
        return;
    }
    if (minimum > 0) {
        ReportText(call, MSG_5101);
        return;
    }
    SetExactSpan(call, array, minimum, maximum);
}

// Returns the member names as rows of a two-dimensional text array. Members without a defined
// value are left out unless the second argument is true.
void GetStructureMembers(ScriptContext* call) {
    VarRef* structure = GetArgument(call, 0);
    if (!structure)
        return;
    OwnedRef names(NewReference(QEL_BYTE, 2));
    MarkText(names->block);
    bool all = false;
    if (ArgumentCount(call) > 1) {
        VarRef* allArg = GetArgument(call, 1);
        if (!allArg || !TruthValue(allArg, call, &all)) {
            SetResult(call, names.release(), RESULT_NEW);
            return;
        }
    }
    int32_t row = 0;
    if (MemberTable* members = StructureMembers(structure)) {
        const char* name = nullptr;
        for (VarRef* member = NextMember(members, nullptr, &name); member;
             member = NextMember(members, member, &name)) {
            if (!all && member->block->type == QEL_UNKNOWN)
                continue;
            // The row number moves on only for names that are stored, so skipped members leave no
            // gaps.
            OwnedRef slot(ElementReference(names.get(), row++, true));
            CopyBytesIn(slot.get(), name, 0, static_cast<uint32_t>(std::strlen(name) + 1));
        }
    }
    // A row without storage follows the last name and marks the end: two names fill rows 0 and 1,
    // and row 2 is empty. A structure with no members gives just that row.
    OwnedRef last(ElementReference(names.get(), row, true));
    ReleaseStorage(last.get());
    SetResult(call, names.release(), RESULT_NEW);
}

void StructureMember(ScriptContext* call) {
    VarRef* structure = GetArgument(call, 0);
    if (!structure)
        return;
    if (structure->block->type == QEL_UNKNOWN && IsScalarLevel(structure) &&
        !MakeVariable(structure, call, QEL_STRUCT, 0))
        return;
    if (!GetArgument(call, ARG_STRUCTURE, 0))
        return;
    VarRef* name = GetArgument(call, ARG_TEXT, 1);
    if (!name)
        return;
    std::string text = TextOfValue(name);
    VarRef* member = FindMember(StructureMembers(structure), text.c_str(), true, QEL_UNKNOWN, 0);
    if (!member)
        return;
    // A structure that only this call's argument holds (a function's returned value) goes with
    // the argument list, and its member with it: such a member is given as a copy.
    bool dies = ArgumentIsTemporary(call, 0) && structure->block->refCount == 1;
    SetResult(call, member, dies ? RESULT_COPY : RESULT_BORROWED);
}

// ---- Calls and interpretation -------------------------------------------------------------------

void CallByName(ScriptContext* call) {
    VarRef* name = GetArgument(call, ARG_TEXT, 0);
    if (!name)
        return;
    std::string text = TextOfValue(name);
    FunctionDef* function = FindFunction(call->functions, call, text.c_str(), true);
    if (!function)
        return;
    // The caller's own argument references, so a callee that assigns to a parameter assigns to
    // the caller's variable.
    uint32_t count = ArgumentCount(call);
    std::vector<VarRef*> arguments(count - 1);
    for (uint32_t i = 1; i < count; ++i)
        arguments[i - 1] = GetArgument(call, i);
    CallReturn returned;
    if (function->isScript)
        CallScriptFunction(function, call, arguments.data(), nullptr, count - 1, true, &returned);
    else
        CallLibraryFunction(function, call, arguments.data(), nullptr, count - 1, 0, &returned);
    if (returned.value) {
        SetResult(call, returned.value, RESULT_COPY);
        if (!returned.borrowed)
            ReleaseReference(returned.value);
    } else if (returned.hasNumber) {
        ReturnNumber(call, {returned.numberType, returned.i, returned.f});
    }
}

void Bound(ScriptContext* call) { ReturnInteger(call, driverState.hasBoundScript ? 1 : 0); }

// The nearest call of a script function above the library call: the variables interpreted
// code sees by name. Interpretation contexts (no function) end the walk.
ScriptContext* CallingScriptFunction(ScriptContext* call) {
    // Library functions in between are passed over, so code interpreted through a call by name
    // still sees the script function's locals. The result is null when the walk ends at a context
    // without a function.
    ScriptContext* context = call->parent;
    while (context && context->function && !context->function->isScript)
        context = context->parent;
    return context && context->function ? context : nullptr;
}

void InterpretCode(ScriptContext* call) {
    if (driverState.hasBoundScript) {
        ReturnInteger(call, -1);
        return;
    }
    VarRef* code = GetArgument(call, ARG_TEXT, 0);
    if (!code)
        return;
    int flags = 0;
    if (ArgumentCount(call) > 1) {
        VarRef* flagsArg = GetArgument(call, ARG_WHOLE, 1);
        if (!flagsArg)
            return;
        flags = GetScalarInt(flagsArg);
    }
    std::string text = TextOfValue(code);
    ScriptContext* locals = flags & INTERP_NOINHERIT_LOCAL ? nullptr : CallingScriptFunction(call);
    int32_t status = 0;
    // Opening a script by its name as given is the driver's alone.
    int entryFlags = flags & ~(INTERP_LOAD | INTERP_SCRIPT_AS_GIVEN);
    bool success = Interpret(call, text, !(flags & INTERP_LOAD), entryFlags, locals, &status);
    ReturnInteger(call, success ? status : -1);
}

// ---- Memory by address --------------------------------------------------------------------------

void Peek(ScriptContext* call) {
    // Reads as many bytes as the description asks for at the address and converts them to a new
    // value. Without a second argument the description is UWORD8.
    VarRef* address = GetArgument(call, ARG_NUMERIC, 0);
    if (!address)
        return;
    Description description = DescriptionArgument(call, 1);
    int64_t size = 0;
    if (!description.ref || !DescriptionSize(call, description.ref, &size))
        return;
    FieldBuffer bytes(size);
    ReadAddressSpace(LinearFromScriptAddress(static_cast<uint32_t>(GetScalarInt(address))), bytes.data(),
                     bytes.size());
    // Starts undefined and is filled by the description. If the conversion fails, the owner frees
    // it and no result is set.
    OwnedRef value(NewReference(QEL_UNKNOWN, 0));
    if (ReadDescribed(call, value.get(), bytes.data(), description.ref))
        SetResult(call, value.release(), RESULT_NEW);
}

void Poke(ScriptContext* call) {
    VarRef* address = GetArgument(call, ARG_NUMERIC, 0);
    VarRef* value = address ? GetArgument(call, 1) : nullptr;
    if (!value)
        return;
    Description description = DescriptionArgument(call, 2);
    int64_t size = 0;
    if (!description.ref || !DescriptionSize(call, description.ref, &size))
        return;
    auto at = static_cast<uint32_t>(GetScalarInt(address));
    uint32_t linear = LinearFromScriptAddress(at);
    // Read first: a FLOAT80 field keeps the bytes it does not set.
    FieldBuffer bytes(size);
    ReadAddressSpace(linear, bytes.data(), bytes.size());
    bool written = WriteDescribed(call, bytes.data(), size, description.ref, value);
    WriteAddressSpace(linear, bytes.data(), bytes.size());
    // The result is the address just after the field: 4 bytes written at 1000 give 1004, ready for
    // the next poke.
    if (written)
        ReturnInteger(call, static_cast<int32_t>(at + static_cast<uint32_t>(size)));
}

void Pointer(ScriptContext* call) {
    VarRef* value = GetArgument(call, 0);
    if (!value)
        return;
    // Only numeric scalars, elements and one-dimensional arrays have their bytes in one run that
    // an address can stand for.
    if (!IsNumericType(value->block->type) || EffectiveDimension(value) > 1) {
        ReportText(call, MSG_5115);
        return;
    }
    uint32_t address = 0;
    if (ScriptDataAddress(call, value, &address))
        ReturnInteger(call, static_cast<int32_t>(address));
}

// ---- BLObs --------------------------------------------------------------------------------------

// Bytes from the reference to the end of its array.
int64_t BytesToEnd(VarRef* blob) { return DistanceToEnds(blob).after + 1; }

// Has two uses. A lone scalar argument is taken as a data description and its size returned; in
// other cases the argument is made a byte array, resized if a size is given, and its length
// returned.
void BLObSize(ScriptContext* call) {
    VarRef* first = GetArgument(call, 0);
    if (!first)
        return;
    uint32_t count = ArgumentCount(call);
    if (count == 1 && IsScalarLevel(first)) {
        int64_t size = 0;
        if (DescriptionSize(call, first, &size))
            ReturnInteger(call, static_cast<int32_t>(size));
        return;
    }
    if (!MakeVariable(first, call, QEL_BYTE, 1))
        return;
    if (count > 1) {
        VarRef* sizeArg = GetArgument(call, ARG_NUMERIC, 1);
        if (!sizeArg)
            return;
        int32_t size = GetScalarInt(sizeArg);
        if (size <= 0) {
            ReportText(call, MSG_5100);
            return;
        }
        // The span starts at the element referred to, so a size of 10 keeps offsets 0 to 9 from
        // there and drops what lies before.
        if (!SetExactSpan(call, first, 0, int64_t{size} - 1))
            return;
    }
    ReturnInteger(call, static_cast<int32_t>(BytesToEnd(first)));
}

void BLObGet(ScriptContext* call) {
    VarRef* blob = GetArgument(call, ARG_BYTES, 0);
    VarRef* offsetArg = blob ? GetArgument(call, ARG_NUMERIC, 1) : nullptr;
    VarRef* description = offsetArg ? GetArgument(call, 2) : nullptr;
    int64_t size = 0;
    if (!description || !DescriptionSize(call, description, &size))
        return;
    int64_t offset = GetScalarInt(offsetArg);
    EndDistances ends = DistanceToEnds(blob);
    // Offsets count from the element referred to and may be negative if bytes lie before it. With
    // 10 bytes from index 0, a 4-byte field fits at offset 6, as 6 + 4 - 1 is 9, but not at 7.
    if (offset < ends.before || offset + size - 1 > ends.after) {
        ReportText(call, MSG_5117);
        return;
    }
    // Converted from a copy: reading into the new value must not depend on the blob's storage.
    FieldBuffer bytes(size);
    // An empty field has no address to copy from, so it is skipped.
    if (size > 0)
        std::memcpy(bytes.data(), DataAddress(blob, static_cast<int32_t>(offset)), bytes.size());
    OwnedRef value(NewReference(QEL_UNKNOWN, 0));
    if (ReadDescribed(call, value.get(), bytes.data(), description))
        SetResult(call, value.release(), RESULT_NEW);
}

// Takes the blob, an optional offset, the value and its description. Without an offset the field
// is appended; the blob grows as needed.
void BLObPut(ScriptContext* call) {
    uint32_t count = ArgumentCount(call);
    VarRef* blob = GetArgument(call, 0);
    if (!blob)
        return;
    bool madeNow = false;
    if (blob->block->type == QEL_UNKNOWN) {
        if (!MakeVariable(blob, call, QEL_BYTE, 1))
            return;
        // Remembered so that appending to a blob made here starts at offset 0 and not after
        // whatever span the new array begins with.
        madeNow = true;
    } else if (!GetArgument(call, ARG_BYTES, 0)) {
        return;
    }
    int64_t offset = 0;
    if (count == 4) {
        VarRef* offsetArg = GetArgument(call, ARG_NUMERIC, 1);
        if (!offsetArg)
            return;
        offset = GetScalarInt(offsetArg);
    } else if (!madeNow) {
        offset = BytesToEnd(blob);
    }
    // Counted from the end, because the optional offset shifts both positions.
    VarRef* value = GetArgument(call, count - 2);
    VarRef* description = value ? GetArgument(call, count - 1) : nullptr;
    int64_t size = 0;
    if (!description || !DescriptionSize(call, description, &size))
        return;
    ResolvedRef at = ResolveRef(blob);
    // The offset is turned into an array index in 64 bits, so the range test below sees the true
    // sum.
    int64_t first = at.index + offset;
    if (first < INT32_MIN || first + size - 1 > INT32_MAX || size > INT32_MAX) {
        ReportText(call, MSG_5117);
        return;
    }
    // Not an exact span, unlike in SetExactSpan: bytes outside the field stay. It must come before
    // the copy below, which reads the field's place in the array.
    if (size > 0)
        EnsureSpan(at.block, static_cast<int32_t>(first), size, false);
    // The value is laid out in a buffer first: it may be the blob itself, whose storage moves
    // when reading the value grows its span.
    FieldBuffer bytes(size);
    // The buffer starts with the bytes already there, so any that the conversion does not set are
    // written back unchanged.
    if (size > 0)
        std::memcpy(bytes.data(), DataAddress(blob, static_cast<int32_t>(offset)), bytes.size());
    bool written = WriteDescribed(call, bytes.data(), size, description, value);
    // Copied in as bytes written through the array, so a text keeps its terminator.
    CopyBytesIn(blob, bytes.data(), static_cast<int32_t>(offset), static_cast<uint32_t>(size));
    if (written)
        ReturnInteger(call, static_cast<int32_t>(offset + size));
}

} // namespace

// Gives an address for a value's bytes, reusing the block's region if one covers them and mapping
// the whole block if not. Mapping the whole block lets a script step from one element to its
// neighbours.
bool ScriptDataAddress(ScriptContext* context, VarRef* value, uint32_t* address) {
    ResolvedRef at = ResolveRef(value);
    // A plain scalar lies at the start of its region. For an array or an element the index counts:
    // index 3 with an element size of 4 gives 12.
    int64_t offset =
        value->block->dimension == 0 && !value->isElement ? 0 : int64_t{at.index} * at.block->elementSize;
    if (RegionAddress(at.block, offset, address))
        return true;
    // This reference is the region's hold on the block. Once MapRegion succeeds the region owns it
    // and ReleaseBlockHold gives it up; on failure it is released here.
    VarRef* hold = ElementReference(value, 0, false);
    int64_t low = 0;
    int64_t high = at.block->elementSize;
    // The range covers all elements and may start below zero: minIndex -2 with 5 elements of 4
    // bytes gives -8 up to 12.
    if (at.block->dimension > 0) {
        low = int64_t{at.block->minIndex} * at.block->elementSize;
        high = low + int64_t{at.block->count} * at.block->elementSize;
    }
    // A hold on some other block would not keep this one alive, so it is refused.
    if (hold->block != at.block || !MapRegion(at.block, hold, &kBlockRegionHooks, low, high)) {
        ReleaseReference(hold);
        ReportError(context, MSG_0003);
        return false;
    }
    return RegionAddress(at.block, offset, address);
}

const BuiltinEntry kLanguageFunctions[] = {
    {"peek", Peek, 1, 2},
    {"pointer", Pointer, 1, 1},
    {"poke", Poke, 2, 3},
    {"BLObGet", BLObGet, 3, 3},
    {"BLObPut", BLObPut, 3, 4},
    {"BLObSize", BLObSize, 1, 2},
    {"byte", ToByte, 1, 1},
    {"DataDimension", DataDimension, 1, 1},
    {"DataType", DataType, 1, 1},
    {"defined", Defined, 1, 1},
    {"GetStructureMembers", GetStructureMembers, 1, 2},
    {"StructureMember", StructureMember, 2, 2},
    {"float", ToFloat, 1, 1},
    {"function", CallByName, 1, 255, 0b1},
    {"GetArraySpan", GetArraySpan, 1, 2},
    {"integer", ToInteger, 1, 1},
    {"SetArraySpan", SetArraySpan, 2, 3},
    {"undefine", UndefineValue, 1, 1},
    {"Bound", Bound, 0, 0},
    {"Interpret", InterpretCode, 1, 2, 0b1},
    {nullptr, nullptr, 0, 0},
};

namespace {

struct IntegerConstant {
    const char* name;
    long value;
};

// The negative numbers are the codes of data descriptions. The QEL_ entries pass on the
// interpreter's own type codes, so a script can compare them with the result of DataType.
constexpr IntegerConstant kConstants[] = {
    {"UWORD8", -1},
    {"SWORD8", -2},
    {"UWORD16", -3},
    {"SWORD16", -4},
    {"UWORD24", -5},
    {"SWORD24", -6},
    {"UWORD32", -7},
    {"SWORD32", -8},
    {"FLOAT32", -9},
    {"FLOAT64", -10},
    {"FLOAT80", -11},
    {"QEL_UNKNOWN", QEL_UNKNOWN},
    {"QEL_STRUCT", QEL_STRUCT},
    {"QEL_BYTE", QEL_BYTE},
    {"QEL_INT", QEL_INT},
    {"QEL_FLOAT", QEL_FLOAT},
    {"BIG_ENDIAN", 0},
    {"FATTR_RDONLY", 1},
    {"FATTR_HIDDEN", 2},
    {"FATTR_SYSTEM", 4},
    {"FATTR_SUBDIR", 16},
    {"FATTR_ARCHIVE", 32},
    {"FATTR_NORMAL", 0},
    {"VERSION_MAJOR", kVersionMajor},
    {"VERSION_MINOR", kVersionMinor},
    {"INTERP_FILE", INTERP_FILE},
    {"INTERP_TEXT", INTERP_TEXT},
    {"INTERP_NOINHERIT_LOCAL", INTERP_NOINHERIT_LOCAL},
    {"INTERP_LOAD", INTERP_LOAD},
    {"INTERP_NOINHERIT_GLOBAL", INTERP_NOINHERIT_GLOBAL},
    {"P_WAIT", 0},
};

} // namespace

void* LanguageGroupCreate(ScriptContext* context, void* parentData) {
    // Children see the root's constants through their chained macro tables.
    if (!context->parent) {
        for (const IntegerConstant& constant : kConstants)
            DefineIntegerConstant(context, constant.name, constant.value);
        // The macro's text is put into the source as it stands, so it needs its own quotes to be
        // read as a string literal.
        std::string version = std::string("\"") + kVersionString + "\"";
        DefineTextMacro(context, "VERSION_STRING", version.c_str());
    }
    // Outside the root test, so creating the group for a child sets the variable to 0 as well.
    VarRef* mode = GetOrCreateGlobal(context, "_BigEndianMode");
    if (mode && MakeVariable(mode, context, QEL_INT, 0))
        SetScalarInt(mode, 0);
    return nullptr;
}

// The end of a child context leaves the regions alone, as the code that called it may still use
// addresses it obtained.
void LanguageGroupDestroy(ScriptContext* context, void* data) {
    // Mapped data lives while addresses may reach it: until the run ends.
    if (!context->parent)
        UnmapAllRegions();
}
