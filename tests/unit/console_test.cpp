// The console: terminal bytes decoded to DOS keys, and the BIOS video service on the virtual
// screen (the tests' standard output is never a terminal).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "lib/console_functions.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/machine.h"

namespace {

// The key tests feed raw bytes to DecodeTerminalBytes and compare the queued keys as pairs of
// character and scan code. The decoder and the byte string both live on between calls: finished
// keys pile up in the one, an unfinished sequence stays in the other. The video tests load
// registers, call the service and then look at the BIOS data area and at the cells from 0xB8000,
// two bytes each. Their fixture sets up the machine and then the data area before every test, so
// no cursor or text carries over.
std::vector<std::pair<int, int>> Keys(const KeyDecoder& decoder) {
    std::vector<std::pair<int, int>> keys;
    for (const ConsoleKey& key : decoder.keys)
        keys.emplace_back(key.character, key.scanCode);
    return keys;
}

TEST(KeyDecoder, TerminalSequencesBecomeDosKeys) {
    using K = std::vector<std::pair<int, int>>;
    struct Case {
        // A plain C string, so a row ends at its first zero byte. A hex digit straight after \x1b
        // would be read as part of the escape.
        const char* bytes;
        K keys;
    } cases[] = {
        {"\x1b[A\x1b[B\x1b[D\x1b[C", {{0, 0x48}, {0, 0x50}, {0, 0x4B}, {0, 0x4D}}},
        {"\x1bOA\x1bOD", {{0, 0x48}, {0, 0x4B}}}, // application cursor keys
        {"\x1b[1;5C", {{0, 0x4D}}},               // with a modifier
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {{0, 0x47}, {0, 0x4F}, {0, 0x47}, {0, 0x4F}}},
        {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {{0, 0x49}, {0, 0x51}, {0, 0x52}, {0, 0x53}}},
        {"\x1bOP\x1bOS\x1b[15~\x1b[21~", {{0, 0x3B}, {0, 0x3E}, {0, 0x3F}, {0, 0x44}}},
        {"\x1b[23~\x1b[24~", {{0, 0x85}, {0, 0x86}}}, // F11, F12
        {"\x1b[[A\x1b[[E", {{0, 0x3B}, {0, 0x3F}}},   // the Linux console's F1, F5
        {"\x7f\b\r\n\t", {{8, 0x0E}, {8, 0x0E}, {13, 0x1C}, {10, 0x1C}, {9, 0x0F}}},
        {"aZ1 ", {{'a', 0x1E}, {'Z', 0x2C}, {'1', 0x02}, {' ', 0x39}}},
        {"\x03", {{3, 0x2E}}},                // Ctrl-C read as a key
        {"\x1bx", {{27, 0x01}, {'x', 0x2D}}}, // Escape, then a key
        {"\x1b[200~", {}},                    // unknown: dropped
        {"\x1b[5;9R", {}},                    // a report nobody asked for
    };
    for (const Case& c : cases) {
        KeyDecoder decoder;
        std::string bytes = c.bytes;
        DecodeTerminalBytes(decoder, bytes, false);
        EXPECT_EQ(Keys(decoder), c.keys) << testing::PrintToString(std::string(c.bytes));
        // Sequences that give no key must be consumed too; left in the buffer, they would stand in
        // front of the next input.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(KeyDecoder, ASplitSequenceWaitsForItsRest) {
    KeyDecoder decoder;
    std::string bytes = "a\x1b[";
    DecodeTerminalBytes(decoder, bytes, false);
    EXPECT_EQ(Keys(decoder), (std::vector<std::pair<int, int>>{{'a', 0x1E}}));
    // The finished 'a' is delivered at once; only the open sequence is held back.
    EXPECT_EQ(bytes, "\x1b[");
    bytes += "1";
    DecodeTerminalBytes(decoder, bytes, false);
    // Still ambiguous: "\x1b[1" may go on as "~" (Home), "5~" (F5) or ";5C" (Right with a
    // modifier).
    EXPECT_EQ(bytes, "\x1b[1");
    bytes += "5~";
    DecodeTerminalBytes(decoder, bytes, false);
    EXPECT_EQ(Keys(decoder), (std::vector<std::pair<int, int>>{{'a', 0x1E}, {0, 0x3F}}));
    EXPECT_TRUE(bytes.empty());
}

TEST(KeyDecoder, ALoneEscapeIsTheEscapeKeyOnceItsWaitIsOver) {
    KeyDecoder decoder;
    std::string bytes = "\x1b";
    DecodeTerminalBytes(decoder, bytes, false);
    // No key yet, since the Escape may be the first byte of a sequence. The same byte is still in
    // the string for the next call, which says that the wait is over.
    EXPECT_TRUE(decoder.keys.empty());
    DecodeTerminalBytes(decoder, bytes, true);
    EXPECT_EQ(Keys(decoder), (std::vector<std::pair<int, int>>{{27, 0x01}}));
    // An opening that never completes: the Escape and what followed it are keys.
    bytes = "\x1b[";
    // Decoding appends to the queue, so the Escape from the first half has to go.
    decoder.keys.clear();
    DecodeTerminalBytes(decoder, bytes, true);
    EXPECT_EQ(Keys(decoder), (std::vector<std::pair<int, int>>{{27, 0x01}, {'[', 0x1A}}));
}

TEST(KeyDecoder, TheCursorReportIsTakenApartFromTheKeysAroundIt) {
    KeyDecoder decoder;
    // Without this flag the same kind of sequence is dropped, as the last row of the table above
    // shows.
    decoder.reportAwaited = true;
    std::string bytes = "x\x1b[12;40Ry";
    DecodeTerminalBytes(decoder, bytes, false);
    EXPECT_TRUE(decoder.reportArrived);
    // The terminal counts from 1 and the console from 0, so row 12, column 40 becomes 11 and 39.
    EXPECT_EQ(decoder.reportRow, 11);
    EXPECT_EQ(decoder.reportColumn, 39);
    EXPECT_EQ(Keys(decoder), (std::vector<std::pair<int, int>>{{'x', 0x2D}, {'y', 0x15}}));
}

// The video service and the data area on the virtual 80x25 screen.
class VirtualScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // On a terminal the tests would not get the virtual screen; skipping here also keeps the
        // test body from running.
        if (isatty(STDOUT_FILENO))
            GTEST_SKIP() << "standard output is a terminal";
        char tail[] = "";
        char* environment[] = {nullptr};
        InitializeMachine(tail, environment);
        InitializeBiosDataArea();
    }
    // The high byte of ax picks the function and the low byte is its argument: 0x0E41 is function
    // 0x0E with 'A'. The service answers in the same registers, so the changed copy is returned.
    static CpuRegisters Video(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t dx = 0) {
        CpuRegisters registers;
        registers.eax = ax;
        registers.ebx = bx;
        registers.ecx = cx;
        registers.edx = dx;
        VideoService(registers);
        return registers;
    }
};

TEST_F(VirtualScreenTest, TheDataAreaDescribesAnEightyByTwentyFiveVgaTextScreen) {
    EXPECT_EQ(ReadMemoryWord(0x44A), 80);
    // The index of the last row, not the number of rows.
    EXPECT_EQ(ReadMemoryByte(0x484), 24);
    // 80 * 25 cells of two bytes each.
    EXPECT_EQ(ReadMemoryWord(0x44C), 4000);
    EXPECT_EQ(ReadMemoryByte(0x462), 0);
    EXPECT_EQ(ReadMemoryByte(0x449), 3);
    EXPECT_EQ(Video(0x1A00).eax & 0xFF, 0x1Au);
    EXPECT_EQ(Video(0x1200, 0x10).ebx & 0xFF, 0x03u);
    CpuRegisters mode = Video(0x0F00);
    // 0x50 in the high byte is 80 columns; the low byte is the mode 3 also found at 0x449.
    EXPECT_EQ(mode.eax & 0xFFFF, 0x5003u);
    int columns = 0, rows = 0;
    GetScreenSize(&columns, &rows);
    EXPECT_EQ(columns, 80);
    EXPECT_EQ(rows, 25);
}

TEST_F(VirtualScreenTest, TheCursorIsRememberedAndKeptOnTheScreen) {
    struct Case {
        int column, row, wantColumn, wantRow;
    } cases[] = {{10, 5, 10, 5}, {200, 3, 79, 3}, {5, 99, 5, 24}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SetCursor(c.column, c.row);
        // Starts off the screen, so a GetCursor that stored nothing would fail the checks.
        int column = -1, row = -1;
        GetCursor(&column, &row);
        EXPECT_EQ(column, c.wantColumn) << c.column << "," << c.row;
        EXPECT_EQ(row, c.wantRow) << c.column << "," << c.row;
        // Code that reads the data area directly must see the clamped position as well: column
        // first, then row.
        EXPECT_EQ(ReadMemoryByte(0x450), c.wantColumn);
        EXPECT_EQ(ReadMemoryByte(0x451), c.wantRow);
    }
}

TEST_F(VirtualScreenTest, TeletypeAndScrollWorkOnTheVideoMemory) {
    SetCursor(78, 24);
    for (uint8_t c : {'A', 'B', 'C'})
        Video(0x0E00 | c);
    // B went into the last cell; C wrapped onto a new last row after the screen scrolled.
    EXPECT_EQ(ReadMemoryByte(0xB8000 + (23 * 80 + 78) * 2), 'A');
    EXPECT_EQ(ReadMemoryByte(0xB8000 + (23 * 80 + 79) * 2), 'B');
    EXPECT_EQ(ReadMemoryByte(0xB8000 + (24 * 80 + 0) * 2), 'C');
    int column = 0, row = 0;
    GetCursor(&column, &row);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 24);

    SetCursor(0, 24);
    CpuRegisters read = Video(0x0800);
    // The character is in the low byte (0x43) and the attribute in the high byte (0x07).
    EXPECT_EQ(read.eax & 0xFFFF, 0x0743u); // C in the normal attribute
    // Writing with an attribute, then clearing a window in another attribute.
    Video(0x0900 | 'x', 0x1E, 3);
    // The three x fill columns 0 to 2 from the cursor; the odd address is the attribute of the
    // last one.
    EXPECT_EQ(ReadMemoryByte(0xB8000 + (24 * 80 + 2) * 2 + 1), 0x1E);
    Video(0x0600, 0x4700, 0x1802, 0x184F); // row 24, columns 2..79
    // Column 1 lies just left of the window and must survive, while column 2 turns from x in 0x1E
    // to a blank in 0x47.
    EXPECT_EQ(ReadMemoryByte(0xB8000 + (24 * 80 + 1) * 2), 'x');
    EXPECT_EQ(ReadMemoryByte(0xB8000 + (24 * 80 + 2) * 2), ' ');
    EXPECT_EQ(ReadMemoryByte(0xB8000 + (24 * 80 + 2) * 2 + 1), 0x47);
}

TEST_F(VirtualScreenTest, UnknownFunctionsFailWithTheCarryFlag) {
    CpuRegisters registers = Video(0x4F00);
    EXPECT_TRUE(registers.flags & kCarryFlag);
    EXPECT_EQ(registers.eax & 0xFFFF, 1u);
    // Video() reaches only the video service, so the keyboard service gets registers of its own.
    CpuRegisters keyboard;
    keyboard.eax = 0x7700;
    KeyboardService(keyboard);
    EXPECT_TRUE(keyboard.flags & kCarryFlag);
}

} // namespace
