// Fuzz target: the loader of a bound program's script data, on any bytes.
//
// Whatever the bytes, loading ends (loaded, damaged, or an environment variable that cannot be
// read) without reading or writing outside them and without leaking what it made. Each input
// gets a root context of its own, so that environment variables named by one input do not pile
// up over a long run.
#include <cstddef>
#include <cstdint>

#include "driver/bind.h"
#include "interp/context.h"
#include "lib/library_groups.h"
#include "value/script_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ScriptContext* root = CreateRootContext();
    ScriptContext* child = CreateChildContext(root, nullptr, OWN_ALL_TABLES);
    LoadBoundScriptData(child, data, size);
    DestroyContext(child);
    DestroyContext(root);
    return 0;
}
