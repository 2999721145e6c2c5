#include "platform/bios.h"

// No service is provided yet: every call answers as a BIOS without the function would.
void VideoService(CpuRegisters& registers) { registers.flags |= kCarryFlag; }

void KeyboardService(CpuRegisters& registers) { registers.flags |= kCarryFlag; }
