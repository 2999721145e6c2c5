// Macros: named texts that the compiler reads in place of their names.
//
// A DefineTable belongs to a ScriptContext and may sit on top of its parent context's table,
// whose macros are visible through it. Macros have no parameters and exist only for the
// compiler; compiled code never refers to them. Names keep the case they were written in and
// are compared ignoring case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

struct ScriptContext;
struct SourceFile;

struct DefineEntry {
    DefineEntry* next;
    char* name; // owned
    char* text; // owned
    std::size_t nameLength;
};

struct DefineTable {
    DefineEntry* first = nullptr; // newest first
    DefineTable* parent = nullptr;
    // What lookups found (or did not find) in the parents, by name folded to lower case, so that
    // code nested many interpretations deep compiles each name in one step. Dropped whenever any
    // macro anywhere changes (inheritedGeneration falls behind).
    std::unordered_map<std::string, const char*> inherited;
    uint64_t inheritedGeneration = 0;
};

// Replaces the entry of this table (not its parents) with the name, newest first.
void SetDefine(DefineTable* table, const char* name, std::size_t nameLength, const char* text,
               std::size_t textLength);
void DefineText(DefineTable* table, const char* name, const char* text);
void DefineNumber(DefineTable* table, const char* name, long value);
void DefineFloat(DefineTable* table, const char* name, double value);
// The text of the first entry with the name along the table chain, or null.
const char* FindDefine(const DefineTable* table, const char* name, std::size_t nameLength);
const char* FindDefine(const DefineTable* table, const char* name);
void ClearDefines(DefineTable* table);

// The #define directive on the rest of the source's current line; always succeeds.
bool DefineDirective(ScriptContext* context, SourceFile* source);
