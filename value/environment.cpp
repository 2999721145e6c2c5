#include "value/environment.h"

#include "base/command_words.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "platform/machine.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

// An index in an entry addresses an element of an array that reading the entry makes. A DOS
// environment holds at most 32 KiB, so no entry that DOS could hold needs more; beyond this
// bound one short entry would make the interpreter allocate gigabytes.
constexpr unsigned long long kMaxEntryIndex = 0xFFFF;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char* CopyString(const char* text, std::size_t length) {
    auto* copy = static_cast<char*>(CheckedAlloc(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Every list that lives, so that freeing one never leaves environ, or the environ another list
// is to put back, pointing at freed memory when lists are not freed in reverse order.
std::vector<EnvironmentList*> liveLists;

void Publish(EnvironmentList* list) { environ = list->entries; }

void Reserve(EnvironmentList* list, std::size_t count) {
    if (count + 1 <= list->capacity)
        return;
    std::size_t capacity = list->capacity ? list->capacity * 2 : 32;
    while (capacity < count + 1)
        capacity *= 2;
    char** old = list->entries;
    list->entries = static_cast<char**>(CheckedRealloc(list->entries, capacity * sizeof(char*)));
    list->capacity = capacity;
    // The old array may be gone now; whoever pointed at it must see the new one.
    if (old && old != list->entries) {
        if (environ == old)
            environ = list->entries;
        for (EnvironmentList* other : liveLists)
            if (other->previousEnviron == old)
                other->previousEnviron = list->entries;
    }
}

void AppendOwned(EnvironmentList* list, char* entry) {
    Reserve(list, list->count + 1);
    list->entries[list->count++] = entry;
    list->entries[list->count] = nullptr;
}

// --- Reading entries ---------------------------------------------------------------------------

// Would MakeVariable give the target this type and effective dimension without an error? A
// value that does not fit where the earlier entries of the variable put it is an entry that
// cannot be read (6090), not an assignment error of the script.
bool CanBecome(const VarRef* target, int type, int dimension) {
    const ValueBlock* block = target->block;
    if (block->type == type && EffectiveDimension(target) == dimension)
        return true;
    if (block->type != QEL_UNKNOWN)
        return !target->isElement;
    return dimension + target->isElement - block->dimension >= 0;
}

bool CanTake(VarRef* target, VarRef* value) {
    ValueBlock* block = target->block;
    if (block->type != QEL_UNKNOWN && target->isElement && block->dimension > 1 && IsNumericScalar(value) &&
        GetScalarInt(value) == 0)
        return true; // the row is emptied
    if (EffectiveDimension(target) == EffectiveDimension(value) && IsNumericScalar(target) &&
        IsNumericScalar(value))
        return true; // converted to the target's type
    return CanBecome(target, value->block->type, EffectiveDimension(value));
}

// "=value": a literal when the whole text is one, else the text itself.
bool AssignEntryValue(ScriptContext* context, VarRef* target, const char* text) {
    OwnedRef value(NewReference(QEL_UNKNOWN, 0));
    bool assigned = false;
    if (!ValueFromLiteral(value.get(), context, text, true, &assigned, nullptr))
        return false;
    if (!assigned)
        value.reset(NewByteArray(reinterpret_cast<const uint8_t*>(text),
                                 static_cast<uint32_t>(std::strlen(text) + 1), true));
    if (!CanTake(target, value.get()))
        return false;
    return AssignValue(target, context, value.get());
}

// --- Writing entries ---------------------------------------------------------------------------

std::string Number(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Number(const char* format, ...) {
    char buffer[400];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        return {};
    if (static_cast<std::size_t>(length) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(length));
    std::string text(static_cast<std::size_t>(length), '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// The escapes the literal reader knows by a letter, and the backslash itself.
const char* LetterEscape(uint8_t byte) {
    static const char* const kEscapes[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
    if (byte >= 7 && byte <= 13)
        return kEscapes[byte - 7];
    return byte == '\\' ? "\\\\" : nullptr;
}

// The bytes as a character literal that the reader turns back into the same bytes.
std::string QuotedBytes(const uint8_t* bytes, std::size_t count) {
    std::string text = "'";
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        if (byte >= 32 && byte != '\\' && byte != 255 && byte != '\'') {
            text += static_cast<char>(byte);
            continue;
        }
        if (const char* escape = LetterEscape(byte)) {
            text += escape;
            continue;
        }
        // A digit after a short octal escape would be read as part of it.
        bool digitFollows = i + 1 < count && IsDigit(static_cast<char>(bytes[i + 1]));
        text += Number(digitFollows ? "\\%03o" : "\\%o", static_cast<unsigned>(byte));
    }
    text += '\'';
    return text;
}

void AddEntry(EnvironmentList* list, const char* name, const std::string& suffix, const std::string& value) {
    if (!value.empty())
        AddEnvironmentEntry(list, name, suffix.c_str(), value.c_str());
}

// Where the entries being written are: the suffix after the variable's name ("[2].x"), and
// the arrays of structures or rows being written along the way. An array can hold itself
// through a member (a[0].self = a); written again inside itself it would give entries without
// end, so a second visit of the same array at the same position writes nothing.
struct EntryPath {
    std::string suffix;
    std::vector<ResolvedRef> openArrays;
};

void FormatValue(EnvironmentList* list, VarRef* value, const char* name, EntryPath& path);

void FormatElements(EnvironmentList* list, VarRef* value, const char* name, EntryPath& path) {
    EndDistances distances = DistanceToEnds(value);
    for (int64_t i = 0; i <= distances.after; ++i) {
        OwnedRef element(ElementReference(value, static_cast<int32_t>(i), true));
        if (element->block->type == QEL_UNKNOWN)
            continue;
        std::size_t mark = path.suffix.size();
        path.suffix += '[' + std::to_string(i) + ']';
        FormatValue(list, element.get(), name, path);
        path.suffix.resize(mark);
    }
}

void FormatMembers(EnvironmentList* list, VarRef* value, const char* name, EntryPath& path) {
    MemberTable* members = StructureMembers(value);
    if (!members)
        return;
    for (uint32_t k = 0; k < MemberCount(members); ++k) {
        VarRef* member = MemberAt(members, k);
        if (member->block->type == QEL_UNKNOWN)
            continue;
        std::size_t mark = path.suffix.size();
        path.suffix += '.';
        path.suffix += MemberNameAt(members, k);
        FormatValue(list, member, name, path);
        path.suffix.resize(mark);
    }
}

std::string NumberList(VarRef* value) {
    EndDistances distances = DistanceToEnds(value);
    bool isFloat = value->block->type == QEL_FLOAT;
    std::string text = "{";
    for (int64_t i = 0; i <= distances.after; ++i) {
        if (i)
            text += ',';
        auto at = static_cast<int32_t>(i);
        text += isFloat ? Number("%f", GetElementFloat(value, at))
                        : Number("%ld", static_cast<long>(GetElementInt(value, at)));
    }
    return text + "}";
}

void FormatValue(EnvironmentList* list, VarRef* value, const char* name, EntryPath& path) {
    int type = value->block->type;
    if (type == QEL_UNKNOWN)
        return;
    int dimension = EffectiveDimension(value);
    if (dimension == 0) {
        if (type == QEL_STRUCT) {
            FormatMembers(list, value, name, path);
        } else if (type == QEL_BYTE) {
            uint8_t byte = GetScalarByte(value);
            AddEntry(list, name, path.suffix, QuotedBytes(&byte, 1));
        } else if (type == QEL_INT) {
            AddEntry(list, name, path.suffix, Number("%ld", static_cast<long>(GetScalarInt(value))));
        } else {
            AddEntry(list, name, path.suffix, Number("%f", GetScalarFloat(value)));
        }
        return;
    }
    ResolvedRef at = ResolveRef(value);
    if (!at.block->data.storage || at.block->count == 0) {
        AddEntry(list, name, path.suffix, "0");
        return;
    }
    if (dimension > 1 || type == QEL_STRUCT) {
        for (const ResolvedRef& open : path.openArrays)
            if (open.block == at.block && open.index == at.index)
                return;
        path.openArrays.push_back(at);
        FormatElements(list, value, name, path);
        path.openArrays.pop_back();
        return;
    }
    if (type != QEL_BYTE) {
        AddEntry(list, name, path.suffix, NumberList(value));
        return;
    }
    if (value->block->isText) {
        AddEntry(list, name, path.suffix, TextOfValue(value));
        return;
    }
    EndDistances distances = DistanceToEnds(value);
    if (distances.after < 0) {
        AddEntry(list, name, path.suffix, "''");
        return;
    }
    auto count = static_cast<std::size_t>(distances.after + 1);
    const auto* bytes = static_cast<const uint8_t*>(DataAddress(value, 0));
    AddEntry(list, name, path.suffix, QuotedBytes(bytes, count));
}

} // namespace

// --- The list ------------------------------------------------------------------------------------

EnvironmentList* NewEnvironmentList(char* const* strings) {
    auto* list = new EnvironmentList;
    list->previousEnviron = environ;
    liveLists.push_back(list);
    Reserve(list, 0);
    list->entries[0] = nullptr;
    for (char* const* entry = strings; entry && *entry; ++entry)
        AppendEnvironmentString(list, *entry);
    return list;
}

void FreeEnvironmentList(EnvironmentList* list) {
    if (!list)
        return;
    for (auto it = liveLists.begin(); it != liveLists.end(); ++it)
        if (*it == list) {
            liveLists.erase(it);
            break;
        }
    if (environ == list->entries)
        environ = list->previousEnviron;
    for (EnvironmentList* other : liveLists)
        if (other->previousEnviron == list->entries)
            other->previousEnviron = list->previousEnviron;
    for (std::size_t i = 0; i < list->count; ++i)
        std::free(list->entries[i]);
    std::free(list->entries);
    delete list;
}

void AppendEnvironmentString(EnvironmentList* list, const char* entry) {
    AppendOwned(list, CopyString(entry, std::strlen(entry)));
}

void CreateEnvironment(ScriptContext* root) {
    if (root->environmentList)
        return;
    root->environmentList = NewEnvironmentList(environ);
    Publish(root->environmentList);
}

void DestroyEnvironment(ScriptContext* root) {
    if (!root->environmentList)
        return;
    WriteBackEnvironment(root);
    WriteParentEnvironment(root);
    FreeEnvironmentList(root->environmentList);
    root->environmentList = nullptr;
}

EnvironmentList* EnvironmentOf(ScriptContext* context) {
    // Call contexts need not copy the pointer: the list is the root's.
    for (; context; context = context->parent)
        if (context->environmentList)
            return context->environmentList;
    return nullptr;
}

void FindEnvironmentEntries(EnvironmentList* list, const char* name, std::size_t length) {
    list->searchPosition = 0;
    list->searchName = name;
    list->searchLength = length;
}

const char* NextEnvironmentEntry(EnvironmentList* list) {
    while (list->searchPosition < list->count) {
        const char* entry = list->entries[list->searchPosition++];
        if (list->searchLength == 0)
            return entry;
        if (strncasecmp(entry, list->searchName, list->searchLength) != 0)
            continue;
        char next = entry[list->searchLength];
        if (next == '=' || next == '.' || next == '[')
            return entry;
    }
    return nullptr;
}

void RemoveEnvironmentEntry(EnvironmentList* list) {
    if (list->searchPosition == 0 || list->searchPosition > list->count)
        return;
    std::size_t index = --list->searchPosition;
    std::free(list->entries[index]);
    std::memmove(list->entries + index, list->entries + index + 1, (list->count - index) * sizeof(char*));
    --list->count;
}

void AddEnvironmentEntry(EnvironmentList* list, const char* name, const char* suffix, const char* value) {
    std::size_t nameLength = std::strlen(name);
    std::size_t suffixLength = std::strlen(suffix);
    std::size_t valueLength = std::strlen(value);
    auto* entry = static_cast<char*>(CheckedAlloc(nameLength + suffixLength + valueLength + 2));
    for (std::size_t i = 0; i < nameLength; ++i)
        entry[i] = UpperCase(name[i]);
    std::memcpy(entry + nameLength, suffix, suffixLength);
    entry[nameLength + suffixLength] = '=';
    std::memcpy(entry + nameLength + suffixLength + 1, value, valueLength + 1);
    AppendOwned(list, entry);
}

// --- Variables -----------------------------------------------------------------------------------

VarRef* GetEnvironmentVariable(ScriptContext* context, const char* name) {
    VarTable* table = context->environment;
    if (!table) {
        ReportError(context, MSG_6090, name);
        return nullptr;
    }
    if (VarRef* ref = FindVariable(table, name))
        return ref;
    VarRef* ref = CreateVariable(table, name);
    EnvironmentList* list = EnvironmentOf(context);
    if (!list)
        return ref;
    std::size_t length = std::strlen(name);
    FindEnvironmentEntries(list, name, length);
    while (const char* entry = NextEnvironmentEntry(list)) {
        if (!ParseEnvironmentValue(context, ref, entry + length)) {
            ReportError(context, MSG_6090, entry);
            // Kept half-read, the variable would be found by the next use without a message,
            // and the write-back would replace the entries it could not read.
            DiscardNewVariable(table, ref);
            return nullptr;
        }
    }
    return ref;
}

bool ParseEnvironmentValue(ScriptContext* context, VarRef* target, const char* text) {
    // Element references made on the way down; the variable holds everything they point into,
    // but they are kept until the value is in place all the same.
    std::vector<OwnedRef> elements;
    int indices = 0;
    for (const char* p = text;;) {
        if (*p == '=')
            return AssignEntryValue(context, target, p + 1);
        if (*p == '.') {
            const char* start = ++p;
            while (*p && !IsOperatorCharacter(*p))
                ++p;
            if (p == start || IsDigit(*start))
                return false;
            if (!CanBecome(target, QEL_STRUCT, 0) || !MakeVariable(target, context, QEL_STRUCT, 0))
                return false;
            MemberTable* members = StructureMembers(target);
            if (!members)
                return false;
            std::string member(start, static_cast<std::size_t>(p - start));
            target = FindMember(members, member.c_str(), true, QEL_UNKNOWN, 0);
            indices = 0;
            continue;
        }
        if (*p == '[') {
            ++p;
            if (!IsDigit(*p))
                return false;
            errno = 0;
            char* end = nullptr;
            unsigned long long index = std::strtoull(p, &end, 0);
            if (errno || *end != ']' || index > kMaxEntryIndex || ++indices > kMaxDimension)
                return false;
            elements.emplace_back(ElementReference(target, static_cast<int32_t>(index), true));
            target = elements.back().get();
            p = end + 1;
            continue;
        }
        return false;
    }
}

void FormatEnvironmentValue(EnvironmentList* list, VarRef* value, const char* name) {
    EntryPath path;
    FormatValue(list, value, name, path);
}

void WriteBackEnvironment(ScriptContext* context) {
    EnvironmentList* list = EnvironmentOf(context);
    VarTable* table = context->environment;
    if (!list || !table)
        return;
    for (VarEntry* entry = table->first; entry; entry = entry->next) {
        FindEnvironmentEntries(list, entry->name, std::strlen(entry->name));
        while (NextEnvironmentEntry(list))
            RemoveEnvironmentEntry(list);
    }
    for (VarEntry* entry = table->first; entry; entry = entry->next)
        FormatEnvironmentValue(list, entry->ref, entry->name);
    Publish(list);
}

bool WriteParentEnvironment(ScriptContext* context) {
    EnvironmentList* list = EnvironmentOf(context);
    if (!list)
        return true;
    uint16_t parent = ReadMemoryWord(LinearAddress(ProgramPspSegment(), kPspParentOffset));
    uint16_t segment = ReadMemoryWord(LinearAddress(parent, kPspEnvironmentOffset));
    uint32_t mcb = LinearAddress(static_cast<uint16_t>(segment - 1), 0);
    uint32_t paragraphs = ReadMemoryWord(mcb + kMcbSizeOffset);
    if (ReadMemoryByte(mcb) != 'M' || paragraphs == 0)
        return true;
    uint64_t needed = 1;
    for (std::size_t i = 0; i < list->count; ++i)
        needed += std::strlen(list->entries[i]) + 1;
    if (needed > uint64_t{paragraphs} * 16) {
        ReportErrorText(context, "%s", MessageText(MSG_6400));
        return false;
    }
    uint32_t address = LinearAddress(segment, 0);
    for (std::size_t i = 0; i < list->count; ++i) {
        std::size_t size = std::strlen(list->entries[i]) + 1;
        WriteMemory(address, list->entries[i], size);
        address += static_cast<uint32_t>(size);
    }
    WriteMemoryByte(address, 0);
    return true;
}
