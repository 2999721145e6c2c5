// Assignment and comparison of values: sharing and copying, truth, definedness.
#include "value/value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "value/script_context.h"
#include "value/value_internal.h"

namespace {

// The room of a variable name in message 1607.
constexpr std::size_t kNameRoom = 100;

// Null until InstallVariableNamer sets it; CheckDefined then reports message 1608, which takes no
// name.
VariableNamer variableNamer = nullptr;
// --- Arrays --------------------------------------------------------------------------------------

bool ShareArray(VarRef* dst, ScriptContext* context, VarRef* src) {
    ResolvedRef source = ResolveRef(src);
    if (!dst->isElement) {
        // Counted before the release: if the destination already holds this very block, releasing
        // first could drop its last reference.
        ++source.block->refCount;
        ReleaseBlock(dst->block);
        dst->block = source.block;
        dst->index = source.index;
        return true;
    }
    ValueBlock* parent = dst->block;
    // Both can only happen when the source lies in the destination's own array: making the
    // destination fit raised the source too, or the row would contain its own array.
    if (source.block->dimension + 1 != parent->dimension) {
        // A row lies one dimension below its array: a parent of dimension 2 takes only a source of
        // dimension 1.
        ReportError(context, MSG_1611);
        return false;
    }
    if (IsAncestorOrSelf(source.block, parent)) {
        ReportError(context, MSG_1510);
        return false;
    }
    // Growing can move the rows, so the slot's address is taken only after this call.
    EnsureSpan(parent, dst->index, 1, false);
    RowSlot* slot = &parent->data.rows[Position(parent, dst->index)];
    // The old row is remembered here and released last, when the new one is counted and has its
    // owner entered. Storing a row into the slot that already holds it therefore never frees it on
    // the way.
    ValueBlock* old = slot->block;
    ++source.block->refCount;
    AddOwner(source.block, parent, dst->index);
    *slot = {source.block, source.index};
    RemoveOwner(old, parent, dst->index);
    ReleaseBlock(old);
    return true;
}

bool IsTextArray(const ValueBlock* block) {
    return block->isText && block->dimension == 1 && block->type == QEL_BYTE;
}

// The byte at index plus offset of a byte array, 0 outside its span.
uint8_t TextByte(const ResolvedRef& text, int64_t offset) {
    // The offset is 64 bits wide, so the sum cannot overflow for large indices. With minIndex -2,
    // index 0 and offset 1 the position is 3.
    int64_t position = text.index + offset - text.block->minIndex;
    if (position < 0 || position >= text.block->count)
        return 0;
    return text.block->data.bytes[position];
}

// Ends at the first differing byte or when both texts end together. An array without a zero ends
// too, because TextByte gives 0 past its span. "ab" against "abc" differs at k = 2, where 0 is
// below 'c', and gives -1.
int CompareTexts(const ResolvedRef& left, const ResolvedRef& right) {
    for (int64_t k = 0;; ++k) {
        uint8_t a = TextByte(left, k);
        uint8_t b = TextByte(right, k);
        if (a != b)
            return a < b ? -1 : 1;
        if (a == 0)
            return 0;
    }
}

// The zero-terminated text at a reference, in its array's storage; empty unless it names a byte
// array. *block is the array's block once the reference is resolved (untouched for a scalar).
std::string_view TextAt(VarRef* ref, const ValueBlock** block) {
    if (IsScalarLevel(ref))
        return {};
    ResolvedRef at = ResolveRef(ref);
    *block = at.block;
    if (at.block->dimension != 1 || at.block->type != QEL_BYTE)
        return {};
    int64_t position = at.index - at.block->minIndex;
    if (position < 0 || position >= at.block->count)
        return {};
    const auto* first = reinterpret_cast<const char*>(at.block->data.bytes + position);
    auto room = static_cast<std::size_t>(at.block->count - position);
    const void* zero = std::memchr(first, 0, room);
    return {first, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - first) : room};
}

bool IsStructureScalar(const VarRef* ref) { return IsScalarLevel(ref) && ref->block->type == QEL_STRUCT; }

// Two structures compare by their counts of defined members, then member by member in the
// order of the left one; the first difference at any depth decides. The walk keeps the pairs of
// structures it is inside on a list of its own, so a chain of structures nested a million deep
// compares as any other.
int CompareStructures(MemberTable* left, MemberTable* right) {
    struct Pair {
        MemberTable* left;
        MemberTable* right;
        uint32_t next; // the member of left compared next
    };
    NestingStack<Pair> inside;
    for (;;) {
        if (left != right) {
            int64_t difference =
                static_cast<int64_t>(DefinedMembers(left)) - static_cast<int64_t>(DefinedMembers(right));
            if (difference)
                return ClampToInt(difference);
            inside.push_back({left, right, 0});
        }
        bool descend = false;
        while (!descend && !inside.empty()) {
            Pair& pair = inside.back();
            if (pair.next == MemberCount(pair.left)) {
                inside.pop_back();
                continue;
            }
            uint32_t k = pair.next++;
            VarRef* member = MemberAt(pair.left, k);
            if (member->block->type == QEL_UNKNOWN)
                continue;
            // Structures of one layout hold each member at the same position.
            VarRef* other = pair.left->layout == pair.right->layout
                                ? MemberAt(pair.right, k)
                                : FindMember(pair.right, MemberNameAt(pair.left, k), false, QEL_UNKNOWN, 0);
            if (!other)
                return 1;
            if (IsStructureScalar(member) && IsStructureScalar(other)) {
                left = StructureMembers(member);
                right = StructureMembers(other);
                descend = true;
            } else if (int result = CompareValues(member, other)) {
                return result;
            }
        }
        if (!descend)
            return 0;
    }
}

int CompareScalars(VarRef* left, VarRef* right) {
    int leftType = left->block->type;
    int rightType = right->block->type;
    if (IsNumericType(leftType) && IsNumericType(rightType)) {
        if (leftType == QEL_FLOAT || rightType == QEL_FLOAT) {
            double a = GetScalarFloat(left);
            double b = GetScalarFloat(right);
            return a > b ? 1 : (a < b ? -1 : 0);
        }
        int32_t a = GetScalarInt(left);
        int32_t b = GetScalarInt(right);
        return (a > b) - (a < b);
    }
    if (leftType != rightType)
        return 1;
    if (leftType == QEL_UNKNOWN)
        return 0;
    return CompareStructures(StructureMembers(left), StructureMembers(right));
}

} // namespace

// --- Assignment and comparison -------------------------------------------------------------------

bool AssignValue(VarRef* dst, ScriptContext* context, VarRef* src) {
    ValueBlock* target = dst->block;
    // A typed row assigned the null constant becomes empty.
    if (target->type != QEL_UNKNOWN && dst->isElement && target->dimension > 1 && IsNumericScalar(src) &&
        GetScalarInt(src) == 0) {
        ReleaseStorage(dst);
        return true;
    }
    int dimension = EffectiveDimension(src);
    auto type = static_cast<ValueType>(src->block->type);
    // Refusals come before any change, so a failed assignment leaves both sides as they were.
    if (dimension == 0 && type == QEL_STRUCT) {
        MemberTable* members = StructureMembers(src);
        if (members && ContainsMember(members, dst)) {
            ReportError(context, MSG_1510);
            return false;
        }
    }
    if (dst->isElement && dimension > 0 && IsAncestorOrSelf(ResolveRef(src).block, target)) {
        ReportError(context, MSG_1510);
        return false;
    }
    // A variable given an array only takes the array's block: making its own block an array of
    // that type first would at best find it one already and at worst allocate storage to drop
    // it at once. A typed block is only let go of either way; an untyped one is raised and typed
    // in place, which shows in other holders and refuses fewer dimensions (1609), so that goes
    // the general way unless the variable alone holds a block it could be raised from.
    if (!dst->isElement && dimension > 0 &&
        (target->type != QEL_UNKNOWN || (target->refCount == 1 && target->dimension <= dimension)))
        return ShareArray(dst, context, src);
    if (EffectiveDimension(dst) != dimension || !IsNumericScalar(dst) || !IsNumericScalar(src)) {
        if (!MakeVariable(dst, context, type, dimension))
            return false;
    }
    // Only a row needs the flag here: any other array variable takes the source's block below.
    // Marking that variable's old block would append terminators to arrays it shares.
    if (src->block->isText && dst->isElement && !IsScalarLevel(dst))
        MarkText(dst->block);
    if (!IsScalarLevel(dst))
        return ShareArray(dst, context, src);
    if (IsNumericType(dst->block->type)) {
        if (src->block->type == QEL_FLOAT)
            SetScalarFloat(dst, GetScalarFloat(src));
        else
            SetScalarInt(dst, GetScalarInt(src));
        return true;
    }
    if (dst->block->type == QEL_STRUCT)
        return CopyStructure(dst, context, src);
    return true;
}

bool CanHandOver(const VarRef* src, uint32_t uses, const VarRef* dst) {
    ValueBlock* block = src->block;
    if (src->isElement || src->isLiteral || src->useCount != uses || block->refCount != 1 ||
        block->dimension != 0 || block->type != QEL_STRUCT || block->isText || !block->data.members)
        return false;
    if (block->handedOver) {
        block->handedOver = 0;
        return true;
    }
    // A copy drops undefined members and gives every number and structure a block of its own,
    // so a structure holding either could be told from its copy; arrays a copy shares as well.
    NestingStack<const MemberTable*> pending;
    pending.push_back(block->data.members);
    while (!pending.empty()) {
        const MemberTable* table = pending.back();
        pending.pop_back();
        uint32_t count = MemberCount(table);
        VarRef* const* slots = KeepsMembersInline(table->layout) ? table->inlineSlots : table->heapSlots;
        for (uint32_t k = 0; k < count; ++k) {
            const VarRef* member = slots[k];
            const ValueBlock* held = member->block;
            if (member == dst || member->isElement || member->useCount != 1 || held->type == QEL_UNKNOWN)
                return false;
            if (held->dimension != 0)
                continue;
            if (held->refCount != 1 || held->isText)
                return false;
            if (held->type == QEL_STRUCT) {
                if (!held->data.members)
                    return false;
                pending.push_back(held->data.members);
            }
        }
    }
    return true;
}

bool HandOverValue(VarRef* dst, ScriptContext* context, VarRef* src) {
    MemberTable* members = src->block->data.members;
    // dst is not inside src (CanHandOver), so what remains of AssignValue's refusals is making dst.
    if (!MakeVariable(dst, context, QEL_STRUCT, 0))
        return false;
    if (!IsScalarLevel(dst))
        return ShareArray(dst, context, src);
    if (dst->block->type != QEL_STRUCT)
        return true;
    ValueBlock* target = dst->block;
    MemberTable** to = &target->data.members;
    if (dst->isElement) {
        EnsureSpan(target, dst->index, 1, false);
        to = &target->data.tables[Position(target, dst->index)];
    }
    if (!*to || *to == members)
        return true;
    ValueBlock* keep = src->block;
    ++keep->refCount;
    ClearMembers(*to);
    // dst's emptied table goes to src, which its holder drops.
    std::swap(*to, keep->data.members);
    ReleaseBlock(keep);
    return true;
}

bool HandOverResult(VarRef* result, ScriptContext* context, VarRef* local) {
    // A fresh result can take the local's whole block: the local is left undefined, and nothing
    // reads it before its call's frame goes.
    if (result->isElement || result->useCount != 0 || result->block->refCount != 1 ||
        result->block->type != QEL_UNKNOWN || result->block->dimension != 0) {
        if (!HandOverValue(result, context, local))
            return false;
    } else {
        std::swap(result->block, local->block);
        std::swap(result->index, local->index);
    }
    // Only the caller's next evaluation sees the result, and it is checked through already.
    result->block->handedOver = 1;
    return true;
}

// A variable must not share a byte array with its literal, or writing to its elements would change
// the literal for the next use. Texts go through CopyText, plain byte arrays are duplicated here,
// and other literals are assigned like ordinary values.
bool AssignLiteral(VarRef* dst, ScriptContext* context, VarRef* literal) {
    const ValueBlock* block = literal->block;
    if (block->isText)
        return CopyText(dst, context, literal);
    if (block->dimension != 1 || block->type != QEL_BYTE || literal->isElement)
        return AssignValue(dst, context, literal);
    OwnedRef copy(NewByteArray(block->data.bytes, block->count, false));
    copy->block->minIndex = block->minIndex; // the same elements at the same indices
    copy->index = literal->index;
    // The destination shares the block of the copy and counts it, so the array outlives this local
    // reference.
    return AssignValue(dst, context, copy.get());
}

namespace {

// Writes the characters and a terminating zero at a text's resolved reference, growing it.
void WriteTextAt(ResolvedRef at, std::string_view text) {
    EnsureSpan(at.block, at.index, static_cast<int64_t>(text.size()) + 1, false);
    uint8_t* to = SlotAddress(at.block, at.index);
    std::size_t position = Position(at.block, at.index);
    std::size_t room = at.block->count - position;
    std::size_t length = std::min(text.size(), room - 1);
    if (length)
        std::memcpy(to, text.data(), length);
    to[length] = 0;
    // A zero written as the last element already is the terminator.
    if (position + length + 1 < at.block->count)
        KeepTerminator(at.block);
}

// The block a reference into a text array writes to, as far as it is known before the write
// makes it: a row not yet made is always a new block.
const ValueBlock* StoredTarget(const VarRef* ref) {
    const ValueBlock* block = ref->block;
    if (!ref->isElement || block->dimension < 2)
        return block;
    int64_t position = int64_t{ref->index} - block->minIndex;
    if (position < 0 || position >= block->count)
        return nullptr;
    return block->data.rows[position].block;
}

} // namespace

bool CopyText(VarRef* dst, ScriptContext* context, VarRef* src) {
    const ValueBlock* sourceBlock = nullptr;
    std::string_view source = TextAt(src, &sourceBlock);
    // A destination that is a text already, in a block other than the source's, takes the
    // characters straight from the source: making room in its own block cannot move them.
    const ValueBlock* target = dst->block;
    if (target->type == QEL_BYTE && target->isText && EffectiveDimension(dst) == 1 &&
        StoredTarget(dst) != sourceBlock) {
        WriteTextAt(ResolveRef(dst), source);
        return true;
    }
    // Copied first: the source may share the destination's block. Most texts fit the local room.
    char local[256];
    std::string longer;
    std::string_view text;
    if (source.size() <= sizeof local) {
        if (!source.empty())
            std::memcpy(local, source.data(), source.size());
        text = std::string_view(local, source.size());
    } else {
        longer.assign(source);
        text = longer;
    }
    if (!MakeVariable(dst, context, QEL_BYTE, 1))
        return false;
    MarkText(dst->block);
    WriteTextAt(ResolveRef(dst), text);
    return true;
}

int CompareValues(VarRef* left, VarRef* right) {
    int leftDimension = EffectiveDimension(left);
    int rightDimension = EffectiveDimension(right);
    // Null is below everything but another null, whatever the dimensions: the number 0 equals an
    // empty array and is less than a filled one. Otherwise the smaller dimension comes first, so 5
    // against a one-dimensional array gives -1.
    if (leftDimension != rightDimension) {
        if (leftDimension == 0 && IsNullValue(left))
            return IsNullValue(right) ? 0 : -1;
        if (rightDimension == 0 && IsNullValue(right))
            return IsNullValue(left) ? 0 : 1;
        return leftDimension - rightDimension;
    }
    if (leftDimension == 0)
        return CompareScalars(left, right);
    ResolvedRef a = ResolveRef(left);
    ResolvedRef b = ResolveRef(right);
    // Contents count only when a literal takes part. Two variables holding the same text in
    // separate arrays are unequal.
    if ((left->isLiteral || right->isLiteral) && IsTextArray(a.block) && IsTextArray(b.block))
        return CompareTexts(a, b);
    // Within one array the position decides. The difference needs 64 bits: 2000000000 minus
    // -2000000000 does not fit in 32.
    if (a.block == b.block)
        return ClampToInt(static_cast<int64_t>(a.index) - b.index);
    // Different arrays are never equal; the order of their records is fixed while they live,
    // where storage addresses would make two empty arrays equal.
    return std::less<const ValueBlock*>()(a.block, b.block) ? -1 : 1;
}

// Counts elements, not bytes: index 7 minus index 3 gives 4. Both references must lie in the same
// block; otherwise the result is left unwritten.
bool PointerDifference(ScriptContext* context, VarRef* left, VarRef* right, int32_t* difference) {
    ResolvedRef a = ResolveRef(left);
    ResolvedRef b = ResolveRef(right);
    if (a.block != b.block) {
        ReportError(context, MSG_1703);
        return false;
    }
    *difference = WrapAdd(a.index, static_cast<int32_t>(0u - static_cast<uint32_t>(b.index)));
    return true;
}

// Writes the result only when it returns true; undefined values and structures are errors instead
// of being false.
bool TruthValue(VarRef* ref, ScriptContext* context, bool* truth) {
    if (!CheckDefined(ref, context))
        return false;
    if (!IsScalarLevel(ref)) {
        *truth = !IsNullValue(ref);
        return true;
    }
    switch (ref->block->type) {
    case QEL_STRUCT:
        ReportError(context, MSG_1606);
        return false;
    // Tested as a float, because 0.5 is true but has no integer form that keeps its fraction.
    case QEL_FLOAT:
        *truth = GetScalarFloat(ref) != 0.0;
        return true;
    default:
        *truth = GetScalarInt(ref) != 0;
        return true;
    }
}

// A scalar is null when it is numeric and reads as integer 0; structures and undefined values are
// not. An array is null when it has no storage, wherever in it the reference points.
bool IsNullValue(VarRef* ref) {
    if (IsScalarLevel(ref))
        return IsNumericType(ref->block->type) && GetScalarInt(ref) == 0;
    return ResolveRef(ref).block->data.storage == nullptr;
}

// With a null context this is a silent test, and the caller gets only the result.
bool CheckDefined(const VarRef* ref, ScriptContext* context) {
    if (ref->block->type != QEL_UNKNOWN)
        return true;
    if (context) {
        // One byte more than the room passed to the namer, for the terminating zero.
        char name[kNameRoom + 1] = "";
        if (variableNamer && variableNamer(context, ref, name, kNameRoom))
            ReportError(context, MSG_1607, name);
        else
            ReportError(context, MSG_1608);
    }
    return false;
}

void InstallVariableNamer(VariableNamer namer) { variableNamer = namer; }

void Undefine(VarRef* ref) {
    ValueBlock* block = ref->block;
    if (block->type == QEL_UNKNOWN)
        return;
    // The members are cleared in the table itself, because an element keeps its block and a
    // variable's block may have other holders.
    if (IsScalarLevel(ref) && block->type == QEL_STRUCT)
        ClearMembers(StructureMembers(ref));
    // An element cannot give up the block, which holds its neighbours too; numeric elements
    // therefore stay as they are.
    if (ref->isElement)
        return;
    // Only this variable's hold on the block ends. Others that share the array keep it, while the
    // variable starts again with a fresh block at index 0.
    ReleaseBlock(block);
    ref->block = NewBlock();
    ref->index = 0;
}

bool PutInitializerElement(ScriptContext* context, VarRef* array, bool* typed, int* arrayDimension,
                           int32_t index, VarRef* element) {
    if (!*typed) {
        if (!MakeVariable(array, context, static_cast<ValueType>(element->block->type),
                          EffectiveDimension(element) + 1))
            return false;
        *typed = true;
        *arrayDimension = EffectiveDimension(element) + 1;
    }
    if (EffectiveDimension(element) + 1 != *arrayDimension && !(*arrayDimension && IsNullValue(element))) {
        ReportError(context, MSG_1611);
        return false;
    }
    VarRef* slot = ElementReference(array, index, true);
    // A text literal is copied, as by "=": shared, a write through the array would change the
    // constant of the code for every later run of it.
    bool ok =
        element->isLiteral ? AssignLiteral(slot, context, element) : AssignValue(slot, context, element);
    ReleaseReference(slot);
    return ok;
}

VarRef* NewNumberVariable(const ArgumentNumber& number) {
    VarRef* value = nullptr;
    if (number.type == QEL_FLOAT) {
        value = NewFloatScalar(number.f);
    } else if (number.type == QEL_BYTE) {
        value = NewReference(QEL_BYTE, 0);
        value->block->data.byteValue = static_cast<uint8_t>(number.i);
    } else {
        value = NewIntScalar(number.i);
    }
    return value;
}
