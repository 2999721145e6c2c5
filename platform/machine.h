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

// The program's own segment registers, which interrupts and machine code start with.
// TesraD32 runs flat: DS, ES and SS hold one data selector whose base is 0, so DS:EDX is the
// linear address EDX. TesraD keeps its data in the paragraphs after its PSP, where the regions of
// script data lie (see below), and its DS, ES and SS name the first of them.
inline constexpr uint16_t kFlatDataSelector = 0x0010;
uint16_t ProgramDataSegment();
// The linear address a segment register and an offset name in the edition: TesraD32 the offset
// itself (every selector is flat), TesraD segment * 16 + the low 16 bits of the offset.
uint32_t LinearFromSegmentOffset(uint16_t segment, uint32_t offset);

// BIOS data area locations that the console keeps up to date.
inline constexpr uint32_t kBiosColumnsAddress = 0x44A;    // word: text columns
inline constexpr uint32_t kBiosPageSizeAddress = 0x44C;   // word: bytes in a video page
inline constexpr uint32_t kBiosCursorAddress = 0x450;     // column byte, row byte of page 0
inline constexpr uint32_t kBiosActivePageAddress = 0x462; // byte: the active display page
inline constexpr uint32_t kBiosRowsAddress = 0x484;       // byte: text rows minus 1

// ---- Script data in the address space -------------------------------------------------------
//
// Data whose address a script takes (an array's elements, a scalar's value) is shown at a fixed
// place of the address space as a region. A region is a window of linear addresses around the
// position of element 0 of its owner; the owner is a counted hold on the interpreter's storage,
// which the region keeps until nobody else holds it. At every access the region asks its owner
// for the storage as it is now, so the storage may grow, shrink or move, and no access reaches
// past it: inside a window, bytes that are not stored read as zero and writes to them are
// dropped, exactly as outside every region.
//
// TesraD32 places the windows above conventional memory; TesraD inside the program's own
// memory above its PSP, where a DOS program keeps its data. A window leaves room for the data to
// grow in both directions; elements that grow beyond it are not reachable by address.

// The bytes an owner stores now: bytes[0] lies at firstOffset from element 0's position.
struct RegionStorage {
    uint8_t* bytes; // null when nothing is stored
    int64_t firstOffset;
    std::size_t length;
};

struct RegionOwnerHooks {
    RegionStorage (*storage)(void* owner);
    bool (*isShared)(void* owner); // something besides the region still holds the storage
    void (*release)(void* owner);  // gives up the region's hold
};

// The address, in the edition's form, of byte offset of the region of key (offset 0 is element
// 0's position); false when key has no region.
bool RegionAddress(const void* key, int64_t offset, uint32_t* address);
// Maps a region for key whose storage spans the offsets low .. high - 1 now; the region takes over
// owner (released through hooks when the region goes). False, with owner not taken, when the
// address space has no room left.
bool MapRegion(const void* key, void* owner, const RegionOwnerHooks* hooks, int64_t low, int64_t high);
// Releases every region (at the end of a run).
void UnmapAllRegions();
// The number of regions mapped now.
std::size_t MappedRegionCount();

// Script addresses: TesraD32 flat linear addresses, TesraD far addresses (segment in the high
// 16 bits, offset in the low 16 bits).
uint32_t LinearFromScriptAddress(uint32_t address);

// The whole address space by linear address: the regions, conventional memory below them, and
// nothing anywhere else (reads give zeros, writes are dropped).
void ReadAddressSpace(uint32_t linear, void* bytes, std::size_t length);
void WriteAddressSpace(uint32_t linear, const void* bytes, std::size_t length);

// The stretch of the address space around linear that is all of one kind, [*start, *end): the
// emulated memory or one region's window (true: data may be stored there, and code may run
// there), or a gap between them where nothing is ever stored (false).
bool AddressStretchAt(uint32_t linear, uint64_t* start, uint64_t* end);
