// The value model: reference-counted value blocks and the references that name them.
//
// Every value lives in a ValueBlock: a scalar, an array of one or more dimensions that grows
// on demand in both directions, or a structure. Variables, array elements, structure members,
// evaluator operands and results are VarRefs: a block plus an index, so any variable is also
// a pointer into its array. Strings are byte arrays with the text flag, which keeps a zero
// byte after the last stored element. Arrays and strings are shared by assignment; only text
// literals are copied into the variable they are assigned to.
//
// Invariants:
// - All elements of a block, at every depth, have the block's type; a row block has the
//   dimension of its parent minus one and the parent's text flag. Changes of type, dimension
//   and text flag made anywhere spread through rows and OwnerLinks to keep this true.
// - Element storage holds count elements; room allocated behind them is never read or written as
//   elements: spans, bounds and addresses follow count and minIndex only.
// - A block's dimension never goes down; a VarRef that needs fewer dimensions takes a fresh
//   block instead.
// - Any access to an element, reading included, grows the array to contain its index, so
//   addresses into element storage are valid only until the next access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

struct ArgumentNumber;

struct ScriptContext;
struct MemberTable;
struct OwnerLink;
struct ValueBlock;

enum ValueType : uint8_t {
    QEL_UNKNOWN = 0,
    QEL_STRUCT = 1,
    QEL_BYTE = 2,
    QEL_INT = 3,
    QEL_FLOAT = 4,
};

// The deepest array a block can become; raising stops there.
inline constexpr int kMaxDimension = 255;

// A row of a multi-dimensional array: the row block seen from an offset. Holds one count of
// the row block, which carries an OwnerLink back to this slot.
struct RowSlot {
    ValueBlock* block;
    int32_t offset;
};

// Where a block is stored as a row of another block; changes of type, dimension and text
// flag made on a row spread through these links to the whole array.
struct OwnerLink {
    OwnerLink* next;
    ValueBlock* parent;
    int32_t slot; // index of the RowSlot in the parent (an index, not a storage position)
};

struct ValueBlock {
    int32_t refCount;    // holders: VarRefs and RowSlots; destroyed at 0
    uint8_t type;        // ValueType, the same for every element at every depth
    uint8_t elementSize; // bytes per element: 1 unknown/byte, 4 struct/int, 8 float (a structure
                         // array really stores one MemberTable pointer per element)
    uint8_t isText : 1;  // a zero byte is kept after the last stored element
    // The block is a row of other blocks: its OwnerLinks, the slots that hold it, are kept in
    // front of its storage (few blocks are rows, and no block pays a field for them).
    uint8_t hasOwners : 1;
    // A structure a return has just handed over, checked through then and not reachable by
    // anything since: the assignment that takes it need not look through it again.
    uint8_t handedOver : 1;
    uint8_t dimension; // 0 scalar, 1 array, 2 or more array of rows
    union {
        uint8_t byteValue;    // dimension 0, QEL_BYTE
        int32_t intValue;     // dimension 0, QEL_INT
        double floatValue;    // dimension 0, QEL_FLOAT
        MemberTable* members; // dimension 0, QEL_STRUCT (owned)
        uint8_t* bytes;       // dimension 1, numeric: count * elementSize bytes (owned)
        MemberTable** tables; // dimension 1, QEL_STRUCT: count owned tables
        RowSlot* rows;        // dimension 2+: count slots
        void* storage;        // any owned storage, null when there is none; the room allocated
                              // for it (which may exceed count elements by a bounded spare, so
                              // that growing one element at a time does not copy the array each
                              // time) is kept in front of it and never seen by scripts
    } data;
    uint32_t count;   // stored elements (dimension 1 or more)
    int32_t minIndex; // index of the first stored element
};
struct VarRef {
    ValueBlock* block;      // holds one count
    int32_t index;          // offset of the reference, like a pointer's
    uint32_t isElement : 1; // names the element at index (one dimension lower)
    uint32_t isLiteral : 1; // a text literal constant of compiled code
    // Non-zero while a named variable, member, local or argument. Every level of a recursion
    // that passes the same variable adds to it, and the stack allows hundreds of thousands of
    // levels, so the count is as wide as the record allows: it must never wrap to 0.
    uint32_t useCount : 30;
};

// The first eight characters of a member name in lower case, zero-padded: two names shorter than
// eight characters are the same member exactly when their keys are equal.
inline uint64_t MemberKey(const char* name) {
    uint64_t key = 0;
    for (int k = 0; k < 8 && name[k]; ++k) {
        char c = name[k];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        key |= static_cast<uint64_t>(static_cast<uint8_t>(c)) << (8 * k);
    }
    return key;
}
// Whether a name is short enough for its key alone to find it.
inline bool KeyNamesMember(const char* name) { return std::strlen(name) < 8; }

// The name of one member in a layout.
struct MemberName {
    char* name;   // owned by the MemberNames
    uint64_t key; // MemberKey of the name
};

// The names of a chain of layouts, each one member longer than the one before: the layouts that
// share the list read their first count entries, which never change once written.
struct MemberNames {
    uint32_t refCount; // layouts reading the list
    uint32_t count;    // entries written
    uint32_t room;     // entries allocated
    MemberName* entries;
    // A long list is also indexed by name: an open hash of positions + 1 (0 empty), indexRoom a
    // power of two; it may still hold positions of entries taken off the end, which are skipped.
    uint32_t* index; // owned, null below a few dozen entries
    uint32_t indexRoom;
    uint32_t indexUsed; // positions put into the index since it was made
};

// The member names of a structure in the order they were added. Structures whose members were
// added in the same order share one layout, so a member found at a position of a layout is at
// that position in every structure of that layout. Layouts form a tree rooted at the empty
// layout: adding a member to a structure moves it to the child of its layout for that name.
// Members leave a structure only all at once (clearing it), so a layout always names all of a
// structure's members; a member that is undefined keeps its place.
struct MemberLayout {
    MemberNames* names;     // counted; null for the empty layout
    MemberLayout* parent;   // counted; null for the empty layout
    MemberLayout* children; // the layouts one member longer, linked by sibling
    MemberLayout* sibling;
    uint32_t count;    // members
    uint32_t refCount; // structures, member sites and children; the empty layout is never freed
};

// Members a table keeps in its own record; more go to an owned array.
inline constexpr uint32_t kInlineMembers = 3;

// The members of one structure: its layout and, by position, the member VarRefs (each owned,
// useCount 1 while in the table). Small tables, a tree node's or a pair's, keep them in the
// record itself.
struct MemberTable {
    MemberLayout* layout; // counted
    union {
        VarRef* inlineSlots[kInlineMembers]; // layout->count up to kInlineMembers
        VarRef** heapSlots;                  // more: owned, room for a power of two
    };
};
inline bool KeepsMembersInline(const MemberLayout* layout) { return layout->count <= kInlineMembers; }

// What a reference names once row slots are followed: a block and an index into it.
struct ResolvedRef {
    ValueBlock* block;
    int32_t index;
};

// Distances from a reference's index to the ends of its span.
struct EndDistances {
    int64_t after;  // highest stored index minus the index: elements that follow it
    int64_t before; // minIndex minus the index: 0 or negative while the index is stored
};

// --- Derived terms ---------------------------------------------------------------------------

inline bool IsNumericType(int type) { return type >= QEL_BYTE; }
inline int EffectiveDimension(const VarRef* ref) { return ref->block->dimension - ref->isElement; }
inline bool IsScalarLevel(const VarRef* ref) { return EffectiveDimension(ref) == 0; }
inline bool IsNumericScalar(const VarRef* ref) {
    return IsScalarLevel(ref) && IsNumericType(ref->block->type);
}
inline bool IsLvalue(const VarRef* ref) { return ref->useCount != 0 || ref->isElement; }

// --- References --------------------------------------------------------------------------------

// A fresh block of the type raised to the dimension, referenced by a new VarRef.
VarRef* NewReference(ValueType type, int dimension);
// A value of no type: what the walk pushes for anything walked without execution, and a call
// that gave nothing back.
inline VarRef* NewPlaceholder() { return NewReference(QEL_UNKNOWN, 0); }
// A new variable holding the number.
VarRef* NewNumberVariable(const ArgumentNumber& number);
// A scalar that lives for the whole run and is never released: constants the evaluator shares.
// Made outside the record pools, so LiveValueRecords does not count it.
VarRef* NewPermanentScalar(ValueType type, int32_t value);
// New scalars holding a number: the evaluator's temporaries.
VarRef* NewIntScalar(int32_t value);
VarRef* NewFloatScalar(double value);
// A new byte array from index 0 holding count bytes; with isText it is marked as text (a zero
// element is appended when the bytes do not end with one).
VarRef* NewByteArray(const uint8_t* bytes, uint32_t count, bool isText);
// Drops the block count and frees the VarRef. Null is allowed.
void ReleaseReference(VarRef* ref);
// Drops one use of a variable's VarRef (a table entry, a member, or an operand that holds it while
// an expression runs) and releases it when no use is left. A member cleared out of its structure
// while an expression still holds it lives on until that use is dropped.
void DropLastUse(VarRef* ref);
inline void DropUse(VarRef* ref) {
    if (ref->useCount > 1)
        --ref->useCount;
    else
        DropLastUse(ref);
}

// Releases a VarRef the holder owns when the handle goes.
struct VarRefRelease {
    void operator()(VarRef* ref) const { ReleaseReference(ref); }
};
using OwnedRef = std::unique_ptr<VarRef, VarRefRelease>;

// Indexing (element set) and pointer arithmetic (element clear): a new reference into the
// source's block, delta elements on. Indexing a scalar-level source first raises its block one
// dimension, which is how an untyped variable becomes an array.
VarRef* ElementReference(VarRef* source, int32_t delta, bool element);
// The element at index of the block, taking a new count of it: what ElementReference gives once
// the index is known to lie inside the span.
VarRef* NewElementReference(ValueBlock* block, int32_t index);

// --- Blocks ------------------------------------------------------------------------------------

// Follows an element reference into its row; grows the spans to contain the index. Applied to a
// scalar variable it gives that variable's own block and index.
ResolvedRef ResolveAndGrow(const VarRef* ref);
// The same, inline for a reference that is no element and whose span holds its index (or that
// has no storage to grow): a variable naming its text, nearly every resolution.
inline ResolvedRef ResolveRef(const VarRef* ref) {
    const ValueBlock* block = ref->block;
    if (!ref->isElement) {
        int64_t minIndex = block->minIndex;
        if (block->dimension == 0 || !block->data.storage ||
            (ref->index >= minIndex && ref->index < minIndex + int64_t{block->count}))
            return {ref->block, ref->index};
    }
    return ResolveAndGrow(ref);
}
// Makes indices first .. first + count - 1 exist (new elements zero, empty structures or rows);
// with exact, elements outside that range are released too (a text then ends at its storage).
void ChangeSpan(ValueBlock* block, int32_t first, int64_t count, bool exact);
// The same, inline for the common case of a span that already holds the range: nearly every
// access of an element finds it stored, and that case should cost no call.
inline void EnsureSpan(ValueBlock* block, int32_t first, int64_t count, bool exact) {
    int64_t minIndex = block->minIndex;
    if (!exact && count >= 0 && first >= minIndex && first + count <= minIndex + int64_t{block->count})
        return;
    ChangeSpan(block, first, count, exact);
}
// Raises the block, its rows and the arrays it is a row of until it has the target dimension.
void RaiseDimension(ValueBlock* block, int target);
// Gives the block and its whole array the type; the contents are cleared.
void SetBlockType(ValueBlock* block, ValueType type);
// Gives a variable the type and effective dimension (messages 1609, 1610).
bool MakeVariable(VarRef* ref, ScriptContext* context, ValueType type, int dimension);
// Sets the text flag on the block and its whole array and keeps a zero byte after each text.
void MarkText(ValueBlock* block);
// After a store into a text: appends a zero element when the last one is no longer zero.
void AppendTerminator(ValueBlock* block);
// The same, inline for the common case of a byte array whose last byte is zero: a store into a
// text mostly leaves that byte as it was, and should cost no call.
inline void KeepTerminator(ValueBlock* block) {
    if (block->dimension == 1 && block->elementSize == 1 && block->count != 0 &&
        block->data.bytes[block->count - 1] == 0)
        return;
    AppendTerminator(block);
}
// Empties the array the reference names (count 0, no storage). Scalar-level references are left.
void ReleaseStorage(VarRef* ref);

// --- Scalars and elements ----------------------------------------------------------------------
//
// Reads convert to the wanted type: float to integer truncates toward zero, integer to byte keeps
// the low 8 bits. Writes convert to the type the value already has; writes into undefined values
// or structures do nothing, and reads of them give 0. Writes into a text keep its terminator.

int32_t GetScalarInt(VarRef* ref);
uint8_t GetScalarByte(VarRef* ref);
double GetScalarFloat(VarRef* ref);
void SetScalarInt(VarRef* ref, int32_t value);
void SetScalarByte(VarRef* ref, uint8_t value);
void SetScalarFloat(VarRef* ref, double value);

// The same at the reference's index plus extra, in the one-dimensional array the reference
// names; the span grows to contain it.
int32_t GetElementInt(VarRef* ref, int32_t extra);
uint8_t GetElementByte(VarRef* ref, int32_t extra);
double GetElementFloat(VarRef* ref, int32_t extra);
void SetElementInt(VarRef* ref, int32_t extra, int32_t value);
void SetElementByte(VarRef* ref, int32_t extra, uint8_t value);
void SetElementFloat(VarRef* ref, int32_t extra, double value);

// The characters of a byte array from its reference up to its terminating zero, bounded by its
// storage (a text whose terminator is missing ends with its last element).
std::string TextOfValue(VarRef* text);
// The same into a string whose room is reused.
void AssignTextOfValue(VarRef* text, std::string* into);
// The same characters where the array stores them: valid only until the array next changes.
std::string_view TextViewOfValue(VarRef* text);

// Writes count elements of raw bytes (count * elementSize) at the index plus offset, growing;
// bytes may point into the same array.
void CopyBytesIn(VarRef* ref, const void* bytes, int32_t offset, uint32_t count);
// The same followed by a zero element after them: what appending to a text writes.
void CopyTextIn(VarRef* ref, const void* bytes, int32_t offset, uint32_t count);
// The address of the element at the index plus offset (growing), or of the inline scalar.
void* DataAddress(VarRef* ref, int32_t offset);
// The distances of the reference's index to both ends of its span; {0, 0} for a scalar.
EndDistances DistanceToEnds(VarRef* ref);

// --- Assignment and comparison -----------------------------------------------------------------

// dst = src: numbers are converted to a typed scalar's own type, structures deep-copied (1510 when
// dst lies inside src), arrays and texts shared. Refuses to store an array into its own rows.
bool AssignValue(VarRef* dst, ScriptContext* context, VarRef* src);
// Whether dst = src could take src's structure instead of copying it with nobody able to tell:
// src holds a structure that no one else shares (its variable held uses times), every member at
// any depth defined and held by its table alone, no number or structure in it shared with
// another variable (arrays may be: a copy shares them too), and dst not inside it.
bool CanHandOver(const VarRef* src, uint32_t uses, const VarRef* dst);
// dst = src for a src that CanHandOver allows: what AssignValue does, with src's members taken
// over instead of copied, and src left holding dst's old, emptied table. Only for a caller that
// owns src and drops it next; library code may assign one temporary twice.
bool HandOverValue(VarRef* dst, ScriptContext* context, VarRef* src);
// The same for a return giving its own local, which dies with the call, to the fresh result
// (the local may be left undefined): the result is marked, so the caller's assignment of it takes
// it without looking through it again.
bool HandOverResult(VarRef* result, ScriptContext* context, VarRef* local);
// Writes the zero-terminated text at src into dst's byte array from dst's index on, growing.
bool CopyText(VarRef* dst, ScriptContext* context, VarRef* src);
// dst = a literal constant of the compiled code (isLiteral): a text goes in by CopyText, any
// other array of the code (a literal in single quotes) as a fresh copy, so that writes through
// dst never change the constant for later runs of the code.
bool AssignLiteral(VarRef* dst, ScriptContext* context, VarRef* literal);

// Puts element into place index of the array an initialiser { ... } makes: the first element
// gives the array its type and dimension (typed and arrayDimension say what it has), every
// later one must have the same dimension. False after a message.
bool PutInitializerElement(ScriptContext* context, VarRef* array, bool* typed, int* arrayDimension,
                           int32_t index, VarRef* element);

// Negative, 0 or positive. Arrays compare by identity and offset, except that a text literal
// against a text compares the texts.
int CompareValues(VarRef* left, VarRef* right);
// left index - right index for two references into the same array (message 1703 otherwise).
bool PointerDifference(ScriptContext* context, VarRef* left, VarRef* right, int32_t* difference);
// Messages 1606-1608.
bool TruthValue(VarRef* ref, ScriptContext* context, bool* truth);
// A numeric scalar whose integer value is 0, or an array without storage.
bool IsNullValue(VarRef* ref);
// False for a value without a type; with a context, message 1607 (named) or 1608 is reported.
bool CheckDefined(const VarRef* ref, ScriptContext* context);
// Finds the name of a variable for message 1607 (at most room characters into a buffer of
// room + 1); the interpreter installs it, as it knows the calls whose variables are searched.
using VariableNamer = bool (*)(ScriptContext* context, const VarRef* ref, char* name, std::size_t room);
void InstallVariableNamer(VariableNamer namer);
// Makes the value undefined; an element only loses the members of a structure.
void Undefine(VarRef* ref);

// The value of a hexadecimal digit, or -1 for any other character.
int HexDigitValue(char c);
// Reads a literal (text, character, {number list} or number) from text. On success with a
// literal read, assigns it to dst and sets *assigned; *end is the position after it (both may be
// null). With wholeText set, text left after the literal means no literal. Never reports; fails
// only when the assignment does.
bool ValueFromLiteral(VarRef* dst, ScriptContext* context, const char* text, bool wholeText, bool* assigned,
                      const char** end);

// --- Structures --------------------------------------------------------------------------------

// The members of a structure at scalar level, or null for any other value.
MemberTable* StructureMembers(VarRef* ref);
// The member of that name (ASCII case ignored); when missing and create is set, a new member of
// the type and dimension appended at the end, else null.
VarRef* FindMember(MemberTable* table, const char* name, bool create, ValueType type, int dimension);
// The members by position, 0 first, in the order they were added.
inline uint32_t MemberCount(const MemberTable* table) { return table->layout->count; }
inline VarRef* MemberAt(const MemberTable* table, uint32_t position) {
    return KeepsMembersInline(table->layout) ? table->inlineSlots[position] : table->heapSlots[position];
}
inline const char* MemberNameAt(const MemberTable* table, uint32_t position) {
    return table->layout->names->entries[position].name;
}
// The member after previous (the first for null) in creation order, or null; *name its name.
VarRef* NextMember(const MemberTable* table, const VarRef* previous, const char** name);
// Releases every member.
void ClearMembers(MemberTable* table);

// What one place in the code that names a member (p.x) remembers of the members it found last:
// the layouts of the last two structures and the member's position in each. The next structure
// of one of those layouts has the member at the same position, which one comparison shows, so
// the elements of a structure array and the nodes of a tree (leaves and inner nodes) find their
// members without comparing names. A site that made the member also remembers from which layout
// to which, so the next structure of the first layout gets the member without a search. The site
// holds counts of its layouts, so they stay valid as long as the site does.
//
//   MemberSite site;                       // one per member access in compiled code, which
//   VarRef* x = site.Find(table, "x");     // always names the same member; the member is
//                                          // created (untyped) when missing
class MemberSite {
public:
    MemberSite() = default;
    MemberSite(const MemberSite&) = delete;
    MemberSite& operator=(const MemberSite&) = delete;
    ~MemberSite() { Forget(); }

    VarRef* Find(MemberTable* table, const char* name) {
        if (VarRef* found = Remembered(table))
            return found;
        return FindAndRemember(table, name);
    }
    // The member when the table has a layout remembered, found without comparing names or making
    // anything; else null.
    VarRef* Remembered(const MemberTable* table) const {
        for (const Seen& seen : seen_)
            if (table->layout == seen.layout)
                return seen.isInline ? table->inlineSlots[seen.position] : table->heapSlots[seen.position];
        return nullptr;
    }
    // Whether Find makes the member in the table without a search: the site made it last in a
    // structure of the table's layout.
    bool MakesIn(const MemberTable* table) const { return table->layout == addedFrom_; }
    // Whether the table has a layout remembered: Find then compares no names.
    bool Remembers(const MemberTable* table) const {
        return table->layout == seen_[0].layout || table->layout == seen_[1].layout;
    }
    // Lets go of the layouts remembered.
    void Forget();

private:
    struct Seen {
        MemberLayout* layout = nullptr; // counted
        uint32_t position = 0;
        bool isInline = false; // the layout's tables keep their members in the record
    };

    VarRef* FindAndRemember(MemberTable* table, const char* name);

    Seen seen_[2];                      // the latest first
    MemberLayout* addedFrom_ = nullptr; // counted, with addedTo_: the member made last
    MemberLayout* addedTo_ = nullptr;
};

// --- Accounting --------------------------------------------------------------------------------

// Records in use. Tests compare them before and after to find reference count leaks, which the
// record pools hide from the leak checker outside sanitizer builds.
struct ValueRecordCounts {
    std::size_t references;
    std::size_t blocks;
};
ValueRecordCounts LiveValueRecords();

// Frees what reference cycles keep alive once a run is over: every structure still alive loses
// its members, which breaks every cycle, as a cycle always passes through a member. For the end
// of a run only, when no value is in use any more: structures something still holds are emptied
// too.
void FreeStructureCycles();
