#include "platform/process.h"

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/edition.h"
#include "platform/signals.h"

extern char** environ;

namespace {

bool replacementForbidden = false;

bool EndsWithBatchExtension(std::string_view path) {
    // The size test comes first because size() - 4 would wrap for a shorter path and substr would
    // throw.
    return path.size() >= 4 && EqualsIgnoringCase(path.substr(path.size() - 4), ".BAT");
}

std::string_view FileNameOf(std::string_view path) {
    std::size_t last = path.find_last_of("\\/:");
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

// The host file to start: a name without any directory is looked for along PATH, as a shell
// would; anything else is a DOS path.
std::string HostProgram(const std::string& program, bool* searchPath) {
    *searchPath = program.find_first_of("\\/:") == std::string::npos;
    return *searchPath ? program : HostPathFromDos(program);
}

// Follows the shells' convention: an exit gives its code, a death by signal 128 plus the signal
// number, so SIGKILL (9) gives 137.
int StatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

// The pointers borrow the strings' own buffers, so arguments must outlive the result and stay
// unchanged while it is in use. The exec functions find the end by the null pointer.
std::vector<char*> ArgumentPointers(std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

int StartAndWait(const std::string& program, std::vector<std::string> arguments, int mode) {
    bool searchPath = false;
    std::string host = HostProgram(program, &searchPath);
    std::vector<char*> argv = ArgumentPointers(arguments);
    if (mode == SPAWN_OVERLAY) {
        if (replacementForbidden) {
            errno = EPERM;
            return -1;
        }
        if (searchPath)
            execvpe(host.c_str(), argv.data(), environ);
        else
            execve(host.c_str(), argv.data(), environ);
        return -1;
    }
    pid_t child = 0;
    int failed = searchPath ? posix_spawnp(&child, host.c_str(), nullptr, nullptr, argv.data(), environ)
                            : posix_spawn(&child, host.c_str(), nullptr, nullptr, argv.data(), environ);
    if (failed != 0)
        return -1;
    int waitStatus = 0;
    while (waitpid(child, &waitStatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return StatusOf(waitStatus);
}

} // namespace

std::string CommandProcessorPath() {
    const char* comspec = std::getenv("COMSPEC");
    return comspec && *comspec ? std::string(comspec) : std::string("/bin/sh");
}

// The name after the last separator must match exactly, case included: /bin/bash is a POSIX shell,
// while BASH or bash.exe gets the /C form.
bool IsPosixShell(const std::string& processorPath) {
    std::string_view name = FileNameOf(processorPath);
    for (std::string_view shell : {"sh", "bash", "dash", "ksh", "zsh"})
        if (name == shell)
            return true;
    return false;
}

// Looks in the same way as StartAndWait: a bare name along PATH, anything else as one path.
bool CommandProcessorAvailable() {
    bool searchPath = false;
    std::string host = HostProgram(CommandProcessorPath(), &searchPath);
    if (searchPath) {
        const char* path = std::getenv("PATH");
        for (const std::string& directory : SplitSearchList(path ? path : "")) {
            std::string candidate = HostPathFromDos(directory) + "/" + host;
            struct stat info;
            // Directories carry execute bits too, so the regular-file test is what keeps them out.
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return true;
        }
        return false;
    }
    struct stat info;
    return stat(host.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(host.c_str(), X_OK) == 0;
}

// Within single quotes only the quote itself is special, so it closes the string, adds an escaped
// quote and reopens: it's becomes 'it'\''s'. An empty word becomes '' and still counts as an
// argument.
std::string QuoteForPosixShell(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

int RunCommandProcessor(const std::string& line) {
    std::string processor = CommandProcessorPath();
    std::vector<std::string> arguments{processor, IsPosixShell(processor) ? "-c" : "/C", line};
    return StartAndWait(processor, std::move(arguments), SPAWN_WAIT);
}

// Returns the argument vector, element 0 included, and stores in *program what to start. For a
// batch file under a POSIX shell, a.bat with the argument x y becomes three elements: the shell,
// -c and one line of two quoted words.
std::vector<std::string> ProgramVector(const std::string& path, const std::vector<std::string>& arguments,
                                       bool withEnvironmentSize, std::string* program) {
    if (!EndsWithBatchExtension(path)) {
        *program = path;
        return arguments;
    }
    // The processor runs the file that was found, by its host name, whatever the entry said.
    std::string batch = HostPathFromDos(path);
    std::string processor = CommandProcessorPath();
    *program = processor;
    std::vector<std::string> vector{processor};
    if (IsPosixShell(processor)) {
        std::string line;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (i > 0)
                line += ' ';
            line += QuoteForPosixShell(i == 0 ? batch : arguments[i]);
        }
        vector.push_back("-c");
        vector.push_back(line);
        return vector;
    }
    const char* size = std::getenv("COMSPEC_ENV_SIZE");
    // /E: must precede /C, since the processor takes what follows /C as the command.
    if (withEnvironmentSize && size)
        vector.push_back("/E:" + std::to_string(std::atoi(size)));
    vector.push_back("/C");
    vector.push_back(HostPathFromDos(path));
    for (std::size_t i = 1; i < arguments.size(); ++i)
        vector.push_back(arguments[i]);
    return vector;
}

int RunProgram(const std::string& path, const std::vector<std::string>& arguments, int mode) {
    if (mode == SPAWN_SWAP)
        // Nothing is swapped out on this host, but the directories are found as for a real swap.
        (void)SwapDirectories();
    std::string program;
    std::vector<std::string> vector = ProgramVector(path, arguments, !kEdition32, &program);
    // Programs expect an element 0, so an empty list gets the program's name.
    if (vector.empty())
        vector.push_back(program);
    return StartAndWait(program, std::move(vector), mode == SPAWN_OVERLAY ? SPAWN_OVERLAY : SPAWN_WAIT);
}

void ForbidProcessReplacement() { replacementForbidden = true; }

// Execute bits are only added: source 0755 and target 0644 give 0755. If either file cannot be
// examined, nothing changes.
void CopyExecuteBits(const std::string& fromDosPath, const std::string& toDosPath) {
    struct stat from;
    struct stat to;
    std::string target = HostPathFromDos(toDosPath);
    if (stat(HostPathFromDos(fromDosPath).c_str(), &from) != 0 || stat(target.c_str(), &to) != 0)
        return;
    chmod(target.c_str(), (to.st_mode & 07777) | (from.st_mode & 0111));
}

std::string SwapDirectories() {
    std::string directories;
    if (const char* tmp = std::getenv("TMP")) {
        directories = tmp;
        // The empty test guards back(), which is undefined on an empty string.
        if (directories.empty() || directories.back() != ';')
            directories += ';';
    }
    if (const char* temp = std::getenv("TEMP"))
        directories += temp;
    return directories;
}

// A tick is 10 ms of the monotonic clock. For tick 5 the goal is 60 ms; called at 15 ms, it sleeps
// until 35, 55 and then 60.
void SleepPastTick(int64_t tick) {
    // Short slices bound the delay when a signal lands just before a slice starts.
    constexpr int64_t kSliceNanoseconds = 20'000'000;
    while (!breakPending && !terminateRequested) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t nowNanoseconds = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        // The clock has passed tick once it reads tick + 1, that is from (tick + 1) * 10 ms on.
        int64_t wakeNanoseconds = (tick + 1) * 10'000'000;
        if (nowNanoseconds >= wakeNanoseconds)
            return;
        int64_t until = wakeNanoseconds - nowNanoseconds > kSliceNanoseconds
                            ? nowNanoseconds + kSliceNanoseconds
                            : wakeNanoseconds;
        struct timespec wake;
        wake.tv_sec = static_cast<time_t>(until / 1'000'000'000);
        wake.tv_nsec = static_cast<long>(until % 1'000'000'000);
        // The result can be ignored: after an early wake-up the loop tests the flags and reads the
        // clock again.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    }
}
