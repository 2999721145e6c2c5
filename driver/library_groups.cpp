// The library groups of every root context, in their order: the language group first. A
// group's table lists the functions built so far; the others are still empty.
#include "driver/environment.h"
#include "interp/library_interface.h"
#include "lib/printf.h"

namespace {

constexpr BuiltinEntry kNoFunctions[] = {{nullptr, nullptr, 0, 0}};

} // namespace

void RegisterAllLibraryGroups(ScriptContext* context) {
    RegisterLibraryGroup(context, kNoFunctions, nullptr, nullptr);          // language
    RegisterLibraryGroup(context, kNoFunctions, nullptr, nullptr);          // console
    RegisterLibraryGroup(context, kNoFunctions, nullptr, nullptr);          // character classes
    RegisterLibraryGroup(context, kNoFunctions, nullptr, nullptr);          // hardware
    RegisterLibraryGroup(context, kNoFunctions, nullptr, nullptr);          // mathematics
    RegisterLibraryGroup(context, kNoFunctions, nullptr, nullptr);          // assert and errno
    RegisterLibraryGroup(context, kNoFunctions, nullptr, nullptr);          // variable arguments
    RegisterLibraryGroup(context, kPrintfFunctions, nullptr, nullptr);      // stdio
    RegisterLibraryGroup(context, kEnvironmentFunctions, nullptr, nullptr); // stdlib
    RegisterLibraryGroup(context, kNoFunctions, nullptr, nullptr);          // string
    RegisterLibraryGroup(context, kNoFunctions, nullptr, nullptr);          // time
}
