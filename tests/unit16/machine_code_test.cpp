// Machine code of TesraD: real mode, far call, DX:AX.
#include "platform/cpu.h"
#include "platform/machine.h"
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The far entry address built from this has the segment in its high word and offset 0 in its low
// word: 0x03000000.
constexpr uint16_t kCodeSegment = 0x0300;

// Copies the bytes to offset 0 of the segment and enters there, so offsets in a reported address
// count from the first byte of the code.
MachineCodeOutcome RunCode(const std::vector<uint8_t>& code, CpuRegisters& registers) {
    WriteMemory(LinearAddress(kCodeSegment, 0), code.data(), code.size());
    return RunMachineCode(uint32_t{kCodeSegment} << 16, registers);
}

TEST(MachineCode16, ReturnsWithAFarReturn) {
    CpuRegisters registers;
    registers.ebx = 2;
    registers.ds = 0x0400;
    // mov ax, ds ; add ax, bx ; mov dx, 7 ; retf
    EXPECT_EQ(RunCode({0x8C, 0xD8, 0x01, 0xD8, 0xBA, 0x07, 0x00, 0xCB}, registers).end,
              MachineCodeEnd::Returned);
    EXPECT_EQ(registers.eax & 0xFFFF, 0x0402u);
    EXPECT_EQ(registers.edx & 0xFFFF, 7u);
}

TEST(MachineCode16, LoopsUntilSigintStopsIt) {
    InstallBreakHandling();
    // The loop has no exit of its own, so the signal must come from a second thread; the delay
    // gives the test time to enter the code.
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGINT);
    });
    CpuRegisters registers;
    // The displacement 0xFD is -3, counted from offset 3 behind the jump, which gives offset 0.
    MachineCodeOutcome outcome = RunCode({0x90, 0xEB, 0xFD}, registers); // nop ; jmp to the nop
    interrupter.join();
    EXPECT_EQ(outcome.end, MachineCodeEnd::Stopped);
    // The stop can hit either instruction, so just the segment is certain.
    EXPECT_EQ(outcome.address >> 16, kCodeSegment);
    InstallBreakHandling();
}

TEST(MachineCode16, FaultsGiveTheirFarAddress) {
    CpuRegisters registers;
    // xor cx, cx ; div cx
    MachineCodeOutcome outcome = RunCode({0x31, 0xC9, 0xF7, 0xF1}, registers);
    EXPECT_EQ(outcome.end, MachineCodeEnd::Fault);
    EXPECT_EQ(outcome.exception, 0);
    // The xor takes two bytes, so the div that divides by zero lies at offset 2.
    EXPECT_EQ(outcome.address, uint32_t{kCodeSegment} << 16 | 2);
}

} // namespace
