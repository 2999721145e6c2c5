#include "lib/stdio_files.h"

const BuiltinEntry kStdioFileFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* StdioGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void StdioGroupDestroy(ScriptContext* context, void* data) {}
