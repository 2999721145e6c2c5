// Library functions: BuiltinEntry tables registered in LibraryGroups.
//
// Each library group is one table of {name, handler, argument limits} with optional per-context
// create and destroy routines. Handlers see their arguments and give their result only through
// the library interface.
#pragma once

#include <cstdint>

struct ScriptContext;

using BuiltinHandler = void (*)(ScriptContext* call);

struct BuiltinEntry {
    const char* name; // null ends a table
    BuiltinHandler handler;
    uint8_t minArgs;
    uint8_t maxArgs; // 255: no upper limit
};

using GroupCreate = void* (*)(ScriptContext* context, void* parentData);
using GroupDestroy = void (*)(ScriptContext* context, void* data);

struct LibraryGroup {
    LibraryGroup* next; // newest first
    const BuiltinEntry* table;
    GroupCreate create;
    GroupDestroy destroy;
    void* data; // instance data for this context
};

void RegisterLibraryGroup(ScriptContext* context, const BuiltinEntry* table, GroupCreate create,
                          GroupDestroy destroy);
// Registers every group of the program into a new root context, the language group first.
void RegisterAllLibraryGroups(ScriptContext* context);
// Gives a child context its own list: every group of the parent's list registered again.
void InheritLibraryGroups(ScriptContext* child, ScriptContext* parent);
// Calls every destroy routine and frees the list.
void DestroyLibraryGroups(ScriptContext* context);
