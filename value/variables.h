// Variable tables: the global and environment tables of a context, the local slots of a call,
// and the linking step that decides once per function what each name of its code denotes.
//
// A name is resolved the first time its function runs: a parameter or local of the function
// becomes a TOK_LOCAL slot; any other name with a lowercase letter a global (found along the
// global table chain; in top-level code created when missing, in a function made a new local);
// a name without lowercase letters the environment variable of that name. The tokens are
// rewritten in place, so later runs go straight to the variable. Names are compared ignoring
// ASCII case and stored as written.
#pragma once

#include <cstddef>
#include <cstdint>

struct ScriptContext;
struct VarRef;
struct FunctionDef;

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

// Links the function's names (see the top of this file); for a script function other than the
// top-level code, first moves its parameter names from the header into localNames and removes
// the header. False when an environment variable cannot be read (its message is out, and the
// context's state is set).
bool ResolveNames(FunctionDef* function, ScriptContext* context);

// The variable of a TOK_LOCAL slot in a call: slot -1-k is argument k (message 1404 and null
// when it was not passed), slot n >= 0 local n, made on its first use.
VarRef* LocalSlot(FunctionDef* function, ScriptContext* call, int32_t slot);
// The variables of a call by position: the parameters that were passed, in declaration order,
// then the locals (made when not used yet). Null past the last; *name borrows the name.
VarRef* VariableOfCall(FunctionDef* function, ScriptContext* call, int position, const char** name);

// The name of a variable for messages: a variable of the nearest script function call, else of
// the context's own global table, else of the environment; members of structures are named with
// dots (g.x). The name has at most room characters; the buffer holds room + 1. False when none.
bool FindVariableName(ScriptContext* context, const VarRef* ref, char* name, std::size_t room);
