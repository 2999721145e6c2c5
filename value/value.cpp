#include "interp/value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "driver/messages.h"
#include "interp/variables.h"

#if defined(__SANITIZE_ADDRESS__)
#define QEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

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

constinit RecordPool<VarRef> refPool;
constinit RecordPool<ValueBlock> blockPool;

// The room of a variable name in message 1607.
constexpr std::size_t kNameRoom = 100;

void DestroyBlock(ValueBlock* block);
void InitSlots(ValueBlock* block, std::size_t from, std::size_t count);
void ReleaseSlots(ValueBlock* block, std::size_t from, std::size_t count);

// --- Small helpers -------------------------------------------------------------------------------

uint8_t SizeOfType(int type) {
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
int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int ClampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// Storage position of an index known to be inside the span.
std::size_t Position(const ValueBlock* block, int32_t index) {
    return static_cast<std::size_t>(static_cast<int64_t>(index) - block->minIndex);
}

std::size_t SlotSize(const ValueBlock* block) {
    if (block->dimension >= 2)
        return sizeof(RowSlot);
    if (block->type == QEL_STRUCT)
        return sizeof(MemberTable*);
    return block->elementSize;
}

uint8_t* SlotAddress(const ValueBlock* block, int32_t index) {
    return static_cast<uint8_t*>(block->data.storage) + Position(block, index) * SlotSize(block);
}

char* DuplicateName(const char* name) {
    std::size_t length = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(CheckedAlloc(length));
    std::memcpy(copy, name, length);
    return copy;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && LowerAscii(*a) == LowerAscii(*b); ++a, ++b) {}
    return LowerAscii(*a) == LowerAscii(*b);
}

// --- Scalar conversion ---------------------------------------------------------------------------

// Floats outside the 32-bit range saturate to its ends and NaN becomes 0: the conversion must be
// defined for every value a script can compute, and the nearest integer is the least surprising.
int32_t FloatToInt(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return INT32_MAX;
    if (value <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t LoadInt(const uint8_t* at, int type) {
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

double LoadFloat(const uint8_t* at, int type) {
    if (type == QEL_FLOAT) {
        double value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    return LoadInt(at, type);
}

void StoreInt(uint8_t* at, int type, int32_t value) {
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

void StoreFloat(uint8_t* at, int type, double value) {
    if (type == QEL_FLOAT)
        std::memcpy(at, &value, sizeof value);
    else
        StoreInt(at, type, FloatToInt(value));
}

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
    block->owners = nullptr;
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

inline void ReleaseBlock(ValueBlock* block) {
    if (--block->refCount != 0)
        return;
    if (block->dimension == 0 && block->type != QEL_STRUCT)
        blockPool.Give(block);
    else
        DestroyBlock(block);
}

MemberTable* NewMemberTable() {
    auto* table = static_cast<MemberTable*>(CheckedAlloc(sizeof(MemberTable)));
    table->first = nullptr;
    table->last = nullptr;
    return table;
}

void DestroyMemberTable(MemberTable* table) {
    if (!table)
        return;
    ClearMembers(table);
    std::free(table);
}

void AddOwner(ValueBlock* row, ValueBlock* parent, int32_t slot) {
    auto* link = static_cast<OwnerLink*>(CheckedAlloc(sizeof(OwnerLink)));
    link->next = row->owners;
    link->parent = parent;
    link->slot = slot;
    row->owners = link;
}

void RemoveOwner(ValueBlock* row, ValueBlock* parent, int32_t slot) {
    OwnerLink** found = nullptr;
    for (OwnerLink** at = &row->owners; *at; at = &(*at)->next) {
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
        std::free(link);
    }
}

// Element storage is always exactly count elements.
// The most storage one array may take. Far beyond what a DOS program could ever have, and
// short of what would make a stray index (a pointer moved by two thousand million elements)
// page the host to a standstill before the allocation fails.
constexpr std::size_t kMaxArrayBytes = std::size_t{1} << 30;

void ResizeStorage(ValueBlock* block, uint64_t count) {
    std::size_t slot = SlotSize(block);
    if (count > UINT32_MAX || count > kMaxArrayBytes / slot)
        FatalError(MSG_0003);
    std::size_t bytes = static_cast<std::size_t>(count) * slot;
    if (bytes == 0) {
        std::free(block->data.storage);
        block->data.storage = nullptr;
        return;
    }
    block->data.storage = CheckedRealloc(block->data.storage, bytes);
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

void DestroyBlock(ValueBlock* block) {
    if (block->dimension == 0) {
        if (block->type == QEL_STRUCT)
            DestroyMemberTable(block->data.members);
    } else {
        ReleaseSlots(block, 0, block->count);
        std::free(block->data.storage);
    }
    blockPool.Give(block);
}

// Appends a zero element to a text whose last element is not zero.
void KeepTerminator(ValueBlock* block) {
    if (!block->isText || block->dimension != 1 || block->type == QEL_STRUCT || block->count == 0)
        return;
    const uint8_t* last = block->data.bytes + (block->count - 1) * std::size_t{block->elementSize};
    bool zero = std::all_of(last, last + block->elementSize, [](uint8_t b) { return b == 0; });
    int64_t next = static_cast<int64_t>(block->minIndex) + block->count;
    if (!zero && next <= INT32_MAX)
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
    for (OwnerLink* link = block->owners; link; link = link->next)
        RaiseDimension(link->parent, from + 2);
}

// Whether candidate is the block or an array that holds it as a row, at any depth.
bool IsAncestorOrSelf(const ValueBlock* candidate, const ValueBlock* block) {
    if (candidate == block)
        return true;
    if (!block->owners)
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
        for (const OwnerLink* link = next->owners; link; link = link->next)
            pending.push_back(link->parent);
    }
    return false;
}

// --- Scalars -------------------------------------------------------------------------------------

// The storage of the one value a scalar-level reference names, or null; *holder its block.
uint8_t* ScalarAddress(VarRef* ref, ValueBlock** holder) {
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
uint8_t* ElementAddress(VarRef* ref, int32_t extra, ValueBlock** holder) {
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

// --- Structures ----------------------------------------------------------------------------------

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
        if (!ref->isElement && block->dimension == 0 && block->type == QEL_STRUCT &&
            ContainsMember(block->data.members, target))
            return true;
    }
    return false;
}

bool CopyStructure(VarRef* dst, ScriptContext* context, VarRef* src) {
    MemberTable* from = StructureMembers(src);
    MemberTable* to = StructureMembers(dst);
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
        VarRef* copy = FindMember(to, member->name, true, QEL_UNKNOWN, 0);
        ok = AssignValue(copy, context, member->ref);
    }
    ReleaseBlock(keep);
    return ok;
}

// --- Arrays --------------------------------------------------------------------------------------

bool ShareArray(VarRef* dst, ScriptContext* context, VarRef* src) {
    ResolvedRef source = ResolveRef(src);
    if (!dst->isElement) {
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
        ReportError(context, MSG_1611);
        return false;
    }
    if (IsAncestorOrSelf(source.block, parent)) {
        ReportError(context, MSG_1510);
        return false;
    }
    EnsureSpan(parent, dst->index, 1, false);
    RowSlot* slot = &parent->data.rows[Position(parent, dst->index)];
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
    int64_t position = text.index + offset - text.block->minIndex;
    if (position < 0 || position >= text.block->count)
        return 0;
    return text.block->data.bytes[position];
}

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

// The zero-terminated text at a reference; empty unless it names a byte array.
std::string TextAt(VarRef* ref) {
    std::string text;
    if (IsScalarLevel(ref))
        return text;
    ResolvedRef at = ResolveRef(ref);
    if (at.block->dimension != 1 || at.block->type != QEL_BYTE)
        return text;
    for (int64_t k = 0;; ++k) {
        uint8_t byte = TextByte(at, k);
        if (!byte)
            return text;
        text.push_back(static_cast<char>(byte));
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
    MemberTable* leftMembers = StructureMembers(left);
    MemberTable* rightMembers = StructureMembers(right);
    if (leftMembers == rightMembers)
        return 0;
    int64_t difference = static_cast<int64_t>(DefinedMembers(leftMembers)) -
                         static_cast<int64_t>(DefinedMembers(rightMembers));
    if (difference)
        return ClampToInt(difference);
    for (const Member* member = leftMembers->first; member; member = member->next) {
        if (member->ref->block->type == QEL_UNKNOWN)
            continue;
        VarRef* other = FindMember(rightMembers, member->name, false, QEL_UNKNOWN, 0);
        if (!other)
            return 1;
        if (int result = CompareValues(member->ref, other))
            return result;
    }
    return 0;
}

// --- Literals ------------------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

const char* SkipBlanks(const char* text) {
    while (IsBlank(*text))
        ++text;
    return text;
}

bool HasHexPrefix(const char* text) { return text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

// The integer reading: a "0x" text takes up to 32 hex digits; anything else follows the base-0
// rules of strtol (sign, 0x hex, leading 0 octal, decimal). Values keep their low 32 bits.
std::size_t ReadInteger(const char* text, int32_t* value) {
    uint32_t result = 0;
    const char* at = text;
    if (HasHexPrefix(text)) {
        at += 2;
        int digits = 0;
        for (; digits < 32 && HexDigitValue(*at) >= 0; ++digits, ++at)
            result = result * 16 + static_cast<uint32_t>(HexDigitValue(*at));
        if (digits == 0)
            return 0;
        *value = static_cast<int32_t>(result);
        return static_cast<std::size_t>(at - text);
    }
    bool negative = false;
    if (*at == '+' || *at == '-')
        negative = *at++ == '-';
    if (HasHexPrefix(at) && HexDigitValue(at[2]) >= 0) {
        for (at += 2; HexDigitValue(*at) >= 0; ++at)
            result = result * 16 + static_cast<uint32_t>(HexDigitValue(*at));
    } else if (*at == '0') {
        for (; IsOctalDigit(*at); ++at)
            result = result * 8 + static_cast<uint32_t>(*at - '0');
    } else if (IsDigit(*at)) {
        for (; IsDigit(*at); ++at)
            result = result * 10 + static_cast<uint32_t>(*at - '0');
    } else {
        return 0;
    }
    *value = static_cast<int32_t>(negative ? 0u - result : result);
    return static_cast<std::size_t>(at - text);
}

// The length of a decimal floating-point number at text: sign, digits with an optional point
// (at least one digit), optional exponent. Hexadecimal floats, infinities and NaNs are not
// numbers of the language, so texts such as "inf" in the environment stay texts.
std::size_t FloatLength(const char* text) {
    const char* at = text;
    if (*at == '+' || *at == '-')
        ++at;
    int digits = 0;
    for (; IsDigit(*at); ++at)
        ++digits;
    if (*at == '.') {
        for (++at; IsDigit(*at); ++at)
            ++digits;
    }
    if (digits == 0)
        return 0;
    if (*at == 'e' || *at == 'E') {
        const char* exponent = at + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        if (IsDigit(*exponent)) {
            while (IsDigit(*exponent))
                ++exponent;
            at = exponent;
        }
    }
    return static_cast<std::size_t>(at - text);
}

struct NumberReading {
    std::size_t length; // 0: no number
    bool isFloat;
    int32_t intValue;
    double floatValue;
};

// Both readings are made; the longer wins, the integer on a tie.
NumberReading ReadNumber(const char* text) {
    NumberReading reading{};
    std::size_t integerLength = ReadInteger(text, &reading.intValue);
    std::size_t floatLength = FloatLength(text);
    if (floatLength > integerLength) {
        reading.isFloat = true;
        reading.length = floatLength;
        reading.floatValue = std::strtod(std::string(text, floatLength).c_str(), nullptr);
    } else {
        reading.length = integerLength;
    }
    return reading;
}

VarRef* ReadNumberLiteral(const char* text, const char** end) {
    NumberReading number = ReadNumber(text);
    if (!number.length)
        return nullptr;
    *end = text + number.length;
    VarRef* value = NewReference(number.isFloat ? QEL_FLOAT : QEL_INT, 0);
    if (number.isFloat)
        SetScalarFloat(value, number.floatValue);
    else
        SetScalarInt(value, number.intValue);
    return value;
}

VarRef* ReadNumberList(const char* text, const char** end) {
    std::vector<double> values; // exact for every int
    bool isFloat = false;
    const char* at = text + 1;
    for (;;) {
        at = SkipBlanks(at);
        NumberReading number = ReadNumber(at);
        if (!number.length)
            return nullptr;
        values.push_back(number.isFloat ? number.floatValue : number.intValue);
        isFloat = isFloat || number.isFloat;
        at = SkipBlanks(at + number.length);
        if (*at == '}')
            break;
        if (*at != ',')
            return nullptr;
        ++at;
    }
    *end = at + 1;
    VarRef* value = NewReference(isFloat ? QEL_FLOAT : QEL_INT, 1);
    EnsureSpan(value->block, 0, static_cast<int64_t>(values.size()), true);
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (isFloat)
            SetElementFloat(value, static_cast<int32_t>(k), values[k]);
        else
            SetElementInt(value, static_cast<int32_t>(k), static_cast<int32_t>(values[k]));
    }
    return value;
}

// One escape after a backslash; *at is moved past what it used.
uint8_t ReadEscape(const char** at) {
    const char* p = *at;
    uint8_t result;
    if (IsOctalDigit(*p)) {
        int value = 0;
        for (int digits = 0; digits < 3 && IsOctalDigit(*p); ++digits, ++p) {
            int next = value * 8 + (*p - '0');
            if (next > 255) {
                // The digit that would overflow ends the escape, which then stands for 0; the
                // digit is read again as an ordinary character.
                value = 0;
                break;
            }
            value = next;
        }
        result = static_cast<uint8_t>(value);
    } else if (*p == 'x' || *p == 'X') {
        int value = 0;
        ++p;
        for (int digits = 0; digits < 2 && HexDigitValue(*p) >= 0; ++digits, ++p)
            value = value * 16 + HexDigitValue(*p);
        result = static_cast<uint8_t>(value);
    } else {
        switch (*p) {
        case 'a':
            result = 7;
            break;
        case 'b':
            result = 8;
            break;
        case 'f':
            result = 12;
            break;
        case 'n':
            result = 10;
            break;
        case 'r':
            result = 13;
            break;
        case 't':
            result = 9;
            break;
        case 'v':
            result = 11;
            break;
        default:
            result = static_cast<uint8_t>(*p);
            break;
        }
        ++p;
    }
    *at = p;
    return result;
}

VarRef* ReadTextLiteral(const char* text, const char** end) {
    char quote = *text;
    std::string bytes;
    const char* at = text + 1;
    while (*at && *at != quote) {
        if (*at == '\\' && quote != '`') {
            ++at;
            if (!*at)
                return nullptr;
            bytes.push_back(static_cast<char>(ReadEscape(&at)));
        } else {
            bytes.push_back(*at++);
        }
    }
    if (*at != quote)
        return nullptr;
    bool isText = quote != '\'';
    if (!isText && bytes.empty())
        return nullptr;
    *end = at + 1;
    if (!isText && bytes.size() == 1) {
        VarRef* value = NewReference(QEL_BYTE, 0);
        SetScalarByte(value, static_cast<uint8_t>(bytes[0]));
        return value;
    }
    if (isText)
        bytes.push_back('\0');
    return NewByteArray(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                        isText);
}

} // namespace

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

void DropUse(VarRef* ref) {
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

// --- Blocks --------------------------------------------------------------------------------------

ResolvedRef ResolveRef(const VarRef* ref) {
    ResolvedRef at{ref->block, ref->index};
    if (ref->isElement && at.block->dimension >= 1) {
        EnsureSpan(at.block, at.index, 1, false);
        if (at.block->dimension > 1) {
            const RowSlot& row = at.block->data.rows[Position(at.block, at.index)];
            at = {row.block, row.offset};
        }
    }
    if (at.block->dimension >= 1 && at.block->data.storage)
        EnsureSpan(at.block, at.index, 1, false);
    return at;
}

void EnsureSpan(ValueBlock* block, int32_t first, int64_t count, bool exact) {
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
    for (OwnerLink* link = block->owners; link; link = link->next)
        SetBlockType(link->parent, type);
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
    for (OwnerLink* link = block->owners; link; link = link->next)
        MarkText(link->parent);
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
    std::free(block->data.storage);
    block->data.storage = nullptr;
    block->count = 0;
}

// --- Scalars and elements ------------------------------------------------------------------------

int32_t GetScalarInt(VarRef* ref) {
    ValueBlock* holder;
    const uint8_t* at = ScalarAddress(ref, &holder);
    return at ? LoadInt(at, holder->type) : 0;
}

uint8_t GetScalarByte(VarRef* ref) { return static_cast<uint8_t>(GetScalarInt(ref)); }

double GetScalarFloat(VarRef* ref) {
    ValueBlock* holder;
    const uint8_t* at = ScalarAddress(ref, &holder);
    return at ? LoadFloat(at, holder->type) : 0.0;
}

void SetScalarInt(VarRef* ref, int32_t value) {
    ValueBlock* holder;
    if (uint8_t* at = ScalarAddress(ref, &holder)) {
        StoreInt(at, holder->type, value);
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

void CopyBytesIn(VarRef* ref, const void* bytes, int32_t offset, uint32_t count) {
    if (count == 0 || (!ref->isElement && ref->block->dimension == 0))
        return;
    ResolvedRef at = ResolveRef(ref);
    ValueBlock* block = at.block;
    if (block->dimension != 1 || block->type == QEL_STRUCT)
        return;
    std::size_t size = block->elementSize;
    // The bytes may come from this very array, which growing can move: keep their distance from
    // the first element instead of their address.
    auto source = reinterpret_cast<uintptr_t>(bytes);
    auto base = reinterpret_cast<uintptr_t>(block->data.storage);
    bool inside = block->data.storage && source >= base && source < base + size * block->count;
    int64_t sourceIndex = block->minIndex;
    std::size_t sourceOffset = inside ? source - base : 0;

    int32_t first = WrapAdd(at.index, offset);
    EnsureSpan(block, first, count, false);
    std::size_t length = std::min(std::size_t{count}, block->count - Position(block, first)) * size;
    const auto* from = static_cast<const uint8_t*>(bytes);
    if (inside) {
        std::size_t start = static_cast<std::size_t>(sourceIndex - block->minIndex) * size + sourceOffset;
        from = block->data.bytes + start;
        length = std::min(length, size * block->count - start);
    }
    std::memmove(SlotAddress(block, first), from, length);
    KeepTerminator(block);
}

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

void AssignTextOfValue(VarRef* text, std::string* into) {
    EndDistances ends = DistanceToEnds(text); // grows the span to hold the reference first
    if (ends.after < 0) {
        into->clear();
        return;
    }
    const auto* at = static_cast<const char*>(DataAddress(text, 0));
    std::size_t room = static_cast<std::size_t>(ends.after) + 1;
    const void* zero = std::memchr(at, 0, room);
    into->assign(at, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - at) : room);
}

EndDistances DistanceToEnds(VarRef* ref) {
    if (!ref->isElement && ref->block->dimension == 0)
        return {0, 0};
    ResolvedRef at = ResolveRef(ref);
    if (at.block->dimension == 0)
        return {0, 0};
    int64_t minIndex = at.block->minIndex;
    return {minIndex + at.block->count - 1 - at.index, minIndex - at.index};
}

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

bool AssignLiteral(VarRef* dst, ScriptContext* context, VarRef* literal) {
    const ValueBlock* block = literal->block;
    if (block->isText)
        return CopyText(dst, context, literal);
    if (block->dimension != 1 || block->type != QEL_BYTE || literal->isElement)
        return AssignValue(dst, context, literal);
    OwnedRef copy(NewByteArray(block->data.bytes, block->count, false));
    copy->block->minIndex = block->minIndex; // the same elements at the same indices
    copy->index = literal->index;
    return AssignValue(dst, context, copy.get());
}

bool CopyText(VarRef* dst, ScriptContext* context, VarRef* src) {
    // Taken first: the source may share the destination's block.
    std::string text = TextAt(src);
    if (!MakeVariable(dst, context, QEL_BYTE, 1))
        return false;
    MarkText(dst->block);
    ResolvedRef at = ResolveRef(dst);
    EnsureSpan(at.block, at.index, static_cast<int64_t>(text.size()) + 1, false);
    uint8_t* to = SlotAddress(at.block, at.index);
    std::size_t room = at.block->count - Position(at.block, at.index);
    std::size_t length = std::min(text.size(), room - 1);
    if (length)
        std::memcpy(to, text.data(), length);
    to[length] = 0;
    KeepTerminator(at.block);
    return true;
}

int CompareValues(VarRef* left, VarRef* right) {
    int leftDimension = EffectiveDimension(left);
    int rightDimension = EffectiveDimension(right);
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
    if ((left->isLiteral || right->isLiteral) && IsTextArray(a.block) && IsTextArray(b.block))
        return CompareTexts(a, b);
    if (a.block == b.block)
        return ClampToInt(static_cast<int64_t>(a.index) - b.index);
    // Different arrays are never equal; the order of their records is fixed while they live,
    // where storage addresses would make two empty arrays equal.
    return std::less<const ValueBlock*>()(a.block, b.block) ? -1 : 1;
}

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
    case QEL_FLOAT:
        *truth = GetScalarFloat(ref) != 0.0;
        return true;
    default:
        *truth = GetScalarInt(ref) != 0;
        return true;
    }
}

bool IsNullValue(VarRef* ref) {
    if (IsScalarLevel(ref))
        return IsNumericType(ref->block->type) && GetScalarInt(ref) == 0;
    return ResolveRef(ref).block->data.storage == nullptr;
}

bool CheckDefined(const VarRef* ref, ScriptContext* context) {
    if (ref->block->type != QEL_UNKNOWN)
        return true;
    if (context) {
        char name[kNameRoom + 1] = "";
        if (FindVariableName(context, ref, name, kNameRoom))
            ReportError(context, MSG_1607, name);
        else
            ReportError(context, MSG_1608);
    }
    return false;
}

void Undefine(VarRef* ref) {
    ValueBlock* block = ref->block;
    if (block->type == QEL_UNKNOWN)
        return;
    if (IsScalarLevel(ref) && block->type == QEL_STRUCT)
        ClearMembers(StructureMembers(ref));
    if (ref->isElement)
        return;
    ReleaseBlock(block);
    ref->block = NewBlock();
    ref->index = 0;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ValueFromLiteral(VarRef* dst, ScriptContext* context, const char* text, bool wholeText, bool* assigned,
                      const char** end) {
    if (assigned)
        *assigned = false;
    const char* start = SkipBlanks(text);
    const char* after = start;
    VarRef* value = nullptr;
    switch (*start) {
    case '"':
    case '\'':
    case '`':
        value = ReadTextLiteral(start, &after);
        break;
    case '{':
        value = ReadNumberList(start, &after);
        break;
    default:
        value = ReadNumberLiteral(start, &after);
        break;
    }
    if (!value)
        return true;
    bool ok = true;
    if (!wholeText || *after == '\0') {
        ok = AssignValue(dst, context, value);
        if (ok && assigned)
            *assigned = true;
        if (ok && end)
            *end = after;
    }
    ReleaseReference(value);
    return ok;
}

// --- Structures ----------------------------------------------------------------------------------

MemberTable* StructureMembers(VarRef* ref) {
    ValueBlock* block = ref->block;
    if (!IsScalarLevel(ref) || block->type != QEL_STRUCT)
        return nullptr;
    if (!ref->isElement)
        return block->data.members;
    EnsureSpan(block, ref->index, 1, false);
    return block->data.tables[Position(block, ref->index)];
}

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
    member->ref = NewReference(type, dimension);
    member->ref->useCount = 1;
    if (table->last)
        table->last->next = member;
    else
        table->first = member;
    table->last = member;
    return member->ref;
}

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

void ClearMembers(MemberTable* table) {
    if (!table)
        return;
    Member* member = table->first;
    table->first = nullptr;
    table->last = nullptr;
    while (member) {
        Member* next = member->next;
        DropUse(member->ref);
        std::free(member->name);
        std::free(member);
        member = next;
    }
}

ValueRecordCounts LiveValueRecords() { return {refPool.Live(), blockPool.Live()}; }
