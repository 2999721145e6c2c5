// The console group: keys (getch, getche, kbhit) and the text screen (ScreenSize, ScreenCursor,
// ScreenClear), and the operations under them that the shell's line editor shares.
//
// Everything goes through the BIOS keyboard and video services of platform/bios.h and the BIOS
// data area, so the interrupt function reaches the same keyboard and screen.
#pragma once

#include "interp/library_interface.h"

extern const BuiltinEntry kConsoleFunctions[];

// A key: a character, or 0 and then (at the next call, without waiting) the scan code of an
// extended key. The scan code waits in one slot for the whole process, shared by every reader.
int GetKey();
// 1 when a scan code is pending or a key waits to be read; the key is not taken.
int KeyWaiting();
// GetKey, and the value written to standard output as a character.
int GetKeyEcho();

// The screen size as a DOS program computes it from the BIOS.
void GetScreenSize(int* columns, int* rows);
// The cursor on the active page.
void GetCursor(int* column, int* row);
void SetCursor(int column, int row);
// Blanks the screen in the attribute of console output; the cursor goes to the top left.
void ClearScreen();
