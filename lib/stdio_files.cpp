#include "lib/stdio_files.h"

const BuiltinEntry kStdioFileFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* StdioGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void StdioGroupDestroy(ScriptContext* context, void* data) {}

FILE* StreamArgument(ScriptContext* call, uint32_t index) { return nullptr; }
