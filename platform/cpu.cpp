#include "platform/cpu.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <memory>
#include <type_traits>
#include <unicorn/unicorn.h>
#include <utility>
#include <vector>

#include "platform/edition.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/signals.h"

namespace {

constexpr uint32_t kPageSize = 0x1000;
// The caller's return address: the code's final return lands here, and the run ends there.
constexpr uint16_t kReturnSegment = 0x00F0;
constexpr uint32_t kReturnLinear = 0x0F00;
// The stack the code gets: TesraD below the return address, in the free paragraphs above the
// BIOS data area; TesraD32 at the top of the program's conventional memory.
constexpr uint16_t kStackSegment = 0x0050;
constexpr uint16_t kStackTop16 = 0x0A00;
constexpr uint32_t kStackTop32 = 0x0009FFF0;
// How many translated blocks of code run before the break flags are tested: a slice measured in
// the code's own steps, unlike one measured in time, ends at the same place on every run, so the
// same code and data always give the same result (a few milliseconds of emulation). The
// library's own instruction count is not used: with it, real-mode code crashes the library.
constexpr uint64_t kSliceBlocks = 100000;

constexpr uint32_t kStatusFlags = 0x08D5; // CF PF AF ZF SF OF

// The emulator is loaded at the first machine code a script runs, not at start-up: binding its
// thousands of symbols costs more than most scripts take to run.
struct EmulatorLibrary {
    decltype(&uc_open) open;
    decltype(&uc_close) close;
    decltype(&uc_mem_map_ptr) mem_map_ptr;
    decltype(&uc_ctl) ctl;
    decltype(&uc_mmio_map) mmio_map;
    decltype(&uc_reg_read) reg_read;
    decltype(&uc_reg_write) reg_write;
    decltype(&uc_emu_stop) emu_stop;
    decltype(&uc_mem_read) mem_read;
    decltype(&uc_mem_write) mem_write;
    decltype(&uc_hook_add) hook_add;
    decltype(&uc_emu_start) emu_start;
    decltype(&uc_mem_unmap) mem_unmap;
    decltype(&uc_context_alloc) context_alloc;
    decltype(&uc_context_save) context_save;
    decltype(&uc_context_restore) context_restore;
    decltype(&uc_context_free) context_free;
};

const EmulatorLibrary* api = nullptr;

#define QEL_EMULATOR_STRING(x) #x
#define QEL_EMULATOR_NAME(major) "libunicorn.so." QEL_EMULATOR_STRING(major)

bool LoadEmulator() {
    static bool tried = false;
    static EmulatorLibrary library;
    if (tried)
        return api != nullptr;
    tried = true;
    void* handle = dlopen(QEL_EMULATOR_NAME(UC_API_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    bool complete = true;
    auto bind = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name));
        complete = complete && entry != nullptr;
    };
    bind(library.open, "uc_open");
    bind(library.close, "uc_close");
    bind(library.mem_map_ptr, "uc_mem_map_ptr");
    bind(library.ctl, "uc_ctl");
    bind(library.mmio_map, "uc_mmio_map");
    bind(library.reg_read, "uc_reg_read");
    bind(library.reg_write, "uc_reg_write");
    bind(library.emu_stop, "uc_emu_stop");
    bind(library.mem_read, "uc_mem_read");
    bind(library.mem_write, "uc_mem_write");
    bind(library.hook_add, "uc_hook_add");
    bind(library.emu_start, "uc_emu_start");
    bind(library.mem_unmap, "uc_mem_unmap");
    bind(library.context_alloc, "uc_context_alloc");
    bind(library.context_save, "uc_context_save");
    bind(library.context_restore, "uc_context_restore");
    bind(library.context_free, "uc_context_free");
    if (complete)
        api = &library;
    return complete;
}

struct FreeAligned {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using PageBytes = std::unique_ptr<uint8_t, FreeAligned>;

// A page of the address space lent to the emulator: its bytes as the code sees them, and as they
// were last copied from (or to) the address space, so that only the code's changes go back.
struct LentPage {
    uint32_t address;
    PageBytes bytes;
    PageBytes shown;
};

// One call of machine code. What it maps into the emulator is unmapped when it ends, so the
// next call sees the address space as it is then.
struct Run {
    uc_engine* uc = nullptr;
    std::vector<LentPage> pages;
    std::vector<std::pair<uint64_t, uint64_t>> gaps; // [from, to) stretches that read zeros
    uint64_t blocksLeft = 0;                         // of the slice running
    bool ended = false;                              // a hook ended the run; outcome says why
    MachineCodeOutcome outcome;
};

// The one emulator of the run: opened at the first call (about half a millisecond), with the
// hooks added once and the processor's state as it was opened, which every call starts from;
// closed at the end of the process. The hooks reach the call in progress through current.
struct Emulator {
    uc_engine* uc = nullptr;
    uc_context* initial = nullptr;
    Run* current = nullptr;
};

Emulator emulator;

PageBytes NewPageBytes() {
    auto* bytes = static_cast<uint8_t*>(std::aligned_alloc(kPageSize, kPageSize));
    if (!bytes)
        std::abort();
    return PageBytes(bytes);
}

bool LendPage(Run& run, uint32_t address) {
    LentPage page{address, NewPageBytes(), NewPageBytes()};
    ReadAddressSpace(address, page.bytes.get(), kPageSize);
    std::memcpy(page.shown.get(), page.bytes.get(), kPageSize);
    if (api->mem_map_ptr(run.uc, address, kPageSize, UC_PROT_ALL, page.bytes.get()) != UC_ERR_OK)
        return false;
    run.pages.push_back(std::move(page));
    return true;
}

// Hands the code's writes to the address space, where the bounds of the memory and the regions
// apply; a write that lands nowhere is dropped there.
void ReturnPages(Run& run) {
    for (LentPage& page : run.pages) {
        const uint8_t* now = page.bytes.get();
        uint8_t* before = page.shown.get();
        if (std::memcmp(now, before, kPageSize) == 0)
            continue;
        uint32_t i = 0;
        while (i < kPageSize) {
            if (now[i] == before[i]) {
                ++i;
                continue;
            }
            uint32_t first = i;
            while (i < kPageSize && now[i] != before[i])
                ++i;
            WriteAddressSpace(page.address + first, now + first, i - first);
        }
        std::memcpy(before, now, kPageSize);
    }
}

// Copies the address space into the lent pages again after an interrupt handler wrote to it; the
// emulator forgets code it translated from a page that changed.
void RefreshPages(Run& run) {
    uint8_t fresh[kPageSize];
    for (LentPage& page : run.pages) {
        ReadAddressSpace(page.address, fresh, kPageSize);
        if (std::memcmp(fresh, page.bytes.get(), kPageSize) == 0)
            continue;
        std::memcpy(page.bytes.get(), fresh, kPageSize);
        std::memcpy(page.shown.get(), fresh, kPageSize);
        api->ctl(run.uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), uint64_t{page.address},
                 uint64_t{page.address} + kPageSize);
    }
}

uint64_t ReadNothing(uc_engine*, uint64_t, unsigned, void*) { return 0; }
void DropWrite(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}

// The first touch of a page: memory and region windows are lent page by page; a gap where
// nothing is stored becomes one stretch that reads zeros and drops writes, from which no code runs.
bool OnUnmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* data) {
    Run& run = *static_cast<Emulator*>(data)->current;
    auto page = static_cast<uint32_t>(address & ~uint64_t{kPageSize - 1});
    uint64_t start = 0;
    uint64_t end = 0;
    if (AddressStretchAt(page, &start, &end))
        return LendPage(run, page);
    if (type == UC_MEM_FETCH_UNMAPPED)
        return false;
    uint64_t from = (start + kPageSize - 1) & ~uint64_t{kPageSize - 1};
    uint64_t to = end & ~uint64_t{kPageSize - 1};
    if (from > page || to < uint64_t{page} + kPageSize) {
        from = page;
        to = uint64_t{page} + kPageSize;
    }
    if (api->mmio_map(uc, from, static_cast<std::size_t>(to - from), ReadNothing, nullptr, DropWrite,
                      nullptr) != UC_ERR_OK)
        return false;
    run.gaps.emplace_back(from, to);
    return true;
}

uint32_t ReadRegister(uc_engine* uc, int id) {
    uint32_t value = 0;
    api->reg_read(uc, id, &value);
    return value;
}

uint16_t ReadSegment(uc_engine* uc, int id) {
    uint16_t value = 0;
    api->reg_read(uc, id, &value);
    return value;
}

void WriteRegister(uc_engine* uc, int id, uint32_t value) { api->reg_write(uc, id, &value); }
void WriteSegment(uc_engine* uc, int id, uint16_t value) { api->reg_write(uc, id, &value); }

// The linear address of the next instruction.
uint32_t ProgramCounter(uc_engine* uc) {
    uint32_t eip = ReadRegister(uc, UC_X86_REG_EIP);
    if (kEdition32)
        return eip;
    return LinearAddress(ReadSegment(uc, UC_X86_REG_CS), static_cast<uint16_t>(eip));
}

// The same in the edition's address form (TesraD: CS:IP as a far address).
uint32_t ScriptAddressOfProgramCounter(uc_engine* uc) {
    uint32_t eip = ReadRegister(uc, UC_X86_REG_EIP);
    if (kEdition32)
        return eip;
    return uint32_t{ReadSegment(uc, UC_X86_REG_CS)} << 16 | (eip & 0xFFFF);
}

constexpr int kGeneralRegisters[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                     UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};

uint32_t* GeneralRegister(CpuRegisters& r, int i) {
    uint32_t* fields[] = {&r.eax, &r.ebx, &r.ecx, &r.edx, &r.esi, &r.edi, &r.ebp};
    return fields[i];
}

CpuRegisters RegistersOf(uc_engine* uc) {
    CpuRegisters r;
    for (int i = 0; i < 7; ++i)
        *GeneralRegister(r, i) = ReadRegister(uc, kGeneralRegisters[i]);
    r.flags = ReadRegister(uc, UC_X86_REG_EFLAGS);
    if (kEdition32) {
        r.ds = r.es = r.fs = r.gs = kFlatDataSelector;
    } else {
        r.ds = ReadSegment(uc, UC_X86_REG_DS);
        r.es = ReadSegment(uc, UC_X86_REG_ES);
        r.fs = ReadSegment(uc, UC_X86_REG_FS);
        r.gs = ReadSegment(uc, UC_X86_REG_GS);
    }
    return r;
}

// Flat selectors are fixed in TesraD32; the code cannot be handed others.
void LoadRegisters(uc_engine* uc, CpuRegisters& r) {
    for (int i = 0; i < 7; ++i)
        WriteRegister(uc, kGeneralRegisters[i], *GeneralRegister(r, i));
    if (!kEdition32) {
        WriteSegment(uc, UC_X86_REG_DS, r.ds);
        WriteSegment(uc, UC_X86_REG_ES, r.es);
    }
}

void EndRun(Run& run, MachineCodeEnd end, uint8_t exception = 0) {
    run.ended = true;
    run.outcome.end = end;
    run.outcome.address = ScriptAddressOfProgramCounter(run.uc);
    run.outcome.exception = exception;
    api->emu_stop(run.uc);
}

// An INT instruction goes to the machine's handlers with the code's registers; a processor
// exception (which arrives the same way, at the faulting instruction) ends the run.
void OnInterrupt(uc_engine* uc, uint32_t number, void* data) {
    Run& run = *static_cast<Emulator*>(data)->current;
    uint32_t pc = ProgramCounter(uc);
    uint8_t before[2] = {};
    api->mem_read(uc, pc - 2, before, 2);
    bool software = number >= 0x20 || (before[0] == 0xCD && before[1] == number) ||
                    (number == 3 && before[1] == 0xCC) || (number == 4 && before[1] == 0xCE);
    if (!software) {
        EndRun(run, MachineCodeEnd::Fault, static_cast<uint8_t>(number));
        return;
    }
    CpuRegisters registers = RegistersOf(uc);
    ReturnPages(run);
    SoftwareInterrupt(static_cast<int>(number), registers);
    uint32_t flags = ReadRegister(uc, UC_X86_REG_EFLAGS);
    registers.flags = (flags & ~kStatusFlags) | (registers.flags & kStatusFlags);
    LoadRegisters(uc, registers);
    WriteRegister(uc, UC_X86_REG_EFLAGS, registers.flags);
    RefreshPages(run);
    int code = 0;
    if (TakeTerminateRequest(&code)) {
        EndRun(run, MachineCodeEnd::Terminated);
        run.outcome.exitCode = code;
    }
}

uint32_t OnIn(uc_engine* uc, uint32_t port, int size, void* data) {
    auto at = static_cast<uint16_t>(port);
    if (size == 1)
        return ReadPortByte(at);
    if (size == 2)
        return ReadPortWord(at);
    return ReadPortWord(at) | uint32_t{ReadPortWord(static_cast<uint16_t>(at + 2))} << 16;
}

void OnOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* data) {
    auto at = static_cast<uint16_t>(port);
    if (size == 1) {
        WritePortByte(at, static_cast<uint8_t>(value));
    } else {
        WritePortWord(at, static_cast<uint16_t>(value));
        if (size == 4)
            WritePortWord(static_cast<uint16_t>(at + 2), static_cast<uint16_t>(value >> 16));
    }
}

// Puts the return address on the code's stack and sets the stack registers; false when the
// stack page cannot be lent.
bool PushReturnAddress(Run& run) {
    if (kEdition32) {
        uint32_t sp = kStackTop32 - 4;
        uint32_t address = kReturnLinear;
        uint32_t page = sp & ~(kPageSize - 1);
        if (!LendPage(run, page) || api->mem_write(run.uc, sp, &address, 4) != UC_ERR_OK)
            return false;
        WriteRegister(run.uc, UC_X86_REG_ESP, sp);
        return true;
    }
    uint16_t sp = kStackTop16 - 4;
    uint16_t far[2] = {static_cast<uint16_t>(kReturnLinear - kReturnSegment * 16u), kReturnSegment};
    uint32_t linear = LinearAddress(kStackSegment, sp);
    if (!LendPage(run, linear & ~(kPageSize - 1)) || api->mem_write(run.uc, linear, far, 4) != UC_ERR_OK)
        return false;
    WriteSegment(run.uc, UC_X86_REG_SS, kStackSegment);
    WriteRegister(run.uc, UC_X86_REG_ESP, sp);
    return true;
}

// Counts the slice down; at its end the code stops where it stands, to go on from there.
void OnBlock(uc_engine* uc, uint64_t address, uint32_t size, void* data) {
    Run& run = *static_cast<Emulator*>(data)->current;
    if (run.blocksLeft > 0 && --run.blocksLeft == 0)
        api->emu_stop(uc);
}

bool AddHooks(uc_engine* uc) {
    uc_hook hook;
    void* data = &emulator;
    return api->hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(OnBlock), data, 1, 0) ==
               UC_ERR_OK &&
           api->hook_add(uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(OnUnmapped), data, 1, 0) ==
               UC_ERR_OK &&
           api->hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(OnInterrupt), data, 1, 0) ==
               UC_ERR_OK &&
           api->hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(OnIn), data, 1, 0, UC_X86_INS_IN) ==
               UC_ERR_OK &&
           api->hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(OnOut), data, 1, 0,
                         UC_X86_INS_OUT) == UC_ERR_OK;
}

void CloseEmulator() {
    // Not while a call runs (a fatal end from inside one): the library cannot be closed there.
    if (emulator.uc == nullptr || emulator.current != nullptr)
        return;
    if (emulator.initial)
        api->context_free(emulator.initial);
    api->close(emulator.uc);
    emulator = Emulator{};
}

bool OpenEmulator() {
    if (emulator.uc)
        return true;
    if (!LoadEmulator() ||
        api->open(UC_ARCH_X86, kEdition32 ? UC_MODE_32 : UC_MODE_16, &emulator.uc) != UC_ERR_OK) {
        emulator.uc = nullptr;
        return false;
    }
    if (!AddHooks(emulator.uc) || api->context_alloc(emulator.uc, &emulator.initial) != UC_ERR_OK ||
        api->context_save(emulator.uc, emulator.initial) != UC_ERR_OK) {
        CloseEmulator();
        return false;
    }
    static bool closeAtExit = false;
    if (!closeAtExit) {
        closeAtExit = true;
        std::atexit(ReleaseMachineCode);
    }
    return true;
}

// Leaves the emulator as the next call (or the close) needs it, whichever way the call ended:
// nothing of this call mapped, and no translated code, whose bookkeeping of the pages it was
// made from the library frees only when the code goes.
void EndCall(Run& run) {
    for (const LentPage& page : run.pages) {
        api->ctl(run.uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), uint64_t{page.address},
                 uint64_t{page.address} + kPageSize);
        api->mem_unmap(run.uc, page.address, kPageSize);
    }
    for (const auto& [from, to] : run.gaps)
        api->mem_unmap(run.uc, from, static_cast<std::size_t>(to - from));
    emulator.current = nullptr;
}

MachineCodeEnd EndOfError(uc_err error) {
    switch (error) {
    case UC_ERR_INSN_INVALID:
        return MachineCodeEnd::InvalidInstruction;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
        return MachineCodeEnd::OutsideMemory;
    default:
        return MachineCodeEnd::Fault;
    }
}

// HLT ends a slice early: the processor waits for the next interrupt, a timer tick at the latest.
bool HaltedAt(uc_engine* uc, uint32_t pc) {
    uint8_t before = 0;
    return api->mem_read(uc, pc - 1, &before, 1) == UC_ERR_OK && before == 0xF4;
}

void Execute(Run& run, uint32_t entry) {
    uint32_t pc = entry;
    for (;;) {
        run.blocksLeft = kSliceBlocks;
        uc_err error = api->emu_start(run.uc, pc, kReturnLinear, 0, 0);
        if (run.ended)
            return;
        if (error != UC_ERR_OK) {
            run.outcome.end = EndOfError(error);
            run.outcome.address = ScriptAddressOfProgramCounter(run.uc);
            return;
        }
        pc = ProgramCounter(run.uc);
        if (pc == kReturnLinear) {
            run.outcome.end = MachineCodeEnd::Returned;
            return;
        }
        if (breakPending || terminateRequested) {
            run.outcome.end = MachineCodeEnd::Stopped;
            run.outcome.address = ScriptAddressOfProgramCounter(run.uc);
            return;
        }
        if (HaltedAt(run.uc, pc)) {
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
}

} // namespace

MachineCodeOutcome RunMachineCode(uint32_t entry, CpuRegisters& registers) {
    Run run;
    if (!OpenEmulator() || emulator.current != nullptr) {
        run.outcome.end = MachineCodeEnd::Unavailable;
        return run.outcome;
    }
    run.uc = emulator.uc;
    emulator.current = &run;
    api->context_restore(run.uc, emulator.initial);
    uint32_t linear = entry;
    if (!kEdition32) {
        WriteSegment(run.uc, UC_X86_REG_CS, static_cast<uint16_t>(entry >> 16));
        WriteSegment(run.uc, UC_X86_REG_SS, kStackSegment);
        linear = LinearFromScriptAddress(entry);
    }
    LoadRegisters(run.uc, registers);
    if (!PushReturnAddress(run)) {
        run.outcome.end = MachineCodeEnd::Unavailable;
    } else {
        Execute(run, linear);
        registers = RegistersOf(run.uc);
        ReturnPages(run);
    }
    EndCall(run);
    return run.outcome;
}

void ReleaseMachineCode() { CloseEmulator(); }
