// The video (INT 10h) and keyboard (INT 16h) services of the emulated machine, on the console
// of the host. The BIOS data area and the text video memory are kept as a VGA BIOS keeps them,
// so a program that reads them by address sees what the services report.
#include "platform/bios.h"

#include <signal.h>

#include <string>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/screen_control.h"
#include "platform/video_memory.h"

namespace {

// BIOS data area (segment 40h), as linear addresses.
constexpr uint32_t kBdaVideoMode = 0x449;
constexpr uint32_t kBdaColumns = 0x44A;
constexpr uint32_t kBdaPageSize = 0x44C;
constexpr uint32_t kBdaPageOffset = 0x44E;
constexpr uint32_t kBdaCursorPositions = 0x450; // column, row for each of 8 pages
constexpr uint32_t kBdaCursorShape = 0x460;     // end line, then start line
constexpr uint32_t kBdaActivePage = 0x462;
constexpr uint32_t kBdaCrtPort = 0x463;
constexpr uint32_t kBdaRowsMinusOne = 0x484;
constexpr uint32_t kBdaCharacterHeight = 0x485;

constexpr uint32_t kTextVideoMemory = 0xB8000;
constexpr uint32_t kTextVideoMemorySize = 0x8000;
constexpr uint8_t kNormalAttribute = 0x07;
constexpr uint16_t kNormalCursorShape = 0x0607;
constexpr uint8_t kTextMode = 3;

uint8_t Low(uint32_t value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t High(uint32_t value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }
void SetLow(uint32_t& reg, uint8_t value) { reg = (reg & ~0xFFu) | value; }
void SetHigh(uint32_t& reg, uint8_t value) { reg = (reg & ~0xFF00u) | (uint32_t{value} << 8); }
void SetWord(uint32_t& reg, uint16_t value) { reg = (reg & ~0xFFFFu) | value; }

// Failed: the carry flag set and AX = 1, as for a function no handler provides.
void Unsupported(CpuRegisters& registers) {
    registers.flags |= kCarryFlag;
    SetWord(registers.eax, 1);
}

int Columns() { return ReadMemoryWord(kBdaColumns); }
int Rows() { return ReadMemoryByte(kBdaRowsMinusOne) + 1; }

void RememberCursor(int column, int row) {
    WriteMemoryByte(kBdaCursorPositions, static_cast<uint8_t>(column));
    WriteMemoryByte(kBdaCursorPositions + 1, static_cast<uint8_t>(row));
}

int CursorColumn() { return ReadMemoryByte(kBdaCursorPositions); }
int CursorRow() { return ReadMemoryByte(kBdaCursorPositions + 1); }

// The cell of video memory at a position; outside the memory the address is past its end and
// the access is dropped.
uint32_t CellAddress(int column, int row) {
    uint32_t offset =
        (static_cast<uint32_t>(row) * static_cast<uint32_t>(Columns()) + static_cast<uint32_t>(column)) * 2;
    return offset < kTextVideoMemorySize ? kTextVideoMemory + offset
                                         : kTextVideoMemory + kTextVideoMemorySize;
}

void WriteCell(int column, int row, uint8_t character, uint8_t attribute, bool withAttribute) {
    uint32_t address = CellAddress(column, row);
    if (address >= kTextVideoMemory + kTextVideoMemorySize)
        return;
    WriteMemoryByte(address, character);
    if (withAttribute)
        WriteMemoryByte(address + 1, attribute);
}

// Draws rows top..bottom, columns left..right from video memory; the cursor is put back.
void DrawCells(int top, int left, int bottom, int right) {
    if (!ScreenIsTerminal())
        return;
    for (int row = top; row <= bottom; ++row) {
        std::basic_string<uint8_t> cells;
        for (int column = left; column <= right; ++column) {
            uint32_t address = CellAddress(column, row);
            cells += address < kTextVideoMemory + kTextVideoMemorySize ? ReadMemoryByte(address) : ' ';
        }
        MoveConsoleCursor(left, row);
        WriteScreenCells(cells.data(), cells.size());
    }
    MoveConsoleCursor(CursorColumn(), CursorRow());
}

void ClearVideoMemory(uint8_t attribute) {
    for (uint32_t offset = 0; offset < kTextVideoMemorySize; offset += 2) {
        WriteMemoryByte(kTextVideoMemory + offset, ' ');
        WriteMemoryByte(kTextVideoMemory + offset + 1, attribute);
    }
}

// Function 6 (up) and 7 (down): lines 0 clears the window.
void ScrollWindow(CpuRegisters& registers, bool up) {
    int top = High(registers.ecx), left = Low(registers.ecx);
    int bottom = High(registers.edx), right = Low(registers.edx);
    if (bottom >= Rows())
        bottom = Rows() - 1;
    if (right >= Columns())
        right = Columns() - 1;
    if (top > bottom || left > right)
        return;
    int height = bottom - top + 1;
    int lines = Low(registers.eax);
    if (lines == 0 || lines > height)
        lines = height;
    uint8_t attribute = High(registers.ebx);
    for (int step = 0; step < height; ++step) {
        int row = up ? top + step : bottom - step;
        int source = up ? row + lines : row - lines;
        bool blank = up ? source > bottom : source < top;
        for (int column = left; column <= right; ++column) {
            uint32_t from = CellAddress(column, source);
            uint8_t character = blank ? ' ' : ReadMemoryByte(from);
            uint8_t cellAttribute = blank ? attribute : ReadMemoryByte(from + 1);
            WriteCell(column, row, character, cellAttribute, true);
        }
    }
    bool wholeWidth = left == 0 && right == Columns() - 1;
    if (lines == height && wholeWidth && top == 0 && bottom == Rows() - 1) {
        ClearWholeScreen();
        MoveConsoleCursor(CursorColumn(), CursorRow());
    } else if (!(wholeWidth && lines < height && ScrollScreenRows(top, bottom, up ? lines : -lines))) {
        // A window, or a terminal that cannot scroll part of its screen: drawn again.
        DrawCells(top, left, bottom, right);
    }
}

// Function 9 (with attribute) and 0Ah: CX copies at the cursor, which stays.
void WriteCharacters(CpuRegisters& registers, bool withAttribute) {
    uint8_t character = Low(registers.eax);
    int count = static_cast<int>(registers.ecx & 0xFFFF);
    int column = CursorColumn(), row = CursorRow();
    int cells = Columns() * Rows() - (row * Columns() + column);
    if (count > cells)
        count = cells;
    for (int i = 0; i < count; ++i) {
        int position = row * Columns() + column + i;
        WriteCell(position % Columns(), position / Columns(), character, Low(registers.ebx), withAttribute);
    }
    if (count > 0 && ScreenIsTerminal()) {
        std::basic_string<uint8_t> cells(static_cast<std::size_t>(count), character);
        WriteScreenCells(cells.data(), cells.size());
        MoveConsoleCursor(column, row);
    }
}

// Function 0Eh: the character at the cursor, which moves on; BEL, BS, CR and LF act.
void Teletype(uint8_t character) {
    int column = CursorColumn(), row = CursorRow();
    std::string shown;
    bool lineFeed = false;
    switch (character) {
    case 7:
        shown = "\a";
        break;
    case 8:
        if (column > 0) {
            --column;
            shown = "\b";
        }
        break;
    case 13:
        column = 0;
        shown = "\r";
        break;
    case 10:
        ++row;
        lineFeed = true;
        break;
    default:
        WriteCell(column, row, character, 0, false);
        WriteScreenCells(&character, 1);
        if (++column >= Columns()) {
            column = 0;
            ++row;
        }
        break;
    }
    if (row >= Rows()) {
        // The terminal scrolls by itself; only the video memory moves here.
        for (int r = 0; r < Rows(); ++r)
            for (int c = 0; c < Columns(); ++c) {
                uint32_t from = CellAddress(c, r + 1);
                bool blank = r + 1 >= Rows();
                WriteCell(c, r, blank ? ' ' : ReadMemoryByte(from),
                          blank ? kNormalAttribute : ReadMemoryByte(from + 1), true);
            }
        row = Rows() - 1;
    }
    if (lineFeed)
        shown = LineFeedSequence(column, row);
    if (!shown.empty())
        WriteScreenText(shown.data(), shown.size());
    RememberCursor(column, row);
    NoteConsoleCursor(column, row);
}

void VideoFunction(CpuRegisters& registers);

void OnWindowChange(int) { RefreshBiosScreenSize(); }

} // namespace

void InitializeConsole() {
    InitializeCodePage();
    static bool handlerInstalled = false;
    if (!handlerInstalled) {
        handlerInstalled = true;
        struct sigaction action = {};
        action.sa_handler = OnWindowChange;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, nullptr);
    }
    InitializeVideoMemory();
    InitializeBiosDataArea();
}

// The page's own drawing: colours included, and in step with the console output mirrored there.
void DrawChangedVideoCells() { DrawScreenChanges(); }

void InitializeBiosDataArea() {
    WriteMemoryByte(kBdaVideoMode, kTextMode);
    WriteMemoryWord(kBdaPageOffset, 0);
    WriteMemoryWord(kBdaCursorShape, kNormalCursorShape);
    WriteMemoryByte(kBdaActivePage, 0);
    WriteMemoryWord(kBdaCrtPort, 0x3D4);
    WriteMemoryWord(kBdaCharacterHeight, 16);
    for (uint32_t page = 0; page < 8; ++page)
        WriteMemoryWord(kBdaCursorPositions + page * 2, 0);
    RefreshBiosScreenSize();
    ClearVideoMemory(kNormalAttribute);
}

void RefreshBiosScreenSize() {
    ConsoleSize size = HostScreenSize();
    WriteMemoryWord(kBdaColumns, static_cast<uint16_t>(size.columns));
    uint32_t pageBytes = static_cast<uint32_t>(size.columns) * static_cast<uint32_t>(size.rows) * 2;
    WriteMemoryWord(kBdaPageSize, static_cast<uint16_t>(pageBytes > 0xFFFF ? 0xFFFF : pageBytes));
    WriteMemoryByte(kBdaRowsMinusOne, static_cast<uint8_t>(size.rows - 1));
}

void VideoService(CpuRegisters& registers) {
    RefreshBiosScreenSize();
    DrawChangedVideoCells();
    VideoFunction(registers);
    NoteVideoServiceDrawn();
}

namespace {

void VideoFunction(CpuRegisters& registers) {
    switch (High(registers.eax)) {
    case 0x00: // set video mode: every mode is the text screen; bit 7 keeps the contents
        WriteMemoryByte(kBdaVideoMode, Low(registers.eax) & 0x7F);
        RememberCursor(0, 0);
        if (!(Low(registers.eax) & 0x80)) {
            ClearVideoMemory(kNormalAttribute);
            ClearWholeScreen();
        }
        break;
    case 0x01: // cursor shape; bit 5 of the start line hides the cursor
        WriteMemoryWord(kBdaCursorShape, static_cast<uint16_t>(registers.ecx & 0xFFFF));
        ShowConsoleCursor(!(High(registers.ecx) & 0x20));
        break;
    case 0x02: { // set cursor position (the host has page 0 only)
        int column = Low(registers.edx), row = High(registers.edx);
        MoveConsoleCursor(column, row);
        RememberCursor(column >= Columns() ? Columns() - 1 : column, row >= Rows() ? Rows() - 1 : row);
        break;
    }
    case 0x03: { // get cursor position and shape
        int column = 0, row = 0;
        ConsoleCursor(&column, &row);
        RememberCursor(column, row);
        SetWord(registers.edx, static_cast<uint16_t>(row << 8 | column));
        SetWord(registers.ecx, ReadMemoryWord(kBdaCursorShape));
        break;
    }
    case 0x05: // select the active page: only page 0 is there
        break;
    case 0x06:
    case 0x07:
        ScrollWindow(registers, High(registers.eax) == 0x06);
        break;
    case 0x08: { // character and attribute at the cursor
        uint32_t address = CellAddress(CursorColumn(), CursorRow());
        SetLow(registers.eax, ReadMemoryByte(address));
        SetHigh(registers.eax, ReadMemoryByte(address + 1));
        break;
    }
    case 0x09:
    case 0x0A:
        WriteCharacters(registers, High(registers.eax) == 0x09);
        break;
    case 0x0E:
        Teletype(Low(registers.eax));
        break;
    case 0x0F: // video mode, columns, active page
        SetLow(registers.eax, ReadMemoryByte(kBdaVideoMode));
        SetHigh(registers.eax, static_cast<uint8_t>(Columns() > 255 ? 255 : Columns()));
        SetHigh(registers.ebx, ReadMemoryByte(kBdaActivePage));
        break;
    case 0x11: // font information: character height and rows
        if (Low(registers.eax) != 0x30) {
            Unsupported(registers);
            break;
        }
        SetWord(registers.ecx, ReadMemoryWord(kBdaCharacterHeight));
        SetLow(registers.edx, static_cast<uint8_t>(Rows() - 1));
        registers.es = 0;
        SetWord(registers.ebp, 0);
        break;
    case 0x12: // EGA information: colour, 256 KiB, the switch setting of a VGA
        if (Low(registers.ebx) != 0x10) {
            Unsupported(registers);
            break;
        }
        SetWord(registers.ebx, 0x0003);
        SetWord(registers.ecx, 0x0009);
        break;
    case 0x1A: // display combination: VGA with colour display
        if (Low(registers.eax) > 1) {
            Unsupported(registers);
            break;
        }
        if (Low(registers.eax) == 0)
            SetWord(registers.ebx, 0x0008);
        SetLow(registers.eax, 0x1A);
        break;
    default:
        Unsupported(registers);
        break;
    }
}

} // namespace

void KeyboardService(CpuRegisters& registers) {
    DrawChangedVideoCells();
    switch (High(registers.eax)) {
    case 0x00: // read a key, waiting
    case 0x10: {
        ConsoleKey key = WaitForConsoleKey();
        SetWord(registers.eax, static_cast<uint16_t>(key.scanCode << 8 | key.character));
        break;
    }
    case 0x01: // key status: zero flag clear and the key in AX when one waits
    case 0x11: {
        ConsoleKey key{};
        if (PeekConsoleKey(&key)) {
            registers.flags &= ~kZeroFlag;
            SetWord(registers.eax, static_cast<uint16_t>(key.scanCode << 8 | key.character));
        } else {
            registers.flags |= kZeroFlag;
        }
        break;
    }
    case 0x02: // shift flags: the terminal does not tell them
        SetLow(registers.eax, 0);
        break;
    case 0x12:
        SetWord(registers.eax, 0);
        break;
    case 0x05: // store a key in the buffer
        StoreConsoleKey({Low(registers.ecx), High(registers.ecx)});
        SetLow(registers.eax, 0);
        break;
    default:
        Unsupported(registers);
        break;
    }
}
