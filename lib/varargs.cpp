#include "lib/varargs.h"

const BuiltinEntry kVarargsFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* VarargsGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void VarargsGroupDestroy(ScriptContext* context, void* data) {}
