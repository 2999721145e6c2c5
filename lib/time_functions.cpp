#include "lib/time_functions.h"

const BuiltinEntry kTimeFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* TimeGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void TimeGroupDestroy(ScriptContext* context, void* data) {}
