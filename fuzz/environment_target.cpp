// Environment entries parsed into values: every line of the input is an entry NAME=value,
// NAME.member=value or NAME[index]=value (nested). Each is read into a value as the first use of
// an environment variable reads it, the value is written back as entries, and those are read
// again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/library_groups.h"
#include "value/environment.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

ScriptContext* root = nullptr;

struct Entries {
    std::string text;
};

// The part of an entry after its name, where the value description starts.
const char* AfterName(const char* entry) {
    const char* p = entry;
    while (*p && *p != '=' && *p != '.' && *p != '[')
        ++p;
    return p;
}

int ParseEntries(void* argument) {
    const std::string& text = static_cast<Entries*>(argument)->text;
    OwnedRef value(NewReference(QEL_UNKNOWN, 0));
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ParseEnvironmentValue(root, value.get(), AfterName(line.c_str()));
        root->state = STATE_RUNNING;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    EnvironmentList* written = NewEnvironmentList(nullptr);
    FormatEnvironmentValue(written, value.get(), "FUZZ");
    OwnedRef again(NewReference(QEL_UNKNOWN, 0));
    for (std::size_t k = 0; k < written->count; ++k) {
        ParseEnvironmentValue(root, again.get(), AfterName(written->entries[k]));
        root->state = STATE_RUNNING;
    }
    FreeEnvironmentList(written);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PrepareFuzzProcess();
    root = CreateRootContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Entries entries{std::string(reinterpret_cast<const char*>(data), size)};
    ValueRecordCounts before = LiveValueRecords();
    if (RunGuarded(ParseEntries, &entries, 1000)) {
        FreeStructureCycles();
        CheckNoValueRecordsLeaked(before.references, before.blocks);
    }
    return 0;
}
