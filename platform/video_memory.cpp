/*
 * Two images of the text screen are kept here: the page in the machine's memory, which a program
 * may change at will, and a private copy of what the terminal last displayed. Console output goes
 * into both, so it leaves no difference behind; a direct change to memory touches the page alone
 * and stays pending. A draw compares the two, emits the differing cells and brings the copy level.
 * Pending cells are drawn before new text is mirrored, because mirroring moves the BIOS cursor and
 * may scroll both images. Initialization comes first, since it records which descriptors count as
 * the console and installs the observers that drive the rest.
 */
#include "platform/video_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/dos_stream.h"
#include "platform/machine.h"
#include "platform/screen_control.h"

namespace {

constexpr uint32_t kPageAddress = 0xB8000;
constexpr uint32_t kPageBytes = 0x8000;
constexpr uint8_t kNormalAttribute = 0x07;

// Device and inode tell whether a descriptor still refers to the same file after a redirection,
// which its number cannot.
struct Identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

Identity consoleOutput;
Identity consoleError;
// What the terminal shows, cell by cell as in the page.
uint8_t shown[kPageBytes];
bool shownReady = false;
// The part of an escape sequence seen so far in console output: 0 none, 1 after ESC, 2 inside
// a control sequence (ESC [).
int escapeState = 0;

Identity IdentityOf(int fd) {
    struct stat st {};
    Identity identity;
    if (fstat(fd, &st) == 0) {
        identity.known = true;
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
    }
    return identity;
}

// Two failed lookups do not match, so an unknown descriptor is not taken for the console.
bool Same(const Identity& a, const Identity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

void PrepareShown() {
    if (shownReady)
        return;
    shownReady = true;
    for (uint32_t i = 0; i < kPageBytes; i += 2) {
        shown[i] = ' ';
        shown[i + 1] = kNormalAttribute;
    }
}

struct Layout {
    int columns;
    int rows;
};

// The BIOS byte holds the last row's index, hence the plus one: 24 means 25 rows. A column count
// of zero falls back to 80 by 25. Rows are cut to what the window holds, 204 at 80 columns (32768
// / 160), which keeps cell offsets inside the page-sized buffers.
Layout PageLayout() {
    int columns = ReadMemoryWord(kBiosColumnsAddress);
    int rows = ReadMemoryByte(kBiosRowsAddress) + 1;
    if (columns <= 0) {
        columns = 80;
        rows = 25;
    }
    int fitting = static_cast<int>(kPageBytes / (static_cast<uint32_t>(columns) * 2));
    if (rows > fitting)
        rows = fitting;
    return {columns, rows};
}

// With 80 columns, column 5 of row 2 is at (2 * 80 + 5) * 2 = 330.
uint32_t CellOffset(const Layout& layout, int column, int row) {
    return (static_cast<uint32_t>(row) * static_cast<uint32_t>(layout.columns) +
            static_cast<uint32_t>(column)) *
           2;
}

// Moves the page and what the terminal shows up by one row, as the terminal scrolls by itself.
void ScrollUp(const Layout& layout) {
    // At 80 by 25 a row is 160 bytes and the screen 4000, so 3840 bytes move up and the last 160
    // become blanks. Both images move together, so a pending difference moves with its cell.
    uint32_t rowBytes = static_cast<uint32_t>(layout.columns) * 2;
    uint32_t bytes = rowBytes * static_cast<uint32_t>(layout.rows);
    uint8_t page[kPageBytes];
    ReadMemory(kPageAddress, page, bytes);
    std::memmove(page, page + rowBytes, bytes - rowBytes);
    std::memmove(shown, shown + rowBytes, bytes - rowBytes);
    for (uint32_t i = bytes - rowBytes; i < bytes; i += 2) {
        page[i] = shown[i] = ' ';
        page[i + 1] = shown[i + 1] = kNormalAttribute;
    }
    WriteMemory(kPageAddress, page, bytes);
}

void Mirror(const char* data, std::size_t size) {
    PrepareShown();
    Layout layout = PageLayout();
    int column = ReadMemoryByte(kBiosCursorAddress);
    int row = ReadMemoryByte(kBiosCursorAddress + 1);
    if (column >= layout.columns)
        column = layout.columns - 1;
    if (row >= layout.rows)
        row = layout.rows - 1;
    for (std::size_t i = 0; i < size; ++i) {
        auto c = static_cast<uint8_t>(data[i]);
        // The state outlives the call, so a sequence split between two writes is still skipped
        // whole. ESC [ 3 1 m ends at the m, the first byte from 0x40 to 0x7E; none of it reaches
        // the page.
        if (escapeState == 1) {
            escapeState = c == '[' ? 2 : 0;
            continue;
        }
        if (escapeState == 2) {
            if (c >= 0x40 && c <= 0x7E)
                escapeState = 0;
            continue;
        }
        switch (c) {
        case '\r':
            column = 0;
            break;
        case '\n':
            column = 0;
            ++row;
            break;
        case '\b':
            if (column > 0)
                --column;
            break;
        case '\t':
            // Column 5 goes to 8; at 80 columns, 76 would reach 80 and wraps to the next row.
            // Cells passed over keep their content.
            column = (column / 8 + 1) * 8;
            if (column >= layout.columns) {
                column = 0;
                ++row;
            }
            break;
        case '\a':
            break;
        case 0x1B:
            escapeState = 1;
            break;
        default: {
            uint32_t offset = CellOffset(layout, column, row);
            WriteMemoryByte(kPageAddress + offset, c);
            WriteMemoryByte(kPageAddress + offset + 1, kNormalAttribute);
            shown[offset] = c;
            shown[offset + 1] = kNormalAttribute;
            if (++column >= layout.columns) {
                column = 0;
                ++row;
            }
            break;
        }
        }
        // Checked after each byte, so the next character finds a row inside the page.
        if (row >= layout.rows) {
            ScrollUp(layout);
            row = layout.rows - 1;
        }
    }
    WriteMemoryByte(kBiosCursorAddress, static_cast<uint8_t>(column));
    WriteMemoryByte(kBiosCursorAddress + 1, static_cast<uint8_t>(row));
    NoteConsoleCursor(column, row);
}

void AppendAttribute(std::string& out, uint8_t attribute) { out += AttributeSequence(attribute); }

void AppendMove(std::string& out, int column, int row) { out += CursorMoveSequence(column, row); }

// The terminal output that brings it up to the page, and the cursor back to the BIOS cursor;
// empty when nothing changed. What the terminal shows is taken as drawn.
std::string Changes() {
    // The copy is updated while the text is built, so a caller has to write the result out or
    // those cells count as drawn.
    PrepareShown();
    Layout layout = PageLayout();
    uint32_t bytes = CellOffset(layout, 0, layout.rows);
    uint8_t page[kPageBytes];
    ReadMemory(kPageAddress, page, bytes);
    if (std::memcmp(page, shown, bytes) == 0)
        return {};
    std::string out;
    // No attribute byte equals -1, so the first changed cell sets its colours.
    int attribute = -1;
    for (int row = 0; row < layout.rows; ++row) {
        bool inRun = false;
        for (int column = 0; column < layout.columns; ++column) {
            uint32_t offset = CellOffset(layout, column, row);
            // An unchanged cell ends the run: changes at columns 3, 4 and 7 need two cursor moves,
            // to 3 and to 7. The attribute carries over the gap.
            if (page[offset] == shown[offset] && page[offset + 1] == shown[offset + 1]) {
                inRun = false;
                continue;
            }
            if (!inRun)
                AppendMove(out, column, row);
            inRun = true;
            if (page[offset + 1] != attribute) {
                attribute = page[offset + 1];
                AppendAttribute(out, static_cast<uint8_t>(attribute));
            }
            AppendCellText(page[offset], out);
            shown[offset] = page[offset];
            shown[offset + 1] = page[offset + 1];
        }
    }
    // Mirror records ordinary output as 07h, so the terminal is put back to that before more text
    // follows.
    if (attribute != kNormalAttribute)
        AppendAttribute(out, kNormalAttribute);
    AppendMove(out, ReadMemoryByte(kBiosCursorAddress), ReadMemoryByte(kBiosCursorAddress + 1));
    return out;
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    // A write may take only part of the text; the loop continues from there and gives up on an
    // error.
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put <= 0)
            return;
        done += static_cast<std::size_t>(put);
    }
}

} // namespace

void InitializeVideoMemory() {
    consoleOutput = IdentityOf(1);
    consoleError = isatty(2) == 1 ? IdentityOf(2) : Identity{};
    shownReady = false;
    escapeState = 0;
    InstallStreamOutputObserver(ConsoleOutputWritten);
    InstallKeyReadObserver(DrawScreenChanges);
}

void ConsoleOutputWritten(int fd, const char* data, std::size_t size) {
    if (WritingScreenControl() || !(consoleOutput.known || consoleError.known))
        return;
    // Looked up at each write, because the descriptor may have been redirected since start-up.
    Identity identity = IdentityOf(fd);
    if (!Same(identity, consoleOutput) && !Same(identity, consoleError))
        return;
    // The screen is standard output's terminal; standard error draws only when it shows the same.
    if (Same(identity, consoleOutput) && ScreenIsTerminal())
        WriteAll(fd, Changes());
    Mirror(data, size);
}

void DrawScreenChanges() {
    if (!ScreenIsTerminal() || !Same(IdentityOf(1), consoleOutput))
        return;
    // Output still waiting in the stream goes first; its write draws the changes before it.
    std::fflush(DosStdout());
    WriteAll(1, Changes());
}

void NoteVideoServiceDrawn() {
    PrepareShown();
    Layout layout = PageLayout();
    uint32_t bytes = CellOffset(layout, 0, layout.rows);
    uint8_t page[kPageBytes];
    ReadMemory(kPageAddress, page, bytes);
    // If 'A' in 07h became 'B' in 07h, the copy takes the 'B' and nothing is redrawn. If it became
    // 'B' in 1Fh, the copy stays as it was, and the difference brings the cell into the next draw.
    for (uint32_t offset = 0; offset < bytes; offset += 2)
        if (page[offset + 1] == shown[offset + 1])
            shown[offset] = page[offset];
}
