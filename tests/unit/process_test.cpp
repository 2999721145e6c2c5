/*
 * Checks how programs and batch files are started and how the process sleeps. The first tests look
 * at the decisions alone: which shell or command processor is used, how words are quoted, which
 * argument vector comes out. Later ones run real children through /bin/sh and compare what they
 * received and returned. The fixture lets a test change environment variables through Set, then
 * restores them and clears the global break flags, because both are shared by the whole process.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/signals.h"

namespace {

using Words = std::vector<std::string>;

// Sets environment variables for one test and puts back what was there.
class ProcessTest : public ::testing::Test {
protected:
    // A variable that did not exist before is removed rather than set to an empty text, so the
    // environment ends exactly as it was found.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // A flag left set would end the sleeps of a later test early.
        breakPending = 0;
        terminateRequested = 0;
    }
    // A null value removes the variable.
    void Set(const char* name, const char* value) {
        // Only the first change saves the old value. A second Set of the same name would otherwise
        // save the test's own value and TearDown would restore that.
        if (!saved_.count(name)) {
            const char* old = getenv(name);
            // The text is copied before setenv runs, since the pointer from getenv may not outlive
            // the change.
            saved_[name] = {old != nullptr, old ? old : ""};
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

private:
    // Name to a pair: whether the variable was set before the test, and its old value.
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST_F(ProcessTest, PosixShellsAreKnownByTheirFileName) {
    // The name after the last slash or backslash must match in full and in case, so "shx", "Sh"
    // and "SH.EXE" do not count.
    const std::pair<const char*, bool> cases[] = {
        {"/bin/sh", true},     {"C:\\bin\\bash", true},  {"dash", true},         {"/usr/bin/ksh", true},
        {"zsh", true},         {"/usr/bin/fish", false}, {"COMMAND.COM", false}, {"/bin/shx", false},
        {"C:\\SH.EXE", false}, {"/bin/Sh", false},
    };
    for (const auto& [path, posix] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(IsPosixShell(path), posix);
    }
}

TEST_F(ProcessTest, HostProgramsAreFoundByExactlyTheirName) {
    EXPECT_TRUE(DosIsHostProgram("C:\\bin\\sh"));
    EXPECT_TRUE(DosIsHostProgram("/bin/sh"));
    EXPECT_FALSE(DosIsHostProgram("C:\\bin\\SH")); // the processor could not start "SH"
    EXPECT_FALSE(DosIsHostProgram("/etc/passwd")); // not executable
    EXPECT_FALSE(DosIsHostProgram("/bin"));        // a directory
}

TEST_F(ProcessTest, ProcessorIsComspecOrTheHostShell) {
    // COMSPEC unset and COMSPEC empty both fall back to /bin/sh.
    Set("COMSPEC", nullptr);
    EXPECT_EQ(CommandProcessorPath(), "/bin/sh");
    EXPECT_TRUE(CommandProcessorAvailable());
    Set("COMSPEC", "");
    EXPECT_EQ(CommandProcessorPath(), "/bin/sh");
    // The path comes back as it was written in COMSPEC, not in the host's form.
    Set("COMSPEC", "C:\\bin\\bash");
    EXPECT_EQ(CommandProcessorPath(), "C:\\bin\\bash");
    EXPECT_TRUE(CommandProcessorAvailable());
    Set("COMSPEC", "sh"); // a bare name is looked for along PATH
    EXPECT_TRUE(CommandProcessorAvailable());
    Set("COMSPEC", "/no/such/processor");
    EXPECT_FALSE(CommandProcessorAvailable());
    // -1 means the processor could not be started, which no exit status from 0 to 255 can be
    // confused with.
    EXPECT_EQ(RunCommandProcessor("true"), -1);
    Set("COMSPEC", "/etc/passwd"); // there, but not a program
    EXPECT_FALSE(CommandProcessorAvailable());
}

TEST_F(ProcessTest, WordsAreQuotedForAPosixShell) {
    // A single quote cannot stand inside single quotes, so it's closes them, adds \' and opens
    // them again: 'it'\''s'. An empty word needs '' or the shell would drop it.
    const std::pair<const char*, const char*> cases[] = {
        {"", "''"},           {"a b", "'a b'"},     {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"}, {"\"q\"", "'\"q\"'"}, {"back\\slash", "'back\\slash'"},
    };
    for (const auto& [word, quoted] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(QuoteForPosixShell(word), quoted);
    }
}

TEST_F(ProcessTest, BatchFilesGoToTheCommandProcessor) {
    std::string program;
    // A program that is no batch file keeps its path and words unchanged.
    EXPECT_EQ(ProgramVector("C:\\bin\\tool", {"tool", "a b"}, true, &program), (Words{"tool", "a b"}));
    EXPECT_EQ(program, "C:\\bin\\tool");

    Set("COMSPEC", nullptr);
    Set("COMSPEC_ENV_SIZE", "512");
    // A POSIX shell gets one command line after -c. The batch path in host form takes the place of
    // word 0, the remaining words are quoted, and the environment size is not passed although it
    // is set.
    EXPECT_EQ(ProgramVector("C:\\x\\run.bat", {"run", "a b", "it's"}, true, &program),
              (Words{"/bin/sh", "-c", "'/x/run.bat' 'a b' 'it'\\''s'"}));
    EXPECT_EQ(program, "/bin/sh");

    Set("COMSPEC", "C:\\DOS\\COMMAND.COM");
    // Another processor gets the words separately and unquoted, with /E: and the size first. The
    // upper-case extension is still known as a batch file.
    EXPECT_EQ(ProgramVector("C:\\x\\RUN.BAT", {"run", "a b"}, true, &program),
              (Words{"C:\\DOS\\COMMAND.COM", "/E:512", "/C", "/x/RUN.BAT", "a b"}));
    EXPECT_EQ(program, "C:\\DOS\\COMMAND.COM");
    // The size is still 512 here; the false argument alone leaves /E: out. Below, true with the
    // variable unset leaves it out too.
    EXPECT_EQ(ProgramVector("C:\\x\\RUN.BAT", {"run"}, false, &program),
              (Words{"C:\\DOS\\COMMAND.COM", "/C", "/x/RUN.BAT"}));
    Set("COMSPEC_ENV_SIZE", nullptr);
    EXPECT_EQ(ProgramVector("C:\\x\\RUN.BAT", {"run"}, true, &program),
              (Words{"C:\\DOS\\COMMAND.COM", "/C", "/x/RUN.BAT"}));
}

TEST_F(ProcessTest, SwapDirectoriesJoinTmpAndTemp) {
    struct Case {
        const char* tmp;
        const char* temp;
        const char* directories;
    };
    // A ";" is added after TMP unless it already ends in one, and it stays when TEMP is missing.
    // TEMP alone gets none.
    const Case cases[] = {
        {"C:\\TMP", "D:\\TEMP", "C:\\TMP;D:\\TEMP"},
        {"C:\\TMP;", "D:\\TEMP", "C:\\TMP;D:\\TEMP"},
        {"C:\\TMP", nullptr, "C:\\TMP;"},
        {nullptr, "D:\\TEMP", "D:\\TEMP"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        Set("TMP", c.tmp);
        Set("TEMP", c.temp);
        EXPECT_EQ(SwapDirectories(), c.directories);
    }
}

// A file that cannot be opened reads as an empty text.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ProcessTest, EveryEntryReachesTheChildByteForByte) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/qel-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string out = std::string(pattern) + "/args";
    // The first "sh" is the child's argv[0] and the one after the script is its $0; the loop sees
    // the words from "a b" on. If a shell parsed the words again, "*" and "$HOME" would be
    // expanded.
    Words arguments{"sh",          "-c",  "for a; do printf '<%s>' \"$a\"; done > " + out,
                    "sh",          "a b", "\"q\"",
                    "back\\slash", "",    "tab\there",
                    "new\nline",   "*",   "$HOME"};
    EXPECT_EQ(RunProgram("/bin/sh", arguments, SPAWN_WAIT), 0);
    EXPECT_EQ(ReadAll(out), "<a b><\"q\"><back\\slash><><tab\there><new\nline><*><$HOME>");
    // rmdir removes only an empty directory, so the file goes first.
    std::remove(out.c_str());
    rmdir(pattern);
}

TEST_F(ProcessTest, ResultsAreTheStatusTheSignalOrMinusOne) {
    EXPECT_EQ(RunProgram("/bin/sh", {"sh", "-c", "exit 7"}, SPAWN_WAIT), 7);
    // A child ended by a signal gives 128 plus the signal number, here 143 for SIGTERM.
    EXPECT_EQ(RunProgram("/bin/sh", {"sh", "-c", "kill -TERM $$"}, SPAWN_WAIT), 128 + 15);
    EXPECT_EQ(RunProgram("/bin/sh", {"sh", "-c", "exit 3"}, SPAWN_SWAP), 3);
    EXPECT_EQ(RunProgram("/no/such/program", {"program"}, SPAWN_WAIT), -1);
    EXPECT_EQ(RunProgram("/etc/passwd", {"passwd"}, SPAWN_WAIT), -1);
    EXPECT_EQ(RunCommandProcessor("exit 9"), 9);
}

// User and system time of this process with all its threads. The seconds are widened before the
// multiplication so it cannot overflow 32 bits.
int64_t CpuMicroseconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

TEST_F(ProcessTest, SleepLastsUntilTheClockPassedTheTickAndCostsNoCpu) {
    int64_t start = HostClockHundredths();
    int64_t cpu = CpuMicroseconds();
    // Ticks are hundredths of a second, so 30 is 300 ms. The clock must have gone beyond the tick,
    // not just reached it.
    SleepPastTick(start + 30);
    EXPECT_GT(HostClockHundredths(), start + 30);
    // A busy wait would cost the whole 300 ms of processor time.
    EXPECT_LT(CpuMicroseconds() - cpu, 100000);
    // A tick already passed returns at once.
    SleepPastTick(start);
}

TEST_F(ProcessTest, SleepEndsEarlyOnABreakAndLeavesTheFlagsSet) {
    int64_t start = HostClockHundredths();
    breakPending = 1;
    // 60000 ticks are ten minutes. With the flag already set the sleep must end without waiting
    // for them, and leave the flag for others to act on.
    SleepPastTick(start + 60000);
    EXPECT_EQ(breakPending, 1);
    breakPending = 0;
    // This time the flag changes while the sleep is under way. It is a plain store without a
    // signal, so the sleep has to notice it by itself.
    std::thread breaker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        terminateRequested = 1;
    });
    SleepPastTick(start + 60000);
    breaker.join();
    EXPECT_EQ(terminateRequested, 1);
    EXPECT_LT(HostClockHundredths(), start + 60000);
}

} // namespace
