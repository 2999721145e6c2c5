// The console on the host: keys from standard input and the text screen of standard output.
//
// When standard input is a terminal, key reads put it in raw mode (no echo, no line buffering,
// Ctrl-C and Ctrl-\ still signals) and terminal escape sequences become DOS keys: a character
// and its PC scan code, extended keys with character 0. Raw mode lasts until standard input is
// next read as a stream or the run ends; the terminal's own modes come back on every way out,
// crash signals included. When standard input is not a terminal, its bytes are the keys and its
// end stops the run as a termination signal would.
//
// When standard output is a terminal, the screen is that terminal (its size, and the control
// sequences of platform/screen_control.h that move the cursor and clear); otherwise, and on a
// terminal that cannot address the cursor, it is a virtual 80x25 screen whose cursor
// is remembered and whose moves write nothing. The BIOS services (platform/bios.h) are built on
// these, and scripts reach the console only through those services. The text page
// (platform/video_memory.h) sits above this layer and watches it through the observer below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

struct ConsoleKey {
    uint8_t character; // 0 for an extended key
    uint8_t scanCode;
};

// Turns the bytes a terminal sends into keys; the key reads use it, and tests can feed it.
struct CodePageGlyphs;

struct KeyDecoder {
    std::deque<ConsoleKey> keys; // decoded, in the order typed
    // Typed characters arrive as UTF-8 and are keys of this code page ('?' when it has none);
    // null: every byte is a key. Borrowed from the code page layer.
    const CodePageGlyphs* codePage = nullptr;
    // Sequences of the terminal's own keys (its terminfo entry) with their scan codes, tried
    // before the sequences of xterm, tmux and the Linux console; null: those alone. Borrowed.
    const std::vector<std::pair<std::string, uint8_t>>* terminalKeys = nullptr;
    bool reportAwaited = false; // a cursor position report was asked for
    bool reportArrived = false;
    int reportRow = 0, reportColumn = 0; // 0-based
};
// Decodes bytes from the front; what it takes is erased. An escape sequence that is still open
// stays in bytes, unless complete is set (its short wait has passed): then its Escape is the
// Escape key and the bytes after it are keys of their own.
void DecodeTerminalBytes(KeyDecoder& decoder, std::string& bytes, bool complete);

// Waits for a key. A break (breakPending) ends the wait with Enter; so does the end of input,
// which also sets breakPending and terminateRequested.
ConsoleKey WaitForConsoleKey();
// The key waiting to be read, without taking it; false when none is.
bool PeekConsoleKey(ConsoleKey* key);
// Puts a key at the end of the waiting keys, as if it had been typed.
void StoreConsoleKey(ConsoleKey key);
// Gives the terminal back its own modes until the next key read. Called before standard input
// is read as a stream, before a program starts, and at the end of the run.
void LeaveKeyMode();
// True while the terminal is in raw mode for key reads.
bool InKeyMode();

struct ConsoleSize {
    int columns;
    int rows;
};
// The terminal's size, or 80x25 when standard output is not a terminal.
ConsoleSize HostScreenSize();
// True when standard output is a terminal: the screen is drawn there.
bool ScreenIsTerminal();
// The cursor (0-based, within the screen): asked of the terminal when standard input is the
// terminal standard output shows, otherwise the position the last move left.
void ConsoleCursor(int* column, int* row);
// Records where output left the cursor, without moving it.
void NoteConsoleCursor(int column, int row);
// Moves the cursor (kept within the screen).
void MoveConsoleCursor(int column, int row);
// Writes text at the cursor when the screen is a terminal (nothing otherwise): bytes in the
// terminal's own form, controls included.
void WriteScreenText(const char* text, std::size_t length);
// Writes characters of text page cells at the cursor when the screen is a terminal, each as the
// cell shows it (a glyph of the code page, or as before when the terminal has none).
void WriteScreenCells(const uint8_t* characters, std::size_t count);
// Clears the whole screen; the cursor goes to the top left corner.
void ClearWholeScreen();
// Shows or hides the cursor.
void ShowConsoleCursor(bool visible);
// Scrolls rows top..bottom (0-based, whole width) up by lines (down when lines is negative).
// False when the terminal cannot scroll a part of the screen: the caller draws the rows again.
bool ScrollScreenRows(int top, int bottom, int lines);

// Called before every key read and key check (the text page draws its changed cells there);
// installed by the layer above at start-up.
void InstallKeyReadObserver(void (*beforeKeyRead)());

// The console's own control of the terminal (cursor moves, clearing, cursor reports) is no
// console output: while one of these lives, writes are not mirrored into the text page.
struct ScreenControlWrite {
    ScreenControlWrite();
    ~ScreenControlWrite();
    ScreenControlWrite(const ScreenControlWrite&) = delete;
    ScreenControlWrite& operator=(const ScreenControlWrite&) = delete;
};
bool WritingScreenControl();
