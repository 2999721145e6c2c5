// The screen's control sequences for the terminal TERM names: xterm's bytes for its family and
// for names the terminfo database does not know, the terminfo entry's for the others, and no
// screen for a terminal that cannot address the cursor. The entries used are in Debian's
// ncurses-base, which every system has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/screen_control.h"

namespace {

// Looks at one terminal, and gives the run's own back afterwards.
class ScreenControlTest : public ::testing::Test {
protected:
    void TearDown() override { DescribeTerminal(std::getenv("TERM")); }
};

TEST_F(ScreenControlTest, TheXtermFamilyAndUnknownTerminalsKeepXtermsBytes) {
    for (const char* term : {static_cast<const char*>(nullptr), "", "xterm-256color", "screen",
                             "tmux-256color", "no-such-terminal"}) {
        DescribeTerminal(term);
        const char* name = term ? term : "(unset)";
        EXPECT_EQ(TerminalScreenKind(), ScreenKind::Xterm) << name;
        EXPECT_EQ(CursorMoveSequence(4, 2), "\x1b[3;5H") << name;
        EXPECT_EQ(ClearScreenSequence(), "\x1b[H\x1b[2J") << name;
        EXPECT_EQ(ScrollRowsSequence(1, 5, 2, 25, 0, 3), "\x1b[2;6r\x1b[2S\x1b[r\x1b[4;1H") << name;
        EXPECT_EQ(AttributeSequence(0x1E), "\x1b[0;93;44m") << name;
        EXPECT_EQ(AttributeSequence(0x07), "\x1b[0m") << name;
        EXPECT_EQ(CursorReportRequest(), "\x1b[6n") << name;
        EXPECT_EQ(LineFeedSequence(7, 3), "\x1b"
                                          "D")
            << name;
    }
}

TEST_F(ScreenControlTest, ATerminalWithoutCursorAddressingHasNoScreen) {
    DescribeTerminal("dumb");
    EXPECT_EQ(TerminalScreenKind(), ScreenKind::Lines);
}

TEST_F(ScreenControlTest, OtherTerminalsUseTheirTerminfoEntry) {
    DescribeTerminal("vt100");
    EXPECT_EQ(TerminalScreenKind(), ScreenKind::Terminfo);
    EXPECT_EQ(CursorMoveSequence(4, 2), "\x1b[3;5H"); // its padding left out
    EXPECT_EQ(ClearScreenSequence(), "\x1b[H\x1b[J");
    EXPECT_EQ(AttributeSequence(0x0F), "\x1b[m\x0f\x1b[1m"); // no colours: bright is bold
    // A scroll region, the index at its bottom row, the whole screen again, the cursor back.
    EXPECT_EQ(ScrollRowsSequence(1, 5, 2, 25, 0, 3), "\x1b[2;6r\x1b[6;1H\n\n\x1b[1;25r\x1b[4;1H");
    EXPECT_EQ(ScrollRowsSequence(1, 5, -1, 25, 0, 3), "\x1b[2;6r\x1b[2;1H\x1bM\x1b[1;25r\x1b[4;1H");
    EXPECT_EQ(LineFeedSequence(7, 3), "\n\x1b[4;8H"); // the column kept whatever the newline does

    DescribeTerminal("linux");
    EXPECT_EQ(AttributeSequence(0x1E), "\x1b[m\x0f\x1b[1m\x1b[33m\x1b[44m"); // 8 colours: bright is bold
    EXPECT_EQ(CursorReportRequest(), "\x1b[6n");

    // No scroll region and no cursor report: the rows are drawn again, the cursor is tracked.
    DescribeTerminal("pcansi");
    EXPECT_EQ(TerminalScreenKind(), ScreenKind::Terminfo);
    EXPECT_EQ(ScrollRowsSequence(1, 5, 2, 25, 0, 3), "");
    EXPECT_EQ(CursorReportRequest(), "");
}

TEST_F(ScreenControlTest, TheKeysOfATerminfoEntryAreDosKeys) {
    auto keys = [](const char* term, std::string bytes, bool complete) {
        DescribeTerminal(term);
        KeyDecoder decoder;
        decoder.terminalKeys = &TerminalKeySequences();
        DecodeTerminalBytes(decoder, bytes, complete);
        std::string decoded;
        for (const ConsoleKey& key : decoder.keys)
            decoded += std::to_string(key.character) + ":" + std::to_string(key.scanCode) + " ";
        return decoded + "[" + bytes + "]";
    };
    // vt52 keys have no bracket: up, F1, down, and Escape then x (Alt-x) as before.
    EXPECT_EQ(keys("vt52",
                   "\x1b"
                   "A\x1bP\x1b"
                   "Bx",
                   false),
              "0:72 0:59 0:80 120:45 []");
    EXPECT_EQ(keys("vt52", "\x1bx", false), "27:1 120:45 []");
    EXPECT_EQ(keys("vt52", "a\x1b", false), "97:30 [\x1b]"); // the start of a key waits
    EXPECT_EQ(keys("vt52", "\x1b?", true), "27:1 63:53 []"); // and is Escape when its rest never comes
    // The Linux console's Shift-Tab is Escape and Tab; its F1 stays F1.
    EXPECT_EQ(keys("linux", "\x1b\t\x1b[[A", false), "0:15 0:59 []");
    // The xterm family has no table of its own: the known sequences decode as before.
    EXPECT_TRUE((DescribeTerminal("xterm"), TerminalKeySequences().empty()));
    EXPECT_EQ(keys("xterm", "\x1b[A\x1bOP", false), "0:72 0:59 []");
}

} // namespace
