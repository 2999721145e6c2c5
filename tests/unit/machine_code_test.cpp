// Machine code in the emulated machine (TesraD32: flat, near call), the interrupt dispatcher and
// the port space.
#include "platform/cpu.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Error addresses in these tests are offsets from here: an instruction one byte into a sequence is
// reported at 0x3001.
constexpr uint32_t kCodeAddress = 0x3000;

// The registers go in and come out through the same object, so a test presets them and reads the
// results from it. Only the bytes of this sequence are overwritten; each one therefore has to end
// itself by a return, a fault, a DOS call or a jump to itself.
MachineCodeOutcome RunCode(const std::vector<uint8_t>& code, CpuRegisters& registers) {
    WriteMemory(kCodeAddress, code.data(), code.size());
    return RunMachineCode(kCodeAddress, registers);
}

TEST(MachineCode, LoopsUntilSigintStopsIt) {
    InstallBreakHandling();
    // The handler is installed before the thread starts, because the default action of SIGINT
    // would end the test process. The delay gives the main thread time to enter the loop.
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGINT);
    });
    CpuRegisters registers;
    MachineCodeOutcome outcome = RunCode({0xEB, 0xFE}, registers); // jmp $
    interrupter.join();
    EXPECT_EQ(outcome.end, MachineCodeEnd::Stopped);
    // The two-byte jump has displacement -2, counted from its end, so it lands on 0x3000 again and
    // the stop is reported there.
    EXPECT_EQ(outcome.address, kCodeAddress);
    EXPECT_TRUE(breakPending);
    InstallBreakHandling();
}

// One emulator serves the whole run: a call must not see what an earlier one left in the
// processor (here the direction flag and ESP), only what the memory holds now.
TEST(MachineCode, EachCallStartsFromTheProcessorAtReset) {
    CpuRegisters registers;
    // std ; mov esp, 1234h would lose the return address, so: std ; mov ebp, esp ; ret
    ASSERT_EQ(RunCode({0xFD, 0x89, 0xE5, 0xC3}, registers).end, MachineCodeEnd::Returned);
    uint32_t stackAtEntry = registers.ebp;
    CpuRegisters again;
    // pushfd ; pop eax ; mov ebp, esp ; ret
    ASSERT_EQ(RunCode({0x9C, 0x58, 0x89, 0xE5, 0xC3}, again).end, MachineCodeEnd::Returned);
    EXPECT_EQ(again.eax & 0x400, 0u) << "the direction flag of the first call is still set";
    EXPECT_EQ(again.ebp, stackAtEntry);
    CpuRegisters changed;
    // mov al, [3001h] ; ret, then the same with the address changed: the code is translated again
    std::vector<uint8_t> readsItself = {0xA0, 0x01, 0x30, 0x00, 0x00, 0xC3};
    ASSERT_EQ(RunCode(readsItself, changed).end, MachineCodeEnd::Returned);
    EXPECT_EQ(changed.eax & 0xFF, 0x01u);
    readsItself[1] = 0x02; // now reads [3002h], which holds 30h
    ASSERT_EQ(RunCode(readsItself, changed).end, MachineCodeEnd::Returned);
    EXPECT_EQ(changed.eax & 0xFF, 0x30u);
    ReleaseMachineCode();
    ASSERT_EQ(RunCode({0xB8, 0x05, 0x00, 0x00, 0x00, 0xC3}, changed).end, MachineCodeEnd::Returned);
    EXPECT_EQ(changed.eax, 5u) << "a call after the emulator was released opens it again";
}

TEST(MachineCode, WritesReachTheEmulatedMemory) {
    CpuRegisters registers;
    registers.eax = 0x11223344;
    // mov [0x5000], eax ; ret
    MachineCodeOutcome outcome = RunCode({0xA3, 0x00, 0x50, 0x00, 0x00, 0xC3}, registers);
    EXPECT_EQ(outcome.end, MachineCodeEnd::Returned);
    // The store is little-endian: 0x11223344 lies in memory as 44 33 22 11, so the low word comes
    // first.
    EXPECT_EQ(ReadMemoryWord(0x5000), 0x3344);
    EXPECT_EQ(ReadMemoryWord(0x5002), 0x1122);
}

TEST(MachineCode, GoesOnAfterHalt) {
    CpuRegisters registers;
    // hlt ; inc eax ; ret
    EXPECT_EQ(RunCode({0xF4, 0x40, 0xC3}, registers).end, MachineCodeEnd::Returned);
    EXPECT_EQ(registers.eax, 1u);
}

TEST(MachineCode, EndsTheProgramThroughDos) {
    CpuRegisters registers;
    // mov ax, 4C05h ; int 21h ; jmp $
    MachineCodeOutcome outcome = RunCode({0x66, 0xB8, 0x05, 0x4C, 0xCD, 0x21, 0xEB, 0xFE}, registers);
    // The 66h prefix makes the move 16 bits wide: AH is 4Ch, the DOS exit function, and AL is the
    // exit code 5. If the run went on after the interrupt, the closing jump would loop forever.
    EXPECT_EQ(outcome.end, MachineCodeEnd::Terminated);
    EXPECT_EQ(outcome.exitCode, 5);
    int code = 0;
    // The end is reported in the outcome alone; no terminate request may stay pending for a later
    // caller.
    EXPECT_FALSE(TakeTerminateRequest(&code));
}

TEST(MachineCode, ReportsHowItFailed) {
    struct Case {
        std::vector<uint8_t> code;
        MachineCodeEnd end;
        uint32_t address;
    };
    // The address is that of the failing instruction: the one-byte nop puts ud2 at +1, the
    // two-byte xor puts div at +2. For the return into nowhere it is the pushed target, not the
    // ret. The address of the last case is not compared.
    const Case cases[] = {
        {{0x90, 0x0F, 0x0B}, MachineCodeEnd::InvalidInstruction, kCodeAddress + 1}, // nop ; ud2
        {{0x31, 0xC9, 0xF7, 0xF1}, MachineCodeEnd::Fault, kCodeAddress + 2},        // div ecx by 0
        {{0x68, 0, 0, 0, 0x40, 0xC3}, MachineCodeEnd::OutsideMemory, 0x40000000},   // ret to nowhere
        {{0xCD, 0x00, 0x40, 0xC3}, MachineCodeEnd::Returned, 0},                    // int 0 is no fault
    };
    for (const Case& c : cases) {
        CpuRegisters registers;
        MachineCodeOutcome outcome = RunCode(c.code, registers);
        EXPECT_EQ(outcome.end, c.end) << int(c.code[0]);
        if (c.end != MachineCodeEnd::Returned) {
            EXPECT_EQ(outcome.address, c.address) << int(c.code[0]);
        }
    }
}

TEST(Interrupts, WithoutAHandlerSetCarry) {
    CpuRegisters registers;
    registers.eax = 0xFF00;
    registers.ebx = 7;
    SoftwareInterrupt(0x21, registers);
    EXPECT_TRUE(registers.flags & kCarryFlag);
    EXPECT_EQ(registers.eax, 1u);
    // A vector without a service sets carry and leaves eax alone, unlike the unknown DOS function
    // above, which puts 1 there. A negative number must leave eax alone as well.
    CpuRegisters unknown;
    unknown.eax = 0x1234;
    SoftwareInterrupt(0x77, unknown);
    EXPECT_TRUE(unknown.flags & kCarryFlag);
    EXPECT_EQ(unknown.eax, 0x1234u);
    SoftwareInterrupt(-1, unknown);
    EXPECT_EQ(unknown.eax, 0x1234u);
}

TEST(Ports, TimerCountsBelowItsReloadValue) {
    ResetPorts();
    WritePortByte(0x43, 0x34); // counter 0, low then high byte, rate generator
    WritePortByte(0x40, 0x00);
    WritePortByte(0x40, 0x01); // reload 256
    // The latch holds one count while its low and high bytes are read in turn. With reload 256 the
    // high byte has to be 0 each time; a count of 256 itself would show as 1.
    for (int i = 0; i < 100; ++i) {
        WritePortByte(0x43, 0x00); // latch counter 0
        uint8_t low = ReadPortByte(0x40);
        EXPECT_EQ(ReadPortByte(0x40), 0) << "count " << int(low);
    }
    ResetPorts();
}

TEST(Ports, CmosIndexIgnoresTheNmiBit) {
    ResetPorts();
    WritePortByte(0x70, 0x80 | 0x0B);
    EXPECT_EQ(ReadPortByte(0x71), 0x02);
    WritePortByte(0x70, 0x40);
    WritePortByte(0x71, 0x99); // CMOS memory keeps what is written
    // Selecting another index and coming back shows that 0x99 is kept under index 0x40 and is not
    // just the last byte written to the data port.
    WritePortByte(0x70, 0x00);
    WritePortByte(0x70, 0x40);
    EXPECT_EQ(ReadPortByte(0x71), 0x99);
    ResetPorts();
    // Port 0x171 must not be folded onto 0x71 by dropping its high bits.
    EXPECT_EQ(ReadPortByte(0x71 + 0x100), 0xFF);
}

} // namespace
