// The printf and scanf format passes and their formatting and scanning steps: the first line of
// the input is a format, the rest a text to scan. The format is given to sprintf and fprintf with
// values of every kind, and to sscanf and fscanf with destinations that are undefined, numbers
// and texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/command_words.h"
#include "fuzz/fuzz_support.h"
#include "interp/context.h"
#include "interp/interpret.h"
#include "lib/library_groups.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

ScriptContext* root = nullptr;

// The format and the text come in as globals, so that no quoting can change the code. Each
// step is a run of its own: a format that one function refuses with a message must still reach
// the others. The destinations are undefined, numbers and texts, as scripts pass them.
constexpr const char* kSteps[] = {
    "s = \"\"; sprintf(s, FuzzFormat, 7, -1, 2.5, \"text\", 'c', 65536, 0.001, FuzzText);\n",
    "b = 0; c = 0.5; d = \"text\";\n"
    "n = sscanf(FuzzText, FuzzFormat, a, b, c, d, e, f, g, h);\n",
    "f = fopen(\"IN.TXT\", \"w+\"); fputs(FuzzText, f); rewind(f); q = 1; r = \"\";\n"
    "m = fscanf(f, FuzzFormat, p, q, r, t); fclose(f);\n",
    "f = fopen(\"OUT.TXT\", \"w\"); fprintf(f, FuzzFormat, 1, 2, 3, \"x\"); fclose(f);\n",
};

// Made once and then assigned: a global made for every input would lengthen the root's table,
// and every name lookup with it, input after input.
void SetText(const char* name, const std::string& text) {
    VarRef* variable = FindVariable(root->globals, name, false);
    if (variable == nullptr)
        variable = CreateVariable(root->globals, name);
    OwnedRef value(NewByteArray(reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()), true));
    AssignValue(variable, root, value.get());
}

int RunFormats(void* unused) {
    for (const char* step : kSteps) {
        int32_t status = 0;
        Interpret(root, step, true, INTERP_TEXT, nullptr, &status);
        root->state = STATE_RUNNING;
    }
    return 0;
}

// A width or precision from 2^24 up to 2^31 asks for that many bytes of blanks or digits, which
// sprintf builds before anything can stop it: seconds and gigabytes per input, past the fuzzer's
// memory limit. Numbers from 2^31 on stay in: they are where the checks for too large a width
// are, and they fail at once.
bool AsksForGigabytes(const std::string& format) {
    constexpr uint64_t kFrom = uint64_t{1} << 24;
    constexpr uint64_t kTo = uint64_t{1} << 31;
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] < '0' || format[i] > '9') {
            ++i;
            continue;
        }
        uint64_t number = 0;
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
            number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(format[i] - '0'), kTo);
        if (number >= kFrom && number < kTo)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PrepareFuzzProcess();
    root = CreateRootContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t end = input.find('\n');
    if (AsksForGigabytes(input.substr(0, end)))
        return 0;
    SetText("FuzzFormat", input.substr(0, end));
    SetText("FuzzText", end == std::string::npos ? std::string() : input.substr(end + 1));
    ValueRecordCounts before = LiveValueRecords();
    bool ended = RunGuarded(RunFormats, nullptr, 1000);
    CleanScratchDirectory();
    if (ended)
        CheckNoValueRecordsLeaked(before.references, before.blocks);
    return 0;
}
