// The bytes that control the screen of standard output's terminal: cursor moves, clearing,
// scrolling, colours and the cursor report.
//
// Terminals of the xterm family (and a TERM that is not set, or names a terminal the terminfo
// database does not know) get the control sequences of xterm, which tmux, screen and the common
// emulators all understand. Any other terminal is described by its terminfo entry (Debian's
// ncurses libraries); one that cannot address the cursor (TERM=dumb and the like) has no screen
// to draw: the console treats it as it treats standard output that is not a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class ScreenKind {
    Xterm,    // the xterm sequences
    Terminfo, // the capabilities of the terminfo entry
    Lines,    // a terminal without cursor addressing: output only, no screen
};

// The kind of the terminal TERM names, found on the first call.
ScreenKind TerminalScreenKind();
// Judges the terminal that term names (null: TERM unset) from now on, instead of TERM; the
// tests' way to look at the sequences of other terminals.
void DescribeTerminal(const char* term);
// The name TerminalScreenKind() judged (TERM, or empty when unset).
const std::string& TerminalName();

// Each sequence is empty when the terminal has no such capability.
// Moves the cursor to a 0-based column and row.
std::string CursorMoveSequence(int column, int row);
// Clears the screen and puts the cursor at the top left corner.
std::string ClearScreenSequence();
std::string CursorVisibleSequence(bool visible);
// Scrolls rows top..bottom (0-based, whole width) up by lines (down when negative) and puts the
// cursor back at column, row; empty when the terminal cannot (the caller draws the rows again).
std::string ScrollRowsSequence(int top, int bottom, int lines, int rows, int column, int row);
// A line feed of the teletype: down one row (scrolling at the bottom), the column kept.
std::string LineFeedSequence(int column, int row);
// Colours of a DOS attribute (foreground, background, bright bit 3, blink bit 7); 07h is the
// terminal's own colours.
std::string AttributeSequence(uint8_t attribute);
// Asks the terminal where the cursor is; empty when it cannot say (the cursor is then tracked
// from the output). The answer is ESC [ row ; column R.
std::string CursorReportRequest();

// The sequences the terminal's keys send, by its terminfo entry, each with the PC scan code of
// its key (arrows, Home, End, PgUp, PgDn, Insert, Delete, F1-F12, Shift-Tab); only those that
// start with Escape. Empty for the xterm family, whose keys the console knows already.
const std::vector<std::pair<std::string, uint8_t>>& TerminalKeySequences();
