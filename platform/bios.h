// The BIOS services of the emulated machine that the console provides: video (INT 10h) and
// keyboard (INT 16h). The console library functions and the interrupt handlers of the machine
// reach the keyboard and the screen through these, so each service has one implementation.
#pragma once

#include <cstdint>

// The registers a service reads and writes. The 16-bit edition uses the low halves.
struct CpuRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
    uint16_t ds = 0, es = 0, fs = 0, gs = 0;
    uint32_t flags = 0;
};

inline constexpr uint32_t kCarryFlag = 0x0001;
inline constexpr uint32_t kZeroFlag = 0x0040;

// INT 10h, function in AH.
void VideoService(CpuRegisters& registers);
// INT 16h, function in AH.
void KeyboardService(CpuRegisters& registers);

// Sets up the console of a run, the top of the console layers: the text page and its observers
// in the layers below, the BIOS data area and the text video memory, and the handler that
// follows size changes of the terminal. Called once the emulated memory is set up, before any
// redirection.
void InitializeConsole();

// The BIOS data area of the video service (mode, columns, page size, cursor, active page, rows)
// and the text video memory at 0xB8000 (blanks in attribute 07h), set up for the screen of the
// run. Called once the emulated memory is set up.
void InitializeBiosDataArea();
// Writes the screen's current size into the BIOS data area; safe in a signal handler, so the
// area follows the terminal as soon as its size changes.
void RefreshBiosScreenSize();
// Draws on the terminal the cells of the text video memory that changed since they were last
// shown (a script wrote them by address). The services call it; so does the end of the run.
void DrawChangedVideoCells();
