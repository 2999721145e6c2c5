/*
 * Keeps named variables in linked lists, one per table, where a table can look through to a parent
 * table. A lookup tries the table's own entries first and then its parents, where the answer,
 * found or not, is remembered in each table passed on the way. Appending, discarding and
 * destroying all report to one shared generation counter, so that remembered answers are dropped
 * once they may be stale. The functions that take a context first choose between its global and
 * environment tables by the spelling of the name.
 */
#include "value/variables.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command_words.h"
#include "base/errors.h"
#include "base/messages.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

char* CopyName(const char* name) {
    std::size_t size = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(CheckedAlloc(size));
    std::memcpy(copy, name, size);
    return copy;
}

// Moves on when a table that other tables look through changes, which drops every memo of
// inherited lookups.
uint64_t inheritedGeneration = 1;

// A table without children needs no bump: its own entries are searched before its memo, so a new
// one takes effect at once. With children, a new entry could shadow a remembered variable or fill
// a remembered miss.
void NoteChange(const VarTable* table) {
    if (table->children > 0)
        ++inheritedGeneration;
}

void Append(VarTable* table, VarEntry* entry) {
    NoteChange(table);
    entry->next = nullptr;
    *table->lastLink = entry;
    table->lastLink = &entry->next;
}

} // namespace

VarTable* NewVarTable(VarTable* parent) {
    auto* table = new VarTable;
    table->parent = parent;
    if (parent)
        ++parent->children;
    return table;
}

void DestroyVarTable(VarTable* table) {
    if (!table)
        return;
    NoteChange(table);
    if (table->parent)
        --table->parent->children;
    // Each entry is unlinked before its reference is released, so the list never leads to a freed
    // entry.
    while (VarEntry* entry = table->first) {
        table->first = entry->next;
        if (!entry->isAlias) {
            --entry->ref->useCount;
            ReleaseReference(entry->ref);
            std::free(entry->name);
        }
        delete entry;
    }
    delete table;
}

// ASCII letters folded to lower case, as the name comparisons fold them.
inline char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

namespace {

// The caller passes first already folded; only the entry's letter is folded here.
VarRef* FindOwnVariable(const VarTable* table, const char* name, char first, bool skipAliases) {
    for (VarEntry* entry = table->first; entry; entry = entry->next)
        if (FoldCase(entry->name[0]) == first && !(skipAliases && entry->isAlias) &&
            strcasecmp(entry->name, name) == 0)
            return entry->ref;
    return nullptr;
}

// The variable of that name in the parents of the table, through the memos of the tables on the
// way, which learn the answer.
VarRef* FindInherited(VarTable* table, const char* name, char first, const std::string& folded) {
    if (!table->parent)
        return nullptr;
    if (table->inheritedGeneration != inheritedGeneration) {
        table->inherited.clear();
        table->inheritedGeneration = inheritedGeneration;
    }
    // A stored null is an answer too: the name is known to be missing from all parents.
    auto known = table->inherited.find(folded);
    if (known != table->inherited.end())
        return known->second;
    VarTable* parent = table->parent;
    VarRef* found = FindOwnVariable(parent, name, first, false);
    // With tables C, B, A from inner to outer and the name only in A, the call for C recurses into
    // B, which finds it in A. Both B and C store it, so the next lookup from C stops at its own
    // memo.
    if (!found)
        found = FindInherited(parent, name, first, folded);
    table->inherited.emplace(folded, found);
    return found;
}

} // namespace

VarRef* FindVariable(const VarTable* table, const char* name, bool skipAliases) {
    if (table && !skipAliases) {
        char first = FoldCase(name[0]);
        if (VarRef* own = FindOwnVariable(table, name, first, false))
            return own;
        if (!table->parent)
            return nullptr;
        std::string folded(name);
        for (char& c : folded)
            c = FoldCase(c);
        // The memo is filled even through a const table. Lookups that skip aliases walk the chain
        // instead, because remembered answers may be aliases.
        return FindInherited(const_cast<VarTable*>(table), name, first, folded);
    }
    // The first letters are compared before the whole names: chains of nested tables are long.
    char first = FoldCase(name[0]);
    for (; table; table = table->parent)
        for (VarEntry* entry = table->first; entry; entry = entry->next)
            if (FoldCase(entry->name[0]) == first && !(skipAliases && entry->isAlias) &&
                strcasecmp(entry->name, name) == 0)
                return entry->ref;
    return nullptr;
}

VarRef* CreateVariable(VarTable* table, const char* name) {
    VarRef* ref = NewReference(QEL_UNKNOWN, 0);
    // This one use stands for the table entry and is taken back when the entry goes.
    ref->useCount = 1;
    Append(table, new VarEntry{nullptr, CopyName(name), ref, false});
    return ref;
}

void DiscardNewVariable(VarTable* table, VarRef* ref) {
    NoteChange(table);
    for (VarEntry** link = &table->first; *link; link = &(*link)->next) {
        VarEntry* entry = *link;
        if (entry->ref != ref)
            continue;
        *link = entry->next;
        // If the last entry goes, the append position must step back to the link that led to it,
        // or the next append would write into freed memory.
        if (table->lastLink == &entry->next)
            table->lastLink = link;
        if (!entry->isAlias) {
            --ref->useCount;
            ReleaseReference(ref);
            std::free(entry->name);
        }
        delete entry;
        return;
    }
}

void AddAlias(VarTable* table, VarRef* ref, const char* name) {
    Append(table, new VarEntry{nullptr, const_cast<char*>(name), ref, true});
}

void DestroyAliasTable(VarTable* table) {
    NoteChange(table);
    if (table->parent)
        --table->parent->children;
    // The next pointer is read before Append clears it. A moved entry keeps its name, reference
    // and use count, so ownership passes to the parent unchanged.
    while (VarEntry* entry = table->first) {
        table->first = entry->next;
        if (entry->isAlias)
            delete entry;
        else
            Append(table->parent, entry);
    }
    delete table;
}

// "PATH" and "_1" qualify, as does an empty name; "Path" does not.
bool NamesEnvironmentVariable(const char* name) {
    for (; *name; ++name)
        if (*name >= 'a' && *name <= 'z')
            return false;
    return true;
}

VarTable* TableForName(ScriptContext* context, const char* name) {
    return NamesEnvironmentVariable(name) ? context->environment : context->globals;
}

// Case selects the table although comparison ignores it: "PATH" is not found if it exists only as
// "Path" among the globals.
VarRef* FindVariableByName(ScriptContext* context, const char* name) {
    return FindVariable(TableForName(context, name), name);
}

VarRef* CreateVariableByName(ScriptContext* context, const char* name) {
    return CreateVariable(TableForName(context, name), name);
}

VarRef* GetOrCreateGlobal(ScriptContext* context, const char* name) {
    if (driverState.hasBoundScript) {
        for (VarEntry* entry = context->globals->first; entry; entry = entry->next)
            if (strcasecmp(entry->name, name) == 0)
                return entry->ref;
    }
    return CreateVariable(context->globals, name);
}
