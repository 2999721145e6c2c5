// Any text compiled as code text into an interpretation context of its own, without running
// it: the tokenizer, the macros, the compiler and the function tables alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/compiler.h"
#include "compiler/functions.h"
#include "fuzz/fuzz_support.h"
#include "interp/context.h"
#include "lib/library_groups.h"
#include "value/script_context.h"

namespace {

ScriptContext* root = nullptr;

int Compile(void* argument) {
    auto* text = static_cast<std::string*>(argument);
    ScriptContext* context = CreateChildContext(root, nullptr, OWN_ALL_TABLES);
    CompileSource(context, *text, false);
    DestroyContext(context);
    root->state = STATE_RUNNING;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PrepareFuzzProcess();
    root = CreateRootContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    RunGuarded(Compile, &text, 1000);
    CleanScratchDirectory();
    return 0;
}
