// Machine code run in the Unicorn CPU emulator, inside the emulated machine.
//
// TesraD32 runs code in 32-bit flat mode, entered with a near call; TesraD in 16-bit real mode,
// entered with a far call. The code sees the emulated memory and the regions of script data
// (through the same bounds checks as peek and poke: outside every region reads give zeros and
// writes are dropped); its IN and OUT instructions reach the port space and its INT
// instructions the machine's interrupt handlers. The code runs in slices of instructions, and
// between two slices a pending break or termination stops it, so Ctrl-C ends code that never returns. A
// fault, an invalid instruction or a jump to an address where nothing can be stored ends the run with the
// reason instead of harming the host.
#pragma once

#include <cstdint>

#include "platform/bios.h"

enum class MachineCodeEnd {
    Returned,           // the code returned to its caller
    Stopped,            // a break or termination was requested while it ran
    Terminated,         // it asked DOS to end the program (INT 21h, 4Ch)
    Fault,              // a processor exception (divide error, general protection, ...)
    InvalidInstruction, // an opcode the processor does not know
    OutsideMemory,      // it ran at an address outside the memory and every region
    Unavailable,        // the emulator could not be started
};

struct MachineCodeOutcome {
    MachineCodeEnd end = MachineCodeEnd::Returned;
    uint32_t address = 0;  // where it stopped, in the edition's address form
    uint8_t exception = 0; // the exception number of a fault
    int exitCode = 0;      // the code the program ends with, after Terminated
};

// Calls the code at entry (an address in the edition's form) with the registers: TesraD32 takes
// EAX to EDI; TesraD AX to DI, DS and ES. On return the registers hold the values the code left.
// Every call starts from the processor's state at reset and sees the address space as it is at
// the call; the code runs in slices of a fixed number of instructions, so the same code and data
// end the same way on every run.
MachineCodeOutcome RunMachineCode(uint32_t entry, CpuRegisters& registers);

// Closes the emulator, which the first call opened for the rest of the run (also done at the
// end of the process).
void ReleaseMachineCode();
