// The screen's control sequences for the terminal TERM names: xterm's bytes for its family and
// for names the terminfo database does not know, the terminfo entry's for the others, and no
// screen for a terminal that cannot address the cursor. The entries used are in Debian's
// ncurses-base, which every system has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

} // namespace
