/*
 * Gives scripts access to software interrupts, I/O ports, machine code and addresses. Interrupt
 * and Asm both load a CpuRegisters from script values, run the code and turn the registers back
 * into results, while the port functions pass values straight through. Register widths and the
 * form of an address depend on kEdition32: segment and offset packed into 32 bits, or one flat
 * address. Handlers fetch their arguments in order and return without a result as soon as one is
 * refused, so nothing is run or written with incomplete arguments.
 */
#include "lib/hardware_functions.h"

#include <cstdio>

#include "base/errors.h"
#include "base/messages.h"
#include "interp/language.h"
#include "platform/cpu.h"
#include "platform/edition.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "value/value.h"

namespace {

// Registers of TesraD are 16 bits wide, those of TesraD32 32 bits.
constexpr uint32_t kRegisterMask = kEdition32 ? 0xFFFFFFFFu : 0xFFFFu;
// Bits the processor always shows in FLAGS after an interrupt returns: bit 1, and interrupts on.
constexpr uint32_t kFlagsAlwaysSet = 0x0202;

// The value of a member of the register structure; false when there is no such member.
bool RegisterMember(MemberTable* members, const char* name, uint32_t* value) {
    // A member that exists but holds no number still counts as present and gives 0, so it sets its
    // register to 0. Only a missing member leaves the register alone.
    VarRef* member = members ? FindMember(members, name, false, QEL_UNKNOWN, 0) : nullptr;
    if (!member)
        return false;
    *value = IsNumericScalar(member) ? static_cast<uint32_t>(GetScalarInt(member)) : 0;
    return true;
}

struct SplitRegister {
    const char* full;
    const char* high;
    const char* low;
    uint32_t CpuRegisters::*field;
};

// Drives both directions, reading the input structure and writing the results, so a register added
// here takes part in both.
constexpr SplitRegister kSplitRegisters[] = {
    {"AX", "AH", "AL", &CpuRegisters::eax},
    {"BX", "BH", "BL", &CpuRegisters::ebx},
    {"CX", "CH", "CL", &CpuRegisters::ecx},
    {"DX", "DH", "DL", &CpuRegisters::edx},
};

struct WholeRegister {
    const char* name;
    uint32_t CpuRegisters::*field;
};

constexpr WholeRegister kIndexRegisters[] = {
    {"BP", &CpuRegisters::ebp},
    {"SI", &CpuRegisters::esi},
    {"DI", &CpuRegisters::edi},
};

// The input registers: each of AX to DX is its full member, with the high and low byte members
// ORed in; the segment registers are the program's own unless TesraD is given DS or ES; FLAGS is
// never taken.
CpuRegisters InputRegisters(VarRef* structure) {
    CpuRegisters registers;
    uint16_t data = ProgramDataSegment();
    registers.ds = registers.es = registers.fs = registers.gs = data;
    MemberTable* members = StructureMembers(structure);
    uint32_t value = 0;
    // The full member has to come first because it assigns, while the byte members only add bits.
    // AX = 0x1200 with AL = 0x34 gives 0x1234, but AX = 0x00FF with AL = 0x01 stays 0x00FF.
    for (const SplitRegister& split : kSplitRegisters) {
        uint32_t& reg = registers.*split.field;
        if (RegisterMember(members, split.full, &value))
            reg = value & kRegisterMask;
        if (RegisterMember(members, split.high, &value))
            reg |= (value & 0xFF) << 8;
        if (RegisterMember(members, split.low, &value))
            reg |= value & 0xFF;
    }
    for (const WholeRegister& whole : kIndexRegisters)
        if (RegisterMember(members, whole.name, &value))
            registers.*whole.field = value & kRegisterMask;
    if (!kEdition32) {
        if (RegisterMember(members, "DS", &value))
            registers.ds = static_cast<uint16_t>(value);
        if (RegisterMember(members, "ES", &value))
            registers.es = static_cast<uint16_t>(value);
    }
    return registers;
}

bool SetRegisterMember(ScriptContext* call, MemberTable* members, const char* name, uint32_t value) {
    VarRef* member = FindMember(members, name, true, QEL_INT, 0);
    if (!MakeVariable(member, call, QEL_INT, 0))
        return false;
    SetScalarInt(member, static_cast<int32_t>(value));
    return true;
}

bool WriteResultRegisters(ScriptContext* call, VarRef* structure, const CpuRegisters& registers) {
    // Whatever the structure held is dropped, so after the call it has just the register members.
    // When input and output are the same variable, the input must have been read before this
    // point.
    Undefine(structure);
    if (!MakeVariable(structure, call, QEL_STRUCT, 0))
        return false;
    MemberTable* members = StructureMembers(structure);
    for (const SplitRegister& split : kSplitRegisters) {
        // The byte members repeat parts of the full one: 0x12345678 in a 32-bit AX gives AH 0x56
        // and AL 0x78.
        uint32_t reg = registers.*split.field;
        if (!SetRegisterMember(call, members, split.full, reg & kRegisterMask) ||
            !SetRegisterMember(call, members, split.high, (reg >> 8) & 0xFF) ||
            !SetRegisterMember(call, members, split.low, reg & 0xFF))
            return false;
    }
    for (const WholeRegister& whole : kIndexRegisters)
        if (!SetRegisterMember(call, members, whole.name, registers.*whole.field & kRegisterMask))
            return false;
    return SetRegisterMember(call, members, "DS", registers.ds) &&
           SetRegisterMember(call, members, "ES", registers.es) &&
           SetRegisterMember(call, members, "FLAGS", (registers.flags | kFlagsAlwaysSet) & kRegisterMask);
}

void Interrupt(ScriptContext* call) {
    VarRef* number = GetArgument(call, ARG_WHOLE, 0);
    VarRef* input = number ? GetArgument(call, ARG_STRUCTURE, 1) : nullptr;
    if (!input)
        return;
    // With two arguments the results replace the input structure. A third argument is fetched
    // without a kind, since its old content is discarded anyway.
    VarRef* output = ArgumentCount(call) == 3 ? GetArgument(call, 2) : input;
    if (!output)
        return;
    // A copy of the input, which is what allows the output to overwrite the same structure later.
    CpuRegisters registers = InputRegisters(input);
    SoftwareInterrupt(GetScalarInt(number), registers);
    int exitCode = 0;
    // The interrupt may have been one that ends the program. The request is taken here, but acted
    // on only after the registers and the result have been stored.
    bool terminating = TakeTerminateRequest(&exitCode);
    if (!WriteResultRegisters(call, output, registers))
        return;
    // Carry is the usual DOS sign of failure, so the script gets 1 for success and 0 for an error.
    ReturnInteger(call, (registers.flags & kCarryFlag) ? 0 : 1);
    if (terminating)
        RequestExit(call, exitCode);
}

// Port numbers have 16 bits; higher bits are dropped, so 0x103F8 addresses port 0x3F8.
uint16_t PortArgument(VarRef* port) { return static_cast<uint16_t>(GetScalarInt(port)); }

void InPort(ScriptContext* call) {
    VarRef* port = GetArgument(call, ARG_NUMERIC, 0);
    if (!port)
        return;
    // The result is a byte and not an integer, unlike that of inportw.
    VarRef* value = NewReference(QEL_BYTE, 0);
    SetScalarByte(value, ReadPortByte(PortArgument(port)));
    SetResult(call, value, RESULT_NEW);
}

void InPortWord(ScriptContext* call) {
    if (VarRef* port = GetArgument(call, ARG_NUMERIC, 0))
        ReturnInteger(call, ReadPortWord(PortArgument(port)));
}

// Sets no result. Only the low 8 bits of the value are written: 0x1FF sends 0xFF.
void OutPort(ScriptContext* call) {
    VarRef* port = GetArgument(call, ARG_NUMERIC, 0);
    VarRef* value = port ? GetArgument(call, ARG_NUMERIC, 1) : nullptr;
    if (value)
        WritePortByte(PortArgument(port), static_cast<uint8_t>(GetScalarInt(value)));
}

void OutPortWord(ScriptContext* call) {
    VarRef* port = GetArgument(call, ARG_NUMERIC, 0);
    VarRef* value = port ? GetArgument(call, ARG_NUMERIC, 1) : nullptr;
    if (value)
        WritePortWord(PortArgument(port), static_cast<uint16_t>(GetScalarInt(value)));
}

// An address in the edition's form as messages show it.
void FormatAddress(uint32_t address, char* text, std::size_t room) {
    // The address 0x12345678 appears as "12345678" or as "1234:5678".
    if (kEdition32)
        std::snprintf(text, room, "%08X", address);
    else
        std::snprintf(text, room, "%04X:%04X", address >> 16, address & 0xFFFF);
}

void Asm(ScriptContext* call) {
    VarRef* code = GetArgument(call, ARG_BYTES, 0);
    if (!code)
        return;
    // Numbers the script leaves out stay 0. The function table admits 9 arguments, the code and 8
    // numbers, which is exactly the room here; raising that limit means enlarging this array.
    uint32_t numbers[8] = {};
    uint32_t count = ArgumentCount(call);
    for (uint32_t i = 1; i < count; ++i) {
        VarRef* number = GetArgument(call, ARG_NUMERIC, i);
        if (!number)
            return;
        numbers[i - 1] = static_cast<uint32_t>(GetScalarInt(number));
    }
    uint32_t entry = 0;
    if (!ScriptDataAddress(call, code, &entry))
        return;
    CpuRegisters registers;
    // This order is the order of the script's arguments after the code; the seventh and eighth
    // numbers are DS and ES.
    uint32_t CpuRegisters::*loaded[] = {&CpuRegisters::eax, &CpuRegisters::ebx, &CpuRegisters::ecx,
                                        &CpuRegisters::edx, &CpuRegisters::esi, &CpuRegisters::edi};
    for (int i = 0; i < 6; ++i)
        registers.*loaded[i] = numbers[i] & kRegisterMask;
    uint16_t data = ProgramDataSegment();
    // A zero, given or left out, selects the program's own data segment. The 32-bit edition uses
    // that segment in any case.
    registers.ds = numbers[6] && !kEdition32 ? static_cast<uint16_t>(numbers[6]) : data;
    registers.es = numbers[7] && !kEdition32 ? static_cast<uint16_t>(numbers[7]) : data;

    MachineCodeOutcome outcome = RunMachineCode(entry, registers);
    char where[16];
    FormatAddress(outcome.address, where, sizeof where);
    switch (outcome.end) {
    case MachineCodeEnd::Returned:
        // The 16-bit edition returns a long in DX:AX, as DOS compilers do: DX = 1 and AX = 2 give
        // 0x00010002, which is 65538.
        ReturnInteger(call, static_cast<int32_t>(kEdition32 ? registers.eax
                                                            : (registers.edx & 0xFFFF) << 16 |
                                                                  (registers.eax & 0xFFFF)));
        break;
    case MachineCodeEnd::Stopped:
        // The script stops at its next statement, as after any break.
        ReturnInteger(call, 0);
        break;
    case MachineCodeEnd::Terminated:
        // No result is set, since the script is about to end with the code's exit value.
        RequestExit(call, outcome.exitCode);
        break;
    case MachineCodeEnd::Fault:
        ReportError(call, MSG_5202, outcome.exception, where);
        break;
    case MachineCodeEnd::InvalidInstruction:
        ReportError(call, MSG_5201, where);
        break;
    case MachineCodeEnd::OutsideMemory:
        ReportError(call, MSG_5203, where);
        break;
    case MachineCodeEnd::Unavailable:
        ReportError(call, MSG_5204);
        break;
    }
}

void MakeAddress(ScriptContext* call) {
    VarRef* segment = GetArgument(call, ARG_WHOLE, 0);
    VarRef* offset = segment ? GetArgument(call, ARG_WHOLE, 1) : nullptr;
    if (!offset)
        return;
    auto high = static_cast<uint32_t>(GetScalarInt(segment));
    auto low = static_cast<uint32_t>(GetScalarInt(offset));
    // For 0xB800 and 0x10 this gives 0xB8010 as a flat address or 0xB8000010 as a packed one. The
    // parts are added, so a packed offset above 0xFFFF carries into the segment.
    ReturnInteger(call, static_cast<int32_t>(kEdition32 ? high * 16 + low : (high << 16) + low));
}

// The address a segment or offset is taken of: a byte array's element at its reference, or an
// integer that is an address already.
bool AddressArgument(ScriptContext* call, uint32_t* address) {
    // Fetched without a kind because the type decides the meaning: a byte array of one dimension
    // stands for its place in memory, and anything else must pass as an integer.
    VarRef* value = GetArgument(call, 0);
    if (!value)
        return false;
    if (value->block->type == QEL_BYTE && EffectiveDimension(value) == 1)
        return CheckValue(call, ARG_BYTES, value) && ScriptDataAddress(call, value, address);
    if (!GetArgument(call, ARG_INTEGER, 0))
        return false;
    *address = static_cast<uint32_t>(GetScalarInt(value));
    return true;
}

void Segment(ScriptContext* call) {
    uint32_t address = 0;
    // Flat addresses have no segment, hence 0. In the packed form segment and offset undo Address:
    // 0xB8000010 gives 0xB800 here and 0x10 from offset.
    if (AddressArgument(call, &address))
        ReturnInteger(call, kEdition32 ? 0 : static_cast<int32_t>(address >> 16));
}

void Offset(ScriptContext* call) {
    uint32_t address = 0;
    if (AddressArgument(call, &address))
        ReturnInteger(call, static_cast<int32_t>(kEdition32 ? address : address & 0xFFFF));
}

} // namespace

const BuiltinEntry kHardwareFunctions[] = {
    {"Address", MakeAddress, 2, 2}, {"asm", Asm, 1, 9},
    {"inport", InPort, 1, 1},       {"inportw", InPortWord, 1, 1},
    {"interrupt", Interrupt, 2, 3}, {"offset", Offset, 1, 1},
    {"outport", OutPort, 2, 2},     {"outportw", OutPortWord, 2, 2},
    {"segment", Segment, 1, 1},     {nullptr, nullptr, 0, 0},
};
