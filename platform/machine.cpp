#include "platform/machine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/host.h"

namespace {

uint8_t memory[kMachineMemorySize];
uint16_t programPsp = 0;

constexpr uint16_t kPspParagraphs = 0x10;
// The first segment above conventional memory: the video memory starts here.
constexpr uint16_t kTopOfMemory = 0xA000;
// An environment block may take this much at most, so that both blocks and the interpreter's
// PSP fit below kTopOfMemory whatever the size of the host's environment.
constexpr uint32_t kMaxEnvironmentParagraphs = 0x4000;
// Room a DOS command processor keeps for variables set after start-up.
constexpr uint32_t kEnvironmentReserve = 1024;
constexpr std::size_t kCommandTailRoom = 127;
constexpr const char* kParentSizeSetting = "QEL_PARENT_ENV_SIZE=";

uint32_t Paragraphs(uint32_t bytes) { return (bytes + 15) / 16; }

// 1 plus every string with its terminating zero: what a block needs to hold the strings.
uint32_t EnvironmentBytes(char* const* environment) {
    uint32_t bytes = 1;
    for (char* const* entry = environment; entry && *entry; ++entry)
        bytes += static_cast<uint32_t>(std::strlen(*entry)) + 1;
    return bytes;
}

// Writes the memory control block in the paragraph before segment.
void WriteMcb(uint16_t segment, char signature, uint16_t owner, uint16_t paragraphs) {
    uint32_t mcb = LinearAddress(segment - 1, 0);
    WriteMemoryByte(mcb, static_cast<uint8_t>(signature));
    WriteMemoryWord(mcb + 1, owner);
    WriteMemoryWord(mcb + kMcbSizeOffset, paragraphs);
}

// Copies the strings that fit, whole and in order, into a block of the given size, followed by
// the zero byte that ends the block's list; returns the bytes used.
uint32_t WriteEnvironmentStrings(uint16_t segment, uint32_t blockBytes, char* const* environment) {
    if (blockBytes == 0)
        return 0;
    uint32_t address = LinearAddress(segment, 0);
    uint32_t used = 0;
    for (char* const* entry = environment; entry && *entry; ++entry) {
        uint32_t length = static_cast<uint32_t>(std::strlen(*entry)) + 1;
        if (used + length + 1 > blockBytes)
            break;
        WriteMemory(address + used, *entry, length);
        used += length;
    }
    WriteMemoryByte(address + used, 0);
    return used + 1;
}

void WritePsp(uint16_t segment, uint16_t parent, uint16_t environment, const char* tail) {
    uint32_t psp = LinearAddress(segment, 0);
    WriteMemoryByte(psp, 0xCD); // INT 20h: the old way back to DOS
    WriteMemoryByte(psp + 1, 0x20);
    WriteMemoryWord(psp + 2, kTopOfMemory);
    WriteMemoryWord(psp + kPspParentOffset, parent);
    WriteMemoryWord(psp + kPspEnvironmentOffset, environment);
    WriteMemoryByte(psp + 0x50, 0xCD); // INT 21h; RETF
    WriteMemoryByte(psp + 0x51, 0x21);
    WriteMemoryByte(psp + 0x52, 0xCB);
    std::size_t length = tail ? std::strlen(tail) : 0;
    if (length > kCommandTailRoom)
        length = kCommandTailRoom;
    WriteMemoryByte(psp + kPspCommandTailOffset, static_cast<uint8_t>(length));
    WriteMemory(psp + kPspCommandTailOffset + 1, tail, length);
    // DOS ends the tail with a carriage return when there is room for one.
    if (length < kCommandTailRoom)
        WriteMemoryByte(psp + kPspCommandTailOffset + 1 + static_cast<uint32_t>(length), '\r');
}

// The size the parent's block is given: the strings and the reserve, or the test setting.
uint32_t ParentBlockParagraphs(char* const* environment, uint32_t stringBytes) {
    uint32_t paragraphs = Paragraphs(stringBytes + kEnvironmentReserve);
    std::size_t prefix = std::strlen(kParentSizeSetting);
    for (char* const* entry = environment; entry && *entry; ++entry) {
        if (strncasecmp(*entry, kParentSizeSetting, prefix) != 0)
            continue;
        const char* digits = *entry + prefix;
        char* end = nullptr;
        errno = 0;
        unsigned long bytes = std::strtoul(digits, &end, 10);
        if (end != digits && *end == '\0' && errno == 0 && *digits >= '0' && *digits <= '9' &&
            bytes <= kMaxEnvironmentParagraphs * 16)
            paragraphs = Paragraphs(static_cast<uint32_t>(bytes));
        break;
    }
    return paragraphs < kMaxEnvironmentParagraphs ? paragraphs : kMaxEnvironmentParagraphs;
}

} // namespace

uint8_t ReadMemoryByte(uint32_t address) { return address < kMachineMemorySize ? memory[address] : 0; }

void WriteMemoryByte(uint32_t address, uint8_t value) {
    if (address < kMachineMemorySize)
        memory[address] = value;
}

uint16_t ReadMemoryWord(uint32_t address) {
    return static_cast<uint16_t>(ReadMemoryByte(address) | ReadMemoryByte(address + 1) << 8);
}

void WriteMemoryWord(uint32_t address, uint16_t value) {
    WriteMemoryByte(address, static_cast<uint8_t>(value));
    WriteMemoryByte(address + 1, static_cast<uint8_t>(value >> 8));
}

void ReadMemory(uint32_t address, void* bytes, std::size_t length) {
    auto* out = static_cast<uint8_t*>(bytes);
    std::size_t inside = address < kMachineMemorySize ? kMachineMemorySize - address : 0;
    if (inside > length)
        inside = length;
    if (inside)
        std::memcpy(out, memory + address, inside);
    std::memset(out + inside, 0, length - inside);
}

void WriteMemory(uint32_t address, const void* bytes, std::size_t length) {
    std::size_t inside = address < kMachineMemorySize ? kMachineMemorySize - address : 0;
    if (inside > length)
        inside = length;
    if (inside)
        std::memcpy(memory + address, bytes, inside);
}

void InitializeMachine(const char* commandTail, char* const* environment) {
    std::memset(memory, 0, sizeof memory);
    uint32_t stringBytes = EnvironmentBytes(environment);

    // The parent owns everything from its PSP up to its environment block, so that the chain of
    // memory control blocks runs without gaps.
    WriteMcb(kParentPspSegment, 'M', kParentPspSegment, kParentEnvironmentSegment - 1 - kParentPspSegment);
    WritePsp(kParentPspSegment, kParentPspSegment, kParentEnvironmentSegment, "");

    uint32_t parentParagraphs = ParentBlockParagraphs(environment, stringBytes);
    WriteMcb(kParentEnvironmentSegment, 'M', kParentPspSegment, static_cast<uint16_t>(parentParagraphs));
    WriteEnvironmentStrings(kParentEnvironmentSegment, parentParagraphs * 16, environment);

    // The interpreter's own block: the strings, then, as DOS leaves them, a count of 1 and the
    // program's path.
    std::string path = HostProgramPath();
    uint32_t ownBytes = stringBytes + 2 + static_cast<uint32_t>(path.size()) + 1;
    uint32_t ownParagraphs = Paragraphs(ownBytes);
    if (ownParagraphs > kMaxEnvironmentParagraphs)
        ownParagraphs = kMaxEnvironmentParagraphs;
    auto ownEnvironment = static_cast<uint16_t>(kParentEnvironmentSegment + parentParagraphs + 1);
    programPsp = static_cast<uint16_t>(ownEnvironment + ownParagraphs + 1);
    WriteMcb(ownEnvironment, 'M', programPsp, static_cast<uint16_t>(ownParagraphs));
    uint32_t blockBytes = ownParagraphs * 16;
    uint32_t used = WriteEnvironmentStrings(ownEnvironment, blockBytes, environment);
    if (used + 2 + path.size() + 1 <= blockBytes) {
        uint32_t address = LinearAddress(ownEnvironment, 0) + used;
        WriteMemoryWord(address, 1);
        WriteMemory(address + 2, path.c_str(), path.size() + 1);
    }

    WriteMcb(programPsp, 'Z', programPsp, static_cast<uint16_t>(kTopOfMemory - programPsp));
    WritePsp(programPsp, kParentPspSegment, ownEnvironment, commandTail);
}

uint16_t ProgramPspSegment() { return programPsp; }
