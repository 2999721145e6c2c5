// The library groups of every root context, in their order: the language group first.
//
// A group's table may be assembled from parts kept in separate files (the stdio group holds
// the file functions, the printf family and the scanf family); the merged table is made once
// and lives for the whole run, because FunctionDefs borrow its entries.
#include <initializer_list>
#include <vector>

#include "lib/library_groups.h"

#include "interp/context.h"
#include "interp/language.h"
#include "interp/library_interface.h"
#include "lib/assert_errno.h"
#include "lib/console_functions.h"
#include "lib/ctype_functions.h"
#include "lib/directories.h"
#include "lib/environment_functions.h"
#include "lib/hardware_functions.h"
#include "lib/math_functions.h"
#include "lib/printf.h"
#include "lib/process_functions.h"
#include "lib/scanf.h"
#include "lib/stdio_files.h"
#include "lib/stdlib_functions.h"
#include "lib/string_functions.h"
#include "lib/time_functions.h"
#include "lib/varargs.h"

namespace {

std::vector<BuiltinEntry> MergeTables(std::initializer_list<const BuiltinEntry*> parts) {
    std::vector<BuiltinEntry> merged;
    for (const BuiltinEntry* part : parts)
        for (const BuiltinEntry* entry = part; entry->name; ++entry)
            merged.push_back(*entry);
    merged.push_back({nullptr, nullptr, 0, 0});
    return merged;
}

const BuiltinEntry* LanguageTable() {
    static const std::vector<BuiltinEntry> table =
        MergeTables({kLanguageFunctions, kDirectoryFunctions, kProcessFunctions});
    return table.data();
}

const BuiltinEntry* StdioTable() {
    static const std::vector<BuiltinEntry> table =
        MergeTables({kStdioFileFunctions, kPrintfFunctions, kScanfFunctions});
    return table.data();
}

const BuiltinEntry* StdlibTable() {
    static const std::vector<BuiltinEntry> table =
        MergeTables({kStdlibFunctions, kEnvironmentFunctions, kSystemFunctions});
    return table.data();
}

// The language group's constants, with the spawn modes of this edition.
void* LanguageCreate(ScriptContext* context, void* parentData) {
    void* data = LanguageGroupCreate(context, parentData);
    DefineSpawnModes(context);
    return data;
}

} // namespace

void RegisterAllLibraryGroups(ScriptContext* context) {
    RegisterLibraryGroup(context, LanguageTable(), LanguageCreate, LanguageGroupDestroy);
    RegisterLibraryGroup(context, kConsoleFunctions, nullptr, nullptr);
    RegisterLibraryGroup(context, kCtypeFunctions, CtypeGroupCreate, CtypeGroupDestroy);
    RegisterLibraryGroup(context, kHardwareFunctions, nullptr, nullptr);
    RegisterLibraryGroup(context, kMathFunctions, MathGroupCreate, MathGroupDestroy);
    RegisterLibraryGroup(context, kAssertErrnoFunctions, AssertErrnoGroupCreate, AssertErrnoGroupDestroy);
    RegisterLibraryGroup(context, kVarargsFunctions, VarargsGroupCreate, VarargsGroupDestroy);
    RegisterLibraryGroup(context, StdioTable(), StdioGroupCreate, StdioGroupDestroy);
    RegisterLibraryGroup(context, StdlibTable(), StdlibGroupCreate, StdlibGroupDestroy);
    RegisterLibraryGroup(context, kStringFunctions, StringGroupCreate, StringGroupDestroy);
    RegisterLibraryGroup(context, kTimeFunctions, TimeGroupCreate, TimeGroupDestroy);
}

ScriptContext* CreateRootContext() {
    ScriptContext* context = NewRootContext();
    RegisterAllLibraryGroups(context);
    return context;
}
