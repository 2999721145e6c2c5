// Function definitions and the table that finds them by name.
//
// A FunctionDef is a script function compiled from source (it owns its CodeStream), the
// top-level code of a compiled text (the script function ":Global Initialization:"), or a
// library function (its BuiltinEntry). A FunctionTable is a list of definitions, newest
// first, searched ignoring case; library functions are found through the context's library
// groups and cached in the table on first use.
#pragma once

#include <cstdint>

struct ScriptContext;
struct TokenNode;
struct VarTable;
struct CompiledCode;

// A library function as its group's table lists it. Each library group is one table of
// {name, handler, argument limits} with optional per-context create and destroy routines; the
// handlers themselves see their arguments only through the library interface.
using BuiltinHandler = void (*)(ScriptContext* call);

struct BuiltinEntry {
    const char* name; // null ends a table
    BuiltinHandler handler;
    uint8_t minArgs;
    uint8_t maxArgs; // 255: no upper limit
    // Bit k: parameter k only reads its argument as a zero-ended text and neither writes it, nor
    // returns it, nor keeps a reference into it; a text literal is then passed as it stands
    // instead of as a copy. Bit 31 stands for every parameter from 31 on (kReadsAllTexts).
    uint32_t readOnlyTexts = 0;
};

inline constexpr uint32_t kReadsAllTexts = 0xffffffffu;
// Every parameter but the first (the buffer a function writes, or the stream it uses).
inline constexpr uint32_t kReadsTextsAfterFirst = 0xfffffffeu;

inline bool ReadsTextOnly(const BuiltinEntry* entry, uint32_t parameter) {
    return (entry->readOnlyTexts >> (parameter < 31 ? parameter : 31)) & 1;
}

using GroupCreate = void* (*)(ScriptContext* context, void* parentData);
using GroupDestroy = void (*)(ScriptContext* context, void* data);

struct LibraryGroup {
    LibraryGroup* next; // newest first
    const BuiltinEntry* table;
    GroupCreate create;
    GroupDestroy destroy;
    void* data; // instance data for this context
};

inline constexpr const char* kGlobalCodeName = ":Global Initialization:";

struct FunctionDef {
    char* name = nullptr; // owned
    uint8_t isScript = 0;
    TokenNode* code = nullptr;           // script: the body's TOK_BLOCK_OPEN, owns the CodeStream
    const BuiltinEntry* entry = nullptr; // library: borrowed from the group's table
    int32_t resolved = 0;                // script: names of the body were resolved
    void* libraryData = nullptr;         // library: the group's instance data
    int32_t paramCount = 0;
    int32_t localCount = 0;
    char** localNames = nullptr; // owned: parameters (last first), then locals in order met
    // script: the form the interpreter derives from the tokens on the first run, owned and freed
    // with the tokens through the hook below; null until then.
    CompiledCode* compiled = nullptr;
    // script: tokens made or removed in the function's own list since it was made; a form derived
    // before the count last moved is stale. Other lists changing (code compiled by Interpret)
    // leave it alone.
    uint32_t tokenEdits = 0;
};

// Frees a FunctionDef's derived code; installed by the interpreter, which alone knows its form.
using CompiledCodeFree = void (*)(CompiledCode* code);
void InstallCompiledCodeFree(CompiledCodeFree free);

struct FunctionEntry {
    FunctionEntry* next;
    FunctionDef* function; // owned
};

// Call tokens hold FunctionDefs directly and a call may still run in a definition that a
// later compilation replaces, so a replaced definition is retired rather than freed: it stays
// valid until the table is cleared. The top-level code, which nothing can call by name, is
// freed at once.
// A global table that outlived the interpretation that made it, because definitions left in a
// shared FunctionTable may have been linked to its variables.
struct KeptTable {
    KeptTable* next;
    VarTable* table; // owned
};

struct FunctionTable {
    FunctionEntry* first = nullptr;
    FunctionEntry* retired = nullptr; // owned: replaced definitions still referenced
    KeptTable* kept = nullptr;        // owned, freed with the definitions
};

FunctionDef* NewScriptFunction(ScriptContext* context, const char* name, TokenNode* code);
FunctionDef* NewLibraryFunction(ScriptContext* context, const BuiltinEntry* entry, void* libraryData);
void AddFunction(FunctionTable* table, FunctionDef* function);
void RemoveFunction(FunctionTable* table, const char* name);
void ClearFunctions(FunctionTable* table);
// Keeps a global table alive until the function table is cleared.
void KeepTable(FunctionTable* table, VarTable* globals);
// The table's definition of the name, else a library entry of the context's groups (cached
// in the table). Reports 1403 when not found and report is set.
FunctionDef* FindFunction(FunctionTable* table, ScriptContext* context, const char* name, bool report);
void FreeFunctionDef(FunctionDef* function);
