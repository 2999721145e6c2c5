// DOS path translation and the command-word rules over any text: host paths from DOS paths and
// back, device names, search lists, full paths, path splitting and command words. Names are
// looked up in the (scratch) working directory, where a few entries of mixed case exist.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "base/command_words.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos_path.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PrepareFuzzProcess();
    mkdir("Sub", 0755);
    mkdir("Sub/Deeper", 0755);
    if (FILE* f = std::fopen("Sub/File.Txt", "w"))
        std::fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string_view path(text);
    std::string host = HostPathFromDos(path);
    std::string back = DosPathFromHost(host);
    (void)HostPathFromDos(back);
    (void)DosDeviceOf(path);
    (void)DosFileExists(path);
    (void)DosIsDirectory(path);
    (void)SplitSearchList(path);
    std::string full;
    (void)DosFullPath(path, 80, &full);
    (void)DosFullPath(path, 4096, &full);
    PathParts parts = SplitPathName(text);
    if (parts.directoryLength > text.size())
        std::abort();
    std::string trimmed = text;
    TrimBlanks(trimmed);
    (void)StripQuotes(trimmed);
    std::vector<std::string> words = SplitCommandWords(text);
    (void)LooksLikeScriptFile(words);
    if (!words.empty())
        AddDefaultExtension(words[0]);
    return 0;
}
