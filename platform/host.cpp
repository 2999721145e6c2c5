// Process-level facts of the host: the DOS command tail and the program's own path.
#include "platform/host.h"

#include "platform/dos_path.h"

#include <time.h>
#include <unistd.h>

#include <string_view>
#include <vector>

std::string BuildCommandTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        if (i > 1)
            tail += ' ';
        // An empty word needs the quotes to stay visible: the words a, an empty one and b give a
        // "" b. Quotes inside a word are copied unescaped.
        bool quoted = word.empty() || word.find_first_of(" \t") != std::string_view::npos;
        if (quoted)
            tail += '"';
        tail += word;
        if (quoted)
            tail += '"';
    }
    return tail;
}

std::string HostProgramPath() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // readlink cuts a long path without an error and adds no terminator, so a full buffer may
        // hold a truncated path: 256 bytes returned means another try with 512.
        if (static_cast<std::size_t>(length) < buffer.size())
            return DosPathFromHost(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
        buffer.resize(buffer.size() * 2);
    }
}

int64_t HostClockHundredths() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Rounds down: 2 s and 345678901 ns give 234. Only differences between two readings are
    // meaningful.
    return static_cast<int64_t>(now.tv_sec) * 100 + now.tv_nsec / 10000000;
}
