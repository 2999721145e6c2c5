// Any text run as a script file, as the command line `TesraD32 FUZZ.QEL` runs it, in a scratch
// directory with a time budget. Built once per edition. Besides the sanitizers, the records of
// the value model must all be given back when the run ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/run.h"
#include "fuzz/fuzz_support.h"
#include "value/value.h"

namespace {

constexpr unsigned kBudgetMilliseconds = 1000;
constexpr const char* kScriptName = "FUZZ.QEL";

int RunScript(void* unused) { return RunCommandLine(kScriptName); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PrepareFuzzProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (FILE* script = std::fopen(kScriptName, "wb")) {
        std::fwrite(data, 1, size, script);
        std::fclose(script);
    }
    ValueRecordCounts before = LiveValueRecords();
    bool ended = RunGuarded(RunScript, nullptr, kBudgetMilliseconds);
    CleanScratchDirectory();
    if (ended)
        CheckNoValueRecordsLeaked(before.references, before.blocks);
    return 0;
}
