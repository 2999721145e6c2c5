// The DOS drive services of TesraD with a drive mapped to a directory: strings and buffers in
// segment:offset form, the drive of each path, and the host working directory following the
// current drive.
#include "platform/dos_path.h"
#include "platform/interrupts.h"
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// Calls the DOS services through interrupt 0x21 on a temporary tree where D: is mapped to srv and
// C: shows the host's root. Paths and answers pass through machine memory in kDataSegment, the
// path at offset 0 and the answer at 0x100, and the carry flag tells of failure. The drive map and
// the working directory belong to the whole process, so TearDown restores both before it removes
// the tree.
constexpr uint16_t kDataSegment = 0x0500;

class Drives16Test : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qel-drives16-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // getcwd reports a path without symbolic links, so dir_ must be free of them too for the
        // comparisons with Here() to hold.
        char* canonical = realpath(pattern, nullptr);
        ASSERT_NE(canonical, nullptr);
        dir_ = canonical;
        std::free(canonical);
        char previous[PATH_MAX];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        previous_ = previous;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        ASSERT_EQ(mkdir("srv", 0777), 0);
        ASSERT_EQ(mkdir("srv/DATA", 0777), 0);
        ASSERT_TRUE(MapDrives({{'D', "srv"}}, dir_).empty());
    }
    void TearDown() override {
        MapDrives({}, "");
        ASSERT_EQ(chdir(previous_.c_str()), 0);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static CpuRegisters Call(uint8_t function, uint8_t dl = 0) {
        CpuRegisters r;
        // The function number goes into AH: 0x47 gives 0x4700. With dl left at 0, DS:DX points at
        // offset 0, where ChangeDirectory puts its path.
        r.eax = uint32_t{function} << 8;
        r.edx = dl;
        r.ds = kDataSegment;
        r.esi = 0x100;
        SoftwareInterrupt(0x21, r);
        return r;
    }
    static bool ChangeDirectory(const std::string& path) {
        WriteMemory(LinearAddress(kDataSegment, 0), path.c_str(), path.size() + 1);
        CpuRegisters r = Call(0x3B);
        return (r.flags & kCarryFlag) == 0;
    }
    static std::string DirectoryOf(uint8_t drive) {
        CpuRegisters r = Call(0x47, drive);
        if (r.flags & kCarryFlag)
            return "error " + std::to_string(r.eax & 0xFFFF);
        char text[64] = {};
        ReadMemory(LinearAddress(kDataSegment, 0x100), text, sizeof text - 1);
        return text;
    }
    static std::string Here() {
        char here[PATH_MAX];
        return getcwd(here, sizeof here) ? here : "";
    }
    std::string dir_;
    std::string previous_;
};

TEST_F(Drives16Test, EachDriveHasItsDirectoryAndTheCurrentOneIsTheHosts) {
    // This service counts drives from 0 for A:, so C: is 2. DirectoryOf counts from 1 and takes 0
    // as the current drive, so C: is 3 and D: is 4.
    EXPECT_EQ(Call(0x19).eax & 0xFF, 2u);
    EXPECT_TRUE(ChangeDirectory("d:\\data"));
    EXPECT_EQ(DirectoryOf(4), "DATA");
    // C: shows the host path below the root, with backslashes.
    std::string below = dir_.substr(1);
    for (char& c : below)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(DirectoryOf(0), below);
    EXPECT_EQ(DirectoryOf(3), below);
    EXPECT_EQ(Here(), dir_);
    EXPECT_FALSE(ChangeDirectory("D:\\none"));

    EXPECT_EQ(Call(0x0E, 3).eax & 0xFF, 26u);
    EXPECT_EQ(Call(0x19).eax & 0xFF, 3u);
    EXPECT_EQ(Here(), dir_ + "/srv/DATA");
    EXPECT_EQ(DirectoryOf(0), "DATA");
    // Two steps up from DATA would leave srv, but the path stops at the root of D:.
    EXPECT_TRUE(ChangeDirectory("..\\.."));
    EXPECT_EQ(DirectoryOf(0), "");
    EXPECT_EQ(Here(), dir_ + "/srv");
    EXPECT_EQ(DirectoryOf(27), "error 15");

    Call(0x0E, 2);
    EXPECT_EQ(Call(0x19).eax & 0xFF, 2u);
    EXPECT_EQ(Here(), dir_);
}

} // namespace
