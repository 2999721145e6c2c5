// The PC character set on a UTF-8 terminal.
//
// Scripts draw their screens with the bytes of a DOS code page (box lines, shades, accented
// letters in 128-255). A terminal whose locale is UTF-8 shows those bytes only when each one is
// sent as the UTF-8 form of its glyph, and it sends typed characters as UTF-8 too. This layer
// knows the glyphs of one code page (taken from iconv, which knows it as CP and the number) and
// translates both ways; files, pipes and a terminal of another locale get the bytes unchanged.
//
// QEL_CODEPAGE, read once, chooses the code page: a number (437 when unset), or none for bytes
// passed on as they are. The streams, the console and the text page ask TerminalCodePage().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

struct CodePageGlyphs {
    int number = 0;
    std::string glyph[256];                       // the UTF-8 form of each byte as a screen cell shows it
    std::unordered_map<char32_t, uint8_t> byteOf; // typed characters the code page has, 128-255
};

// Fills the glyphs of code page number: 128-255 from iconv, the cells 1-31 and 127 from the
// glyphs of the PC's font, 0 a blank, the rest ASCII. False when iconv does not know it or it
// is not a code page of single bytes.
bool BuildCodePageGlyphs(int number, CodePageGlyphs& glyphs);

// What a QEL_CODEPAGE value asks for: the number of a code page, or 0 for none. A value that
// names no code page iconv knows gives 437 and sets *unknown.
int ChooseCodePage(const char* setting, bool* unknown);

// Takes QEL_CODEPAGE as it is at start-up (a script that sets it later changes nothing) and
// checks it, so that a wrong value is reported before anything else, and chooses the terminal's
// code page at once when one of the standard streams is a terminal; otherwise that choice waits
// for a terminal to need it.
void InitializeCodePage();

// The code page a terminal shows, chosen on the first call (QEL_CODEPAGE and the locale of
// LC_ALL, LC_CTYPE or LANG); null when bytes are passed on as they are: QEL_CODEPAGE=none, or a
// locale that is not UTF-8. An unknown QEL_CODEPAGE gives one line of warning on standard error.
const CodePageGlyphs* TerminalCodePage();

// True when bytes written to (or read from) descriptor fd go through the code page: it is a
// terminal and TerminalCodePage() is not null.
bool ShowsCodePage(int fd);

// Bytes as a terminal of the code page receives them: 128-255 as their glyphs, the rest as
// they are (controls stay controls in a stream of text).
void AppendShownText(const CodePageGlyphs& glyphs, const char* data, std::size_t size, std::string& out);

// A text page cell as the terminal shows it: the glyph of its character under the terminal's
// code page; without one, printable ASCII as itself, 0 as a blank and anything else as '?'.
void AppendCellText(uint8_t character, std::string& out);

// One typed character from the front of UTF-8 text: *byte is its byte in the code page, or '?'
// when the code page does not have it (or the bytes are no UTF-8). Returns the bytes taken, or 0
// when the character is not complete yet (its rest has not arrived).
std::size_t TypedCharacter(const CodePageGlyphs& glyphs, const char* data, std::size_t size, uint8_t* byte);

// UTF-8 text typed at the terminal as bytes of the code page: *pending (the start of a
// character whose rest had not arrived) and then data[0..size) become bytes in out, which has
// room for pending->size() + size bytes. A character still not complete at the end is left in
// *pending. Returns the number of bytes put in out.
std::size_t TypedTextToBytes(const CodePageGlyphs& glyphs, const char* data, std::size_t size,
                             std::string* pending, char* out);
