/*
 * Creates and tears down tables of named variables, held as singly linked lists; a table's parent
 * is only linked, so destroying a table leaves its parent standing.
 */
#include "interp/variables.h"

#include <cstdlib>

#include "interp/value.h"

VarTable* NewVarTable(VarTable* parent) {
    auto* table = new VarTable;
    table->parent = parent;
    return table;
}

void DestroyVarTable(VarTable* table) {
    if (!table)
        return;
    while (VarEntry* entry = table->first) {
        table->first = entry->next;
        // An alias borrows its name and reference, so only the entry itself is freed for it.
        if (!entry->isAlias) {
            --entry->ref->useCount;
            ReleaseReference(entry->ref);
            std::free(entry->name);
        }
        delete entry;
    }
    delete table;
}

bool FindVariableName(ScriptContext* context, const VarRef* ref, char* name, std::size_t room) {
    return false;
}
