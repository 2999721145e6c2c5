// The host layer: command tail, DOS paths, devices, search lists, DOS streams and the stack.
#include "platform/dos_path.h"
#include "platform/dos_stream.h"
#include "platform/host.h"
#include "platform/stack.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The words are taken by value because argv needs writable characters; its pointers stay valid
// until the return. The closing null follows the C convention for argv and is not part of the
// count. The first word is the program name, which the tail leaves out.
std::string TailOf(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return BuildCommandTail(static_cast<int>(words.size()), argv.data());
}

TEST(CommandTail, JoinsWordsWithSingleBlanks) { EXPECT_EQ(TailOf({"TesraD32", "a", "b.qel"}), "a b.qel"); }

TEST(CommandTail, IsEmptyWithoutArguments) { EXPECT_EQ(TailOf({"TesraD32"}), ""); }

// An empty word is written as a pair of quotes; without them it would vanish from the tail and the
// later arguments would move up.
TEST(CommandTail, QuotesEmptyWordsAndWordsWithBlankOrTab) {
    EXPECT_EQ(TailOf({"TesraD32", "", "my file.qel", "a\tb", "x"}), "\"\" \"my file.qel\" \"a\tb\" x");
}

// The blank brings on the outer quotes, and the inner ones are copied without any escape, so the
// tail holds four plain quote characters.
TEST(CommandTail, KeepsQuotesInsideAQuotedWord) {
    EXPECT_EQ(TailOf({"TesraD32", "printf(\"a b\\n\")"}), "\"printf(\"a b\\n\")\"");
}

TEST(CommandTail, HasNoLengthLimit) {
    std::string longWord(300, 'x');
    EXPECT_EQ(TailOf({"TesraD32", longWord}).size(), 300u);
}

TEST(ProgramPath, IsTheExecutableInDosForm) {
    std::string path = HostProgramPath();
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path.substr(0, 3), "C:\\");
    EXPECT_EQ(path.find('/'), std::string::npos);
}

// A fresh directory under the system temporary directory, removed with its contents.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qel_platform_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string Host(const std::string& name) const { return dir_ + "/" + name; }
    // The same place as a DOS path: drive, backslashes.
    std::string Dos(const std::string& name) const {
        // The whole host path is turned round: "/tmp/d/x" becomes "C:\tmp\d\x". Host and Dos of
        // one name therefore mean the same file, which lets a test work through the DOS layer and
        // check the result on the host.
        std::string path = "C:" + dir_ + "/" + name;
        for (char& c : path) {
            if (c == '/')
                c = '\\';
        }
        return path;
    }
    // Files are written and read here with binary host streams that bypass the layer under test,
    // so the tests see the real CR, LF and Ctrl-Z bytes. The stream closes on return, which puts
    // the bytes in the file before the test goes on.
    void WriteHostFile(const std::string& name, const std::string& bytes) const {
        std::ofstream out(Host(name), std::ios::binary);
        out << bytes;
    }
    std::string ReadHostFile(const std::string& name) const {
        std::ifstream in(Host(name), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::string dir_;
};

TEST(HostPath, DropsTheDriveOfAnAbsolutePath) {
    EXPECT_EQ(HostPathFromDos("C:\\qel_no_such\\x.qel"), "/qel_no_such/x.qel");
}

TEST(HostPath, DropsTheDriveOfARelativePath) {
    EXPECT_EQ(HostPathFromDos("d:qel_no_such\\x"), "qel_no_such/x");
    // A bare drive leaves nothing after it is dropped, and an empty path would name nothing, so
    // the current directory is given.
    EXPECT_EQ(HostPathFromDos("C:"), ".");
}

TEST(HostPath, TakesBothSeparators) {
    EXPECT_EQ(HostPathFromDos("qel_no_such/sub\\x.qel"), "qel_no_such/sub/x.qel");
}

TEST(HostPath, KeepsAHostPath) { EXPECT_EQ(HostPathFromDos("/tmp"), "/tmp"); }

TEST_F(TempDir, HostPathFindsComponentsWithoutRegardToCase) {
    ASSERT_EQ(mkdir(Host("SubDir").c_str(), 0777), 0);
    WriteHostFile("SubDir/File.TXT", "x");
    EXPECT_EQ(HostPathFromDos(Dos("subdir\\file.txt")), Host("SubDir/File.TXT"));
    EXPECT_EQ(HostPathFromDos(Dos("SUBDIR\\FILE.TXT")), Host("SubDir/File.TXT"));
}

TEST_F(TempDir, HostPathGivesANewFileTheNameAsWritten) {
    ASSERT_EQ(mkdir(Host("SubDir").c_str(), 0777), 0);
    EXPECT_EQ(HostPathFromDos(Dos("subdir\\New.Txt")), Host("SubDir/New.Txt"));
    // Matching ends at the first component that does not exist; from there on the rest is kept as
    // written, though the directory above it was still found.
    EXPECT_EQ(HostPathFromDos(Dos("NoDir\\New.Txt")), Host("NoDir/New.Txt"));
}

// Both directories match "Ab" without regard to case. "A" (0x41) sorts before "a" (0x61), so AB is
// chosen whatever order the host lists them in. The host file system must itself distinguish case,
// or the second mkdir fails.
TEST_F(TempDir, HostPathTakesTheFirstMatchInByteOrder) {
    ASSERT_EQ(mkdir(Host("ab").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(Host("AB").c_str(), 0777), 0);
    EXPECT_EQ(HostPathFromDos(Dos("Ab\\x")), Host("AB/x"));
}

// An exact match wins over byte order: AB would sort first, yet "ab" is found as written.
TEST_F(TempDir, HostPathKeepsAComponentThatExistsAsWritten) {
    ASSERT_EQ(mkdir(Host("ab").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(Host("AB").c_str(), 0777), 0);
    EXPECT_EQ(HostPathFromDos(Dos("ab\\x")), Host("ab/x"));
}

TEST_F(TempDir, FileAndDirectoryTestsUseDosPaths) {
    ASSERT_EQ(mkdir(Host("Dir").c_str(), 0777), 0);
    WriteHostFile("Dir/A.qel", "x");
    EXPECT_TRUE(DosFileExists(Dos("DIR\\a.QEL")));
    // A directory exists but is not a file, so the two tests never both hold for one of these
    // paths.
    EXPECT_FALSE(DosFileExists(Dos("dir")));
    EXPECT_TRUE(DosIsDirectory(Dos("dir")));
    EXPECT_FALSE(DosIsDirectory(Dos("dir\\a.qel")));
    EXPECT_FALSE(DosFileExists(Dos("dir\\b.qel")));
}

TEST(DosPath, GivesAbsoluteHostPathsDriveC) {
    EXPECT_EQ(DosPathFromHost("/home/me"), "C:\\home\\me");
    EXPECT_EQ(DosPathFromHost("/"), "C:\\");
}

TEST(DosPath, KeepsRelativeHostPathsRelative) { EXPECT_EQ(DosPathFromHost("sub/x.qel"), "sub\\x.qel"); }

TEST(SearchList, SplitsAHostPathAtColons) {
    EXPECT_EQ(SplitSearchList("/usr/bin:/bin"), (std::vector<std::string>{"/usr/bin", "/bin"}));
}

TEST(SearchList, SplitsAtSemicolonsAndKeepsDriveColons) {
    EXPECT_EQ(SplitSearchList("C:\\a;D:\\b"), (std::vector<std::string>{"C:\\a", "D:\\b"}));
    // The first colon follows a single letter at the start of the entry and belongs to a drive;
    // the second one separates.
    EXPECT_EQ(SplitSearchList("C:\\a:/b"), (std::vector<std::string>{"C:\\a", "/b"}));
}

TEST(SearchList, LeavesOutEmptyEntries) {
    EXPECT_EQ(SplitSearchList("a;;b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitSearchList(";/a::/b;"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(SplitSearchList("").empty());
}

// Only the last component counts, without its extension or a closing colon, so a directory in
// front does not hide a device.
TEST(Devices, AreKnownInAnyCaseWithOrWithoutExtension) {
    EXPECT_EQ(DosDeviceOf("CON"), DosDevice::Console);
    EXPECT_EQ(DosDeviceOf("con.txt"), DosDevice::Console);
    EXPECT_EQ(DosDeviceOf("C:\\sub\\Con"), DosDevice::Console);
    EXPECT_EQ(DosDeviceOf("CON:"), DosDevice::Console);
    EXPECT_EQ(DosDeviceOf("nul"), DosDevice::Null);
    EXPECT_EQ(DosDeviceOf("sub/NUL.dat"), DosDevice::Null);
    for (const char* name : {"AUX", "prn", "COM1", "com4", "LPT1", "lpt3.x"})
        EXPECT_EQ(DosDeviceOf(name), DosDevice::Unavailable) << name;
}

TEST(Devices, AreOnlyTheReservedNames) {
    // "con\x" has x as its last component and "nul\" has an empty one, so neither is a device.
    // COM5 and LPT4 lie just past the highest numbers that are reserved.
    for (const char* name : {"console", "COM5", "LPT4", "NULL", "con\\x", "C:", "", "nul\\"})
        EXPECT_EQ(DosDeviceOf(name), DosDevice::None) << name;
}

TEST(Devices, NulAcceptsWritesAndReadsNothing) {
    FILE* out = DosOpenFile("NUL", "w");
    ASSERT_NE(out, nullptr);
    EXPECT_GT(fputs("gone\n", out), 0);
    EXPECT_EQ(fclose(out), 0);
    FILE* in = DosOpenFile("nul.txt", "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fgetc(in), EOF);
    fclose(in);
}

// These names are refused with EACCES before any file of that name is looked for, so the caller
// can tell them from a missing file; errno is cleared first so that an older value cannot pass.
TEST(Devices, PrinterAndPortsDoNotOpen) {
    errno = 0;
    EXPECT_EQ(DosOpenFile("PRN", "w"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(DosOpenFile("c:\\x\\com1.txt", "r"), nullptr);
}

TEST(Devices, ConOpensForReadingAndWriting) {
    for (const char* mode : {"r", "w", "r+"}) {
        FILE* console = DosOpenFile("CON", mode);
        ASSERT_NE(console, nullptr) << mode;
        EXPECT_EQ(fclose(console), 0);
    }
}

std::string ReadAll(FILE* file) {
    std::string text;
    // The character is kept in an int, since a char could not tell the byte 0xFF from EOF.
    for (int c; (c = fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

TEST_F(TempDir, TextWritesEndLinesWithCrLf) {
    FILE* out = DosOpenFile(Dos("t.txt"), "w");
    ASSERT_NE(out, nullptr);
    fputs("a\nb", out);
    fprintf(out, "%d\n", 12);
    fputc('\n', out);
    ASSERT_EQ(fclose(out), 0);
    // The first text ends without a line end, so "12" continues its line. Each LF gets a CR,
    // whichever stdio function wrote it, and the empty line becomes a CR LF of its own.
    EXPECT_EQ(ReadHostFile("t.txt"), "a\r\nb12\r\n\r\n");
}

TEST_F(TempDir, TextReadsCrLfAsLfAndStopsAtCtrlZ) {
    // Ctrl-Z (0x1A) ends a text file: the bytes after it are never delivered, and a further read
    // still gives EOF.
    WriteHostFile("t.txt", "a\r\nb\r\n\x1a junk");
    FILE* in = DosOpenFile(Dos("t.txt"), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadAll(in), "a\nb\n");
    EXPECT_TRUE(feof(in));
    EXPECT_EQ(fgetc(in), EOF);
    fclose(in);
}

TEST_F(TempDir, TextReadsKeepLoneCarriageReturns) {
    WriteHostFile("t.txt", "a\rb\r\r\nc\r");
    // Only a CR directly before an LF is dropped. Of the two CRs in the middle the first stays,
    // and the one at the very end is delivered although no byte follows to decide about it.
    FILE* in = DosOpenFile(Dos("t.txt"), "rt");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadAll(in), "a\rb\r\nc\r");
    fclose(in);
}

TEST_F(TempDir, TextReadsTranslateCrLfAcrossManyReadChunks) {
    std::string raw;
    std::string expected;
    // The lines are three bytes long, so with a chunk size that is no multiple of three the chunk
    // borders fall on each position of a line in turn, also between CR and LF.
    for (int i = 0; i < 20000; ++i) {
        raw += "x\r\n";
        expected += "x\n";
    }
    WriteHostFile("t.txt", raw);
    FILE* in = DosOpenFile(Dos("t.txt"), "r");
    ASSERT_NE(in, nullptr);
    // The ten spare bytes make surplus output visible; a buffer of the exact size would cut it off
    // unnoticed.
    std::string text(expected.size() + 10, '\0');
    text.resize(fread(text.data(), 1, text.size(), in));
    EXPECT_EQ(text, expected);
    fclose(in);
}

TEST(TextStream, JoinsACrLfSplitBetweenTwoReads) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    FILE* in = DosOpenDescriptor(pipeFds[0], "r");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(write(pipeFds[1], "a\r", 2), 2);
    EXPECT_EQ(fgetc(in), 'a'); // the read took "a\r": the CR waits for the next byte
    ASSERT_EQ(write(pipeFds[1], "\nb", 2), 2);
    // The write end must be closed, or the last read below would wait for more data instead of
    // reporting the end.
    close(pipeFds[1]);
    EXPECT_EQ(fgetc(in), '\n');
    EXPECT_EQ(fgetc(in), 'b');
    EXPECT_EQ(fgetc(in), EOF);
    fclose(in);
}

TEST_F(TempDir, BinaryStreamsPassBytesUnchanged) {
    // The bytes include everything that text mode would change: a CR LF, a lone LF, a lone CR and
    // a Ctrl-Z with data behind it.
    const std::string bytes("a\r\n\n\x1a\rz", 7);
    FILE* out = DosOpenFile(Dos("b.bin"), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), out);
    ASSERT_EQ(fclose(out), 0);
    EXPECT_EQ(ReadHostFile("b.bin"), bytes);
    FILE* in = DosOpenFile(Dos("b.bin"), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadAll(in), bytes);
    fclose(in);
}

TEST_F(TempDir, AppendWritesGoToTheEnd) {
    WriteHostFile("log.txt", "a\r\n");
    FILE* out = DosOpenFile(Dos("log.txt"), "a");
    ASSERT_NE(out, nullptr);
    fputs("b\n", out);
    ASSERT_EQ(fclose(out), 0);
    FILE* both = DosOpenFile(Dos("log.txt"), "a+");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(ReadAll(both), "a\nb\n");
    // The position is moved to the start on purpose: in append mode the write still has to land at
    // the end, so "c" follows "b" in the file.
    rewind(both);
    fputs("c\n", both);
    ASSERT_EQ(fclose(both), 0);
    EXPECT_EQ(ReadHostFile("log.txt"), "a\r\nb\r\nc\r\n");
}

TEST_F(TempDir, WriteTruncatesAndReadNeedsAnExistingFile) {
    WriteHostFile("t.txt", "old contents");
    // The name differs from the existing file only in case, so the open must find and truncate
    // that file and not create a second one.
    FILE* out = DosOpenFile(Dos("T.TXT"), "w");
    ASSERT_NE(out, nullptr);
    fclose(out);
    EXPECT_EQ(ReadHostFile("t.txt"), "");
    errno = 0;
    EXPECT_EQ(DosOpenFile(Dos("missing.txt"), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // A mode that stdio does not know is reported as EINVAL, apart from the ENOENT of a missing
    // file.
    EXPECT_EQ(DosOpenFile(Dos("x"), "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(TempDir, DirectoriesDoNotOpenAsFiles) {
    errno = 0;
    // An empty name yields the path of the temporary directory itself, with a closing backslash.
    EXPECT_EQ(DosOpenFile(Dos(""), "r"), nullptr);
    EXPECT_EQ(errno, EISDIR);
}

TEST_F(TempDir, TellAfterTextWritesCountsTheCrs) {
    FILE* out = DosOpenFile(Dos("t.txt"), "w");
    ASSERT_NE(out, nullptr);
    fputs("ab\ncd", out);
    // Five characters were written but six bytes count, "ab", CR, LF, "cd". The next line end adds
    // two, giving 8, and each "line" after that takes six. The position has to be right while text
    // is still in the buffer, as nothing is flushed here.
    EXPECT_EQ(ftell(out), 6);
    fputs("\n", out);
    EXPECT_EQ(ftell(out), 8);
    for (int i = 0; i < 1000; ++i)
        fputs("line\n", out);
    EXPECT_EQ(ftell(out), 8 + 1000 * 6);
    fclose(out);
    EXPECT_EQ(ReadHostFile("t.txt").size(), 8u + 1000 * 6);
}

TEST_F(TempDir, TellAfterTextAppendsIsTheNewEnd) {
    WriteHostFile("log.txt", "a\r\n");
    FILE* out = DosOpenFile(Dos("log.txt"), "a");
    ASSERT_NE(out, nullptr);
    fputs("b\nc\n", out);
    // The old three bytes count too: 3 + 3 + 3 = 9, although the stream itself received only four
    // characters.
    EXPECT_EQ(ftell(out), 9);
    fclose(out);
    EXPECT_EQ(ReadHostFile("log.txt"), "a\r\nb\r\nc\r\n");
}

TEST_F(TempDir, TellAndSeekInTextReadsUseFileOffsets) {
    WriteHostFile("t.txt", "ab\r\ncd\r\nef\r\n");
    FILE* in = DosOpenFile(Dos("t.txt"), "r");
    ASSERT_NE(in, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "ab\n");
    // The position is a file offset, CR included: 4 after "ab", 8 after "cd", 12 at the end. A
    // value from ftell can therefore be handed back to fseek, as is done below.
    long second = ftell(in);
    EXPECT_EQ(second, 4);
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_EQ(ftell(in), 8);
    ASSERT_EQ(fseek(in, second, SEEK_SET), 0);
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "cd\n");
    ASSERT_EQ(fseek(in, 0, SEEK_END), 0);
    EXPECT_EQ(ftell(in), 12);
    EXPECT_EQ(fgetc(in), EOF);
    rewind(in);
    EXPECT_EQ(ftell(in), 0);
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "ab\n");
    fclose(in);
}

// A line end is one character to the reader but two bytes in the file. Taking one off the position
// for the character put back would give 3, between CR and LF; the right answer is 2, the offset of
// the CR.
TEST_F(TempDir, TellAfterScanfOrUngetcOfALineEndIsTheCr) {
    WriteHostFile("t.txt", "12\r\n34\r\n");
    FILE* in = DosOpenFile(Dos("t.txt"), "r");
    ASSERT_NE(in, nullptr);
    int number = 0;
    ASSERT_EQ(fscanf(in, "%d", &number), 1); // leaves the line end unread
    EXPECT_EQ(number, 12);
    EXPECT_EQ(ftell(in), 2);
    EXPECT_EQ(fgetc(in), '\n');
    EXPECT_EQ(ftell(in), 4);
    EXPECT_EQ(ungetc('\n', in), '\n');
    EXPECT_EQ(ftell(in), 2);
    // The seek drops the character put back and reads again from offset 2, so the line end comes
    // once and not twice.
    ASSERT_EQ(fseek(in, 0, SEEK_CUR), 0);
    EXPECT_EQ(ReadAll(in), "\n34\n");
    fclose(in);
}

TEST_F(TempDir, SeekBeforeCtrlZReadsAgain) {
    WriteHostFile("t.txt", "ab\x1a");
    FILE* in = DosOpenFile(Dos("t.txt"), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadAll(in), "ab");
    // The position stays at the Ctrl-Z and not behind it. The seek then has to clear the
    // end-of-file state, or the second read would give nothing.
    EXPECT_EQ(ftell(in), 2);
    ASSERT_EQ(fseek(in, 1, SEEK_SET), 0);
    EXPECT_EQ(ReadAll(in), "b");
    fclose(in);
}

TEST_F(TempDir, UpdateModeSwitchesBetweenReadingAndWriting) {
    WriteHostFile("t.txt", "one\r\ntwo\r\n");
    FILE* file = DosOpenFile(Dos("t.txt"), "r+");
    ASSERT_NE(file, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, file), nullptr);
    // C requires a positioning call or a flush between reading and writing on an update stream. It
    // also sets the file position to 5, behind "one" and its line end, where the five bytes of the
    // new line replace the old ones exactly, ending at 10.
    ASSERT_EQ(fseek(file, 0, SEEK_CUR), 0);
    fputs("TWO\n", file);
    EXPECT_EQ(ftell(file), 10);
    rewind(file);
    EXPECT_EQ(ReadAll(file), "one\nTWO\n");
    fclose(file);
    EXPECT_EQ(ReadHostFile("t.txt"), "one\r\nTWO\r\n");
}

TEST_F(TempDir, BinarySeekAndTellAreByteOffsets) {
    FILE* file = DosOpenFile(Dos("b.bin"), "w+b");
    ASSERT_NE(file, nullptr);
    fputs("0123456789", file);
    EXPECT_EQ(ftell(file), 10);
    ASSERT_EQ(fseek(file, 3, SEEK_SET), 0);
    EXPECT_EQ(fgetc(file), '3');
    // Reading the "3" moved the position to 4, so two further on is the "6".
    ASSERT_EQ(fseek(file, 2, SEEK_CUR), 0);
    EXPECT_EQ(fgetc(file), '6');
    ASSERT_EQ(fseek(file, -1, SEEK_END), 0);
    EXPECT_EQ(fgetc(file), '9');
    fclose(file);
}

TEST_F(TempDir, FlushAllWritesEveryBufferedStream) {
    FILE* out = DosOpenFile(Dos("b.bin"), "wb");
    ASSERT_NE(out, nullptr);
    fputs("pending", out);
    // The empty file shows that the text is still in the buffer; otherwise the check after the
    // flush would prove nothing.
    EXPECT_EQ(ReadHostFile("b.bin"), "");
    DosFlushAll();
    EXPECT_EQ(ReadHostFile("b.bin"), "pending");
    fclose(out);
}

TEST_F(TempDir, FlushAllPutsTheDescriptorOfAnInputStreamAtItsPosition) {
    WriteHostFile("t.txt", "first\r\nsecond\r\n");
    int fd = open(Host("t.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int shared = dup(fd); // shares the file offset, as a started program's descriptor would
    FILE* in = DosOpenDescriptor(fd, "r");
    ASSERT_NE(in, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    DosFlushAll();
    // The stream may have read ahead, but the caller has consumed only "first" and its CR LF,
    // seven bytes. The flush moves the shared offset back to there, so a program given the
    // descriptor would go on with the second line. The stream itself also goes on from there.
    EXPECT_EQ(lseek(shared, 0, SEEK_CUR), 7);
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "second\n");
    fclose(in);
    close(shared);
}

TEST_F(TempDir, ReopenedStandardOutputGoesToTheFile) {
    int savedStdout = dup(1);
    ASSERT_GE(savedStdout, 0);
    // Text still buffered is written out first, so that it reaches the old output and not the
    // file.
    fflush(DosStdout());
    FILE* out = DosReopenStandard(1, Dos("out.txt"), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(DosStdout(), out);
    fputs("redirected\n", out);
    fflush(out);
    EXPECT_EQ(ReadHostFile("out.txt"), "redirected\r\n");
    // CON names the original standard output, so this restores it.
    FILE* back = DosReopenStandard(1, "CON", "w");
    ASSERT_NE(back, nullptr);
    // Device and inode number together identify a file, so equal pairs mean that descriptor 1 is
    // back on what it pointed to before.
    struct stat now, original;
    ASSERT_EQ(fstat(1, &now), 0);
    ASSERT_EQ(fstat(savedStdout, &original), 0);
    EXPECT_EQ(now.st_ino, original.st_ino);
    EXPECT_EQ(now.st_dev, original.st_dev);
    dup2(savedStdout, 1);
    close(savedStdout);
}

TEST_F(TempDir, StandardErrorReopenedOnConGoesBackToTheOriginal) {
    int savedStderr = dup(2);
    ASSERT_GE(savedStderr, 0);
    ASSERT_NE(DosReopenStandard(2, Dos("err.txt"), "w"), nullptr);
    fputs("message\n", DosStderr());
    // The text is read back without a flush in between, so standard error must pass its output on
    // at once.
    EXPECT_EQ(ReadHostFile("err.txt"), "message\r\n");
    ASSERT_NE(DosReopenStandard(2, "con", "w"), nullptr);
    struct stat now, original;
    ASSERT_EQ(fstat(2, &now), 0);
    ASSERT_EQ(fstat(savedStderr, &original), 0);
    EXPECT_EQ(now.st_ino, original.st_ino);
    dup2(savedStderr, 2);
    close(savedStderr);
}

// The open fails on a missing directory, and the stream in use must survive that; otherwise the
// program would be left without an output.
TEST_F(TempDir, FailedReopenKeepsTheOldStream) {
    FILE* before = DosStdout();
    errno = 0;
    EXPECT_EQ(DosReopenStandard(1, Dos("no_dir\\x.txt"), "w"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(DosStdout(), before);
}

TEST(StandardStreams, AreMadeOnceAndDistinct) {
    EXPECT_NE(DosStdin(), nullptr);
    EXPECT_EQ(DosStdout(), DosStdout());
    EXPECT_NE(DosStdout(), DosStderr());
}

std::vector<std::size_t> roomAtDepth;

// Each level has to take real stack: noinline keeps the calls, volatile keeps the array, and
// reading it after the inner call prevents a tail call. The result is the sum of the depths, which
// must fit in a char, so up to 127.
__attribute__((noinline)) int Recurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    roomAtDepth.push_back(StackRoomLeft());
    if (depth == 0)
        return frame[0];
    return Recurse(depth - 1) + frame[0];
}

int RecurseOnLargeStack(void*) { return Recurse(50) + 1000; }

TEST(Stack, RoomLeftShrinksWithRecursionOnTheLargeStack) {
    roomAtDepth.clear();
    const std::size_t size = 64u << 20;
    // The depths 50 to 0 add up to 1275, and the 1000 added by the callback shows that its return
    // value comes through unchanged.
    EXPECT_EQ(RunOnLargeStack(RecurseOnLargeStack, nullptr, size), 1000 + 50 * 51 / 2);
    ASSERT_EQ(roomAtDepth.size(), 51u);
    EXPECT_LT(roomAtDepth.front(), size);
    // The first measurement is taken near the top of the new stack, so less than 1 MiB of the 64
    // may be gone by then.
    EXPECT_GT(roomAtDepth.front(), size - (1u << 20));
    // Each level must cost more than the 256 bytes of its array, since the call itself needs some
    // room as well.
    for (std::size_t i = 1; i < roomAtDepth.size(); ++i)
        EXPECT_LT(roomAtDepth[i] + 256, roomAtDepth[i - 1]) << i;
}

// On a stack that RunOnLargeStack did not set up, the answer is larger than 2^40 bytes, so a check
// for low stack does not trigger there.
TEST(Stack, RoomLeftIsLargeOnOtherStacks) { EXPECT_GT(StackRoomLeft(), std::size_t{1} << 40); }

} // namespace
