// The text page of video memory (0xB8000, segment 0xB800) as the screen a DOS program sees.
//
// The page holds the screen's cells, two bytes each (character, attribute), laid out with the
// columns and rows of the BIOS data area as far as they fit in the 32 KiB window. The console's
// video services write and read it (bios.cpp); console output written through the streams is
// mirrored into it here (characters at the BIOS cursor with attribute 07h, line ends, backspace,
// tabs, scrolling), so that reading the page gives what the screen shows.
//
// When standard output is a terminal, cells that something else changed (poke, machine code,
// the video services) are drawn there at the next console output, key read, suspend or the end
// of the run: only the cells that differ from what the terminal shows, in the 16 DOS colours.
// When it is not a terminal, the page is memory only.
#pragma once

#include <cstddef>

// Notes which descriptors are the console (the process's standard output, and standard error
// when that is a terminal), and installs the page's observers into the layers below: every
// stream write (ConsoleOutputWritten) and every key read (DrawScreenChanges). Called by the
// console's start-up, before any redirection.
void InitializeVideoMemory();

// A write of the stream layer to descriptor fd: when fd is the console, the changed cells are
// drawn first and then the bytes are mirrored into the page.
void ConsoleOutputWritten(int fd, const char* data, std::size_t size);

// Draws the changed cells now (nothing unless standard output is a terminal).
void DrawScreenChanges();

// A video service drew what it wrote, in the terminal's own colours: cells whose character
// changed and whose attribute did not are shown as they are; cells with a new attribute are
// drawn again in their colours at the next draw.
void NoteVideoServiceDrawn();
