// Structure members: member layouts, the member tables of structure values, and the member sites
// of compiled code.
#include "value/value.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "value/value_internal.h"

// --- Layouts -------------------------------------------------------------------------------------

namespace {

constinit MemberLayout emptyLayout{nullptr, nullptr, nullptr, nullptr, 0, 1};

// Whether the entry is the name, its key already made: keys alone decide for names shorter than
// eight characters, and two names with one key are both that short or both longer.
inline bool NamesEntry(const MemberName& entry, const char* name, uint64_t key, bool keyed) {
    return entry.key == key && (keyed || EqualNoCase(entry.name + 8, name + 8));
}

// Lists this long are indexed: below it a walk over the keys is as quick.
constexpr uint32_t kIndexedNames = 32;

uint32_t NameHash(const char* name) {
    uint32_t hash = 2166136261u;
    for (; *name; ++name)
        hash = (hash ^ static_cast<uint8_t>(LowerAscii(*name))) * 16777619u;
    return hash;
}

void IndexPosition(MemberNames* names, uint32_t position) {
    uint32_t mask = names->indexRoom - 1;
    uint32_t at = NameHash(names->entries[position].name) & mask;
    while (names->index[at] != 0)
        at = (at + 1) & mask;
    names->index[at] = position + 1;
    ++names->indexUsed;
}

// Makes the index anew for the entries written, with room for as many again.
void RebuildIndex(MemberNames* names) {
    std::free(names->index);
    names->indexRoom = std::bit_ceil(names->count * 4);
    names->index = static_cast<uint32_t*>(CheckedAlloc(names->indexRoom * sizeof(uint32_t)));
    std::memset(names->index, 0, names->indexRoom * sizeof(uint32_t));
    names->indexUsed = 0;
    for (uint32_t k = 0; k < names->count; ++k)
        IndexPosition(names, k);
}

// After an entry is appended: indexes it, making or remaking the index when it is due.
void IndexLast(MemberNames* names) {
    if (names->count < kIndexedNames)
        return;
    if (!names->index || (names->indexUsed + 1) * 2 > names->indexRoom)
        RebuildIndex(names);
    else
        IndexPosition(names, names->count - 1);
}

void ReleaseNames(MemberNames* names) {
    if (--names->refCount != 0)
        return;
    for (uint32_t k = 0; k < names->count; ++k)
        std::free(names->entries[k].name);
    std::free(names->entries);
    std::free(names->index);
    std::free(names);
}

// The names of the layout plus one more: the layout's own list when the layout is its last
// reader's end (the list is then extended in place), else a copy of its first entries.
MemberNames* NamesWith(const MemberLayout* layout, const char* name, uint64_t key) {
    MemberNames* names = layout->names;
    if (!names || names->count != layout->count) {
        auto* copy = static_cast<MemberNames*>(CheckedAlloc(sizeof(MemberNames)));
        copy->refCount = 0;
        copy->count = layout->count;
        copy->room = std::max<uint32_t>(4, layout->count + 1);
        copy->entries = static_cast<MemberName*>(CheckedAlloc(copy->room * sizeof(MemberName)));
        copy->index = nullptr;
        copy->indexRoom = 0;
        copy->indexUsed = 0;
        for (uint32_t k = 0; k < layout->count; ++k)
            copy->entries[k] = {DuplicateName(names->entries[k].name), names->entries[k].key};
        names = copy;
    }
    if (names->count == names->room) {
        names->room *= 2;
        names->entries =
            static_cast<MemberName*>(CheckedRealloc(names->entries, names->room * sizeof(MemberName)));
    }
    names->entries[names->count++] = {DuplicateName(name), key};
    IndexLast(names);
    ++names->refCount;
    return names;
}

} // namespace

MemberLayout* EmptyLayout() {
    ++emptyLayout.refCount;
    return &emptyLayout;
}

void ReleaseLastLayout(MemberLayout* layout) {
    // A loop, not a recursion: a structure of a million members has a chain of a million layouts.
    while (layout && --layout->refCount == 0 && layout != &emptyLayout) {
        MemberLayout* parent = layout->parent;
        MemberLayout** link = &parent->children;
        while (*link != layout)
            link = &(*link)->sibling;
        *link = layout->sibling;
        MemberNames* names = layout->names;
        // The list's last entry is this layout's own once no longer layout reads it.
        if (names->count == layout->count && names->refCount > 1) {
            std::free(names->entries[--names->count].name);
        }
        ReleaseNames(names);
        std::free(layout);
        layout = parent;
    }
}

// The layout one member longer, named name, counted for the caller. Layouts keep the names as
// they were written when the members were made, which GetStructureMembers shows, so two
// spellings of one name make two layouts.
MemberLayout* ChildLayout(MemberLayout* layout, const char* name) {
    uint64_t key = MemberKey(name);
    for (MemberLayout* child = layout->children; child; child = child->sibling) {
        const MemberName& last = child->names->entries[layout->count];
        if (last.key == key && std::strcmp(last.name, name) == 0) {
            ++child->refCount;
            return child;
        }
    }
    auto* child = static_cast<MemberLayout*>(CheckedAlloc(sizeof(MemberLayout)));
    child->names = NamesWith(layout, name, key);
    child->parent = layout;
    ++layout->refCount;
    child->children = nullptr;
    child->sibling = layout->children;
    layout->children = child;
    child->count = layout->count + 1;
    child->refCount = 1;
    return child;
}

// --- Tables --------------------------------------------------------------------------------------

namespace {

// Slots a table of count members has room for: its inline slots, then powers of two.
inline uint32_t SlotRoom(uint32_t count) {
    return count <= kInlineMembers ? kInlineMembers : std::bit_ceil(count);
}

// Slot arrays of the sizes most structures have come from pools: a tree node or a record of a
// few fields then costs no call of the allocator.
struct FourSlots {
    VarRef* slots[4];
};
struct EightSlots {
    VarRef* slots[8];
};
constinit RecordPool<FourSlots> fourSlotPool;
constinit RecordPool<EightSlots> eightSlotPool;

VarRef** NewSlots(uint32_t room) {
    if (room == 4)
        return fourSlotPool.Take()->slots;
    if (room == 8)
        return eightSlotPool.Take()->slots;
    return static_cast<VarRef**>(CheckedAlloc(std::size_t{room} * sizeof(VarRef*)));
}

void FreeSlots(VarRef** slots, uint32_t room) {
    if (room == 4)
        fourSlotPool.Give(reinterpret_cast<FourSlots*>(slots));
    else if (room == 8)
        eightSlotPool.Give(reinterpret_cast<EightSlots*>(slots));
    else
        std::free(slots);
}

// The position of the member of that name, or the member count when it has none.
uint32_t PositionOf(const MemberTable* table, const char* name) {
    const MemberLayout* layout = table->layout;
    if (layout->count == 0)
        return 0;
    uint64_t key = MemberKey(name);
    bool keyed = KeyNamesMember(name);
    const MemberNames* names = layout->names;
    const MemberName* entries = names->entries;
    if (names->index && layout->count >= kIndexedNames) {
        // The list holds each name once, so the first entry that is the name decides: the layout
        // has it when the entry lies within the layout's members.
        uint32_t mask = names->indexRoom - 1;
        for (uint32_t at = NameHash(name) & mask; names->index[at] != 0; at = (at + 1) & mask) {
            uint32_t position = names->index[at] - 1;
            if (position < names->count && NamesEntry(entries[position], name, key, keyed))
                return position < layout->count ? position : layout->count;
        }
        return layout->count;
    }
    for (uint32_t k = 0; k < layout->count; ++k)
        if (NamesEntry(entries[k], name, key, keyed))
            return k;
    return layout->count;
}

// Appends a member of that name, which the table does not have yet.
// Appends the member that makes the table's layout child, a child of its layout (a count of it
// taken over from the caller).
VarRef* AppendMember(MemberTable* table, MemberLayout* child, ValueType type, int dimension) {
    MemberLayout* layout = table->layout;
    uint32_t count = layout->count;
    if (SlotRoom(count + 1) > SlotRoom(count)) {
        VarRef** slots = NewSlots(SlotRoom(count + 1));
        bool wasInline = KeepsMembersInline(layout);
        std::memcpy(slots, wasInline ? table->inlineSlots : table->heapSlots, count * sizeof(VarRef*));
        if (!wasInline)
            FreeSlots(table->heapSlots, SlotRoom(count));
        table->heapSlots = slots;
    }
    VarRef* ref = NewReference(type, dimension);
    ref->useCount = 1;
    (count + 1 <= kInlineMembers ? table->inlineSlots : table->heapSlots)[count] = ref;
    table->layout = child;
    ReleaseLayout(layout);
    return ref;
}

VarRef* AddMember(MemberTable* table, const char* name, ValueType type, int dimension) {
    return AppendMember(table, ChildLayout(table->layout, name), type, dimension);
}

} // namespace

void InitMemberTable(MemberTable* table) { table->layout = EmptyLayout(); }

DetachedMembers TakeMembers(const MemberTable* table) {
    DetachedMembers detached{table->layout, nullptr, {}};
    if (KeepsMembersInline(table->layout))
        std::memcpy(detached.inlineSlots, table->inlineSlots, sizeof detached.inlineSlots);
    else
        detached.heapSlots = table->heapSlots;
    return detached;
}

DetachedMembers DetachMembers(MemberTable* table) {
    DetachedMembers detached = TakeMembers(table);
    InitMemberTable(table);
    return detached;
}

void ReleaseDetached(DetachedMembers& detached) {
    for (uint32_t k = 0; k < detached.layout->count; ++k)
        DropUse(detached.At(k));
    if (detached.heapSlots)
        FreeSlots(detached.heapSlots, SlotRoom(detached.layout->count));
    ReleaseLayout(detached.layout);
}

std::size_t DefinedMembers(const MemberTable* table) {
    std::size_t count = 0;
    for (uint32_t k = 0; table && k < MemberCount(table); ++k)
        count += MemberAt(table, k)->block->type != QEL_UNKNOWN;
    return count;
}

// Whether target is a member of the table or of a structure member, at any depth. Structure
// members are copied by assignment, so this walk is over a tree; it keeps the tables still to
// search on a list of its own, as the tree may be nested far deeper than the stack allows.
bool ContainsMember(const MemberTable* table, const VarRef* target) {
    NestingStack<const MemberTable*> pending;
    pending.push_back(table);
    while (!pending.empty()) {
        const MemberTable* searched = pending.back();
        pending.pop_back();
        for (uint32_t k = 0; k < MemberCount(searched); ++k) {
            const VarRef* ref = MemberAt(searched, k);
            if (ref == target)
                return true;
            const ValueBlock* block = ref->block;
            if (!ref->isElement && block->dimension == 0 && block->type == QEL_STRUCT)
                pending.push_back(block->data.members);
        }
    }
    return false;
}

namespace {

// Makes the empty table to ready for the members of from: without undefined members the copy
// takes the source's layout as it is, with a fresh member for each; else members are added one
// by one as they are copied. Whether the layout was taken.
bool StartCopy(MemberTable* to, const MemberTable* from) {
    uint32_t count = MemberCount(from);
    if (DefinedMembers(from) != count)
        return false;
    VarRef** slots = to->inlineSlots;
    if (count > kInlineMembers)
        slots = to->heapSlots = NewSlots(SlotRoom(count));
    for (uint32_t k = 0; k < count; ++k) {
        VarRef* fresh = NewReference(QEL_UNKNOWN, 0);
        fresh->useCount = 1;
        slots[k] = fresh;
    }
    ReleaseLayout(to->layout);
    to->layout = from->layout;
    ++to->layout->refCount;
    return true;
}

// Copies the defined members of from into the empty table to, depth first in the order of the
// members. A fresh member can hold nothing of the source, so numbers and structures are copied
// without the general assignment and its checks; arrays are shared by it. The structures the
// copy is inside are kept on a list of its own, so any depth of nesting copies.
bool CopyMembers(MemberTable* to, ScriptContext* context, const MemberTable* from) {
    struct Level {
        MemberTable* to;
        const MemberTable* from;
        uint32_t next;   // the member of from copied next
        bool sameLayout; // to took the layout of from
    };
    NestingStack<Level> inside;
    inside.push_back({to, from, 0, StartCopy(to, from)});
    while (!inside.empty()) {
        Level& level = inside.back();
        if (level.next == MemberCount(level.from)) {
            inside.pop_back();
            continue;
        }
        uint32_t k = level.next++;
        VarRef* member = MemberAt(level.from, k);
        VarRef* copy;
        if (level.sameLayout) {
            copy = MemberAt(level.to, k);
        } else {
            if (member->block->type == QEL_UNKNOWN)
                continue;
            copy = AddMember(level.to, MemberNameAt(level.from, k), QEL_UNKNOWN, 0);
        }
        ValueBlock* block = member->block;
        if (member->isElement || block->dimension != 0) {
            if (!AssignValue(copy, context, member))
                return false;
            continue;
        }
        ValueBlock* fresh = copy->block;
        fresh->type = block->type;
        fresh->elementSize = block->elementSize;
        if (block->type != QEL_STRUCT) {
            fresh->data = block->data;
            continue;
        }
        fresh->data.members = NewMemberTable();
        inside.push_back({fresh->data.members, block->data.members, 0,
                          StartCopy(fresh->data.members, block->data.members)});
    }
    return true;
}

} // namespace

bool CopyStructure(VarRef* dst, ScriptContext* context, VarRef* src) {
    MemberTable* from = StructureMembers(src);
    MemberTable* to = StructureMembers(dst);
    if (!from || !to || from == to)
        return true;
    // src may live inside dst (s = s.inner): clearing dst would free it before it is read.
    ValueBlock* keep = src->block;
    ++keep->refCount;
    ClearMembers(to);
    bool ok = CopyMembers(to, context, from);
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

VarRef* FindMember(MemberTable* table, const char* name, bool create, ValueType type, int dimension) {
    uint32_t position = PositionOf(table, name);
    if (position < MemberCount(table))
        return MemberAt(table, position);
    return create ? AddMember(table, name, type, dimension) : nullptr;
}

VarRef* NextMember(const MemberTable* table, const VarRef* previous, const char** name) {
    if (!table)
        return nullptr;
    uint32_t count = MemberCount(table);
    uint32_t next = 0;
    if (previous) {
        while (next < count && MemberAt(table, next) != previous)
            ++next;
        ++next;
    }
    if (next >= count)
        return nullptr;
    if (name)
        *name = MemberNameAt(table, next);
    return MemberAt(table, next);
}

void ClearMembers(MemberTable* table) {
    if (!table || MemberCount(table) == 0)
        return;
    // A member can hold the last count of the table's own structure, so the table is left empty
    // before any member goes.
    DetachedMembers detached = DetachMembers(table);
    ReleaseDetached(detached);
}

// --- Member sites --------------------------------------------------------------------------------

void MemberSite::Forget() {
    for (MemberLayout* layout : {seen_[0].layout, seen_[1].layout, addedFrom_, addedTo_})
        if (layout)
            ReleaseLayout(layout);
    seen_[0] = seen_[1] = Seen{};
    addedFrom_ = addedTo_ = nullptr;
}

VarRef* MemberSite::FindAndRemember(MemberTable* table, const char* name) {
    MemberLayout* layout = table->layout;
    uint32_t position = MemberCount(table);
    VarRef* found = nullptr;
    if (layout == addedFrom_) {
        ++addedTo_->refCount;
        found = AppendMember(table, addedTo_, QEL_UNKNOWN, 0);
    } else if (position = PositionOf(table, name); position < MemberCount(table)) {
        found = MemberAt(table, position);
    } else {
        ++layout->refCount; // the table lets go of its count
        found = AddMember(table, name, QEL_UNKNOWN, 0);
        if (addedFrom_) {
            ReleaseLayout(addedFrom_);
            ReleaseLayout(addedTo_);
        }
        addedFrom_ = layout;
        addedTo_ = table->layout;
        ++addedTo_->refCount;
    }
    // A site that makes the member in each new structure reaches the same layout every time.
    if (table->layout == seen_[0].layout || table->layout == seen_[1].layout)
        return found;
    if (seen_[1].layout)
        ReleaseLayout(seen_[1].layout);
    seen_[1] = seen_[0];
    seen_[0] = {table->layout, position, KeepsMembersInline(table->layout)};
    ++table->layout->refCount;
    return found;
}
