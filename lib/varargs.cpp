#include "lib/varargs.h"

const BuiltinEntry kVarargsFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* VarargsGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void VarargsGroupDestroy(ScriptContext* context, void* data) {}

bool VaListSource(ScriptContext* call, VarRef* list, ArgumentSource* source) { return false; }
