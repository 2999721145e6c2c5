// The library groups of the program and the root context that has them all.
#pragma once

struct ScriptContext;

// Registers every group of the program into a new root context, the language group first.
void RegisterAllLibraryGroups(ScriptContext* context);
// The root context of a run: its tables, the platform macro and every library group.
ScriptContext* CreateRootContext();
