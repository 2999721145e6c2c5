// Variable tables: the global and environment tables of a context, and the names of the
// variables of a call.
#pragma once

#include <cstddef>

struct ScriptContext;
struct VarRef;

struct VarEntry {
    VarEntry* next;
    char* name;   // owned unless alias
    VarRef* ref;  // owned unless alias; its useCount counts this entry
    bool isAlias; // borrows name and ref from a variable that lives elsewhere
};

struct VarTable {
    VarEntry* first = nullptr;
    VarEntry** lastLink = &first; // where the next entry is appended
    VarTable* parent = nullptr;
};

VarTable* NewVarTable(VarTable* parent);
void DestroyVarTable(VarTable* table);

// The dotted name of a variable for messages (at most room characters), or false.
bool FindVariableName(ScriptContext* context, const VarRef* ref, char* name, std::size_t room);
