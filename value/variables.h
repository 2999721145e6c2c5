// Variable tables: the global and environment tables of a context. Names are compared ignoring
// ASCII case and stored as written. How the names of code are linked to these variables, and
// the local slots of calls, are the interpreter's (interp/names.h).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

struct ScriptContext;
struct VarRef;

struct VarEntry {
    VarEntry* next;
    char* name;   // owned (malloc) unless alias
    VarRef* ref;  // owned unless alias; its useCount counts this entry
    bool isAlias; // borrows name and ref from a variable that lives elsewhere
};

// Lookups walk the table and then its parents, earliest entry first; new entries go to the
// end of the table itself, never of a parent.
struct VarTable {
    VarEntry* first = nullptr;
    VarEntry** lastLink = &first; // where the next entry is appended
    VarTable* parent = nullptr;
    // What lookups found (or did not find) in the parents, by name folded to lower case, so that
    // code nested many interpretations deep reaches a name of an outer level in one step. The
    // parents of a table do not change while it lives; should one change all the same, every
    // such memo is dropped (inheritedGeneration falls behind).
    std::unordered_map<std::string, VarRef*> inherited;
    uint64_t inheritedGeneration = 0;
    uint32_t children = 0; // live tables whose parent this is
};

VarTable* NewVarTable(VarTable* parent);
// Releases the owned entries; alias entries only lose their entry.
void DestroyVarTable(VarTable* table);
// The variable of that name in the table or its parents, or null. With skipAliases, alias
// entries are passed over.
VarRef* FindVariable(const VarTable* table, const char* name, bool skipAliases = false);
// A new undefined scalar variable appended to the table.
VarRef* CreateVariable(VarTable* table, const char* name);
// Takes a variable out of its table again and releases it. Only for a variable that nothing
// refers to yet (one whose creation failed half-way).
void DiscardNewVariable(VarTable* table, VarRef* ref);
// Appends an entry that borrows the name and the VarRef (both must outlive the table).
void AddAlias(VarTable* table, VarRef* ref, const char* name);
// Destroys a table of aliases laid over another: the variables created in it meanwhile move to
// the end of the table below (its parent), the alias entries go.
void DestroyAliasTable(VarTable* table);

// True when the name holds no lowercase letter a-z: it names an environment variable.
bool NamesEnvironmentVariable(const char* name);
// The global table for a name with a lowercase letter, else the environment table.
VarTable* TableForName(ScriptContext* context, const char* name);
VarRef* FindVariableByName(ScriptContext* context, const char* name);
VarRef* CreateVariableByName(ScriptContext* context, const char* name);
// A new global variable in the context's own table; a bound program reuses one of that name,
// because its code already refers to the variables it created when it was loaded.
VarRef* GetOrCreateGlobal(ScriptContext* context, const char* name);
