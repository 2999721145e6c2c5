#include "platform/ports.h"

#include <array>
#include <ctime>

#include "platform/bios.h"
#include "platform/machine.h"

namespace {

constexpr uint16_t kCmosIndexPort = 0x70;
constexpr uint16_t kCmosDataPort = 0x71;
constexpr uint16_t kTimerFirstPort = 0x40; // counters 0 to 2
constexpr uint16_t kTimerControlPort = 0x43;
constexpr uint16_t kSystemControlPort = 0x61;
constexpr uint16_t kKeyboardStatusPort = 0x64;
constexpr uint16_t kCrtIndexPort = 0x3D4;
constexpr uint16_t kCrtDataPort = 0x3D5;

constexpr uint8_t kCrtCursorHigh = 0x0E;
constexpr uint8_t kCrtCursorLow = 0x0F;

// The timer chip's input clock.
constexpr uint64_t kTimerHertz = 1193182;

struct TimerCounter {
    uint32_t reload = 0x10000; // a reload value of 0 counts 65536
    uint8_t accessMode = 3;    // 1 low byte, 2 high byte, 3 low then high
    bool highNext = false;     // the next byte of a low-then-high access is the high one
    bool latched = false;
    uint16_t latch = 0;
    uint8_t reloadLow = 0;
};

struct PortState {
    std::array<int16_t, 0x10000> latches; // -1: never written
    uint8_t cmosIndex = 0;
    std::array<uint8_t, 128> cmosRam{};
    uint8_t crtIndex = 0;
    std::array<uint8_t, 256> crtRegisters{};
    std::array<TimerCounter, 3> timers;
    PortState() { latches.fill(-1); }
};

PortState& State() {
    static PortState state;
    return state;
}

uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10); }

struct timespec Now(clockid_t clock) {
    struct timespec now {};
    clock_gettime(clock, &now);
    return now;
}

// The CMOS clock: the local date and time in BCD, 24-hour mode. The update-in-progress bit is
// set in the last 2 ms of every second, as the chip sets it before it updates the time, so a
// program that waits for it to come and go finds the start of a second.
uint8_t ReadCmos(uint8_t index) {
    struct timespec now = Now(CLOCK_REALTIME);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    switch (index) {
    case 0x00:
        return Bcd(local.tm_sec);
    case 0x02:
        return Bcd(local.tm_min);
    case 0x04:
        return Bcd(local.tm_hour);
    case 0x06:
        return static_cast<uint8_t>(local.tm_wday + 1);
    case 0x07:
        return Bcd(local.tm_mday);
    case 0x08:
        return Bcd(local.tm_mon + 1);
    case 0x09:
        return Bcd(local.tm_year % 100);
    case 0x32:
        return Bcd((local.tm_year + 1900) / 100);
    case 0x0A:
        return static_cast<uint8_t>(0x26 | (now.tv_nsec >= 998000000 ? 0x80 : 0));
    case 0x0B:
        return 0x02; // 24-hour clock, BCD, no interrupts
    case 0x0C:
        return 0x00;
    case 0x0D:
        return 0x80; // the battery is good
    default:
        return State().cmosRam[index];
    }
}

void WriteCmos(uint8_t index, uint8_t value) {
    // The clock registers follow the host's clock, which a script cannot set.
    switch (index) {
    case 0x00:
    case 0x02:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x32:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
        return;
    default:
        State().cmosRam[index] = value;
    }
}

// The count a counter shows now: it counts down from its reload value at the chip's rate.
uint16_t TimerCount(const TimerCounter& timer) {
    struct timespec now = Now(CLOCK_MONOTONIC);
    uint64_t nanoseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    uint64_t ticks =
        static_cast<uint64_t>(static_cast<unsigned __int128>(nanoseconds) * kTimerHertz / 1000000000u);
    return static_cast<uint16_t>(timer.reload - 1 - ticks % timer.reload);
}

uint8_t ReadTimer(TimerCounter& timer) {
    uint16_t count = timer.latched ? timer.latch : TimerCount(timer);
    uint8_t value = 0;
    switch (timer.accessMode) {
    case 1:
        value = static_cast<uint8_t>(count);
        timer.latched = false;
        break;
    case 2:
        value = static_cast<uint8_t>(count >> 8);
        timer.latched = false;
        break;
    default:
        value = static_cast<uint8_t>(timer.highNext ? count >> 8 : count);
        if (timer.highNext)
            timer.latched = false;
        timer.highNext = !timer.highNext;
        break;
    }
    return value;
}

void WriteTimer(TimerCounter& timer, uint8_t value) {
    auto reload = [&](uint32_t count) { timer.reload = count == 0 ? 0x10000 : count; };
    switch (timer.accessMode) {
    case 1:
        reload(value);
        break;
    case 2:
        reload(uint32_t{value} << 8);
        break;
    default:
        if (!timer.highNext)
            timer.reloadLow = value;
        else
            reload(uint32_t{value} << 8 | timer.reloadLow);
        timer.highNext = !timer.highNext;
        break;
    }
}

// A control word: a latch command (access bits 0) freezes the count until it is read; any
// other word sets the counter's access mode.
void WriteTimerControl(uint8_t value) {
    unsigned channel = value >> 6;
    if (channel > 2)
        return; // the read-back command of later chips
    TimerCounter& timer = State().timers[channel];
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {
        if (!timer.latched) {
            timer.latched = true;
            timer.latch = TimerCount(timer);
        }
        return;
    }
    timer.accessMode = access;
    timer.highNext = false;
    timer.latched = false;
}

// The cursor location registers hold the cursor's cell number on the screen.
uint16_t CursorCell() {
    CpuRegisters registers;
    registers.eax = 0x0300;
    VideoService(registers);
    uint16_t columns = ReadMemoryWord(kBiosColumnsAddress);
    if (columns == 0)
        columns = 80;
    return static_cast<uint16_t>(((registers.edx >> 8) & 0xFF) * columns + (registers.edx & 0xFF));
}

void MoveCursorToCell(uint16_t cell) {
    uint16_t columns = ReadMemoryWord(kBiosColumnsAddress);
    if (columns == 0)
        columns = 80;
    CpuRegisters registers;
    registers.eax = 0x0200;
    registers.ebx = ReadMemoryByte(kBiosActivePageAddress) << 8;
    registers.edx = static_cast<uint32_t>((cell / columns) << 8 | (cell % columns));
    VideoService(registers);
}

uint8_t ReadCrt(uint8_t index) {
    if (index == kCrtCursorHigh)
        return static_cast<uint8_t>(CursorCell() >> 8);
    if (index == kCrtCursorLow)
        return static_cast<uint8_t>(CursorCell());
    return State().crtRegisters[index];
}

void WriteCrt(uint8_t index, uint8_t value) {
    if (index == kCrtCursorHigh)
        MoveCursorToCell(static_cast<uint16_t>(value << 8 | (CursorCell() & 0xFF)));
    else if (index == kCrtCursorLow)
        MoveCursorToCell(static_cast<uint16_t>((CursorCell() & 0xFF00) | value));
    else
        State().crtRegisters[index] = value;
}

uint8_t Latched(uint16_t port) {
    int16_t value = State().latches[port];
    return value < 0 ? 0xFF : static_cast<uint8_t>(value);
}

} // namespace

uint8_t ReadPortByte(uint16_t port) {
    PortState& state = State();
    switch (port) {
    case kCmosDataPort:
        return ReadCmos(state.cmosIndex);
    case kTimerFirstPort:
    case kTimerFirstPort + 1:
    case kTimerFirstPort + 2:
        return ReadTimer(state.timers[port - kTimerFirstPort]);
    case kSystemControlPort: {
        // Bit 4 toggles with every memory refresh (15 us), which programs count for short delays.
        struct timespec now = Now(CLOCK_MONOTONIC);
        bool refresh = (now.tv_nsec / 15000) & 1;
        return static_cast<uint8_t>((Latched(port) & ~0x10) | (refresh ? 0x10 : 0));
    }
    case kKeyboardStatusPort:
        // Nothing waits in the output buffer and the input buffer is empty, so a program that
        // waits before it writes a command goes on; the system flag is set, the keyboard unlocked.
        return 0x14;
    case kCrtDataPort:
        return ReadCrt(state.crtIndex);
    default:
        return Latched(port);
    }
}

void WritePortByte(uint16_t port, uint8_t value) {
    PortState& state = State();
    switch (port) {
    case kCmosIndexPort:
        state.cmosIndex = value & 0x7F; // bit 7 masks the NMI
        break;
    case kCmosDataPort:
        WriteCmos(state.cmosIndex, value);
        break;
    case kTimerFirstPort:
    case kTimerFirstPort + 1:
    case kTimerFirstPort + 2:
        WriteTimer(state.timers[port - kTimerFirstPort], value);
        break;
    case kTimerControlPort:
        WriteTimerControl(value);
        break;
    case kKeyboardStatusPort:
        break; // controller commands: there is no controller to obey them
    case kCrtIndexPort:
        state.crtIndex = value;
        break;
    case kCrtDataPort:
        WriteCrt(state.crtIndex, value);
        break;
    default:
        break;
    }
    state.latches[port] = value;
}

uint16_t ReadPortWord(uint16_t port) {
    uint8_t low = ReadPortByte(port);
    return static_cast<uint16_t>(low | ReadPortByte(static_cast<uint16_t>(port + 1)) << 8);
}

void WritePortWord(uint16_t port, uint16_t value) {
    WritePortByte(port, static_cast<uint8_t>(value));
    WritePortByte(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

void ResetPorts() { State() = PortState(); }
