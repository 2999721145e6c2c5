#include "lib/math_functions.h"

const BuiltinEntry kMathFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* MathGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void MathGroupDestroy(ScriptContext* context, void* data) {}
