/*
 * Converts between Qel values and raw bytes, with a description value steering both directions.
 * WriteDescribed and ReadDescribed fetch the byte order once and hand it down a recursive walk: a
 * structure is taken member by member at a running offset, and a leaf is either raw bytes or one
 * number. DescriptionSize is the measure both walks advance by, and it also validates a leaf
 * before its number is used to choose a format. A failure at any depth stops the walk with false,
 * and fields already converted stay as they are.
 */
#include "interp/data_description.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/messages.h"
#include "interp/library_interface.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

// The number types of a description, as the negative integers scripts write.
enum NumberDescription : int32_t {
    DESC_UWORD8 = -1,
    DESC_SWORD8 = -2,
    DESC_UWORD16 = -3,
    DESC_SWORD16 = -4,
    DESC_UWORD24 = -5,
    DESC_SWORD24 = -6,
    DESC_UWORD32 = -7,
    DESC_SWORD32 = -8,
    DESC_FLOAT32 = -9,
    DESC_FLOAT64 = -10,
    DESC_FLOAT80 = -11,
};

// The widest number field, FLOAT80; ReadNumber's local buffer has this size, so a wider number
// type would need it raised.
constexpr std::size_t kMaxFieldBytes = 10;

// Returns false so that a caller can report and fail in one statement.
bool InvalidDescription(ScriptContext* context) {
    ReportErrorText(context, "%s", MessageText(MSG_5116));
    return false;
}

bool IsFillerName(const char* name) { return name && name[0] == '_'; }

// The bytes of one number field: integers from -1 to -8 take (1 - n) / 2 bytes.
int64_t NumberFieldSize(int32_t description) {
    // The division truncates, which pairs the unsigned and signed types: -5 gives 6 / 2 = 3 and -6
    // gives 7 / 2 = 3.
    if (description >= DESC_SWORD32)
        return (1 - description) / 2;
    if (description == DESC_FLOAT32)
        return 4;
    return description == DESC_FLOAT64 ? 8 : 10;
}

// The signed types are the even codes. A raw length such as 4 would pass this test too, so it is
// asked only about number types.
bool IsSignedInteger(int32_t description) { return description >= DESC_SWORD32 && description % 2 == 0; }

// Whether numbers go most significant byte first: the truth of _BigEndianMode as the code
// sees it. A missing or undefined variable means the machine's own order.
bool BigEndian(ScriptContext* context, bool* big) {
    *big = false;
    VarRef* mode = FindVariableByName(context, "_BigEndianMode");
    if (!mode || mode->block->type == QEL_UNKNOWN)
        return true;
    // The preset false means least significant byte first, the order in which WriteNumber lays out
    // integers before any reversal.
    return TruthValue(mode, context, big);
}

void Reverse(uint8_t* bytes, std::size_t length) { std::reverse(bytes, bytes + length); }

// Builds the field least significant byte first and turns it round at the end if needed. An
// integer too wide for its field loses its upper bytes without a message: 0x01020304 as UWORD16
// becomes 04 03, or 03 04 in big-endian mode.
bool WriteNumber(ScriptContext* context, uint8_t* field, int32_t description, VarRef* value, bool big) {
    if (!CheckValue(context, ARG_NUMERIC, value))
        return false;
    auto size = static_cast<std::size_t>(NumberFieldSize(description));
    if (description >= DESC_SWORD32) {
        auto number = static_cast<uint32_t>(GetScalarInt(value));
        for (std::size_t i = 0; i < size; ++i)
            field[i] = static_cast<uint8_t>(number >> (8 * i));
    } else if (description == DESC_FLOAT32) {
        auto single = static_cast<float>(GetScalarFloat(value));
        std::memcpy(field, &single, sizeof single);
    } else {
        // A FLOAT80 field holds the double in its first 8 bytes and keeps its last two.
        double number = GetScalarFloat(value);
        std::memcpy(field, &number, sizeof number);
    }
    // All bytes of the field turn round. For FLOAT80 that is ten, so the double ends up in the
    // last 8 bytes, where ReadNumber's own reversal finds it again.
    if (big)
        Reverse(field, size);
    return true;
}

// UWORD8 yields a byte, the other integer types an int. A UWORD32 above 2147483647 therefore
// arrives negative: FF FF FF FF reads as -1.
bool ReadNumber(ScriptContext* context, VarRef* target, const uint8_t* bytes, int32_t description, bool big) {
    auto size = static_cast<std::size_t>(NumberFieldSize(description));
    uint8_t field[kMaxFieldBytes];
    // Worked on in a copy, because the reversal must not disturb the caller's bytes.
    std::memcpy(field, bytes, size);
    if (big)
        Reverse(field, size);
    VarRef* value = nullptr;
    if (description == DESC_UWORD8) {
        value = NewReference(QEL_BYTE, 0);
        value->block->data.byteValue = field[0];
    } else if (description >= DESC_SWORD32) {
        uint32_t number = 0;
        for (std::size_t i = 0; i < size; ++i)
            number |= uint32_t{field[i]} << (8 * i);
        unsigned bits = static_cast<unsigned>(8 * size);
        // Sign extension for fields narrower than an int. SWORD16 bytes FE FF give number 0xFFFE
        // with bit 15 set; the upper 16 bits are filled, giving 0xFFFFFFFE, which is -2. A 32-bit
        // field is left out because it needs no extension and a shift by 32 is undefined.
        if (IsSignedInteger(description) && bits < 32 && (number >> (bits - 1)) & 1)
            number |= ~uint32_t{0} << bits;
        value = NewReference(QEL_INT, 0);
        value->block->data.intValue = static_cast<int32_t>(number);
    } else if (description == DESC_FLOAT32) {
        float single = 0;
        std::memcpy(&single, field, sizeof single);
        value = NewReference(QEL_FLOAT, 0);
        value->block->data.floatValue = single;
    } else {
        double number = 0;
        std::memcpy(&number, field, sizeof number);
        value = NewReference(QEL_FLOAT, 0);
        value->block->data.floatValue = number;
    }
    bool assigned = AssignValue(target, context, value);
    // The temporary is released whether or not the assignment succeeded.
    ReleaseReference(value);
    return assigned;
}

// Raw bytes: as many of the n bytes as the byte array holds from its reference on (its
// terminator included); the rest of the field is zero.
bool WriteRaw(ScriptContext* context, uint8_t* field, int64_t n, VarRef* value) {
    if (!CheckValue(context, ARG_BYTES, value))
        return false;
    // Tested after the type check, so even a zero-length field refuses a value that is not of the
    // byte kind.
    if (n == 0)
        return true;
    EndDistances ends = DistanceToEnds(value); // grows the span to hold the reference first
    // The element referred to counts as well: with 3 elements after it, 4 bytes are available.
    int64_t available = ends.after + 1;
    if (available < n) {
        // The whole field is cleared before the shorter copy. With n = 8 and 4 bytes available, 8
        // are zeroed and the first 4 then overwritten.
        std::memset(field, 0, static_cast<std::size_t>(n));
        if (available <= 0)
            return true;
    }
    std::size_t length = static_cast<std::size_t>(std::min(available, n));
    // memmove stays defined when the value's own bytes overlap the field.
    std::memmove(field, DataAddress(value, 0), length);
    return true;
}

// Declared ahead because structures and their members call each other recursively.
bool WriteWithOrder(ScriptContext* context, uint8_t* buffer, int64_t size, VarRef* description, VarRef* value,
                    bool big);

// The description's member order fixes the layout; members the value has beyond it are ignored.
// With a = -3, _pad = 2 and b = -7, a takes bytes 0 and 1, the filler 2 and 3, and b 4 to 7.
bool WriteStructure(ScriptContext* context, uint8_t* buffer, int64_t size, VarRef* description, VarRef* value,
                    bool big) {
    // An undefined value stands for a structure with nothing set, so all its bytes become zero.
    if (value->block->type == QEL_UNKNOWN && IsScalarLevel(value)) {
        std::memset(buffer, 0, static_cast<std::size_t>(size));
        return true;
    }
    if (!CheckValue(context, ARG_STRUCTURE, value))
        return false;
    MemberTable* fields = StructureMembers(description);
    MemberTable* members = StructureMembers(value);
    int64_t offset = 0;
    const char* name = nullptr;
    for (VarRef* field = NextMember(fields, nullptr, &name); field;
         field = NextMember(fields, field, &name)) {
        int64_t fieldSize = 0;
        if (!DescriptionSize(context, field, &fieldSize))
            return false;
        // Compared with the room left, which keeps offset at or below size and each write inside
        // the buffer.
        if (fieldSize > size - offset)
            return InvalidDescription(context);
        // A filler and a name missing from the value both end as null here and give zero bytes.
        VarRef* member = IsFillerName(name) ? nullptr : FindMember(members, name, false, QEL_UNKNOWN, 0);
        if (!member)
            std::memset(buffer + offset, 0, static_cast<std::size_t>(fieldSize));
        else if (!WriteWithOrder(context, buffer + offset, fieldSize, field, member, big))
            return false;
        offset += fieldSize;
    }
    return true;
}

bool WriteWithOrder(ScriptContext* context, uint8_t* buffer, int64_t size, VarRef* description, VarRef* value,
                    bool big) {
    if (StructureMembers(description))
        return WriteStructure(context, buffer, size, description, value, big);
    int64_t fieldSize = 0;
    if (!DescriptionSize(context, description, &fieldSize))
        return false;
    if (fieldSize > size)
        return InvalidDescription(context);
    // DescriptionSize has accepted the description by now, so the number is a length or one of -1
    // to -11.
    int32_t number = GetScalarInt(description);
    if (number >= 0)
        return WriteRaw(context, buffer, number, value);
    return WriteNumber(context, buffer, number, value, big);
}

// Takes no size: the caller vouches for the length of bytes, and offset advances by the same
// DescriptionSize as in writing, so both directions agree on the layout.
bool ReadWithOrder(ScriptContext* context, VarRef* target, const uint8_t* bytes, VarRef* description,
                   bool big) {
    if (MemberTable* fields = StructureMembers(description)) {
        // The target may share storage with the description (a structure read into itself or
        // its parent); the hold keeps the description's members alive while they are walked.
        OwnedRef hold(ElementReference(description, 0, false));
        if (!MakeVariable(target, context, QEL_STRUCT, 0))
            return false;
        int64_t offset = 0;
        const char* name = nullptr;
        for (VarRef* field = NextMember(fields, nullptr, &name); field;
             field = NextMember(fields, field, &name)) {
            int64_t fieldSize = 0;
            if (!DescriptionSize(context, field, &fieldSize))
                return false;
            // A filler makes no member in the target, but its bytes are still stepped over below.
            if (!IsFillerName(name)) {
                // The target's members may have been replaced by a nested read: look them up anew.
                VarRef* member = FindMember(StructureMembers(target), name, true, QEL_UNKNOWN, 0);
                if (!member || !ReadWithOrder(context, member, bytes + offset, field, big))
                    return false;
            }
            offset += fieldSize;
        }
        return true;
    }
    int64_t fieldSize = 0;
    if (!DescriptionSize(context, description, &fieldSize))
        return false;
    int32_t number = GetScalarInt(description);
    if (number < 0)
        return ReadNumber(context, target, bytes, number, big);
    // Raw bytes replace whatever the target held with a one-dimensional byte array, filled from
    // element 0.
    if (!MakeVariable(target, context, QEL_BYTE, 1))
        return false;
    CopyBytesIn(target, bytes, 0, static_cast<uint32_t>(number));
    return true;
}

} // namespace

// Fillers count like other members, and an empty structure measures 0. On failure *size stays 0.
bool DescriptionSize(ScriptContext* context, VarRef* description, int64_t* size) {
    *size = 0;
    if (MemberTable* fields = StructureMembers(description)) {
        // Summed in 64 bits, since several raw fields together can exceed an int.
        int64_t total = 0;
        const char* name = nullptr;
        for (VarRef* field = NextMember(fields, nullptr, &name); field;
             field = NextMember(fields, field, &name)) {
            int64_t fieldSize = 0;
            if (!DescriptionSize(context, field, &fieldSize))
                return false;
            total += fieldSize;
        }
        *size = total;
        return true;
    }
    if (!IsNumericScalar(description))
        return InvalidDescription(context);
    int32_t number = GetScalarInt(description);
    if (number < DESC_FLOAT80)
        return InvalidDescription(context);
    *size = number >= 0 ? number : NumberFieldSize(number);
    return true;
}

// The byte order is settled before the first write, so all nested fields share it and a failure to
// read the mode leaves the buffer untouched.
bool WriteDescribed(ScriptContext* context, uint8_t* buffer, int64_t size, VarRef* description,
                    VarRef* value) {
    bool big = false;
    if (!BigEndian(context, &big))
        return false;
    return WriteWithOrder(context, buffer, size, description, value, big);
}

// As in writing, a failure to read the mode comes before the target is changed.
bool ReadDescribed(ScriptContext* context, VarRef* target, const uint8_t* bytes, VarRef* description) {
    bool big = false;
    if (!BigEndian(context, &big))
        return false;
    return ReadWithOrder(context, target, bytes, description, big);
}
