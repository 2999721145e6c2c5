// DOS path translation and the command-word rules over any text: host paths from DOS paths and
// back, device names, search lists, full paths, path splitting and command words. Names are
// looked up in the (scratch) working directory, where a few entries of mixed case exist. Every
// input is taken once with every letter on the root and once with D: mapped to "Sub", where no
// D: path may reach outside the mapped directory by its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

std::string mappedRoot;

void TranslateBothWays(std::string_view path) {
    std::string host = HostPathFromDos(path);
    std::string back = DosPathFromHost(host);
    (void)HostPathFromDos(back);
    std::string full;
    (void)DosFullPath(path, 80, &full);
    (void)DosFullPath(path, 4096, &full);
}

void TakeOnAMappedDrive(const std::string& text) {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr)
        return;
    MapDrives({{'D', "Sub"}}, here);
    if (mappedRoot.empty())
        mappedRoot = HostPathFromDos("D:\\");
    TranslateBothWays(text);
    std::string onD = "D:" + text;
    if (HostPathFromDos(onD).compare(0, mappedRoot.size(), mappedRoot) != 0)
        std::abort();
    TranslateBothWays(onD);
    MapDrives({}, "");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string_view path(text);
    TakeOnAMappedDrive(text);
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
