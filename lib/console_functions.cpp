/*
 * Gives scripts keyboard input, cursor control and screen clearing by way of the BIOS keyboard and
 * video services. The script functions are thin wrappers: they check arguments, call the plain C++
 * functions at the end, and turn the outcome into an integer or a structure with col and row. Key
 * reading keeps one piece of state, the scan code still owed after an extended key, which reading
 * and polling both consult. Screen dimensions come from the BIOS data area, and cursor calls
 * address the active page.
 */
#include "lib/console_functions.h"

#include <cstdio>

#include "platform/bios.h"
#include "platform/dos_stream.h"
#include "platform/machine.h"
#include "value/value.h"

namespace {

constexpr uint32_t kBdaColumns = 0x44A;
constexpr uint32_t kBdaPageSize = 0x44C;
constexpr uint32_t kBdaActivePage = 0x462;
constexpr uint32_t kBdaRowsMinusOne = 0x484;

// The scan code of the extended key whose 0 was returned last; 0 when empty.
int pendingScanCode = 0;

uint8_t Low(uint32_t reg) { return static_cast<uint8_t>(reg & 0xFF); }
uint8_t High(uint32_t reg) { return static_cast<uint8_t>((reg >> 8) & 0xFF); }

CpuRegisters Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    CpuRegisters registers;
    registers.eax = ax;
    registers.ebx = bx;
    registers.ecx = cx;
    registers.edx = dx;
    return registers;
}

// A BIOS that supports function 1Ah confirms it by returning 1Ah in AL.
bool DisplayIsVga() {
    CpuRegisters registers = Call(0x1A00);
    VideoService(registers);
    return Low(registers.eax) == 0x1A;
}

// BL goes in as 10h and comes back changed only if the EGA call exists, so an unchanged value
// means no EGA.
bool DisplayIsEga() {
    CpuRegisters registers = Call(0x1200, 0x0010);
    VideoService(registers);
    return Low(registers.ebx) != 0x10;
}

// The video calls expect the page in BH, hence the shift: page 1 becomes 0x0100.
uint16_t ActivePage() { return static_cast<uint16_t>(ReadMemoryByte(kBdaActivePage) << 8); }

VarRef* NewPosition(ScriptContext* call, int column, int row) {
    VarRef* structure = NewReference(QEL_STRUCT, 0);
    MemberTable* members = StructureMembers(structure);
    const struct {
        const char* name;
        int value;
    } fields[] = {{"col", column}, {"row", row}};
    for (const auto& field : fields) {
        VarRef* member = FindMember(members, field.name, true, QEL_INT, 0);
        MakeVariable(member, call, QEL_INT, 0);
        SetScalarInt(member, field.value);
    }
    return structure;
}

// A coordinate as an unsigned number, limited to the last column or row.
int Limited(VarRef* value, int count) {
    // The cast makes a negative value huge, so it lands on the far edge too: with 80 columns, both
    // -1 and 200 give 79.
    uint32_t wanted = static_cast<uint32_t>(GetScalarInt(value));
    return wanted >= static_cast<uint32_t>(count) ? count - 1 : static_cast<int>(wanted);
}

void Getch(ScriptContext* call) { ReturnInteger(call, GetKey()); }

void Getche(ScriptContext* call) { ReturnInteger(call, GetKeyEcho()); }

void Kbhit(ScriptContext* call) { ReturnInteger(call, KeyWaiting()); }

void ScreenSize(ScriptContext* call) {
    int columns = 0, rows = 0;
    GetScreenSize(&columns, &rows);
    SetResult(call, NewPosition(call, columns, rows), RESULT_NEW);
}

void ScreenCursor(ScriptContext* call) {
    VarRef* column = ArgumentCount(call) > 0 ? GetArgument(call, ARG_NUMERIC, 0) : nullptr;
    VarRef* row = ArgumentCount(call) > 1 ? GetArgument(call, ARG_NUMERIC, 1) : nullptr;
    // An argument that was passed but could not be fetched as a number ends the call before the
    // cursor moves; one that was left out is fine.
    if ((ArgumentCount(call) > 0 && !column) || (ArgumentCount(call) > 1 && !row))
        return;
    int x = 0, y = 0;
    GetCursor(&x, &y);
    // With a column alone, y keeps the current row read above.
    if (column) {
        int columns = 0, rows = 0;
        GetScreenSize(&columns, &rows);
        x = Limited(column, columns);
        if (row)
            y = Limited(row, rows);
        SetCursor(x, y);
        GetCursor(&x, &y);
    }
    SetResult(call, NewPosition(call, x, y), RESULT_NEW);
}

void ScreenClear(ScriptContext* call) { ClearScreen(); }

} // namespace

const BuiltinEntry kConsoleFunctions[] = {
    {"getch", Getch, 0, 0},
    {"getche", Getche, 0, 0},
    {"kbhit", Kbhit, 0, 0},
    {"ScreenSize", ScreenSize, 0, 0},
    {"ScreenCursor", ScreenCursor, 0, 2},
    {"ScreenClear", ScreenClear, 0, 0},
    {nullptr, nullptr, 0, 0},
};

// An extended key takes two calls: F1 arrives as AX 0x3B00, so the first call returns 0 and the
// next returns 0x3B without touching the keyboard.
int GetKey() {
    if (pendingScanCode != 0) {
        int scanCode = pendingScanCode;
        pendingScanCode = 0;
        return scanCode;
    }
    CpuRegisters registers = Call(0x0000);
    KeyboardService(registers);
    if (Low(registers.eax) == 0)
        pendingScanCode = High(registers.eax);
    return Low(registers.eax);
}

// An owed scan code counts as a waiting key, since the next GetKey returns at once. Otherwise
// function 01h peeks without removing the key, and sets the zero flag when there is none.
int KeyWaiting() {
    if (pendingScanCode != 0)
        return 1;
    CpuRegisters registers = Call(0x0100);
    KeyboardService(registers);
    return (registers.flags & kZeroFlag) ? 0 : 1;
}

int GetKeyEcho() {
    int key = GetKey();
    FILE* out = DosStdout();
    std::fputc(key, out);
    std::fflush(out);
    return key;
}

void GetScreenSize(int* columns, int* rows) {
    // The display checks come first: the video service brings the data area up to date.
    bool vgaOrEga = DisplayIsVga() || DisplayIsEga();
    *columns = ReadMemoryWord(kBdaColumns);
    // Without EGA or VGA the row count is derived from the page size at two bytes per cell: 4096 /
    // 80 / 2 gives 25. The test on columns avoids dividing by zero.
    if (vgaOrEga)
        *rows = ReadMemoryByte(kBdaRowsMinusOne) + 1;
    else
        *rows = *columns ? ReadMemoryWord(kBdaPageSize) / *columns / 2 : 0;
    // A data area that a script overwrote with nonsense still gives a screen to work on.
    if (*columns <= 0)
        *columns = 80;
    if (*rows <= 0)
        *rows = 25;
}

void GetCursor(int* column, int* row) {
    CpuRegisters registers = Call(0x0300, ActivePage());
    VideoService(registers);
    *column = Low(registers.edx);
    *row = High(registers.edx);
}

void SetCursor(int column, int row) {
    // DH takes the row and DL the column: row 5, column 10 packs to 0x050A.
    uint16_t position = static_cast<uint16_t>((row & 0xFF) << 8 | (column & 0xFF));
    CpuRegisters registers = Call(0x0200, ActivePage(), 0, position);
    VideoService(registers);
}

void ClearScreen() {
    SetCursor(0, 0);
    // The first cell takes the attribute that console output uses.
    FILE* out = DosStdout();
    std::fputc(' ', out);
    // The space must reach the screen before function 08h reads the cell back, or a stale
    // attribute would be picked up.
    std::fflush(out);
    SetCursor(0, 0);
    CpuRegisters read = Call(0x0800, ActivePage());
    VideoService(read);
    int columns = 0, rows = 0;
    GetScreenSize(&columns, &rows);
    uint16_t attribute = static_cast<uint16_t>(High(read.eax) << 8);
    // Last row and column, counted from zero: an 80 by 25 screen gives 0x184F.
    uint16_t corner = static_cast<uint16_t>(((rows - 1) & 0xFF) << 8 | ((columns - 1) & 0xFF));
    // Scrolling by zero lines blanks the whole window from the top left cell to the corner,
    // filling it with the attribute in BH.
    CpuRegisters scroll = Call(0x0600, attribute, 0, corner);
    VideoService(scroll);
}
