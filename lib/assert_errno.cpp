#include "lib/assert_errno.h"

const BuiltinEntry kAssertErrnoFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* AssertErrnoGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void AssertErrnoGroupDestroy(ScriptContext* context, void* data) {}
