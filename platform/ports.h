// The I/O port space of the emulated machine.
//
// A DOS program reads the clock from the CMOS chip, measures short times with the timer chip,
// polls the keyboard controller and moves the cursor through the CRT controller. These ports
// answer as that hardware would (from the host's clock and the console's cursor); every other
// port is a latch that reads back the last byte written to it, 0xFF before any write. The host's
// own hardware is never touched.
#pragma once

#include <cstdint>

uint8_t ReadPortByte(uint16_t port);
void WritePortByte(uint16_t port, uint8_t value);
// A word is the byte at the port and the byte at the port after it, low byte first, as an x86
// word access to two 8-bit devices is.
uint16_t ReadPortWord(uint16_t port);
void WritePortWord(uint16_t port, uint16_t value);

// Forgets every latched value and register index (the state of a freshly started machine).
void ResetPorts();
