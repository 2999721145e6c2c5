// Blocks and references: the record pools, making and releasing ValueBlocks and VarRefs, and
// the spans, dimensions and types of blocks.
#include "value/value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "value/value_internal.h"
#include "value/variables.h"

namespace {

constinit RecordPool<VarRef> refPool;
constinit RecordPool<ValueBlock> blockPool;

// Member tables come from a pool of their own, which also knows every table alive: a structure
// whose member holds the structure again (directly or through other values) keeps itself alive
// after the last variable naming it is gone, and the end of a run finds such structures here.
// A free record has no layout.
#ifdef QEL_ADDRESS_SANITIZER
class TablePool {
public:
    MemberTable* Take() {
        auto* table = static_cast<MemberTable*>(CheckedAlloc(sizeof(MemberTable)));
        live_.insert(table);
        return table;
    }
    void Give(MemberTable* table) {
        live_.erase(table);
        std::free(table);
    }
    template <typename Visit>
    void ForEachLive(Visit visit) {
        for (MemberTable* table : live_)
            visit(table);
    }

private:
    std::unordered_set<MemberTable*> live_;
};
TablePool& Tables() {
    static auto* pool = new TablePool; // never destroyed: tables outlive static destruction
    return *pool;
}
#else
class TablePool {
public:
    MemberTable* Take() {
        if (!free_)
            Refill();
        MemberTable* table = free_;
        free_ = NextFree(table);
        return table;
    }
    void Give(MemberTable* table) {
        table->layout = nullptr;
        table->heapSlots = reinterpret_cast<VarRef**>(free_);
        free_ = table;
    }
    template <typename Visit>
    void ForEachLive(Visit visit) {
        for (Chunk* chunk = chunks_; chunk; chunk = chunk->next)
            for (MemberTable& table : chunk->tables)
                if (table.layout)
                    visit(&table);
    }

private:
    static constexpr std::size_t kChunkTables = 256;
    struct Chunk {
        Chunk* next;
        MemberTable tables[kChunkTables];
    };
    static MemberTable* NextFree(MemberTable* table) {
        return reinterpret_cast<MemberTable*>(table->heapSlots);
    }

    void Refill() {
        auto* chunk = static_cast<Chunk*>(CheckedAlloc(sizeof(Chunk)));
        chunk->next = chunks_;
        chunks_ = chunk;
        for (std::size_t i = kChunkTables; i-- > 0;)
            Give(&chunk->tables[i]);
    }

    MemberTable* free_ = nullptr;
    Chunk* chunks_ = nullptr; // keeps every chunk reachable
};
constinit TablePool tablePool;
TablePool& Tables() { return tablePool; }
#endif

// Blocks whose last count went while another block was being torn down: tearing a tree of
// structures down one block after another, instead of each block tearing down its members
// within its own teardown, keeps the stack flat however deep the tree is.
ValueBlock** deadBlocks = nullptr; // owned, deadRoom entries
std::size_t deadCount = 0;
std::size_t deadRoom = 0;
bool tearingDown = false;

// The owner lists of the blocks that are rows (hasOwners set): an open hash on the block's
// address, as an array of rows is made one row after another and a node per row would cost an
// allocation each.
class OwnerMap {
public:
    OwnerLink* Find(const ValueBlock* block) const {
        for (std::size_t at = Start(block);; at = (at + 1) & (room_ - 1))
            if (entries_[at].block == block)
                return entries_[at].owners;
    }
    void Set(const ValueBlock* block, OwnerLink* owners) {
        if ((used_ + 1) * 4 > room_ * 3)
            Rehash();
        std::size_t free = room_;
        for (std::size_t at = Start(block);; at = (at + 1) & (room_ - 1)) {
            const ValueBlock* there = entries_[at].block;
            if (there == block) {
                entries_[at].owners = owners;
                return;
            }
            if (there == Removed() && free == room_)
                free = at;
            if (!there) {
                if (free == room_) {
                    free = at;
                    ++used_;
                }
                entries_[free] = {block, owners};
                return;
            }
        }
    }
    void Erase(const ValueBlock* block) {
        for (std::size_t at = Start(block);; at = (at + 1) & (room_ - 1))
            if (entries_[at].block == block) {
                entries_[at] = {Removed(), nullptr};
                return;
            }
    }

private:
    struct Entry {
        const ValueBlock* block; // null: never used; Removed(): free again
        OwnerLink* owners;
    };
    static const ValueBlock* Removed() { return reinterpret_cast<const ValueBlock*>(alignof(ValueBlock)); }
    std::size_t Start(const ValueBlock* block) const {
        return static_cast<std::size_t>((reinterpret_cast<uintptr_t>(block) >> 3) * 0x9E3779B97F4A7C15ull >>
                                        20) &
               (room_ - 1);
    }
    // Room for twice the live entries, without the removed ones.
    void Rehash() {
        Entry* old = entries_;
        std::size_t oldRoom = room_;
        std::size_t live = 0;
        for (std::size_t k = 0; k < oldRoom; ++k)
            live += old[k].block && old[k].block != Removed();
        room_ = std::max<std::size_t>(64, std::bit_ceil((live + 1) * 2));
        entries_ = static_cast<Entry*>(CheckedAlloc(room_ * sizeof(Entry)));
        std::memset(entries_, 0, room_ * sizeof(Entry));
        used_ = 0;
        for (std::size_t k = 0; k < oldRoom; ++k)
            if (old[k].block && old[k].block != Removed())
                Set(old[k].block, old[k].owners);
        std::free(old);
    }

    Entry* entries_ = nullptr; // owned, room_ entries
    std::size_t room_ = 0;
    std::size_t used_ = 0; // entries ever used since the last rehash, removed ones included
};
constinit OwnerMap ownerMap;
constinit RecordPool<OwnerLink> ownerLinkPool;

// Element storage is allocated with a header in front of it: the room allocated, and the owners
// of a row, so that the rows of an array (a list of texts made one by one) keep theirs where they
// are anyway. A row held by one slot, as nearly every row is, keeps that slot in the header itself
// (the parent pointer tagged in its low bit); a row held by more keeps a list of OwnerLinks there.
// Only a row without storage keeps its list in the owner map. Sixteen bytes keep the elements
// aligned for doubles and row slots.
struct StorageHeader {
    uint32_t room;    // bytes, at most kMaxArrayBytes
    int32_t slot;     // of the single owner
    uintptr_t owners; // of a row (hasOwners): the single owner's parent | 1, or an OwnerLink list
};

// Storage whose room is the allocator's smallest step (a short text, a few numbers) comes from a
// pool: one such row per word of a word list would otherwise pay the allocator's own header too.
struct SmallStorage {
    StorageHeader header;
    alignas(8) unsigned char bytes[8];
};
constexpr std::size_t kSmallRoom = sizeof(SmallStorage) - sizeof(StorageHeader);
constinit RecordPool<SmallStorage> smallStoragePool;

inline StorageHeader* HeaderOf(void* storage) { return static_cast<StorageHeader*>(storage) - 1; }

inline std::size_t StorageRoom(const ValueBlock* block) {
    return block->data.storage ? HeaderOf(block->data.storage)->room : 0;
}

inline bool HasSingleOwner(const StorageHeader* header) { return (header->owners & 1) != 0; }

// The owners of a row as a list, the single owner in the header turned into a link first.
OwnerLink* OwnerList(ValueBlock* block) {
    if (!block->hasOwners)
        return nullptr;
    if (!block->data.storage)
        return ownerMap.Find(block);
    StorageHeader* header = HeaderOf(block->data.storage);
    if (HasSingleOwner(header)) {
        OwnerLink* link = ownerLinkPool.Take();
        link->next = nullptr;
        link->parent = reinterpret_cast<ValueBlock*>(header->owners & ~uintptr_t{1});
        link->slot = header->slot;
        header->owners = reinterpret_cast<uintptr_t>(link);
    }
    return reinterpret_cast<OwnerLink*>(header->owners);
}

void SetOwners(ValueBlock* block, OwnerLink* owners) {
    if (block->data.storage)
        HeaderOf(block->data.storage)->owners = reinterpret_cast<uintptr_t>(owners);
    else if (owners)
        ownerMap.Set(block, owners);
    else if (block->hasOwners)
        ownerMap.Erase(block);
    block->hasOwners = owners != nullptr;
}

void FreeHeader(StorageHeader* header) {
    if (header->room == kSmallRoom)
        smallStoragePool.Give(reinterpret_cast<SmallStorage*>(header));
    else
        std::free(header);
}

void FreeStorage(ValueBlock* block) {
    if (!block->data.storage)
        return;
    if (block->hasOwners)
        ownerMap.Set(block, OwnerList(block));
    FreeHeader(HeaderOf(block->data.storage));
    block->data.storage = nullptr;
}

// Calls visit(parent, slot) for each slot that holds the block as a row. The owners are read
// before each visit, which may move the block's storage (a single owner) or not touch the links.
template <typename Visit>
void ForEachOwner(const ValueBlock* block, Visit visit) {
    if (!block->hasOwners)
        return;
    const OwnerLink* link;
    if (block->data.storage) {
        const StorageHeader* header = HeaderOf(block->data.storage);
        if (HasSingleOwner(header)) {
            visit(reinterpret_cast<ValueBlock*>(header->owners & ~uintptr_t{1}), header->slot);
            return;
        }
        link = reinterpret_cast<const OwnerLink*>(header->owners);
    } else {
        link = ownerMap.Find(block);
    }
    for (; link; link = link->next)
        visit(link->parent, link->slot);
}

} // namespace

// --- Records -------------------------------------------------------------------------------------

ValueBlock* NewBlock() {
    ValueBlock* block = blockPool.Take();
    block->refCount = 1;
    block->type = QEL_UNKNOWN;
    block->elementSize = 1;
    block->isText = 0;
    block->dimension = 0;
    block->data.storage = nullptr;
    block->count = 0;
    block->minIndex = 0;
    block->hasOwners = 0;
    block->handedOver = 0;
    return block;
}

// The new reference takes over one count the caller already holds on the block.
VarRef* NewRefTo(ValueBlock* block, int32_t index) {
    VarRef* ref = refPool.Take();
    ref->block = block;
    ref->index = index;
    ref->isElement = 0;
    ref->useCount = 0;
    ref->isLiteral = 0;
    return ref;
}

void ReleaseBlock(ValueBlock* block) {
    if (--block->refCount != 0)
        return;
    if (block->dimension == 0 && block->type != QEL_STRUCT)
        blockPool.Give(block);
    else
        DestroyBlock(block);
}

MemberTable* NewMemberTable() {
    MemberTable* table = Tables().Take();
    InitMemberTable(table);
    return table;
}

void DestroyMemberTable(MemberTable* table) {
    if (!table)
        return;
    DetachedMembers detached = TakeMembers(table);
    Tables().Give(table);
    ReleaseDetached(detached);
}

void AddOwner(ValueBlock* row, ValueBlock* parent, int32_t slot) {
    if (row->data.storage && !row->hasOwners) {
        StorageHeader* header = HeaderOf(row->data.storage);
        header->owners = reinterpret_cast<uintptr_t>(parent) | 1;
        header->slot = slot;
        row->hasOwners = 1;
        return;
    }
    OwnerLink* link = ownerLinkPool.Take();
    link->next = OwnerList(row);
    link->parent = parent;
    link->slot = slot;
    SetOwners(row, link);
}

void RemoveOwner(ValueBlock* row, ValueBlock* parent, int32_t slot) {
    if (!row->hasOwners)
        return;
    if (row->data.storage) {
        StorageHeader* header = HeaderOf(row->data.storage);
        if (HasSingleOwner(header)) {
            if ((header->owners & ~uintptr_t{1}) == reinterpret_cast<uintptr_t>(parent)) {
                header->owners = 0;
                row->hasOwners = 0;
            }
            return;
        }
    }
    OwnerLink* owners = OwnerList(row);
    OwnerLink** found = nullptr;
    for (OwnerLink** at = &owners; *at; at = &(*at)->next) {
        if ((*at)->parent != parent)
            continue;
        if ((*at)->slot == slot) {
            found = at;
            break;
        }
        if (!found)
            found = at;
    }
    if (found) {
        OwnerLink* link = *found;
        *found = link->next;
        ownerLinkPool.Give(link);
        SetOwners(row, owners);
    }
}

// The most storage one array may take. Far beyond what a DOS program could ever have, and
// short of what would make a stray index (a pointer moved by two thousand million elements)
// page the host to a standstill before the allocation fails.
constexpr std::size_t kMaxArrayBytes = std::size_t{1} << 30;

// Element storage holds count elements and may have room behind them: growth takes a quarter as
// much again, so that appending one element at a time costs no copy of the whole array each
// time, and the room is given back once it is more than half the elements' own bytes (and a few
// bytes), so the spare stays a bounded fraction of the span. The room is taken up to the size
// the allocator hands out anyway (24 + 16k bytes), which those few bytes cover.
constexpr std::size_t kSpareBytes = 16;

std::size_t AllocatedSize(std::size_t bytes) {
    constexpr std::size_t kSmallest = 24;
    return bytes <= kSmallest ? kSmallest : kSmallest + (bytes - kSmallest + 15) / 16 * 16;
}

void ResizeStorage(ValueBlock* block, uint64_t count) {
    std::size_t slot = SlotSize(block);
    if (count > UINT32_MAX || count > kMaxArrayBytes / slot)
        FatalError(MSG_0003);
    std::size_t bytes = static_cast<std::size_t>(count) * slot;
    if (bytes == 0) {
        FreeStorage(block);
        return;
    }
    std::size_t room = StorageRoom(block);
    if (bytes <= room && room - bytes <= bytes / 2 + kSpareBytes)
        return;
    std::size_t wanted = bytes;
    if (bytes > room && room != 0)
        wanted = bytes + bytes / 4;
    wanted = std::max(bytes, std::min(AllocatedSize(sizeof(StorageHeader) + wanted) - sizeof(StorageHeader),
                                      kMaxArrayBytes));
    StorageHeader* base = block->data.storage ? HeaderOf(block->data.storage) : nullptr;
    std::size_t total = sizeof(StorageHeader) + wanted;
    StorageHeader* grown;
    if (base && base->room != kSmallRoom && wanted != kSmallRoom) {
        grown = static_cast<StorageHeader*>(CheckedRealloc(base, total));
    } else {
        grown = wanted == kSmallRoom ? &smallStoragePool.Take()->header
                                     : static_cast<StorageHeader*>(CheckedAlloc(total));
        if (base) {
            std::memcpy(grown, base, sizeof(StorageHeader) + std::min<std::size_t>(base->room, wanted));
            FreeHeader(base);
        }
    }
    grown->room = static_cast<uint32_t>(wanted);
    if (!base) {
        grown->slot = 0;
        grown->owners = 0;
        if (block->hasOwners) {
            grown->owners = reinterpret_cast<uintptr_t>(ownerMap.Find(block));
            ownerMap.Erase(block);
        }
    }
    block->data.storage = grown + 1;
}

// A row of the parent: one dimension lower, the same type and text flag, one element at index 0.
ValueBlock* NewRowBlock(const ValueBlock* parent) {
    ValueBlock* row = NewBlock();
    row->type = parent->type;
    row->elementSize = parent->elementSize;
    row->isText = parent->isText;
    row->dimension = static_cast<uint8_t>(parent->dimension - 1);
    ResizeStorage(row, 1);
    row->count = 1;
    InitSlots(row, 0, 1);
    return row;
}

void InitSlots(ValueBlock* block, std::size_t from, std::size_t count) {
    if (count == 0)
        return;
    if (block->dimension >= 2) {
        for (std::size_t k = from; k < from + count; ++k) {
            ValueBlock* row = NewRowBlock(block);
            block->data.rows[k] = {row, 0};
            AddOwner(row, block, static_cast<int32_t>(block->minIndex + static_cast<int64_t>(k)));
        }
    } else if (block->type == QEL_STRUCT) {
        for (std::size_t k = from; k < from + count; ++k)
            block->data.tables[k] = NewMemberTable();
    } else {
        std::memset(block->data.bytes + from * block->elementSize, 0, count * block->elementSize);
    }
}

void ReleaseSlots(ValueBlock* block, std::size_t from, std::size_t count) {
    if (block->dimension >= 2) {
        for (std::size_t k = from; k < from + count; ++k) {
            ValueBlock* row = block->data.rows[k].block;
            RemoveOwner(row, block, static_cast<int32_t>(block->minIndex + static_cast<int64_t>(k)));
            ReleaseBlock(row);
        }
    } else if (block->type == QEL_STRUCT) {
        for (std::size_t k = from; k < from + count; ++k)
            DestroyMemberTable(block->data.tables[k]);
    }
}

namespace {

void TearDown(ValueBlock* block) {
    if (block->dimension == 0) {
        if (block->type == QEL_STRUCT)
            DestroyMemberTable(block->data.members);
    } else {
        ReleaseSlots(block, 0, block->count);
        FreeStorage(block);
    }
    blockPool.Give(block);
}

} // namespace

void DestroyBlock(ValueBlock* block) {
    if (deadCount == deadRoom) {
        deadRoom = std::max<std::size_t>(64, deadRoom * 2);
        deadBlocks = static_cast<ValueBlock**>(CheckedRealloc(deadBlocks, deadRoom * sizeof(ValueBlock*)));
    }
    deadBlocks[deadCount++] = block;
    if (tearingDown)
        return;
    tearingDown = true;
    while (deadCount != 0)
        TearDown(deadBlocks[--deadCount]);
    tearingDown = false;
}

// Appends a zero element to a text whose last element is not zero.
void AppendTerminator(ValueBlock* block) {
    if (!block->isText || block->dimension != 1 || block->type == QEL_STRUCT || block->count == 0)
        return;
    const uint8_t* last = block->data.bytes + (block->count - 1) * std::size_t{block->elementSize};
    bool zero = std::all_of(last, last + block->elementSize, [](uint8_t b) { return b == 0; });
    int64_t next = static_cast<int64_t>(block->minIndex) + block->count;
    if (zero || next > INT32_MAX)
        return;
    // A text grown one element at a time mostly finds the room behind its last element.
    std::size_t bytes = (std::size_t{block->count} + 1) * block->elementSize;
    if (bytes <= StorageRoom(block)) {
        std::memset(block->data.bytes + bytes - block->elementSize, 0, block->elementSize);
        ++block->count;
        return;
    }
    EnsureSpan(block, static_cast<int32_t>(next), 1, false);
}

void RaiseOneStep(ValueBlock* block) {
    int from = block->dimension;
    // The new dimension is recorded first: raising the owners raises their rows, this block
    // among them, and must find it done.
    block->dimension = static_cast<uint8_t>(from + 1);
    if (from == 0) {
        if (block->type == QEL_STRUCT)
            DestroyMemberTable(block->data.members);
        block->data.storage = nullptr;
        block->minIndex = 0;
        ResizeStorage(block, 1);
        block->count = 1;
        InitSlots(block, 0, 1);
    } else if (from == 1) {
        if (block->type == QEL_STRUCT) {
            for (uint32_t k = 0; k < block->count; ++k)
                DestroyMemberTable(block->data.tables[k]);
        }
        ResizeStorage(block, block->count);
        InitSlots(block, 0, block->count);
    } else {
        for (uint32_t k = 0; k < block->count; ++k)
            RaiseDimension(block->data.rows[k].block, from);
    }
    ForEachOwner(block, [from](ValueBlock* parent, int32_t) { RaiseDimension(parent, from + 2); });
}

// Whether candidate is the block or an array that holds it as a row, at any depth.
bool IsAncestorOrSelf(const ValueBlock* candidate, const ValueBlock* block) {
    if (candidate == block)
        return true;
    if (!block->hasOwners)
        return false;
    std::vector<const ValueBlock*> pending{block};
    std::vector<const ValueBlock*> seen;
    while (!pending.empty()) {
        const ValueBlock* next = pending.back();
        pending.pop_back();
        if (next == candidate)
            return true;
        if (std::find(seen.begin(), seen.end(), next) != seen.end())
            continue;
        seen.push_back(next);
        ForEachOwner(next, [&pending](const ValueBlock* parent, int32_t) { pending.push_back(parent); });
    }
    return false;
}

// --- References ----------------------------------------------------------------------------------

VarRef* NewReference(ValueType type, int dimension) {
    ValueBlock* block = NewBlock();
    if (dimension > 0)
        RaiseDimension(block, dimension);
    if (type != QEL_UNKNOWN)
        SetBlockType(block, type);
    return NewRefTo(block, 0);
}

VarRef* NewPermanentScalar(ValueType type, int32_t value) {
    auto* block = new ValueBlock{};
    block->refCount = 1;
    block->type = type;
    block->elementSize = SizeOfType(type);
    if (type == QEL_INT)
        block->data.intValue = value;
    return new VarRef{block, 0, 0, 0, 0};
}

VarRef* NewIntScalar(int32_t value) {
    ValueBlock* block = NewBlock();
    block->type = QEL_INT;
    block->elementSize = SizeOfType(QEL_INT);
    block->data.intValue = value;
    return NewRefTo(block, 0);
}

VarRef* NewFloatScalar(double value) {
    ValueBlock* block = NewBlock();
    block->type = QEL_FLOAT;
    block->elementSize = SizeOfType(QEL_FLOAT);
    block->data.floatValue = value;
    return NewRefTo(block, 0);
}

VarRef* NewByteArray(const uint8_t* bytes, uint32_t count, bool isText) {
    ValueBlock* block = NewBlock();
    block->dimension = 1;
    block->type = QEL_BYTE;
    if (count) {
        ResizeStorage(block, count);
        std::memcpy(block->data.bytes, bytes, count);
        block->count = count;
    }
    if (isText) {
        MarkText(block);
        if (block->count == 0)
            EnsureSpan(block, 0, 1, false);
    }
    return NewRefTo(block, 0);
}

void ReleaseReference(VarRef* ref) {
    if (!ref)
        return;
    ReleaseBlock(ref->block);
    refPool.Give(ref);
}

void DropLastUse(VarRef* ref) {
    if (ref->useCount > 0)
        --ref->useCount;
    if (ref->useCount == 0)
        ReleaseReference(ref);
}

VarRef* ElementReference(VarRef* source, int32_t delta, bool element) {
    if (element && IsScalarLevel(source))
        RaiseDimension(source->block, source->block->dimension + 1);
    ResolvedRef at{source->block, source->index};
    if (source->isElement)
        at = ResolveRef(source);
    if (EffectiveDimension(source) > 0) {
        at.index = WrapAdd(at.index, delta);
        EnsureSpan(at.block, at.index, 1, false);
    }
    ++at.block->refCount;
    VarRef* ref = NewRefTo(at.block, at.index);
    ref->isElement = element;
    return ref;
}

VarRef* NewElementReference(ValueBlock* block, int32_t index) {
    ++block->refCount;
    VarRef* ref = NewRefTo(block, index);
    ref->isElement = 1;
    return ref;
}

// --- Blocks --------------------------------------------------------------------------------------

// Whether the block already stores the element at index: the common case of a resolution, which
// needs no call of the general span rules.
inline bool StoresIndex(const ValueBlock* block, int32_t index) {
    int64_t minIndex = block->minIndex;
    return index >= minIndex && index < minIndex + int64_t{block->count};
}

ResolvedRef ResolveAndGrow(const VarRef* ref) {
    ResolvedRef at{ref->block, ref->index};
    if (ref->isElement && at.block->dimension >= 1) {
        if (!StoresIndex(at.block, at.index))
            EnsureSpan(at.block, at.index, 1, false);
        if (at.block->dimension > 1) {
            const RowSlot& row = at.block->data.rows[Position(at.block, at.index)];
            at = {row.block, row.offset};
        }
    }
    if (at.block->dimension >= 1 && at.block->data.storage && !StoresIndex(at.block, at.index))
        EnsureSpan(at.block, at.index, 1, false);
    return at;
}

void ChangeSpan(ValueBlock* block, int32_t first, int64_t count, bool exact) {
    if (block->dimension == 0)
        return;
    count = std::clamp<int64_t>(count, 0, static_cast<int64_t>(INT32_MAX) - first + 1);
    int64_t minIndex = block->minIndex;
    int64_t stored = block->count;
    if (!exact && first >= minIndex && first + count <= minIndex + stored)
        return;
    std::size_t slot = SlotSize(block);
    if (first < minIndex) {
        int64_t growth = minIndex - first;
        ResizeStorage(block, static_cast<uint64_t>(stored + growth));
        auto* base = static_cast<uint8_t*>(block->data.storage);
        if (stored)
            std::memmove(base + growth * slot, base, static_cast<std::size_t>(stored) * slot);
        block->minIndex = first;
        block->count = static_cast<uint32_t>(stored + growth);
        InitSlots(block, 0, static_cast<std::size_t>(growth));
    } else if (first > minIndex && exact) {
        int64_t dropped = std::min<int64_t>(first - minIndex, stored);
        ReleaseSlots(block, 0, static_cast<std::size_t>(dropped));
        auto* base = static_cast<uint8_t*>(block->data.storage);
        if (stored > dropped)
            std::memmove(base, base + dropped * slot, static_cast<std::size_t>(stored - dropped) * slot);
        block->count = static_cast<uint32_t>(stored - dropped);
        ResizeStorage(block, block->count);
        block->minIndex = first;
    }
    int64_t missing = first + count - block->minIndex - static_cast<int64_t>(block->count);
    if (missing > 0) {
        uint32_t old = block->count;
        ResizeStorage(block, old + static_cast<uint64_t>(missing));
        block->count = static_cast<uint32_t>(old + missing);
        InitSlots(block, old, static_cast<std::size_t>(missing));
    } else if (missing < 0 && exact) {
        auto kept = static_cast<uint32_t>(block->count + missing);
        ReleaseSlots(block, kept, static_cast<std::size_t>(-missing));
        block->count = kept;
        ResizeStorage(block, kept);
    }
    // An exact span is exactly that, for a text too: every reader of zero-terminated text stops
    // at the end of the storage.
}

void RaiseDimension(ValueBlock* block, int target) {
    target = std::min(target, kMaxDimension);
    while (block->dimension < target)
        RaiseOneStep(block);
}

void SetBlockType(ValueBlock* block, ValueType type) {
    if (block->type == type)
        return;
    int old = block->type;
    if (block->dimension == 0) {
        if (old == QEL_STRUCT)
            DestroyMemberTable(block->data.members);
        block->type = type;
        block->elementSize = SizeOfType(type);
        block->data.storage = nullptr;
        if (type == QEL_STRUCT)
            block->data.members = NewMemberTable();
        else if (type == QEL_FLOAT)
            block->data.floatValue = 0.0;
        else if (type == QEL_INT)
            block->data.intValue = 0;
        return;
    }
    if (block->dimension == 1) {
        if (old == QEL_STRUCT) {
            for (uint32_t k = 0; k < block->count; ++k)
                DestroyMemberTable(block->data.tables[k]);
        }
        block->type = type;
        block->elementSize = SizeOfType(type);
        ResizeStorage(block, block->count);
        InitSlots(block, 0, block->count);
    } else {
        block->type = type;
        block->elementSize = SizeOfType(type);
        for (uint32_t k = 0; k < block->count; ++k)
            SetBlockType(block->data.rows[k].block, type);
    }
    ForEachOwner(block, [type](ValueBlock* parent, int32_t) { SetBlockType(parent, type); });
}

bool MakeVariable(VarRef* ref, ScriptContext* context, ValueType type, int dimension) {
    dimension = std::clamp(dimension, 0, kMaxDimension);
    ValueBlock* block = ref->block;
    if (block->type == type && EffectiveDimension(ref) == dimension)
        return true;
    if (block->type != QEL_UNKNOWN) {
        if (ref->isElement) {
            ReportError(context, MSG_1610);
            return false;
        }
        // Other holders keep the old value.
        ReleaseBlock(block);
        block = NewBlock();
        RaiseDimension(block, dimension);
        ref->block = block;
        ref->index = 0;
    } else {
        int needed = dimension + ref->isElement - block->dimension;
        if (needed < 0) {
            ReportError(context, MSG_1609);
            return false;
        }
        if (needed > 0)
            RaiseDimension(block, dimension + ref->isElement);
    }
    SetBlockType(block, type);
    return true;
}

void MarkText(ValueBlock* block) {
    if (block->isText)
        return;
    block->isText = 1;
    ForEachOwner(block, [](ValueBlock* parent, int32_t) { MarkText(parent); });
    if (block->dimension == 0 || !block->data.storage)
        return;
    if (block->dimension == 1) {
        KeepTerminator(block);
    } else {
        for (uint32_t k = 0; k < block->count; ++k)
            MarkText(block->data.rows[k].block);
    }
}

void ReleaseStorage(VarRef* ref) {
    if (EffectiveDimension(ref) < 1)
        return;
    ValueBlock* block = ResolveRef(ref).block;
    if (block->dimension == 0)
        return;
    ReleaseSlots(block, 0, block->count);
    FreeStorage(block);
    block->count = 0;
}

ValueRecordCounts LiveValueRecords() { return {refPool.Live(), blockPool.Live()}; }

void FreeStructureCycles() {
    // Every table gives up its members before any is released: releasing one may free other
    // tables, which must then have nothing left to release.
    std::vector<DetachedMembers> detached;
    Tables().ForEachLive([&](MemberTable* table) {
        if (MemberCount(table) != 0)
            detached.push_back(DetachMembers(table));
    });
    for (DetachedMembers& members : detached)
        ReleaseDetached(members);
}
