// The stream layer against its references: an input is a sequence of reads, writes, seeks,
// pushbacks and flushes on a file of generated content (tests/oracle/stream_differential.h says
// how the bytes are read). Text streams are compared with the reference layer, binary streams
// with plain C library streams; any difference in a result, a position, an indicator or the file
// left behind aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/oracle/stream_differential.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PrepareFuzzProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string difference = RunStreamDifferential(data, size, ".");
    if (!difference.empty()) {
        std::fprintf(stderr, "the stream layer and its reference differ: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
