// Structure members: the member tables of structure values.
#include "value/value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "value/value_internal.h"

// A member can exist in the table while its value is still undefined (QEL_UNKNOWN); such members
// are not counted. A null table counts as 0.
std::size_t DefinedMembers(const MemberTable* table) {
    std::size_t count = 0;
    for (const Member* member = table ? table->first : nullptr; member; member = member->next)
        count += member->ref->block->type != QEL_UNKNOWN;
    return count;
}

// Whether target is a member of the table or of a structure member, at any depth. Structure
// members are copied by assignment, so this walk is over a tree.
bool ContainsMember(const MemberTable* table, const VarRef* target) {
    for (const Member* member = table->first; member; member = member->next) {
        const VarRef* ref = member->ref;
        if (ref == target)
            return true;
        const ValueBlock* block = ref->block;
        // The isElement and dimension tests come before data.members is read, because the blocks
        // of structure arrays hold data.tables instead.
        if (!ref->isElement && block->dimension == 0 && block->type == QEL_STRUCT &&
            ContainsMember(block->data.members, target))
            return true;
    }
    return false;
}

bool CopyStructure(VarRef* dst, ScriptContext* context, VarRef* src) {
    MemberTable* from = StructureMembers(src);
    MemberTable* to = StructureMembers(dst);
    // Equal tables mean a structure assigned to itself; going on would clear the members about to
    // be copied.
    if (!from || !to || from == to)
        return true;
    // src may live inside dst (s = s.inner): clearing dst would free it before it is read.
    ValueBlock* keep = src->block;
    ++keep->refCount;
    ClearMembers(to);
    bool ok = true;
    for (const Member* member = from->first; member && ok; member = member->next) {
        if (member->ref->block->type == QEL_UNKNOWN)
            continue;
        // The type is left open here and comes from the assignment. If that fails, the loop ends
        // and dst keeps the members copied so far.
        VarRef* copy = FindMember(to, member->name, true, QEL_UNKNOWN, 0);
        ok = AssignValue(copy, context, member->ref);
    }
    // This may free the source structure, so from must not be used after it.
    ReleaseBlock(keep);
    return ok;
}

// --- Structures ----------------------------------------------------------------------------------

MemberTable* StructureMembers(VarRef* ref) {
    ValueBlock* block = ref->block;
    if (!IsScalarLevel(ref) || block->type != QEL_STRUCT)
        return nullptr;
    if (!ref->isElement)
        return block->data.members;
    // The span is ensured first so that the index is covered before Position turns it into a slot
    // of data.tables.
    EnsureSpan(block, ref->index, 1, false);
    return block->data.tables[Position(block, ref->index)];
}

// type and dimension apply only to a newly created member; an existing one is returned as it is.
// New members go to the end, so the list keeps creation order and the ordinals of earlier members
// stay valid.
VarRef* FindMember(MemberTable* table, const char* name, bool create, ValueType type, int dimension) {
    for (Member* member = table->first; member; member = member->next) {
        if (EqualNoCase(member->name, name))
            return member->ref;
    }
    if (!create)
        return nullptr;
    auto* member = static_cast<Member*>(CheckedAlloc(sizeof(Member)));
    member->next = nullptr;
    member->name = DuplicateName(name);
    member->key = MemberKey(name);
    member->ref = NewReference(type, dimension);
    // This is the table's own use of the reference; ReleaseMemberChain gives it back with DropUse.
    member->ref->useCount = 1;
    if (table->last)
        table->last->next = member;
    else
        table->first = member;
    table->last = member;
    return member->ref;
}

// *ordinal is a hint, checked by name before it is trusted. With members a, b, c and hint 2, "c"
// is found without a search by name, while "b" falls through to the full scan, which sets the hint
// to 1. A hint past the end also leads to the scan.
VarRef* FindMemberFrom(MemberTable* table, const char* name, uint32_t* ordinal) {
    Member* member = table->first;
    for (uint32_t k = *ordinal; member && k; --k)
        member = member->next;
    if (member && EqualNoCase(member->name, name))
        return member->ref;
    uint32_t k = 0;
    for (member = table->first; member; member = member->next, ++k)
        if (EqualNoCase(member->name, name)) {
            *ordinal = k;
            return member->ref;
        }
    *ordinal = k;
    // The scan has left k at the member count, which is the position the appended member gets: 3
    // after a, b, c.
    return FindMember(table, name, true, QEL_UNKNOWN, 0);
}

// The walk restarts from the first member on each call and finds its place by previous, so
// previous must still be in the table; otherwise the result is null, as at the end. Undefined
// members are returned too.
VarRef* NextMember(const MemberTable* table, const VarRef* previous, const char** name) {
    const Member* member = table ? table->first : nullptr;
    if (previous) {
        while (member && member->ref != previous)
            member = member->next;
        if (member)
            member = member->next;
    }
    if (!member)
        return nullptr;
    if (name)
        *name = member->name;
    return member->ref;
}

// Goes up with each ClearMembers call on a non-null table, even an empty one; calling
// ReleaseMemberChain directly does not change it.
uint32_t memberClearings = 0;

void ClearMembers(MemberTable* table) {
    if (!table)
        return;
    ++memberClearings;
    Member* member = table->first;
    // The table is emptied before the chain is released, so it does not point at freed members
    // while DropUse runs.
    table->first = nullptr;
    table->last = nullptr;
    ReleaseMemberChain(member);
}

void ReleaseMemberChain(Member* member) {
    while (member) {
        Member* next = member->next;
        DropUse(member->ref);
        std::free(member->name);
        std::free(member);
        member = next;
    }
}
