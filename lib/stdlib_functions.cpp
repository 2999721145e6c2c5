#include "lib/stdlib_functions.h"

const BuiltinEntry kStdlibFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* StdlibGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void StdlibGroupDestroy(ScriptContext* context, void* data) {}
