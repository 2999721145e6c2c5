#include "interp/language.h"

const BuiltinEntry kLanguageFunctions[] = {
    {nullptr, nullptr, 0, 0},
};

void* LanguageGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void LanguageGroupDestroy(ScriptContext* context, void* data) {}
