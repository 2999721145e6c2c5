// Directory listings on the host: DOS wildcards, attributes, dates, the find-first / find-next
// search, full paths, and the Directory function on trees a script cannot build itself.
#include "lib/directories.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/functions.h"
#include "interp/context.h"
#include "interp/eval_stack.h"
#include "interp/library_interface.h"
#include "lib/library_groups.h"
#include "platform/dos_find.h"
#include "platform/dos_path.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// The rows fix the rules: case is ignored, "?" stands for exactly one character and not for a dot
// ("a?c.*" refuses "a.c"), and a pattern ending in "." or ".*" also takes a name without a dot. So
// "README.*" matches "readme" but not "READMEX", where an X follows instead of a dot or the end.
TEST(DosWildcards, MatchAsDosUsersExpect) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // Rows with two stars make the matcher try more than one split: in "aXbYbZc" the first b or
    // the second may serve, but "aXbYbZ" fails from either one because no c follows.
    const Case cases[] = {
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*.*", ".profile", true},
        {"*", "anything.at.all", true},
        {"*.qel", "X.QEL", true},
        {"*.qel", "x.qel.bak", false},
        {"README.*", "readme", true},
        {"README.*", "README.TXT", true},
        {"README.*", "READMEX", false},
        {"?.c", "a.c", true},
        {"?.c", "ab.c", false},
        {"?.c", ".c", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*a", "bbb", false},
        {"name", "NAME", true},
        {"name", "names", false},
        {"", "", true},
        {"a?c.*", "a.c", false},
        {"*.", "x.", true},
        {"*.", "README", true},
        {"*.", "a.b", false},
        {"READ?E.", "readme", true},
        {".", "x", false},
        {"..", ".", false},
        {"**?", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DosNameMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

// Runs with TZ set to the zone and puts the old value back.
class ZoneTest : public ::testing::Test {
protected:
    // Call it once in each test of this fixture. A second call would save the test's own zone as
    // the old one, and without any call TearDown would take TZ for unset and remove it.
    void UseZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        // Copied into a string because setenv may overwrite or move the text that getenv returned.
        oldZone_ = old ? old : "";
        setenv("TZ", zone, 1);
        // The C library keeps the zone it last read from TZ, so the change is announced
        // explicitly, here and again after restoring.
        tzset();
    }
    void TearDown() override {
        // An unset TZ and an empty one mean different zones to the C library, so the flag decides
        // between putting back a value and removing the variable.
        if (hadZone_)
            setenv("TZ", oldZone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string oldZone_;
};

TEST_F(ZoneTest, DatesArePackedInLocalTimeAndClampedToTheDosRange) {
    // This zone is five hours behind UTC in winter, which moves the first moments of 1980 in UTC
    // back into 1979 local time.
    UseZone("EST5EDT");
    struct Case {
        std::time_t when;
        uint16_t date;
        uint16_t time;
    };
    // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below; a
    // time holds the hour from bit 11, the minute from bit 5 and half the seconds. For the first
    // row that is year 20, month 2, day 29 and 8:05, with 9 seconds stored as 4, which reads back
    // as 8.
    const Case cases[] = {
        // 2000-02-29 13:05:09 UTC is 08:05:09 local; seconds go down to even.
        {951829509, (20 << 9) | (2 << 5) | 29, (8 << 11) | (5 << 5) | 4},
        // Midnight UTC of 1 January 1980 is still 1979 here: the earliest DOS time.
        {315532800, (1 << 5) | 1, 0},
        {0, (1 << 5) | 1, 0},
        // 2108 and later: the latest DOS time.
        {4356000000LL, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    for (const Case& c : cases) {
        uint16_t date = 0, time = 0;
        DosPackDateTime(c.when, &date, &time);
        EXPECT_EQ(date, c.date) << c.when;
        EXPECT_EQ(time, c.time) << c.when;
    }
}

// A fresh directory that is also the working directory while the test runs.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qel-directories-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char previous[PATH_MAX];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        // The old working directory must be saved before the chdir below, since TearDown returns
        // to it.
        previous_ = previous;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    // Leaves the tree before deleting it, so that the process does not stay in a directory that no
    // longer exists. If the way back fails, the assertion returns and nothing is deleted.
    void TearDown() override {
        ASSERT_EQ(chdir(previous_.c_str()), 0);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Relative names land in the test's tree because it is the working directory. The stream is
    // closed on return, so the file has its full size before the next search.
    static void WriteFile(const std::string& name, const std::string& bytes) {
        std::ofstream out(name, std::ios::binary);
        out << bytes;
    }
    // "name/attributes" of every match, in the order the search gives them.
    static std::vector<std::string> Find(const std::string& pattern, uint8_t attributes) {
        std::vector<std::string> found;
        DosFindSearch search;
        // The search object carries the position from DosFindFirst to each DosFindNext. Every name
        // is copied before the next call, so the result does not depend on how long an entry stays
        // valid. A search that fails and one that finds nothing both give an empty list.
        for (const DosFindEntry* entry = DosFindFirst(pattern, attributes, &search); entry;
             entry = DosFindNext(&search))
            found.push_back(entry->name + "/" + std::to_string(entry->attributes));
        return found;
    }
    using Names = std::vector<std::string>;

    std::string dir_;
    std::string previous_;
};

// The numbers after the slash are sums of DOS attribute bits: 1 read-only, 2 hidden, 4 system, 16
// directory, 32 archive. A leading dot makes a file hidden (2 + 32 = 34), while a pipe and a link
// without a target count as system files (4).
TEST_F(TreeTest, SearchesGiveDosAttributesAndHonourTheSearchMask) {
    WriteFile("b.txt", "12345");
    WriteFile(".hidden", "");
    ASSERT_EQ(mkdir("Sub", 0755), 0);
    WriteFile("Sub/inner.txt", "");
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    ASSERT_EQ(symlink("nowhere", "broken"), 0);
    ASSERT_EQ(symlink("b.txt", "link.txt"), 0);

    // With mask 0 just the ordinary files are found; hidden, system and directory entries need
    // their bit in the mask. The link shows the attributes of the file it leads to.
    EXPECT_EQ(Find("*.*", 0), (Names{"b.txt/32", "link.txt/32"}));
    EXPECT_EQ(Find("*.*", kDosAttrDirectory), (Names{"./16", "../16", "Sub/16", "b.txt/32", "link.txt/32"}));
    // 0x37 is the sum of the five bits 1, 2, 4, 16 and 32. The two dot entries come first and the
    // rest follow in byte order, which puts "Sub" before "b.txt".
    EXPECT_EQ(Find("*", 0x37), (Names{"./16", "../16", ".hidden/34", "Sub/16", "b.txt/32", "broken/4",
                                      "link.txt/32", "pipe/4"}));
    // The directory part is matched without regard to case, like the pattern, and it is not
    // repeated in the names found.
    EXPECT_EQ(Find("SUB\\*.TXT", 0), (Names{"inner.txt/32"}));
    EXPECT_EQ(Find(dir_ + "/sub/*", kDosAttrDirectory), (Names{"./16", "../16", "inner.txt/32"}));

    DosFindSearch search;
    const DosFindEntry* entry = DosFindFirst("B.TXT", 0, &search);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, 5u);
    // The end of the matches is reported as null with ENOENT, the same as a pattern that never
    // matched.
    EXPECT_EQ(DosFindNext(&search), nullptr);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(DosFindFirst("*.none", 0x37, &search), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(DosFindFirst("missing\\*.*", 0x37, &search), nullptr);
    // Nothing follows the last backslash, so there is no pattern to match, even though the
    // directory itself exists.
    EXPECT_EQ(DosFindFirst("sub\\", 0x37, &search), nullptr);
}

TEST_F(TreeTest, TheRootHasNoDotEntries) {
    for (const std::string& found : Find("C:\\*", kDosAttrDirectory))
        EXPECT_TRUE(found != "./16" && found != "../16") << found;
}

TEST_F(TreeTest, FilesTheUserCannotWriteAreReadOnly) {
    WriteFile("locked", "");
    WriteFile("open", "");
    // The modes are set with chmod since the process's umask can take bits away from those given
    // at creation.
    ASSERT_EQ(chmod("locked", 0444), 0);
    ASSERT_EQ(chmod("open", 0666), 0);
    // 33 is the archive bit 32 plus the read-only bit 1.
    const Names expected{"locked/33", "open/32"};
    if (geteuid() != 0) {
        EXPECT_EQ(Find("*", 0), expected);
        return;
    }
    // Root may write every file: look as an ordinary user, in a child process.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    // Giving up root cannot be undone within a process, so a child does it. Before that the
    // directory is opened to others, because mkdtemp makes it accessible to its owner alone.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group must be changed first: after setuid the process has no right to change it. The
        // outcome is passed on as an exit status because a failed expectation in the child would
        // not be recorded in the parent.
        bool seen = setgid(65534) == 0 && setuid(65534) == 0 && Find("*", 0) == expected;
        // _exit leaves at once, without running the test program's exit handlers or writing its
        // buffered output a second time.
        _exit(seen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checking WIFEXITED first makes a child killed by a signal count as a failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(TreeTest, FullPathsAreMadeFromTheTextAndTheWorkingDirectory) {
    std::string here = DosPathFromHost(dir_);
    struct Case {
        std::string path;
        std::string result; // empty: fails
    };
    // The text alone is worked on: either slash separates, doubled ones and "." vanish, and ".."
    // takes away the name before it, whether or not that name exists. "\.." fails because nothing
    // is left to take away.
    const Case cases[] = {
        {"", here},
        {"x\\..\\y", here + "\\y"},
        {"e:/a/./b//c", "E:\\a\\b\\c"},
        {"\\..", ""},
        {"C:\\", "C:\\"},
        // The room holds the terminating zero too.
        {"C:\\" + std::string(140, 'a'), "C:\\" + std::string(140, 'a')},
        {"C:\\" + std::string(141, 'a'), ""},
    };
    for (const Case& c : cases) {
        std::string full;
        // The limit of 144 includes the final zero: "C:\" and 140 letters make 143 characters and
        // just fit, while one letter more needs 145 bytes.
        bool made = DosFullPath(c.path, 144, &full);
        EXPECT_EQ(made, !c.result.empty()) << c.path;
        if (made) {
            EXPECT_EQ(full, c.result);
        }
    }
}

// --- Directory ---------------------------------------------------------------------------------

class DirectoryFunctionTest : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        // Counted before the context exists, so that TearDown, which counts after destroying it,
        // also notices records the context itself failed to give back.
        before_ = LiveValueRecords();
        context = CreateRootContext();
    }
    void TearDown() override {
        DestroyContext(context);
        ValueRecordCounts after = LiveValueRecords();
        EXPECT_EQ(after.references, before_.references);
        EXPECT_EQ(after.blocks, before_.blocks);
        TreeTest::TearDown();
    }
    // The names Directory lists for the pattern with recursion, or {"0"} for the integer 0.
    Names ListRecursively(const char* pattern) {
        // The search has no end test, so the name must be in the table.
        const BuiltinEntry* entry = kDirectoryFunctions;
        while (std::strcmp(entry->name, "Directory") != 0)
            ++entry;
        FunctionDef* function = NewLibraryFunction(context, entry, nullptr);
        EvalStack stack;
        // Arguments are pushed in the order a script writes them. The length is one more than
        // strlen because the final zero belongs to the text array.
        PushValue(&stack,
                  NewByteArray(reinterpret_cast<const uint8_t*>(pattern),
                               static_cast<uint32_t>(std::strlen(pattern) + 1), true),
                  STACK_TEMPORARY);
        VarRef* recurse = NewReference(QEL_INT, 0);
        SetScalarInt(recurse, 1);
        PushValue(&stack, recurse, STACK_TEMPORARY);
        Names names;
        if (CallFunction(function, context, &stack, 2)) {
            VarRef* result = stack.top->value;
            // A scalar result is the integer 0 for "nothing found"; otherwise the result is an
            // array of structures. A failed call leaves the list empty, so it cannot be mistaken
            // for {"0"}.
            if (IsScalarLevel(result)) {
                names.push_back(std::to_string(GetScalarInt(result)));
            } else {
                // DistanceToEnds gives the number of elements after the one referred to, so the
                // last index is included: two matches give after = 1 and the indexes 0 and 1.
                for (int64_t i = 0; i <= DistanceToEnds(result).after; ++i) {
                    // OwnedRef gives the element's reference back in every round; one left behind
                    // would show in the counts TearDown compares.
                    OwnedRef element(ElementReference(result, static_cast<int32_t>(i), true));
                    VarRef* name = FindMember(StructureMembers(element.get()), "name", false, QEL_UNKNOWN, 0);
                    names.push_back(static_cast<const char*>(DataAddress(name, 0)));
                }
            }
        }
        // Runs after a failed call too, and only once the names are copied, since the result they
        // are read from is on this stack.
        ClearStack(&stack);
        return names;
    }

    ScriptContext* context = nullptr;

private:
    ValueRecordCounts before_{};
};

// Each of the three links leads to a directory the walk is already inside: "self" and "up" to the
// top, "again" to a/b itself. Following one would list the same files again under ever longer
// names, so each file must appear exactly once.
TEST_F(DirectoryFunctionTest, ALinkBackToAnOpenDirectoryIsNotWalkedAgain) {
    ASSERT_EQ(mkdir("a", 0755), 0);
    ASSERT_EQ(mkdir("a/b", 0755), 0);
    WriteFile("top.txt", "");
    WriteFile("a/b/deep.txt", "");
    ASSERT_EQ(symlink(".", "self"), 0);
    ASSERT_EQ(symlink("../..", "a/b/up"), 0);
    ASSERT_EQ(symlink("../b", "a/b/again"), 0);
    EXPECT_EQ(ListRecursively("*.txt"), (Names{"top.txt", "a\\b\\deep.txt"}));
    EXPECT_EQ(ListRecursively("*.none"), (Names{"0"}));
}

TEST_F(DirectoryFunctionTest, ALinkToADirectoryElsewhereIsWalked) {
    ASSERT_EQ(mkdir("real", 0755), 0);
    WriteFile("real/x.txt", "");
    ASSERT_EQ(mkdir("other", 0755), 0);
    // A link's target is taken relative to the directory holding the link, hence "../real". As
    // "real" is not being walked when "other" is, the same file is rightly listed under both
    // paths.
    ASSERT_EQ(symlink("../real", "other/view"), 0);
    EXPECT_EQ(ListRecursively("*.txt"), (Names{"other\\view\\x.txt", "real\\x.txt"}));
}

} // namespace

// --- Drives mapped to directories --------------------------------------------------------------

class MappedDrivesTest : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        // The temporary directory may itself be reached through a link, while getcwd reports the
        // resolved path. Comparing against the canonical form keeps the expectations equal on such
        // hosts.
        char* canonical = realpath(dir_.c_str(), nullptr);
        ASSERT_NE(canonical, nullptr);
        real_ = canonical;
        std::free(canonical);
        // Parents stand before their children because mkdir makes one level at a time. "srvx" is
        // there to share its first letters with "srv" without lying inside it.
        for (const char* sub : {"srv", "srv/DATA", "srv/DATA/inner", "srvx", "other"})
            ASSERT_EQ(mkdir((real_ + "/" + sub).c_str(), 0777), 0);
        WriteFile(real_ + "/srv/DATA/X.TXT", "x");
    }
    void TearDown() override {
        // The mapping outlasts a test, so it is cleared here; otherwise later tests would see
        // drives that lead into a deleted tree.
        MapDrives({}, "");
        TreeTest::TearDown();
    }
    static std::string Here() {
        char here[PATH_MAX];
        return getcwd(here, sizeof here) ? here : "";
    }
    std::string real_;
};

TEST_F(MappedDrivesTest, PathsGoToTheMappedDirectoryAndComeBackOnTheirLetter) {
    // MapDrives returns its warnings, so an empty result means every setting was taken. The
    // relative one for E is resolved against the second argument.
    ASSERT_TRUE(MapDrives({{'D', real_ + "/srv"}, {'E', "srv/DATA/inner"}}, real_).empty());
    EXPECT_EQ(DosCurrentDrive(), 'C');
    struct ToHost {
        const char* dos;
        std::string host;
    };
    // Names that exist are found without regard to case and get the host's spelling, while a new
    // name keeps the spelling given. Extra ".." parts stop at the root of the mapped drive, and a
    // letter without a mapping, such as F, leads to the host's root.
    const ToHost toHost[] = {
        {"D:\\data\\x.txt", real_ + "/srv/DATA/X.TXT"},
        {"d:/DATA/new.txt", real_ + "/srv/DATA/new.txt"},
        {"D:x", real_ + "/srv/x"},
        {"D:", real_ + "/srv/"},
        {"D:\\..\\..\\..\\data\\..\\..", real_ + "/srv/"},
        {"E:\\", real_ + "/srv/DATA/inner/"},
        {"x.txt", real_ + "/x.txt"},
        {"C:\\etc", "/etc"},
        {"\\etc", "/etc"},
        {"/etc", "/etc"},
        {"F:\\etc\\..\\..\\etc", "/etc"},
    };
    for (const ToHost& c : toHost)
        EXPECT_EQ(HostPathFromDos(c.dos), c.host) << c.dos;

    std::string hostForm = DosPathFromHost(real_);
    struct ToDos {
        std::string host;
        std::string dos;
    };
    // The deepest mapping wins: "inner" lies below both D and E and comes back on E. Whole path
    // components are compared, so "srvx" does not count as part of "srv".
    const ToDos toDos[] = {
        {real_ + "/srv", "D:\\"},
        {real_ + "/srv/DATA/X.TXT", "D:\\DATA\\X.TXT"},
        {real_ + "/srv/DATA/inner", "E:\\"},
        {real_ + "/srv/DATA/inner/a/b", "E:\\a\\b"},
        {real_ + "/srvx", hostForm + "\\srvx"},
        {"/etc", "C:\\etc"},
        {"relative/name", "relative\\name"},
    };
    for (const ToDos& c : toDos)
        EXPECT_EQ(DosPathFromHost(c.host), c.dos) << c.host;
    EXPECT_EQ(hostForm.substr(0, 2), "C:");
}

TEST_F(MappedDrivesTest, EachDriveKeepsItsCurrentDirectoryAndTheHostFollowsTheCurrentOne) {
    ASSERT_TRUE(MapDrives({{'D', "srv"}}, real_).empty());
    std::string start = DosCurrentDirectory();
    EXPECT_EQ(start, DosPathFromHost(real_));

    // Changing another drive's directory leaves the host where it is.
    ASSERT_TRUE(DosChangeDirectory("D:\\data"));
    EXPECT_EQ(Here(), real_);
    // The directory is remembered in the host's spelling, DATA, although it was entered as "data".
    EXPECT_EQ(DosCurrentDirectoryOf('D'), "D:\\DATA");
    std::string full;
    ASSERT_TRUE(DosFullPath("D:x", 144, &full));
    EXPECT_EQ(full, "D:\\DATA\\x");
    // Cleared first, so that the ENOENT checked below must come from this call.
    errno = 0;
    EXPECT_FALSE(DosChangeDirectory("D:\\missing"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(DosChangeDirectory("D:\\DATA\\X.TXT"));
    EXPECT_EQ(DosCurrentDirectoryOf('D'), "D:\\DATA");
    // Another drive's current directory is as current as the host's, so it cannot be removed.
    EXPECT_TRUE(IsCurrentDirectoryOfADrive(real_ + "/srv/DATA"));
    // C's directory counts as well as D's. The parent "srv" does not, since no drive has it as its
    // own current directory.
    EXPECT_TRUE(IsCurrentDirectoryOfADrive(real_));
    EXPECT_FALSE(IsCurrentDirectoryOfADrive(real_ + "/srv"));

    ASSERT_TRUE(DosSelectDrive('d'));
    EXPECT_EQ(DosCurrentDrive(), 'D');
    EXPECT_EQ(Here(), real_ + "/srv/DATA");
    EXPECT_EQ(DosCurrentDirectory(), "D:\\DATA");
    ASSERT_TRUE(DosFullPath(".", 144, &full));
    EXPECT_EQ(full, "D:\\DATA");
    // A drive letter without a path means the directory kept for that drive, not its root.
    ASSERT_TRUE(DosFullPath("C:", 144, &full));
    EXPECT_EQ(full, start);

    // ".." stays at the drive's root instead of reaching the directory that holds it.
    ASSERT_TRUE(DosChangeDirectory("inner\\..\\..\\..\\.."));
    EXPECT_EQ(DosCurrentDirectory(), "D:\\");
    EXPECT_EQ(Here(), real_ + "/srv");
    ASSERT_TRUE(DosChangeDirectory("data\\INNER"));
    EXPECT_EQ(Here(), real_ + "/srv/DATA/inner");

    // An unmapped letter is the host root, shown as C:, whose directory was kept meanwhile.
    ASSERT_TRUE(DosSelectDrive('Q'));
    EXPECT_EQ(DosCurrentDrive(), 'C');
    EXPECT_EQ(Here(), real_);
    ASSERT_TRUE(DosSelectDrive('D'));
    EXPECT_EQ(DosCurrentDirectory(), "D:\\DATA\\inner");
    // Only a letter can name a drive, and a refused choice leaves the current drive as it was.
    EXPECT_FALSE(DosSelectDrive('1'));
    EXPECT_EQ(DosCurrentDrive(), 'D');
}

TEST_F(MappedDrivesTest, ALinkOutOfTheMappingIsFollowedButDotDotComesBackByTheText) {
    ASSERT_EQ(symlink((real_ + "/other").c_str(), (real_ + "/srv/LINK").c_str()), 0);
    WriteFile(real_ + "/other/F.TXT", "f");
    ASSERT_TRUE(MapDrives({{'D', "srv"}}, real_).empty());
    ASSERT_TRUE(DosSelectDrive('D'));
    ASSERT_TRUE(DosChangeDirectory("link"));
    // The host is in the link's target while the drive keeps the path as it was typed, and the two
    // must be tracked separately. The ".." below shortens the DOS path and so returns to srv, not
    // to the parent of "other".
    EXPECT_EQ(Here(), real_ + "/other");
    EXPECT_EQ(DosCurrentDirectory(), "D:\\LINK");
    EXPECT_TRUE(DosFileExists("f.txt"));
    // The host's ".." of the link's target would be the directory holding srv.
    EXPECT_EQ(HostPathFromDos("..\\srv"), real_ + "/srv/srv");
    ASSERT_TRUE(DosChangeDirectory(".."));
    EXPECT_EQ(Here(), real_ + "/srv");
    EXPECT_EQ(DosCurrentDirectory(), "D:\\");
}

TEST_F(MappedDrivesTest, TheStartDriveHoldsTheWorkingDirectoryAndAMappedCMovesTheHostRoot) {
    // The third argument is the working directory at the start. It lies inside D's mapping, so D
    // becomes the current drive. As C is now taken, the host's root has to move to another letter.
    ASSERT_TRUE(MapDrives({{'C', real_ + "/other"}, {'D', real_ + "/srv"}}, real_ + "/srv/DATA").empty());
    EXPECT_EQ(DosCurrentDrive(), 'D');
    EXPECT_EQ(DosCurrentDirectory(), "D:\\DATA");
    EXPECT_EQ(DosPathFromHost("/etc"), "Z:\\etc");
    EXPECT_EQ(HostPathFromDos("C:\\f"), real_ + "/other/f");

    // With Z taken as well, the root goes to the next letter down. The working directory is in
    // neither mapping this time, so the current drive is the root's letter Y.
    ASSERT_TRUE(MapDrives({{'C', real_ + "/other"}, {'Z', real_ + "/srv"}}, real_).empty());
    EXPECT_EQ(DosCurrentDrive(), 'Y');
    EXPECT_EQ(DosPathFromHost("/etc"), "Y:\\etc");
    EXPECT_EQ(DosCurrentDirectory(), DosPathFromHost(real_));
}

TEST_F(MappedDrivesTest, SettingsThatNameNoDirectoryAreReportedAndLeftUnmapped) {
    std::vector<std::string> warnings =
        MapDrives({{'D', "missing"}, {'E', real_ + "/srv/DATA/X.TXT"}, {'F', ""}}, real_);
    // Three settings give two warnings: an empty one counts as not set and is passed over in
    // silence, while a missing path and a path to a file are both reported.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "QEL_DRIVE_D=missing is no existing directory: D: stays unmapped");
    EXPECT_NE(warnings[1].find("E: stays unmapped"), std::string::npos);
    // Nothing usable: everything is as without any setting.
    EXPECT_FALSE(DrivesMapped());
    EXPECT_EQ(HostPathFromDos("D:\\etc"), "/etc");
    EXPECT_EQ(DosPathFromHost("/etc"), "C:\\etc");
    EXPECT_FALSE(DosSelectDrive('D'));
    EXPECT_EQ(DosCurrentDrive(), 'C');
}
