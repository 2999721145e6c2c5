// The emulated machine: the conventional memory a DOS program sees, and the DOS structures in it.
//
// A Linux process has no PSP, no parent environment block and no memory below 1 MiB that a
// script may read or write. The interpreter still expects them (the environment is written back
// into the block of the program that started it; scripts read the PSP and the BIOS data area by
// address), so this layer keeps 1 MiB plus 64 KiB of zeroed memory, addressed by real-mode linear
// addresses (segment * 16 + offset), and builds the PSPs and environment blocks there at start-up.
// Every access is bounds-checked: outside the memory reads give 0 and writes are dropped, so no
// address a script computes can reach the host's own memory.
//
// The layout of the structures is fixed; platform/README.md describes it.
#pragma once

#include <cstddef>
#include <cstdint>

// Conventional memory, the high memory area included.
inline constexpr uint32_t kMachineMemorySize = 0x110000;

inline constexpr uint32_t LinearAddress(uint16_t segment, uint16_t offset) {
    return uint32_t{segment} * 16 + offset;
}

uint8_t ReadMemoryByte(uint32_t address);
void WriteMemoryByte(uint32_t address, uint8_t value);
// Little-endian, as on the x86; each byte is checked on its own.
uint16_t ReadMemoryWord(uint32_t address);
void WriteMemoryWord(uint32_t address, uint16_t value);
// Copies length bytes; the part outside the memory reads as zeros / is dropped.
void ReadMemory(uint32_t address, void* bytes, std::size_t length);
void WriteMemory(uint32_t address, const void* bytes, std::size_t length);

// Where the structures of InitializeMachine live.
inline constexpr uint16_t kParentPspSegment = 0x0100;
inline constexpr uint16_t kParentEnvironmentSegment = 0x0200;
// Offsets in a PSP and in a memory control block.
inline constexpr uint16_t kPspParentOffset = 0x16;
inline constexpr uint16_t kPspEnvironmentOffset = 0x2C;
inline constexpr uint16_t kPspCommandTailOffset = 0x80;
inline constexpr uint16_t kMcbSizeOffset = 3;

// Clears the memory and builds the structures: the parent's PSP and its environment block
// (holding the environment strings, with room for 1024 bytes more), the interpreter's own
// environment block and PSP (the first 127 characters of the command tail at 0x80). The
// environment is a null-terminated array of NAME=value strings, normally the host's environ.
// An entry QEL_PARENT_ENV_SIZE=<bytes> in it sets the size of the parent's block instead, so that
// tests can make it too small for a write-back.
void InitializeMachine(const char* commandTail, char* const* environment);
// The segment of the interpreter's own PSP (what DOS function 62h answers); 0 before set-up.
uint16_t ProgramPspSegment();
