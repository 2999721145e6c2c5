// Scalars and elements: reading and writing numbers and bytes of values, with their conversions.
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

// --- Scalars and elements ------------------------------------------------------------------------

int32_t GetScalarInt(VarRef* ref) {
    // ScalarAddress gives the place of the number and the block that holds it; that block's type
    // decides how the bytes are read. Without an address the result is 0, which a caller cannot
    // tell from a stored 0.
    ValueBlock* holder;
    const uint8_t* at = ScalarAddress(ref, &holder);
    return at ? LoadInt(at, holder->type) : 0;
}

// Keeps the low eight bits: 300 gives 44 and -1 gives 255.
uint8_t GetScalarByte(VarRef* ref) { return static_cast<uint8_t>(GetScalarInt(ref)); }

double GetScalarFloat(VarRef* ref) {
    ValueBlock* holder;
    const uint8_t* at = ScalarAddress(ref, &holder);
    return at ? LoadFloat(at, holder->type) : 0.0;
}

void SetScalarInt(VarRef* ref, int32_t value) {
    ValueBlock* holder;
    // Without an address the write is dropped silently.
    if (uint8_t* at = ScalarAddress(ref, &holder)) {
        StoreInt(at, holder->type, value);
        // Must follow the store, which may have overwritten the zero that ends a text.
        KeepTerminator(holder);
    }
}

void SetScalarByte(VarRef* ref, uint8_t value) { SetScalarInt(ref, value); }

void SetScalarFloat(VarRef* ref, double value) {
    ValueBlock* holder;
    if (uint8_t* at = ScalarAddress(ref, &holder)) {
        StoreFloat(at, holder->type, value);
        KeepTerminator(holder);
    }
}

// The extra offset counts elements from the reference: at index 3 an extra of 2 reads element 5.
int32_t GetElementInt(VarRef* ref, int32_t extra) {
    ValueBlock* holder;
    const uint8_t* at = ElementAddress(ref, extra, &holder);
    return at ? LoadInt(at, holder->type) : 0;
}

uint8_t GetElementByte(VarRef* ref, int32_t extra) { return static_cast<uint8_t>(GetElementInt(ref, extra)); }

double GetElementFloat(VarRef* ref, int32_t extra) {
    ValueBlock* holder;
    const uint8_t* at = ElementAddress(ref, extra, &holder);
    return at ? LoadFloat(at, holder->type) : 0.0;
}

void SetElementInt(VarRef* ref, int32_t extra, int32_t value) {
    ValueBlock* holder;
    if (uint8_t* at = ElementAddress(ref, extra, &holder)) {
        StoreInt(at, holder->type, value);
        KeepTerminator(holder);
    }
}

void SetElementByte(VarRef* ref, int32_t extra, uint8_t value) { SetElementInt(ref, extra, value); }

void SetElementFloat(VarRef* ref, int32_t extra, double value) {
    ValueBlock* holder;
    if (uint8_t* at = ElementAddress(ref, extra, &holder)) {
        StoreFloat(at, holder->type, value);
        KeepTerminator(holder);
    }
}

namespace {

// Writes count elements at first in a one-dimensional array of numbers, growing it to hold them
// and, with terminate, one zero element after them.
void StoreElements(ValueBlock* block, const void* bytes, int32_t first, uint32_t count, bool terminate) {
    std::size_t size = block->elementSize;
    // The bytes may come from this very array, which growing can move: keep their distance from
    // the first element instead of their address.
    auto source = reinterpret_cast<uintptr_t>(bytes);
    auto base = reinterpret_cast<uintptr_t>(block->data.storage);
    bool inside = block->data.storage && source >= base && source < base + size * block->count;
    int64_t sourceIndex = block->minIndex;
    std::size_t sourceOffset = inside ? source - base : 0;

    EnsureSpan(block, first, int64_t{count} + terminate, false);
    std::size_t length = std::min(std::size_t{count}, block->count - Position(block, first)) * size;
    const auto* from = static_cast<const uint8_t*>(bytes);
    if (inside) {
        std::size_t start = static_cast<std::size_t>(sourceIndex - block->minIndex) * size + sourceOffset;
        from = block->data.bytes + start;
        length = std::min(length, size * block->count - start);
    }
    uint8_t* to = SlotAddress(block, first);
    if (length)
        std::memmove(to, from, length);
    if (terminate)
        std::memset(to + std::size_t{count} * size, 0, size);
    KeepTerminator(block);
}

} // namespace

void CopyBytesIn(VarRef* ref, const void* bytes, int32_t offset, uint32_t count) {
    if (count == 0 || (!ref->isElement && ref->block->dimension == 0))
        return;
    ResolvedRef at = ResolveRef(ref);
    if (at.block->dimension != 1 || at.block->type == QEL_STRUCT)
        return;
    StoreElements(at.block, bytes, WrapAdd(at.index, offset), count, false);
}

void CopyTextIn(VarRef* ref, const void* bytes, int32_t offset, uint32_t count) {
    if (ref->isElement || ref->block->dimension != 0) {
        ResolvedRef at = ResolveRef(ref);
        int64_t first = int64_t{at.index} + offset;
        // Near the end of the index range the terminator's index wraps, which the general path
        // below takes as it always has.
        if (at.block->dimension == 1 && at.block->type != QEL_STRUCT && first >= INT32_MIN &&
            first + count < INT32_MAX) {
            StoreElements(at.block, bytes, static_cast<int32_t>(first), count, true);
            return;
        }
    }
    CopyBytesIn(ref, bytes, offset, count);
    SetElementByte(ref, WrapAdd(offset, static_cast<int32_t>(count)), 0);
}

// A scalar gives the address of its data and ignores the offset. For an array just the one
// addressed element is made to exist, and the pointer holds only until the storage moves.
void* DataAddress(VarRef* ref, int32_t offset) {
    if (!ref->isElement && ref->block->dimension == 0)
        return &ref->block->data;
    ResolvedRef at = ResolveRef(ref);
    if (at.block->dimension == 0)
        return &at.block->data;
    int32_t index = WrapAdd(at.index, offset);
    EnsureSpan(at.block, index, 1, false);
    return SlotAddress(at.block, index);
}

std::string TextOfValue(VarRef* text) {
    std::string characters;
    AssignTextOfValue(text, &characters);
    return characters;
}

// Copies the characters, so the string stays valid when the value changes later.
void AssignTextOfValue(VarRef* text, std::string* into) { into->assign(TextViewOfValue(text)); }

std::string_view TextViewOfValue(VarRef* text) {
    // A scalar reads as the one byte at its data; an array from the reference up to its end.
    const char* first = nullptr;
    // This is the room of a scalar: the byte 'A' reads as "A", and 0 reads as an empty text.
    std::size_t room = 1;
    if (!text->isElement && text->block->dimension == 0) {
        first = reinterpret_cast<const char*>(&text->block->data);
    } else {
        ResolvedRef at = ResolveRef(text); // grows the span to hold the reference first
        if (at.block->dimension == 0) {
            first = reinterpret_cast<const char*>(&at.block->data);
        } else {
            // The number of elements behind the reference: minIndex 0, count 10 and index 4 give
            // 5, so the text has room for 6 bytes.
            int64_t after = at.block->minIndex + at.block->count - 1 - at.index;
            if (after < 0)
                return {};
            EnsureSpan(at.block, at.index, 1, false);
            first = reinterpret_cast<const char*>(SlotAddress(at.block, at.index));
            room = static_cast<std::size_t>(after) + 1;
        }
    }
    // A text without a zero ends with the array. The view borrows the value's storage and must be
    // used before that changes.
    const void* zero = std::memchr(first, 0, room);
    return {first, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - first) : room};
}

// Both distances are signed and count from the reference to the last and to the first element: at
// index 4 of a span from 0 to 9 they are 5 and -4. A scalar has no neighbours and gives 0 for
// both.
EndDistances DistanceToEnds(VarRef* ref) {
    if (!ref->isElement && ref->block->dimension == 0)
        return {0, 0};
    ResolvedRef at = ResolveRef(ref);
    if (at.block->dimension == 0)
        return {0, 0};
    // Widened first, so that the sums below are done in 64 bits.
    int64_t minIndex = at.block->minIndex;
    return {minIndex + at.block->count - 1 - at.index, minIndex - at.index};
}
