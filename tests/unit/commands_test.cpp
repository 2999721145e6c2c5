// Finding the file a command names, and running an argument list as spawn does.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/command_words.h"
#include "error_capture.h"
#include "lib/commands.h"
#include "platform/dos_path.h"
#include "root_context.h"

namespace {

// A working directory with programs of every kind, a QELPATH directory and a PATH directory.
class CommandSearchTest : public RootContextTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qel-commands-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char previous[PATH_MAX];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        previous_ = previous;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        savedPath_ = Saved("PATH");
        savedQelPath_ = Saved("QELPATH");
        mkdir("scripts", 0755);
        mkdir("bin", 0755);
        setenv("QELPATH", (dir_ + "/scripts").c_str(), 1);
        setenv("PATH", (dir_ + "/bin").c_str(), 1);
        savedProgramDirectory_ = driverState.programDirectory;
        driverState.programDirectory.clear();
        RootContextTest::SetUp();
    }
    void TearDown() override {
        RootContextTest::TearDown();
        driverState.programDirectory = savedProgramDirectory_;
        Restore("PATH", savedPath_);
        Restore("QELPATH", savedQelPath_);
        ASSERT_EQ(chdir(previous_.c_str()), 0);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void WriteFile(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        {
            std::ofstream out(name, std::ios::binary);
            out << bytes;
        }
        chmod(name.c_str(), mode);
    }
    // The found full path relative to the test directory ("" when nothing was found).
    std::string Found(const std::string& name) {
        std::string found = FindCommandFile(name);
        std::string prefix = DosPathFromHost(dir_) + "\\";
        if (found.rfind(prefix, 0) == 0)
            return found.substr(prefix.size());
        return found;
    }

    std::string dir_;

private:
    static std::pair<bool, std::string> Saved(const char* name) {
        const char* value = std::getenv(name);
        return {value != nullptr, value ? value : ""};
    }
    static void Restore(const char* name, const std::pair<bool, std::string>& saved) {
        if (saved.first)
            setenv(name, saved.second.c_str(), 1);
        else
            unsetenv(name);
    }
    std::string previous_;
    std::pair<bool, std::string> savedPath_, savedQelPath_;
    std::string savedProgramDirectory_;
};

TEST_F(CommandSearchTest, SearchesEachListWithItsExtensions) {
    WriteFile("here.qel", "");
    WriteFile("here.exe", "");
    WriteFile("tool.com", "");
    WriteFile("tool.bat", "");
    WriteFile("scripts/lib.qel", "");
    WriteFile("scripts/lib.exe", "");
    WriteFile("scripts/only.exe", "");
    WriteFile("bin/only.exe", "");
    WriteFile("bin/batch.bat", "");
    WriteFile("bin/hostprog", "#!/bin/sh\n", 0755);
    WriteFile("bin/plain", "", 0644);
    WriteFile("scripts/scripted", "#!/bin/sh\n", 0755);
    struct Case {
        const char* name;
        const char* found;
    } cases[] = {
        {"here", "here.QEL"},          // .QEL comes first in a directory
        {"HERE.EXE", "HERE.EXE"},      // an extension of the list is taken as written
        {"tool", "tool.COM"},          // .COM before .BAT
        {"lib", "scripts\\lib.QEL"},   // QELPATH holds scripts
        {"lib.exe", ""},               // ... and never programs
        {"only", "bin\\only.EXE"},     // so PATH finds the program
        {"batch", "bin\\batch.BAT"},   //
        {"\"here\"", "here.QEL"},      // quotes around the name are dropped
        {"'tool", "tool.COM"},         // an opening quote alone too
        {"hostprog", "bin\\hostprog"}, // a host program of exactly that name
        {"plain", ""},                 // a file without an execute bit is no program
        {"scripted", ""},              // and QELPATH holds no host programs
        {"missing", ""},               //
        {"here.txt", ""},              // an extension no list allows
        {"he*", ""},                   // wildcards name no command
        {"", ""},                      //
    };
    for (const Case& c : cases)
        EXPECT_EQ(Found(c.name), c.found) << c.name;
}

TEST_F(CommandSearchTest, ANameOf144CharactersIsNotFound) {
    std::string name(143, 'a');
    WriteFile(name + ".qel", "");
    EXPECT_EQ(Found(name), name + ".QEL");
    EXPECT_EQ(Found("\"" + name + "\""), name + ".QEL");
    std::string longer(144, 'b');
    WriteFile(longer.substr(0, 140) + ".qel", "");
    EXPECT_EQ(Found(longer), "");
}

TEST_F(CommandSearchTest, AnArgumentListRunsAScriptWithItsArgumentsAndGivesItsStatus) {
    WriteFile("sum.qel", "main(argc, argv) { return atoi(argv[1]) + atoi(argv[2]); }\n");
    EXPECT_EQ(RunShellCommand(context, {"sum", "30", "12"}, 0), 42);
    EXPECT_EQ(RunShellCommand(context, {"nowhere", "1"}, 0), -1);
    EXPECT_EQ(RunShellCommand(context, {}, 0), -1);
}

TEST_F(CommandSearchTest, ALineRunsAScriptAndAFailingScriptEndsTheShell) {
    WriteFile("good.qel", "x = 1;\n");
    WriteFile("bad.qel", "x = ;\n");
    EXPECT_EQ(RunShellCommand(context, std::string("good a b")), 1);
    EXPECT_EQ(RunShellCommand(context, std::string("nothing here")), 1);
    ErrorCapture errors;
    EXPECT_EQ(RunShellCommand(context, std::string("bad")), 0);
    EXPECT_NE(errors.Text().find("bad.qel"), std::string::npos);
}

} // namespace
