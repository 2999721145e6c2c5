#include "platform/interrupts.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_find.h"
#include "platform/dos_path.h"
#include "platform/dos_stream.h"
#include "platform/edition.h"
#include "platform/machine.h"

namespace {

// DOS error codes.
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidDrive = 0x0F;
constexpr uint16_t kRemoveCurrentDirectory = 0x10;
constexpr uint16_t kNoMoreFiles = 0x12;

constexpr uint8_t kDosMajor = 6;
constexpr uint8_t kDosMinor = 22;
constexpr int kDriveCount = 26;
// The longest $-string or ASCIIZ name read from memory: a segment's worth.
constexpr std::size_t kStringLimit = 0x10000;

uint8_t Ah(const CpuRegisters& r) { return static_cast<uint8_t>(r.eax >> 8); }
uint8_t Al(const CpuRegisters& r) { return static_cast<uint8_t>(r.eax); }
uint8_t Dl(const CpuRegisters& r) { return static_cast<uint8_t>(r.edx); }
uint16_t Low16(uint32_t value) { return static_cast<uint16_t>(value); }

void SetLow8(uint32_t& reg, uint8_t value) { reg = (reg & ~0xFFu) | value; }
void SetHigh8(uint32_t& reg, uint8_t value) { reg = (reg & ~0xFF00u) | uint32_t{value} << 8; }
void SetLow16(uint32_t& reg, uint16_t value) { reg = (reg & ~0xFFFFu) | value; }
void SetBytes(uint32_t& reg, uint8_t high, uint8_t low) {
    SetLow16(reg, static_cast<uint16_t>(high << 8 | low));
}

void Succeed(CpuRegisters& r) { r.flags &= ~kCarryFlag; }
void Fail(CpuRegisters& r, uint16_t code) {
    r.flags |= kCarryFlag;
    SetLow16(r.eax, code);
}

uint16_t DosErrorOf(int hostError) {
    switch (hostError) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return kPathNotFound;
    default:
        return kAccessDenied;
    }
}

// The address a segment register and a 16-bit (TesraD) or 32-bit (TesraD32) offset register name.
uint32_t Linear(uint16_t segment, uint32_t offset) { return LinearFromSegmentOffset(segment, offset); }

// An ASCIIZ string in memory; false when no terminator comes within the limit.
bool ReadAsciiz(uint32_t linear, std::string* text) {
    text->clear();
    for (std::size_t i = 0; i < kStringLimit; ++i) {
        uint8_t byte = 0;
        ReadAddressSpace(linear + static_cast<uint32_t>(i), &byte, 1);
        if (byte == 0)
            return true;
        text->push_back(static_cast<char>(byte));
    }
    return false;
}

// ---- Console ----------------------------------------------------------------------------------

void PutCharacter(uint8_t c) {
    FILE* out = DosStdout();
    std::fputc(c, out);
    std::fflush(out);
}

// The scan code of an extended key, which DOS hands out at the next read.
uint8_t pendingScanCode = 0;

bool KeyWaiting() {
    if (pendingScanCode)
        return true;
    CpuRegisters registers;
    registers.eax = 0x0100;
    KeyboardService(registers);
    // A keyboard service that does not answer (carry) has no key to give.
    return !(registers.flags & kCarryFlag) && !(registers.flags & kZeroFlag);
}

// A key as DOS reads it: an extended key as 0, then its scan code.
uint8_t ReadKey() {
    if (pendingScanCode) {
        uint8_t code = pendingScanCode;
        pendingScanCode = 0;
        return code;
    }
    CpuRegisters registers;
    KeyboardService(registers);
    if (registers.flags & kCarryFlag)
        return '\r';
    uint8_t character = Al(registers);
    if (character == 0 || character == 0xE0) {
        pendingScanCode = Ah(registers);
        return pendingScanCode ? 0 : character;
    }
    return character;
}

// Function 0Ah: a line into the buffer at DS:DX (byte 0 its size, byte 1 the count returned).
void BufferedInput(CpuRegisters& r) {
    uint32_t buffer = Linear(r.ds, r.edx);
    uint8_t room = 0;
    ReadAddressSpace(buffer, &room, 1);
    if (room == 0)
        return;
    std::string line;
    for (;;) {
        uint8_t key = ReadKey();
        if (key == 0) {
            ReadKey(); // extended keys do not edit the line
            continue;
        }
        if (key == '\r')
            break;
        if (key == '\b') {
            if (!line.empty()) {
                line.pop_back();
                PutCharacter('\b');
                PutCharacter(' ');
                PutCharacter('\b');
            }
            continue;
        }
        if (line.size() + 1 >= room) {
            PutCharacter('\a');
            continue;
        }
        line.push_back(static_cast<char>(key));
        PutCharacter(key);
    }
    PutCharacter('\r');
    line.push_back('\r');
    auto count = static_cast<uint8_t>(line.size() - 1);
    WriteAddressSpace(buffer + 1, &count, 1);
    WriteAddressSpace(buffer + 2, line.data(), line.size());
}

void PrintDollarString(CpuRegisters& r) {
    uint32_t at = Linear(r.ds, r.edx);
    FILE* out = DosStdout();
    for (std::size_t i = 0; i < kStringLimit; ++i) {
        uint8_t byte = 0;
        ReadAddressSpace(at + static_cast<uint32_t>(i), &byte, 1);
        if (byte == '$')
            break;
        std::fputc(byte, out);
    }
    std::fflush(out);
    SetLow8(r.eax, '$');
}

void DirectConsole(CpuRegisters& r) {
    if (Dl(r) != 0xFF) {
        PutCharacter(Dl(r));
        SetLow8(r.eax, Dl(r));
        return;
    }
    if (KeyWaiting()) {
        r.flags &= ~kZeroFlag;
        SetLow8(r.eax, ReadKey());
    } else {
        r.flags |= kZeroFlag;
        SetLow8(r.eax, 0);
    }
}

// ---- Directories ------------------------------------------------------------------------------

void DirectoryOperation(CpuRegisters& r) {
    std::string dosPath;
    if (!ReadAsciiz(Linear(r.ds, r.edx), &dosPath) || dosPath.empty()) {
        Fail(r, kPathNotFound);
        return;
    }
    std::string path = HostPathFromDos(dosPath);
    int result = 0;
    switch (Ah(r)) {
    case 0x39:
        result = mkdir(path.c_str(), 0777);
        break;
    case 0x3A: {
        if (IsCurrentDirectoryOfADrive(path)) {
            Fail(r, kRemoveCurrentDirectory);
            return;
        }
        result = rmdir(path.c_str());
        break;
    }
    default:
        result = DosChangeDirectory(dosPath) ? 0 : -1;
        break;
    }
    if (result != 0)
        Fail(r, DosErrorOf(errno));
    else
        Succeed(r);
}

// Function 47h: the current directory of drive DL (0 the current one) without drive and first
// backslash, into 64 bytes at DS:SI.
void CurrentDirectory(CpuRegisters& r) {
    if (Dl(r) > kDriveCount) {
        Fail(r, kInvalidDrive);
        return;
    }
    std::string full =
        Dl(r) == 0 ? DosCurrentDirectory() : DosCurrentDirectoryOf(static_cast<char>('A' + Dl(r) - 1));
    if (full.size() < 3) {
        Fail(r, kPathNotFound);
        return;
    }
    std::string path = full.substr(3);
    // A DOS buffer holds 64 bytes; a longer host path is refused rather than written past it.
    if (path.size() > 63) {
        Fail(r, kPathNotFound);
        return;
    }
    WriteAddressSpace(Linear(r.ds, r.esi), path.c_str(), path.size() + 1);
    SetLow16(r.eax, 0x0100);
    Succeed(r);
}

// ---- Disk transfer area and find-first/next ---------------------------------------------------

struct DiskTransferArea {
    bool set = false;
    uint16_t segment = 0;
    uint32_t offset = 0;
};
DiskTransferArea dta;

// Where the DTA is: as set by function 1Ah, else at offset 80h of the PSP.
uint32_t DtaLinear() {
    if (dta.set)
        return Linear(dta.segment, dta.offset);
    return LinearAddress(ProgramPspSegment(), 0x80);
}

// Searches in progress by the number kept in the DTA's reserved bytes. Old ones are let go: a
// program that stops searching never says so.
std::map<uint32_t, DosFindSearch> searches;
uint32_t nextSearchId = 1;
constexpr std::size_t kSearchesKept = 64;

constexpr uint32_t kDtaSearchId = 0x0D;
constexpr uint32_t kDtaAttribute = 0x15;
constexpr uint32_t kDtaTime = 0x16;
constexpr uint32_t kDtaDate = 0x18;
constexpr uint32_t kDtaSize = 0x1A;
constexpr uint32_t kDtaName = 0x1E;
constexpr std::size_t kDtaNameRoom = 13;

// The next match whose name fits the 13 bytes of a DTA (an 8.3 name); longer host names cannot
// be shown to a DOS program, so they are passed over.
const DosFindEntry* NextFitting(DosFindSearch& search, const DosFindEntry* entry) {
    while (entry && entry->name.size() >= kDtaNameRoom)
        entry = DosFindNext(&search);
    return entry;
}

void WriteFound(uint32_t id, const DosFindEntry& entry) {
    uint32_t area = DtaLinear();
    uint8_t reserved[kDtaAttribute] = {};
    reserved[0] = 3; // drive C:
    std::memcpy(reserved + kDtaSearchId, &id, sizeof id);
    WriteAddressSpace(area, reserved, sizeof reserved);
    uint8_t record[kDtaName - kDtaAttribute + kDtaNameRoom] = {};
    record[0] = entry.attributes;
    record[kDtaTime - kDtaAttribute] = static_cast<uint8_t>(entry.time);
    record[kDtaTime - kDtaAttribute + 1] = static_cast<uint8_t>(entry.time >> 8);
    record[kDtaDate - kDtaAttribute] = static_cast<uint8_t>(entry.date);
    record[kDtaDate - kDtaAttribute + 1] = static_cast<uint8_t>(entry.date >> 8);
    for (int i = 0; i < 4; ++i)
        record[kDtaSize - kDtaAttribute + i] = static_cast<uint8_t>(entry.size >> (8 * i));
    std::memcpy(record + (kDtaName - kDtaAttribute), entry.name.c_str(), entry.name.size() + 1);
    WriteAddressSpace(area + kDtaAttribute, record, sizeof record);
}

void FindFirst(CpuRegisters& r) {
    std::string pattern;
    if (!ReadAsciiz(Linear(r.ds, r.edx), &pattern)) {
        Fail(r, kPathNotFound);
        return;
    }
    if (searches.size() >= kSearchesKept)
        searches.erase(searches.begin());
    uint32_t id = nextSearchId++;
    if (nextSearchId == 0)
        nextSearchId = 1;
    DosFindSearch& search = searches[id];
    errno = 0;
    const DosFindEntry* entry =
        NextFitting(search, DosFindFirst(pattern, static_cast<uint8_t>(r.ecx), &search));
    if (!entry) {
        int error = errno;
        searches.erase(id);
        Fail(r, error == ENOENT || error == 0 ? kNoMoreFiles : DosErrorOf(error));
        return;
    }
    WriteFound(id, *entry);
    SetLow16(r.eax, 0);
    Succeed(r);
}

void FindNext(CpuRegisters& r) {
    uint32_t id = 0;
    ReadAddressSpace(DtaLinear() + kDtaSearchId, &id, sizeof id);
    auto found = searches.find(id);
    const DosFindEntry* entry = nullptr;
    if (found != searches.end())
        entry = NextFitting(found->second, DosFindNext(&found->second));
    if (!entry) {
        if (found != searches.end())
            searches.erase(found);
        Fail(r, kNoMoreFiles);
        return;
    }
    WriteFound(id, *entry);
    SetLow16(r.eax, 0);
    Succeed(r);
}

// ---- Date and time ----------------------------------------------------------------------------

struct LocalNow {
    struct tm local;
    long nanoseconds;
};

LocalNow Now() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    LocalNow result{};
    localtime_r(&now.tv_sec, &result.local);
    result.nanoseconds = now.tv_nsec;
    return result;
}

uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10); }

// ---- Interrupt handlers -------------------------------------------------------------------------

bool terminateRequested = false;
int terminateCode = 0;

void SetVector(uint8_t number, uint16_t segment, uint16_t offset) {
    WriteMemoryWord(uint32_t{number} * 4, offset);
    WriteMemoryWord(uint32_t{number} * 4 + 2, segment);
}

void DosService(CpuRegisters& r) {
    switch (Ah(r)) {
    case 0x01: {
        uint8_t key = ReadKey();
        PutCharacter(key);
        SetLow8(r.eax, key);
        break;
    }
    case 0x02:
        PutCharacter(Dl(r));
        SetLow8(r.eax, Dl(r));
        break;
    case 0x06:
        DirectConsole(r);
        break;
    case 0x07:
    case 0x08:
        SetLow8(r.eax, ReadKey());
        break;
    case 0x09:
        PrintDollarString(r);
        break;
    case 0x0A:
        BufferedInput(r);
        break;
    case 0x0B:
        SetLow8(r.eax, KeyWaiting() ? 0xFF : 0x00);
        break;
    case 0x0C: {
        pendingScanCode = 0;
        while (KeyWaiting())
            ReadKey();
        uint8_t then = Al(r);
        if (then == 0x01 || then == 0x06 || then == 0x07 || then == 0x08 || then == 0x0A) {
            SetHigh8(r.eax, then);
            DosService(r);
            SetHigh8(r.eax, 0x0C);
        }
        break;
    }
    case 0x0E:
        // Only a mapped drive table has drives to select; without one the current drive stays C:.
        DosSelectDrive(static_cast<char>('A' + Dl(r)));
        SetLow8(r.eax, kDriveCount);
        break;
    case 0x19:
        SetLow8(r.eax, static_cast<uint8_t>(DosCurrentDrive() - 'A'));
        break;
    case 0x1A:
        dta = {true, r.ds, kEdition32 ? r.edx : Low16(r.edx)};
        break;
    case 0x25:
        SetVector(Al(r), r.ds, Low16(r.edx));
        break;
    case 0x2A: {
        LocalNow now = Now();
        SetLow8(r.eax, static_cast<uint8_t>(now.local.tm_wday));
        SetLow16(r.ecx, static_cast<uint16_t>(now.local.tm_year + 1900));
        SetBytes(r.edx, static_cast<uint8_t>(now.local.tm_mon + 1), static_cast<uint8_t>(now.local.tm_mday));
        break;
    }
    case 0x2C: {
        LocalNow now = Now();
        SetBytes(r.ecx, static_cast<uint8_t>(now.local.tm_hour), static_cast<uint8_t>(now.local.tm_min));
        SetBytes(r.edx, static_cast<uint8_t>(now.local.tm_sec),
                 static_cast<uint8_t>(now.nanoseconds / 10000000));
        break;
    }
    case 0x2F: {
        if (kEdition32) {
            r.es = kFlatDataSelector;
            r.ebx = DtaLinear();
        } else if (dta.set) {
            r.es = dta.segment;
            SetLow16(r.ebx, static_cast<uint16_t>(dta.offset));
        } else {
            r.es = ProgramPspSegment();
            SetLow16(r.ebx, 0x80);
        }
        break;
    }
    case 0x30:
        SetBytes(r.eax, kDosMinor, kDosMajor);
        SetLow16(r.ebx, 0);
        SetLow16(r.ecx, 0);
        break;
    case 0x35:
        r.es = ReadMemoryWord(uint32_t{Al(r)} * 4 + 2);
        SetLow16(r.ebx, ReadMemoryWord(uint32_t{Al(r)} * 4));
        break;
    case 0x39:
    case 0x3A:
    case 0x3B:
        DirectoryOperation(r);
        break;
    case 0x47:
        CurrentDirectory(r);
        break;
    case 0x4C:
        terminateRequested = true;
        terminateCode = Al(r);
        break;
    case 0x4E:
        FindFirst(r);
        break;
    case 0x4F:
        FindNext(r);
        break;
    case 0x51:
    case 0x62:
        SetLow16(r.ebx, ProgramPspSegment());
        break;
    default:
        Fail(r, kInvalidFunction);
        break;
    }
}

// The BIOS clock: 18.2 ticks a second since local midnight, and the time and date in BCD.
void ClockService(CpuRegisters& r) {
    LocalNow now = Now();
    switch (Ah(r)) {
    case 0x00: {
        uint64_t nanoseconds = (uint64_t{static_cast<uint32_t>(now.local.tm_hour * 3600 +
                                                               now.local.tm_min * 60 + now.local.tm_sec)} *
                                    1000000000u +
                                static_cast<uint64_t>(now.nanoseconds));
        auto ticks = static_cast<uint32_t>(static_cast<unsigned __int128>(nanoseconds) * 1193182u /
                                           (uint64_t{65536} * 1000000000u));
        SetLow16(r.ecx, static_cast<uint16_t>(ticks >> 16));
        SetLow16(r.edx, static_cast<uint16_t>(ticks));
        SetLow8(r.eax, 0);
        break;
    }
    case 0x02:
        SetBytes(r.ecx, Bcd(now.local.tm_hour), Bcd(now.local.tm_min));
        SetBytes(r.edx, Bcd(now.local.tm_sec), now.local.tm_isdst > 0 ? 1 : 0);
        Succeed(r);
        break;
    case 0x04:
        SetBytes(r.ecx, Bcd((now.local.tm_year + 1900) / 100), Bcd(now.local.tm_year % 100));
        SetBytes(r.edx, Bcd(now.local.tm_mon + 1), Bcd(now.local.tm_mday));
        Succeed(r);
        break;
    default:
        Fail(r, kInvalidFunction);
        break;
    }
}

} // namespace

void SoftwareInterrupt(int number, CpuRegisters& registers) {
    switch (number) {
    case 0x10:
        VideoService(registers);
        break;
    case 0x16:
        KeyboardService(registers);
        break;
    case 0x1A:
        ClockService(registers);
        break;
    case 0x21:
        DosService(registers);
        break;
    default:
        registers.flags |= kCarryFlag;
        break;
    }
}

bool TakeTerminateRequest(int* code) {
    if (!terminateRequested)
        return false;
    terminateRequested = false;
    *code = terminateCode;
    return true;
}
