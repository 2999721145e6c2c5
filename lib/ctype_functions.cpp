#include "lib/ctype_functions.h"

const BuiltinEntry kCtypeFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* CtypeGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void CtypeGroupDestroy(ScriptContext* context, void* data) {}
