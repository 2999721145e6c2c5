// The software interrupts of the emulated machine: one dispatcher for the `interrupt` function
// and for the INT instructions of machine code.
//
// INT 10h (video) and INT 16h (keyboard) are the console's BIOS services (bios.h); INT 1Ah is
// the BIOS clock; INT 21h holds the common DOS services: console input and output, drive and
// directory, date and time, version, disk transfer area and find-first/next, PSP and
// termination. Strings and buffers are addressed by the DOS register conventions (DS:DX and so
// on, in the edition's form: see LinearFromSegmentOffset) and reach both the emulated memory and
// the regions of script data. Errors come back as DOS gives them: carry set and the error code
// in AX. A function without a handler sets carry with AX = 1 (invalid function); an interrupt
// number without a handler leaves the registers as they are and sets carry. platform/README.md
// lists every service.
#pragma once

#include <cstdint>

#include "platform/bios.h"

// Runs interrupt number (only 0 to 255 have handlers) with the registers.
void SoftwareInterrupt(int number, CpuRegisters& registers);

// DOS function 4Ch asked to end the program: true once, with the code in *code.
bool TakeTerminateRequest(int* code);
