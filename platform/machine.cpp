#include "platform/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "platform/dos_stream.h"
#include "platform/edition.h"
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

uint8_t ReadMemoryByte(uint32_t address) {
    WriteAnyHeldStandardOutput();
    return address < kMachineMemorySize ? memory[address] : 0;
}

void WriteMemoryByte(uint32_t address, uint8_t value) {
    WriteAnyHeldStandardOutput();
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
    WriteAnyHeldStandardOutput();
    auto* out = static_cast<uint8_t*>(bytes);
    std::size_t inside = address < kMachineMemorySize ? kMachineMemorySize - address : 0;
    if (inside > length)
        inside = length;
    if (inside)
        std::memcpy(out, memory + address, inside);
    std::memset(out + inside, 0, length - inside);
}

void WriteMemory(uint32_t address, const void* bytes, std::size_t length) {
    WriteAnyHeldStandardOutput();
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

uint16_t ProgramDataSegment() {
    if (kEdition32)
        return kFlatDataSelector;
    return static_cast<uint16_t>(programPsp + kPspParagraphs);
}

uint32_t LinearFromSegmentOffset(uint16_t segment, uint32_t offset) {
    if (kEdition32)
        return offset;
    return LinearAddress(segment, static_cast<uint16_t>(offset));
}

// ---- Regions ----------------------------------------------------------------------------------

namespace {

struct Region {
    void* owner; // the hold on the storage, given back through hooks
    const RegionOwnerHooks* hooks;
    uint32_t start;  // first linear address of the window
    uint32_t length; // bytes in the window
    int64_t origin;  // linear address of element 0's position, inside the window
};

constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

// Windows by their first address, and the first address of each key's window.
std::map<uint32_t, Region> regionsByStart;
std::unordered_map<const void*, uint32_t> regionStartOfKey;
// Regions nobody else holds are let go when a new mapping finds this many.
std::size_t sweepThreshold = 64;

uint64_t RegionAreaStart() {
    if (kEdition32)
        return 0x01000000;
    return programPsp ? LinearAddress(static_cast<uint16_t>(programPsp + kPspParagraphs), 0) : 0x10000;
}

uint64_t RegionAreaEnd() { return kEdition32 ? 0xFFFF0000u : LinearAddress(kTopOfMemory, 0); }

int64_t RoundUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

// The first free stretch of length bytes (aligned) in the area, or false.
bool FindRoom(uint64_t length, uint64_t align, uint64_t* start) {
    uint64_t candidate = static_cast<uint64_t>(RoundUp(static_cast<int64_t>(RegionAreaStart()), align));
    uint64_t end = RegionAreaEnd();
    for (const auto& [first, region] : regionsByStart) {
        if (first >= candidate && first - candidate >= length)
            break;
        uint64_t after = uint64_t{region.start} + region.length;
        if (after > candidate)
            candidate = static_cast<uint64_t>(RoundUp(static_cast<int64_t>(after), align));
    }
    if (candidate > end || end - candidate < length)
        return false;
    *start = candidate;
    return true;
}

// Lets go of the regions whose storage nobody else holds; nothing can reach that data any more.
void SweepRegions() {
    std::vector<Region> released;
    for (auto it = regionsByStart.begin(); it != regionsByStart.end();) {
        if (it->second.hooks->isShared(it->second.owner)) {
            ++it;
            continue;
        }
        released.push_back(it->second);
        it = regionsByStart.erase(it);
    }
    if (released.empty())
        return;
    for (auto it = regionStartOfKey.begin(); it != regionStartOfKey.end();)
        it = regionsByStart.count(it->second) ? std::next(it) : regionStartOfKey.erase(it);
    for (const Region& region : released)
        region.hooks->release(region.owner);
}

// The region whose window holds linear, or null; *next is the start of the next window above.
const Region* RegionAt(uint64_t linear, uint64_t* next) {
    auto it = regionsByStart.upper_bound(static_cast<uint32_t>(linear));
    *next = it == regionsByStart.end() ? kAddressSpaceEnd : it->first;
    if (it == regionsByStart.begin())
        return nullptr;
    const Region& before = std::prev(it)->second;
    return linear < uint64_t{before.start} + before.length ? &before : nullptr;
}

// Copies the bytes at offsets offset .. offset + length - 1 of the storage; offsets it does not
// store read as zero.
void ReadStorage(const RegionStorage& storage, int64_t offset, uint8_t* out, std::size_t length) {
    std::memset(out, 0, length);
    if (!storage.bytes)
        return;
    int64_t first = std::max(offset, storage.firstOffset);
    int64_t last = std::min(offset + static_cast<int64_t>(length),
                            storage.firstOffset + static_cast<int64_t>(storage.length));
    if (first < last)
        std::memcpy(out + (first - offset), storage.bytes + (first - storage.firstOffset),
                    static_cast<std::size_t>(last - first));
}

void WriteStorage(const RegionStorage& storage, int64_t offset, const uint8_t* in, std::size_t length) {
    if (!storage.bytes)
        return;
    int64_t first = std::max(offset, storage.firstOffset);
    int64_t last = std::min(offset + static_cast<int64_t>(length),
                            storage.firstOffset + static_cast<int64_t>(storage.length));
    if (first < last)
        std::memmove(storage.bytes + (first - storage.firstOffset), in + (first - offset),
                     static_cast<std::size_t>(last - first));
}

} // namespace

bool RegionAddress(const void* key, int64_t offset, uint32_t* address) {
    auto found = regionStartOfKey.find(key);
    if (found == regionStartOfKey.end())
        return false;
    const Region& region = regionsByStart.at(found->second);
    int64_t linear = region.origin + offset;
    if (kEdition32) {
        *address = static_cast<uint32_t>(linear);
        return true;
    }
    // A far address whose segment is the window's own, stepping by 64 KiB beyond its first 64 KiB,
    // so that adding to an offset moves through the data as on DOS.
    int64_t delta = linear - region.start;
    if (delta < 0) {
        // Data that grew below its window is not reachable by address: the position where it would
        // lie (wrapping at 1 MiB as real mode does), never the address of another element.
        auto wrapped = static_cast<uint32_t>(linear) & 0xFFFFF;
        *address = (wrapped >> 4) << 16 | (wrapped & 0xF);
        return true;
    }
    uint32_t segment = region.start / 16 + static_cast<uint32_t>(delta >> 16) * 0x1000;
    *address = (segment & 0xFFFF) << 16 | static_cast<uint32_t>(delta & 0xFFFF);
    return true;
}

bool MapRegion(const void* key, void* owner, const RegionOwnerHooks* hooks, int64_t low, int64_t high) {
    if (regionStartOfKey.count(key))
        return false;
    if (regionsByStart.size() >= sweepThreshold) {
        SweepRegions();
        sweepThreshold = std::max<std::size_t>(64, regionsByStart.size() * 2);
    }
    int64_t below = -std::min<int64_t>(low, 0);
    int64_t above = std::max<int64_t>(high, 0);
    const int64_t align = kEdition32 ? 0x10000 : 16;
    // Generous room to grow first (the data's own size again, at least 1 MiB or 4 KiB), after a
    // sweep the same, then just the data with a little room before element 0.
    const int64_t generous = std::max<int64_t>(below + above, kEdition32 ? 0x100000 : 0x1000);
    const int64_t slacks[] = {generous, generous, kEdition32 ? 0x1000 : 0x100};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt == 1)
            SweepRegions();
        int64_t before = RoundUp(below + slacks[attempt] / 4, 16);
        int64_t length = RoundUp(before + above + slacks[attempt], align);
        uint64_t start = 0;
        if (length >= static_cast<int64_t>(kAddressSpaceEnd) ||
            !FindRoom(static_cast<uint64_t>(length), static_cast<uint64_t>(align), &start))
            continue;
        Region region{owner, hooks, static_cast<uint32_t>(start), static_cast<uint32_t>(length),
                      static_cast<int64_t>(start) + before};
        regionsByStart.emplace(region.start, region);
        regionStartOfKey.emplace(key, region.start);
        return true;
    }
    return false;
}

void UnmapAllRegions() {
    std::map<uint32_t, Region> released;
    released.swap(regionsByStart);
    regionStartOfKey.clear();
    sweepThreshold = 64;
    for (const auto& [start, region] : released)
        region.hooks->release(region.owner);
}

std::size_t MappedRegionCount() { return regionsByStart.size(); }

uint32_t LinearFromScriptAddress(uint32_t address) {
    if (kEdition32)
        return address;
    return LinearAddress(static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address));
}

void ReadAddressSpace(uint32_t linear, void* bytes, std::size_t length) {
    auto* out = static_cast<uint8_t*>(bytes);
    uint64_t at = linear;
    while (length) {
        if (at >= kAddressSpaceEnd) {
            std::memset(out, 0, length);
            return;
        }
        uint64_t next = 0;
        const Region* region = RegionAt(at, &next);
        uint64_t end = region ? uint64_t{region->start} + region->length : next;
        std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(length, end - at));
        if (region)
            ReadStorage(region->hooks->storage(region->owner), static_cast<int64_t>(at) - region->origin, out,
                        chunk);
        else
            ReadMemory(static_cast<uint32_t>(at), out, chunk);
        out += chunk;
        at += chunk;
        length -= chunk;
    }
}

bool AddressStretchAt(uint32_t linear, uint64_t* start, uint64_t* end) {
    uint64_t next = 0;
    if (const Region* region = RegionAt(linear, &next)) {
        *start = region->start;
        *end = uint64_t{region->start} + region->length;
        return true;
    }
    if (linear < kMachineMemorySize) {
        // Regions of TesraD lie inside the emulated memory; the memory around them is backed too.
        auto below = regionsByStart.lower_bound(linear);
        uint64_t first = 0;
        if (below != regionsByStart.begin())
            first = uint64_t{std::prev(below)->second.start} + std::prev(below)->second.length;
        *start = first;
        *end = std::min<uint64_t>(next, kMachineMemorySize);
        return true;
    }
    auto it = regionsByStart.upper_bound(linear);
    uint64_t first = kMachineMemorySize;
    if (it != regionsByStart.begin()) {
        const Region& before = std::prev(it)->second;
        first = std::max<uint64_t>(first, uint64_t{before.start} + before.length);
    }
    *start = first;
    *end = next;
    return false;
}

void WriteAddressSpace(uint32_t linear, const void* bytes, std::size_t length) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    uint64_t at = linear;
    while (length && at < kAddressSpaceEnd) {
        uint64_t next = 0;
        const Region* region = RegionAt(at, &next);
        uint64_t end = region ? uint64_t{region->start} + region->length : next;
        std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(length, end - at));
        if (region)
            WriteStorage(region->hooks->storage(region->owner), static_cast<int64_t>(at) - region->origin, in,
                         chunk);
        else
            WriteMemory(static_cast<uint32_t>(at), in, chunk);
        in += chunk;
        at += chunk;
        length -= chunk;
    }
}
