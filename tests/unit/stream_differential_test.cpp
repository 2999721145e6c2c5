// The stream layer against references: text streams against the layer as it was before text reads
// were buffered, binary streams against plain C library streams (tests/oracle).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_stream.h"
#include "tests/oracle/stream_differential.h"

namespace {

class StreamDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ =
            std::filesystem::temp_directory_path() / ("qel_stream_differential_" + std::to_string(getpid()));
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    std::string Directory() const { return directory_.string(); }
    std::string HostFile(const std::string& name, const std::string& content) const {
        std::string path = (directory_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

private:
    std::filesystem::path directory_;
};

// Operation codes of the differential runs (tests/oracle/stream_differential.cpp).
enum Op : uint8_t {
    Getc,
    Fgets,
    Fread,
    Ungetc,
    Fputc,
    Fwrite,
    Fseek,
    Ftell,
    Rewind,
    Flush,
    Fscanf,
    Clearerr
};

// An input must mean one run in every build, or a run kept as a test checks nothing in some of
// them: the header is read in the order its bytes come, whatever order the compiler picks for
// the operands of an expression.
TEST(StreamRunHeader, EveryFieldComesFromItsOwnBytesLowByteFirst) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* mode;
        std::size_t contentSize;
        uint32_t contentSeed;
        bool tellEveryStep;
    };
    const Case cases[] = {
        // the header of the kept run below: 200 units of 64 bytes, and 0 more
        {{0x00, 0xc8, 0x00, 0x00, 0x00, 0x01, 0xff, 0x00, 0x2a}, "r", 12800, 0x00ff0100, false},
        {{0x07, 0x34, 0x12, 0x05, 0x78, 0x56, 0x34, 0x12, 0x01},
         "r+b",
         (0x1234 % 400) * 64 + 5,
         0x12345678,
         true},
        {{0x0e, 0x01, 0x00, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff}, "w+", 64 + 0x7f % 64, 0x80000000, true},
        {{0x0b}, "rt", 0, 0, false}, // missing bytes read as 0
    };
    for (const Case& c : cases) {
        StreamRunHeader header = ReadStreamRunHeader(c.bytes.data(), c.bytes.size());
        EXPECT_STREQ(header.mode, c.mode) << c.contentSize;
        EXPECT_EQ(header.contentSize, c.contentSize);
        EXPECT_EQ(header.contentSeed, c.contentSeed) << c.contentSize;
        EXPECT_EQ(header.tellEveryStep, c.tellEveryStep) << c.contentSize;
    }
}

// A run the fuzz target found: a text stream read through a CR LF and up to an end-of-text
// character within one fill, a different character pushed back, then a seek of 36 from the
// current position landed two bytes too far (the C library's arithmetic with the pushback held).
TEST_F(StreamDifferential, SeekFromHereWithAPushbackAgreesWithTheReference) {
    static const uint8_t kInput[] = {
        0x00, 0xc8, 0x00, 0x00, 0x00, 0x01, 0xff, 0x00, 0x2a, 0x00, 0x01, 0xff, 0x00, 0x00, 0x01, 0xff,
        0x00, 0x00, 0x01, 0xff, 0x00, 0x00, 0x01, 0xff, 0x6d, 0x65, 0x6d, 0x63, 0x6d, 0x70, 0x00, 0x00,
        0x01, 0xff, 0x00, 0x00, 0x01, 0xff, 0x00, 0x00, 0x01, 0xff, 0x00, 0x00, 0x01, 0xff, 0x00, 0x00,
        0x01, 0xff, 0x00, 0x00, 0x01, 0xff, 0x00, 0x00, 0x01, 0xff, 0x20, 0x59, 0x59, 0x59, 0x59, 0x23,
        0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59,
        0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59,
        0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59, 0x59,
        0x59, 0x59, 0x69, 0x73, 0x67, 0x72, 0x61, 0x70, 0x68, 0x59, 0x59, 0x59, 0x59, 0x00, 0x01, 0xff,
        0x00, 0x00, 0x01, 0xff, 0x00, 0x00, 0x01, 0xff, 0x00, 0x7e, 0xff, 0x00,
    };
    EXPECT_EQ(RunStreamDifferential(kInput, sizeof kInput, Directory()), "");
}

// A run the fuzz target found: on a binary file, a character other than the one before was pushed
// back after a seek, read again, and then bytes were written. The plain C library stream wrote
// them at the end of the file, as it stays in its pushback area until a read goes past it; the
// run now leaves such a stream to reads, and the layer's own stream is checked by itself below.
TEST_F(StreamDifferential, WriteAfterAPushbackWasReadAgainLeavesTheCLibraryStreamToReads) {
    static const uint8_t kInput[] = {0x73, 0x74, 0x72, 0x73, 0x74, 0x72, 0xa8, 0xfe, 0x71,
                                     0x72, 0x69, 0x6e, 0x74, 0x66, 0x05, 0x01, 0x07, 0x03,
                                     0x01, 0x16, 0x00, 0x00, 0x00, 0x04, 0xff, 0xdd, 0xbc};
    EXPECT_EQ(RunStreamDifferential(kInput, sizeof kInput, Directory()), "");
}

// The layer's binary stream writes where C puts the position: behind the character pushed back
// and read again, not at the end.
TEST_F(StreamDifferential, BinaryWriteAfterAPushbackReadAgainLandsAtThePosition) {
    std::string content(6451, 'a');
    FILE* f = DosOpenFile(HostFile("b.bin", content), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 3840, SEEK_SET), 0);
    ASSERT_EQ(std::fseek(f, -1790, SEEK_END), 0);
    DosStreamPositioned(f);
    ASSERT_TRUE(DosPrepareStream(f, DosStreamAccess::PushBack));
    EXPECT_EQ(std::ungetc('Z', f), 'Z');
    EXPECT_EQ(std::ftell(f), 4660);
    ASSERT_TRUE(DosPrepareStream(f, DosStreamAccess::Read));
    EXPECT_EQ(std::fgetc(f), 'Z');
    EXPECT_EQ(std::ftell(f), 4661);
    ASSERT_TRUE(DosPrepareStream(f, DosStreamAccess::Write));
    EXPECT_EQ(std::fwrite("XXXX", 1, 4, f), 4u);
    EXPECT_EQ(std::ftell(f), 4665);
    EXPECT_EQ(std::fclose(f), 0);
    std::ifstream in(Directory() + "/b.bin", std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    content.replace(4661, 4, "XXXX");
    EXPECT_EQ(written, content);
}

TEST_F(StreamDifferential, RandomRunsAgreeWithTheReferences) {
    std::mt19937 random(20270103);
    for (int run = 0; run < 2500; ++run) {
        std::vector<uint8_t> input(9 + random() % 700);
        for (uint8_t& byte : input)
            byte = static_cast<uint8_t>(random());
        // Most runs in files of a few buffers, where the edges are.
        uint32_t units = random() % 4 == 0 ? random() % 400 : random() % 300;
        input[1] = static_cast<uint8_t>(units);
        input[2] = static_cast<uint8_t>(units >> 8);
        std::string difference = RunStreamDifferential(input.data(), input.size(), Directory());
        ASSERT_EQ(difference, "") << "run " << run;
    }
}

// A file whose line end or end-of-text character sits at a given place, with plain text around.
std::string TextWith(std::size_t place, const std::string& what, std::size_t length) {
    std::string content;
    while (content.size() < length)
        content += content.size() % 37 == 36 ? "\r\n" : "q";
    content.resize(length);
    content.replace(place, what.size(), what);
    return content;
}

TEST_F(StreamDifferential, LineEndsAndEndOfTextAtTheBufferEdges) {
    struct Edge {
        std::size_t place;
        std::string bytes;
    };
    // The reference refills every 4096 raw bytes, the layer every 8192.
    const Edge edges[] = {{4095, "\r\n"}, {8191, "\r\n"}, {16383, "\r\n"},  {8191, "\r\r\n"},
                          {8191, "\rx"},  {8192, "\x1a"}, {8191, "\r\x1a"}, {4096, "\x1a\r\n"}};
    // Steps (operation and three argument bytes): read across the edge in several ways, with a
    // look at the position, a pushback and a seek back over the edge in between.
    const std::vector<std::vector<uint8_t>> scripts = {
        {Fread, 6, 0, 0, Getc, 5, 0, 0, Ungetc, 3, 0, 0, Ftell, 0, 0, 0, Getc, 23, 0, 0},
        {Fread, 3, 0, 0, Fread, 3, 0, 0, Getc, 23, 0, 0, Getc, 23, 0, 0, Fseek, 1, 0x10, 0xff, Getc, 9, 0, 0},
        {Fgets, 255, 0, 0, Fgets, 255, 0, 0, Fread, 8,   0, 0,
         Fgets, 255, 0, 0, Fgets, 255, 0, 0, Fgets, 255, 0, 0},
        {Fread, 6, 0, 0, Fputc, 0, 0, 0, Rewind, 0, 0, 0, Fread, 9, 0, 0, Fgets, 7, 0, 0},
        {Fread, 6, 0, 0, Fseek, 0, 0xfe, 0x1f, Getc, 4, 0, 0, Fseek, 1, 0x2a, 0x01, Fscanf, 1, 0, 0},
        {Fread, 7, 0, 0, Ungetc, 2, 0, 0, Flush, 0, 0, 0, Fwrite, 1, 0, 0, Fseek, 2, 0, 0, Fread, 9, 0, 0},
    };
    for (const Edge& edge : edges) {
        std::string content = TextWith(edge.place, edge.bytes, 20000);
        for (const char* mode : {"r", "r+", "a+"}) {
            for (std::size_t k = 0; k < scripts.size(); ++k) {
                std::string difference = RunStreamDifferential(content, mode, scripts[k].data(),
                                                               scripts[k].size(), true, Directory());
                EXPECT_EQ(difference, "")
                    << "edge at " << edge.place << ", mode " << mode << ", script " << k;
            }
        }
    }
}

// The reference counted an LF read from CR LF as one byte once a second character was pushed
// back behind it; the layer counts the two bytes it came from.
TEST_F(StreamDifferential, SecondPushBackBehindCrLfCountsBothBytes) {
    FILE* in = DosOpenFile(HostFile("t.txt", "ab\r\ncd"), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::fgetc(in), 'a');
    EXPECT_EQ(std::fgetc(in), 'b');
    EXPECT_EQ(std::fgetc(in), '\n');
    EXPECT_EQ(std::ungetc('\n', in), '\n');
    EXPECT_EQ(std::ftell(in), 2);
    EXPECT_EQ(std::ungetc('x', in), 'x');
    EXPECT_EQ(std::ftell(in), 1);
    char line[16];
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "x\n");
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "cd");
    std::fclose(in);
}

// What the C library holds read ahead goes back to the descriptor when the streams are flushed for
// a program start and when the stream closes, so that a program sharing it reads on from there.
TEST_F(StreamDifferential, DescriptorFollowsTheTextStreamAfterFlushAndClose) {
    std::string path = HostFile("shared.txt", "first\r\nsecond\r\nthird\r\n");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int shared = dup(fd);
    FILE* in = DosOpenDescriptor(fd, "r");
    ASSERT_NE(in, nullptr);
    char line[32];
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_EQ(std::ungetc('\n', in), '\n');
    DosFlushAll();
    EXPECT_EQ(lseek(shared, 0, SEEK_CUR), 5);
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "\n");
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "second\n");
    EXPECT_EQ(std::fgetc(in), 't');
    std::fclose(in);
    EXPECT_EQ(lseek(shared, 0, SEEK_CUR), 16);
    close(shared);
}

// A text stream that reads and writes writes through at once, so another stream on the file sees
// the bytes before any flush.
TEST_F(StreamDifferential, TextUpdateStreamWritesReachTheFileAtOnce) {
    std::string path = HostFile("update.txt", "one\r\ntwo\r\n");
    FILE* update = DosOpenFile(path, "r+");
    ASSERT_NE(update, nullptr);
    char line[16];
    ASSERT_TRUE(DosPrepareStream(update, DosStreamAccess::Read));
    ASSERT_NE(std::fgets(line, sizeof line, update), nullptr);
    ASSERT_TRUE(DosPrepareStream(update, DosStreamAccess::Write));
    std::fputs("TW\n", update);
    std::ifstream reader(path, std::ios::binary);
    std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "one\r\nTW\r\n\n");
    ASSERT_TRUE(DosPrepareStream(update, DosStreamAccess::Read));
    EXPECT_EQ(std::fgetc(update), '\n');
    EXPECT_EQ(std::fgetc(update), EOF);
    std::fclose(update);
}

// Two faults the comparison found in the layer as it was, for text and binary streams alike: after
// a seek, a write and a switch to reading, the stream read from where the write had started; and
// a pushback right after output was flushed corrupted the C library's buffers.
TEST_F(StreamDifferential, UpdateStreamsReadOnAfterWritesAndPushBackAfterFlush) {
    for (const char* mode : {"r+", "r+b"}) {
        bool text = std::string(mode) == "r+";
        FILE* f = DosOpenFile(HostFile("seek.txt", "line one\r\nline two\r\n"), mode);
        ASSERT_NE(f, nullptr);
        char line[32];
        ASSERT_TRUE(DosPrepareStream(f, DosStreamAccess::Read));
        ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
        ASSERT_EQ(std::fseek(f, 5, SEEK_SET), 0);
        DosStreamPositioned(f);
        ASSERT_TRUE(DosPrepareStream(f, DosStreamAccess::Write));
        ASSERT_EQ(std::fwrite("ONE", 1, 3, f), 3u);
        ASSERT_TRUE(DosPrepareStream(f, DosStreamAccess::Read));
        EXPECT_EQ(std::fgetc(f), text ? '\n' : '\r') << mode;
        EXPECT_EQ(std::ftell(f), text ? 10 : 9) << mode;
        std::fclose(f);
    }
    for (const char* mode : {"w+", "w+b"}) {
        FILE* f = DosOpenFile(HostFile("flush.txt", ""), mode);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(DosPrepareStream(f, DosStreamAccess::Write));
        ASSERT_GE(std::fputs("abc", f), 0);
        EXPECT_EQ(DosFlushStream(f), 0);
        ASSERT_TRUE(DosPrepareStream(f, DosStreamAccess::PushBack));
        EXPECT_EQ(std::ungetc('z', f), 'z');
        ASSERT_TRUE(DosPrepareStream(f, DosStreamAccess::Read));
        EXPECT_EQ(std::fgetc(f), 'z') << mode;
        EXPECT_EQ(std::fgetc(f), EOF) << mode;
        std::fclose(f);
    }
}

// Lines taken a run of the buffer at a time are what a getc loop takes: NUL bytes kept, maxima
// met exactly, lines longer than the buffer, CR LF across the buffer's edge, a last line
// without its LF.
TEST_F(StreamDifferential, ReadToLineEndTakesWhatGetcTakes) {
    std::string content =
        "a\0b\r\nshort\r\n" + std::string(9000, 'x') + "\r\n" + TextWith(8191, "\r\n", 12000) + "tail";
    for (std::size_t maximum : {1, 2, 5, 100, 8191, 8192, 9001, 20000}) {
        std::string path = HostFile("lines.txt", content);
        FILE* fast = DosOpenFile(path, "r");
        FILE* slow = DosOpenFile(path, "r");
        ASSERT_TRUE(fast && slow);
        for (int line = 0; line < 400; ++line) {
            std::string taken;
            flockfile(fast);
            bool more = DosReadToLineEnd(fast, maximum, &taken);
            funlockfile(fast);
            std::string expected;
            int c = 0;
            while (expected.size() < maximum && (c = std::fgetc(slow)) != EOF) {
                expected.push_back(static_cast<char>(c));
                if (c == '\n')
                    break;
            }
            ASSERT_EQ(taken, expected) << "maximum " << maximum << ", line " << line;
            ASSERT_EQ(more, c != EOF) << "maximum " << maximum << ", line " << line;
            ASSERT_EQ(std::ftell(fast), std::ftell(slow)) << "maximum " << maximum << ", line " << line;
            if (!more)
                break;
        }
        std::fclose(fast);
        std::fclose(slow);
    }
}

} // namespace
