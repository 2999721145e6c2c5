// The value model's own helpers, shared by the files that implement value/value.h: storage
// positions, the conversions of stored scalars, and the block records. Nothing outside value/
// includes this.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "value/value.h"

#if defined(__SANITIZE_ADDRESS__)
#define QEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_ADDRESS_SANITIZER 1
#endif
#endif

// --- Small helpers -------------------------------------------------------------------------------

inline uint8_t SizeOfType(int type) {
    switch (type) {
    case QEL_STRUCT:
    case QEL_INT:
        return 4;
    case QEL_FLOAT:
        return 8;
    default:
        return 1;
    }
}

// Indices behave like 32-bit pointers: offsets wrap instead of overflowing.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int ClampToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Storage position of an index known to be inside the span.
inline std::size_t Position(const ValueBlock* block, int32_t index) {
    return static_cast<std::size_t>(static_cast<int64_t>(index) - block->minIndex);
}

inline std::size_t SlotSize(const ValueBlock* block) {
    if (block->dimension >= 2)
        return sizeof(RowSlot);
    if (block->type == QEL_STRUCT)
        return sizeof(MemberTable*);
    return block->elementSize;
}

inline uint8_t* SlotAddress(const ValueBlock* block, int32_t index) {
    return static_cast<uint8_t*>(block->data.storage) + Position(block, index) * SlotSize(block);
}

inline char* DuplicateName(const char* name) {
    std::size_t length = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(CheckedAlloc(length));
    std::memcpy(copy, name, length);
    return copy;
}

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(const char* a, const char* b) {
    for (; *a && LowerAscii(*a) == LowerAscii(*b); ++a, ++b) {}
    return LowerAscii(*a) == LowerAscii(*b);
}

// --- Scalar conversion ---------------------------------------------------------------------------

// Floats outside the 32-bit range saturate to its ends and NaN becomes 0: the conversion must be
// defined for every value a script can compute, and the nearest integer is the least surprising.
inline int32_t FloatToInt(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return INT32_MAX;
    if (value <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

inline int32_t LoadInt(const uint8_t* at, int type) {
    switch (type) {
    case QEL_BYTE:
        return *at;
    case QEL_INT: {
        int32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    case QEL_FLOAT: {
        double value;
        std::memcpy(&value, at, sizeof value);
        return FloatToInt(value);
    }
    default:
        return 0;
    }
}

inline double LoadFloat(const uint8_t* at, int type) {
    if (type == QEL_FLOAT) {
        double value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    return LoadInt(at, type);
}

inline void StoreInt(uint8_t* at, int type, int32_t value) {
    switch (type) {
    case QEL_BYTE:
        *at = static_cast<uint8_t>(value);
        break;
    case QEL_INT:
        std::memcpy(at, &value, sizeof value);
        break;
    case QEL_FLOAT: {
        double converted = value;
        std::memcpy(at, &converted, sizeof converted);
        break;
    }
    default:
        break;
    }
}

inline void StoreFloat(uint8_t* at, int type, double value) {
    if (type == QEL_FLOAT)
        std::memcpy(at, &value, sizeof value);
    else
        StoreInt(at, type, FloatToInt(value));
}

// --- Records -------------------------------------------------------------------------------------
//
// Made and released by the block and reference file, which holds the record pools.

ValueBlock* NewBlock();
VarRef* NewRefTo(ValueBlock* block, int32_t index);
void ReleaseBlock(ValueBlock* block);
MemberTable* NewMemberTable();
void DestroyMemberTable(MemberTable* table);
void AddOwner(ValueBlock* row, ValueBlock* parent, int32_t slot);
void RemoveOwner(ValueBlock* row, ValueBlock* parent, int32_t slot);
void ResizeStorage(ValueBlock* block, uint64_t count);
ValueBlock* NewRowBlock(const ValueBlock* parent);
void InitSlots(ValueBlock* block, std::size_t from, std::size_t count);
void ReleaseSlots(ValueBlock* block, std::size_t from, std::size_t count);
void DestroyBlock(ValueBlock* block);
void RaiseOneStep(ValueBlock* block);
bool IsAncestorOrSelf(const ValueBlock* candidate, const ValueBlock* block);

// --- Scalars -------------------------------------------------------------------------------------

// The storage of the one value a scalar-level reference names, or null; *holder its block.
inline uint8_t* ScalarAddress(VarRef* ref, ValueBlock** holder) {
    ValueBlock* block = ref->block;
    *holder = block;
    if (!ref->isElement)
        return block->dimension == 0 ? reinterpret_cast<uint8_t*>(&block->data) : nullptr;
    if (block->dimension != 1)
        return nullptr;
    EnsureSpan(block, ref->index, 1, false);
    return SlotAddress(block, ref->index);
}

// The storage of the element at the index plus extra of the one-dimensional array a reference
// names (or of the scalar itself when extra is 0), or null.
inline uint8_t* ElementAddress(VarRef* ref, int32_t extra, ValueBlock** holder) {
    if (!ref->isElement && ref->block->dimension == 0) {
        *holder = ref->block;
        return extra == 0 ? reinterpret_cast<uint8_t*>(&ref->block->data) : nullptr;
    }
    ResolvedRef resolved = ResolveRef(ref);
    *holder = resolved.block;
    if (resolved.block->dimension != 1)
        return nullptr;
    int32_t at = WrapAdd(resolved.index, extra);
    EnsureSpan(resolved.block, at, 1, false);
    return SlotAddress(resolved.block, at);
}

// The structures a walk over nested structures is inside, as a list of its own instead of the
// walk's own calls, so that the depth of the nesting never meets the depth of the stack. The
// first few levels, all that most structures have, need no allocation.
template <typename Entry>
class NestingStack {
public:
    bool empty() const { return size_ == 0; }
    Entry& back() { return size_ <= kInline ? inline_[size_ - 1] : deeper_[size_ - 1 - kInline]; }
    void push_back(const Entry& entry) {
        if (size_ < kInline)
            inline_[size_] = entry;
        else
            deeper_.push_back(entry);
        ++size_;
    }
    void pop_back() {
        if (size_ > kInline)
            deeper_.pop_back();
        --size_;
    }

private:
    static constexpr std::size_t kInline = 16;
    Entry inline_[kInline];
    std::vector<Entry> deeper_;
    std::size_t size_ = 0;
};

// --- Structures ----------------------------------------------------------------------------------
//
// Kept by the member file, used by assignment and comparison too.

// The members of the table that have a type.
std::size_t DefinedMembers(const MemberTable* table);
// Whether target is a member of the table, at any depth.
bool ContainsMember(const MemberTable* table, const VarRef* target);
// dst = a deep copy of the structure src.
bool CopyStructure(VarRef* dst, ScriptContext* context, VarRef* src);

// The members of a table taken out of it, which leaves it empty: a member can hold the last count
// of the table's own structure, so a table gives up its members before any is released.
struct DetachedMembers {
    MemberLayout* layout;                // counted
    VarRef** heapSlots;                  // owned, or null for a table that kept its slots in its record
    VarRef* inlineSlots[kInlineMembers]; // those slots then
    VarRef* At(uint32_t position) const { return heapSlots ? heapSlots[position] : inlineSlots[position]; }
};
DetachedMembers DetachMembers(MemberTable* table);
// The same for a table about to be freed, which is left as it is (its layout count goes along).
DetachedMembers TakeMembers(const MemberTable* table);
void ReleaseDetached(DetachedMembers& detached);
// An empty table: the empty layout, the record's own slots.
void InitMemberTable(MemberTable* table);

// The empty layout, counted for the caller.
MemberLayout* EmptyLayout();
// Drops one count of the layout; the last one frees it and drops its parent's.
void ReleaseLastLayout(MemberLayout* layout);
inline void ReleaseLayout(MemberLayout* layout) {
    if (layout && layout->refCount > 1)
        --layout->refCount;
    else
        ReleaseLastLayout(layout);
}

// --- Record pools --------------------------------------------------------------------------------
//
// The evaluator makes and drops scalar temporaries all the time, so VarRefs and ValueBlocks come
// from free lists. Chunks are never given back; they stay reachable from the pool, so the leak
// checker does not count them. Under AddressSanitizer every record is an allocation of its own
// instead, so that a leaked or twice-released record is reported where it happens.
#ifdef QEL_ADDRESS_SANITIZER
template <typename Record>
class RecordPool {
public:
    Record* Take() {
        ++live_;
        return static_cast<Record*>(CheckedAlloc(sizeof(Record)));
    }
    void Give(Record* record) {
        --live_;
        std::free(record);
    }
    std::size_t Live() const { return live_; }

private:
    std::size_t live_ = 0;
};
#else
template <typename Record>
class RecordPool {
public:
    Record* Take() {
        ++live_;
        if (!free_)
            Refill();
        Slot* slot = free_;
        free_ = slot->nextFree;
        return &slot->record;
    }
    void Give(Record* record) {
        --live_;
        Slot* slot = reinterpret_cast<Slot*>(record);
        slot->nextFree = free_;
        free_ = slot;
    }
    std::size_t Live() const { return live_; }

private:
    static constexpr std::size_t kChunkSlots = 256;
    union Slot {
        Record record;
        Slot* nextFree;
    };
    struct Chunk {
        Chunk* next;
        Slot slots[kChunkSlots];
    };

    void Refill() {
        auto* chunk = static_cast<Chunk*>(CheckedAlloc(sizeof(Chunk)));
        chunk->next = chunks_;
        chunks_ = chunk;
        for (std::size_t i = kChunkSlots; i-- > 0;) {
            chunk->slots[i].nextFree = free_;
            free_ = &chunk->slots[i];
        }
    }

    Slot* free_ = nullptr;
    Chunk* chunks_ = nullptr; // keeps every chunk reachable
    std::size_t live_ = 0;
};
#endif
