#include "lib/string_functions.h"

const BuiltinEntry kStringFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* StringGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void StringGroupDestroy(ScriptContext* context, void* data) {}
