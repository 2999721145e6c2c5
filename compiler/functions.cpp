/*
 * Creates, finds, replaces and frees function definitions held in a FunctionTable. Script
 * functions enter the table through NewScriptFunction, library functions through
 * NewLibraryFunction or when FindFunction first meets them, and both ways end in AddFunction,
 * which moves an older definition of the name out of the way. The table owns what it lists,
 * including retired definitions and kept variable tables, until ClearFunctions releases them
 * together.
 */
#include "compiler/functions.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/errors.h"
#include "base/messages.h"
#include "compiler/tokens.h"
#include "value/script_context.h"
#include "value/variables.h"

namespace {

FunctionDef* NewFunction(const char* name) {
    auto* function = new FunctionDef;
    function->name = strdup(name);
    return function;
}

void FreeEntries(FunctionEntry* entry) {
    while (entry) {
        FunctionEntry* next = entry->next;
        FreeFunctionDef(entry->function);
        delete entry;
        entry = next;
    }
}

} // namespace

FunctionDef* NewScriptFunction(ScriptContext* context, const char* name, TokenNode* code) {
    FunctionDef* function = NewFunction(name);
    // This flag makes FreeFunctionDef free the code, so the token list belongs to the definition
    // from here on.
    function->isScript = 1;
    function->code = code;
    AddFunction(context->functions, function);
    return function;
}

FunctionDef* NewLibraryFunction(ScriptContext* context, const BuiltinEntry* entry, void* libraryData) {
    FunctionDef* function = NewFunction(entry->name);
    function->entry = entry;
    function->libraryData = libraryData;
    AddFunction(context->functions, function);
    return function;
}

void AddFunction(FunctionTable* table, FunctionDef* function) {
    // Top-level code is stacked instead of replaced, so nested compilations can each have their
    // own; RemoveFunction then takes off the newest one.
    if (!(function->isScript && function->name[0] == ':'))
        RemoveFunction(table, function->name);
    table->first = new FunctionEntry{table->first, function};
}

void RemoveFunction(FunctionTable* table, const char* name) {
    for (FunctionEntry** link = &table->first; *link; link = &(*link)->next) {
        FunctionEntry* entry = *link;
        // Only the first match is removed, and a name that is not listed changes nothing.
        if (strcasecmp(entry->function->name, name) != 0)
            continue;
        *link = entry->next;
        if (entry->function->name[0] == ':') {
            FreeFunctionDef(entry->function);
            delete entry;
        } else {
            entry->next = table->retired;
            table->retired = entry;
        }
        return;
    }
}

void ClearFunctions(FunctionTable* table) {
    // Definitions go before the kept variable tables, since their code may be linked to those
    // variables.
    FreeEntries(table->first);
    FreeEntries(table->retired);
    table->first = nullptr;
    table->retired = nullptr;
    while (KeptTable* kept = table->kept) {
        table->kept = kept->next;
        DestroyVarTable(kept->table);
        delete kept;
    }
}

void KeepTable(FunctionTable* table, VarTable* globals) { table->kept = new KeptTable{table->kept, globals}; }

FunctionDef* FindFunction(FunctionTable* table, ScriptContext* context, const char* name, bool report) {
    for (FunctionEntry* entry = table->first; entry; entry = entry->next)
        if (strcasecmp(entry->function->name, name) == 0)
            return entry->function;
    // The table is searched first, so a script function hides a library function of the same name.
    // Among groups, the one nearest the head of the list wins.
    for (LibraryGroup* group = context->libraryGroups; group; group = group->next)
        for (const BuiltinEntry* entry = group->table; entry && entry->name; ++entry)
            if (strcasecmp(entry->name, name) == 0) {
                FunctionDef* function = NewFunction(entry->name);
                function->entry = entry;
                function->libraryData = group->data;
                AddFunction(table, function);
                return function;
            }
    if (report)
        ReportErrorIfRunning(context, MSG_1403, name);
    return nullptr;
}

namespace {
CompiledCodeFree freeCompiledCode = nullptr;
} // namespace

void InstallCompiledCodeFree(CompiledCodeFree free) { freeCompiledCode = free; }

void FreeFunctionDef(FunctionDef* function) {
    // The derived code is released while the tokens it was made from still exist.
    if (function->compiled && freeCompiledCode)
        freeCompiledCode(function->compiled);
    if (function->isScript) {
        FreeCodeList(function->code);
        // localCount must cover the parameters too, because they share the localNames array.
        for (int32_t i = 0; i < function->localCount; ++i)
            std::free(function->localNames[i]);
        std::free(function->localNames);
    }
    std::free(function->name);
    delete function;
}
