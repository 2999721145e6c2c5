// The console on the host: raw mode and key decoding for standard input, the screen of
// standard output, and the terminal's modes restored on every way out.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/code_page.h"
#include "platform/dos_stream.h"
#include "platform/screen_control.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

// How long the rest of an escape sequence may take to arrive after its Escape; a lone Escape
// is the Escape key once this has passed.
constexpr int kSequenceWaitMs = 60;
// How often a key wait looks at the break flags (signals reach another thread).
constexpr int kBreakPollMs = 50;
// How long a terminal may take to answer the cursor position report.
constexpr int kCursorReportWaitMs = 400;

constexpr uint8_t kEscape = 27;
constexpr ConsoleKey kEnterKey = {13, 0x1C};

// Scan codes of a US keyboard for the printable characters 32..126.
constexpr uint8_t kPrintableScanCodes[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35, // ' '../
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,                                     // 0..9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                                                       // :..@
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, // A..P
    0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                                     // Q..Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                                             // [..`
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, // a..p
    0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                                     // q..z
    0x1A, 0x2B, 0x1B, 0x29,                                                                         // {..~
};

// The key a byte is, with the scan code of the key that types it.
ConsoleKey KeyOfByte(uint8_t byte) {
    if (byte >= 32 && byte <= 126)
        return {byte, kPrintableScanCodes[byte - 32]};
    switch (byte) {
    case 8:
    case 127:
        return {8, 0x0E};
    case 9:
        return {9, 0x0F};
    case 10:
    case 13:
        return {byte, 0x1C};
    case kEscape:
        return {kEscape, 0x01};
    default:
        break;
    }
    if (byte >= 1 && byte <= 26) // Ctrl and a letter
        return {byte, kPrintableScanCodes['a' + byte - 1 - 32]};
    return {byte, 0};
}

// A byte of a pipe or file is the key as it comes; only a terminal's Backspace is read as 8.
ConsoleKey KeyOfInputByte(uint8_t byte) {
    ConsoleKey key = KeyOfByte(byte);
    key.character = byte;
    return key;
}

struct KeyboardState {
    KeyDecoder decoder;
    std::deque<ConsoleKey>& keys = decoder.keys;
    std::string bytes; // read from a terminal, not yet decoded (part of a sequence)
    bool rawMode = false;
    termios saved{}; // the terminal's own modes while in raw mode
    bool exitHooksInstalled = false;
};

KeyboardState keyboard;

struct ScreenState {
    int cursorColumn = 0, cursorRow = 0; // remembered
    bool reportUnanswered = false;       // the terminal did not answer once: asked no more
};

ScreenState screen;

void (*keyReadObserver)() = nullptr;
int screenControlDepth = 0;

void BeforeKeyRead() {
    if (keyReadObserver)
        keyReadObserver();
}

// The saved modes for the signal handlers, which must not touch the state above.
termios signalSavedModes;
volatile sig_atomic_t signalRawMode = 0;

void RestoreModesFromSignal() {
    if (signalRawMode)
        tcsetattr(STDIN_FILENO, TCSANOW, &signalSavedModes);
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousCrashActions[sizeof kCrashSignals / sizeof kCrashSignals[0]];

// A crash gives the terminal back its modes, then goes on as it would have without us (the
// sanitizers' reports included).
void OnCrashSignal(int signalNumber, siginfo_t* info, void* context) {
    RestoreModesFromSignal();
    signalRawMode = 0;
    for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
        if (kCrashSignals[i] != signalNumber)
            continue;
        struct sigaction& previous = previousCrashActions[i];
        sigaction(signalNumber, &previous, nullptr);
        if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
            previous.sa_sigaction(signalNumber, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signalNumber);
            return;
        }
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
        return;
    }
}

// Back from a stop (Ctrl-Z): the job control shell set its own modes meanwhile.
void OnContinue(int) {
    if (signalRawMode) {
        termios raw;
        if (tcgetattr(STDIN_FILENO, &raw) == 0) {
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
    }
}

void RestoreAtExit() { LeaveKeyMode(); }

void InstallExitHooks() {
    if (keyboard.exitHooksInstalled)
        return;
    keyboard.exitHooksInstalled = true;
    std::atexit(RestoreAtExit);
    // Standard input read as a stream wants the terminal's line mode back.
    InstallConsoleReadHook(LeaveKeyMode);
    struct sigaction action = {};
    action.sa_sigaction = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        sigaction(kCrashSignals[i], &action, &previousCrashActions[i]);
    struct sigaction resume = {};
    resume.sa_handler = OnContinue;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &resume, nullptr);
}

void EnterKeyMode() {
    if (keyboard.rawMode || !StdinIsTerminal())
        return;
    termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) != 0)
        return;
    InstallExitHooks();
    keyboard.saved = modes;
    signalSavedModes = modes;
    keyboard.decoder.codePage = ShowsCodePage(STDIN_FILENO) ? TerminalCodePage() : nullptr;
    keyboard.decoder.terminalKeys = &TerminalKeySequences();
    termios raw = modes;
    // Ctrl-C and Ctrl-\ stay signals (ISIG); Enter arrives as CR and Ctrl-S/Ctrl-Q as keys.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        return;
    keyboard.rawMode = true;
    signalRawMode = 1;
}

// Waits up to timeoutMs (-1: no limit) for standard input to be readable.
bool InputReadable(int timeoutMs) {
    pollfd pending = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&pending, 1, timeoutMs);
    return ready == 1;
}

// The end of the keys: the run stops as if it had been told to terminate.
ConsoleKey EndOfInput() {
    breakPending = 1;
    terminateRequested = 1;
    return kEnterKey;
}

int ParameterAt(const std::string& parameters, int position, int absent) {
    int index = 0;
    std::size_t start = 0;
    while (index < position) {
        std::size_t semicolon = parameters.find(';', start);
        if (semicolon == std::string::npos)
            return absent;
        start = semicolon + 1;
        ++index;
    }
    if (start >= parameters.size() || parameters[start] < '0' || parameters[start] > '9')
        return absent;
    return std::atoi(parameters.c_str() + start);
}

uint8_t ScanCodeOfTilde(int number) {
    switch (number) {
    case 1:
    case 7:
        return 0x47; // Home
    case 2:
        return 0x52; // Insert
    case 3:
        return 0x53; // Delete
    case 4:
    case 8:
        return 0x4F; // End
    case 5:
        return 0x49; // PgUp
    case 6:
        return 0x51; // PgDn
    case 23:
        return 0x85; // F11
    case 24:
        return 0x86; // F12
    default:
        break;
    }
    if (number >= 11 && number <= 15)
        return static_cast<uint8_t>(0x3B + number - 11); // F1..F5
    if (number >= 17 && number <= 21)
        return static_cast<uint8_t>(0x40 + number - 17); // F6..F10
    return 0;
}

uint8_t ScanCodeOfFinal(char final) {
    switch (final) {
    case 'A':
        return 0x48;
    case 'B':
        return 0x50;
    case 'C':
        return 0x4D;
    case 'D':
        return 0x4B;
    case 'H':
        return 0x47;
    case 'F':
        return 0x4F;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return static_cast<uint8_t>(0x3B + final - 'P'); // F1..F4
    default:
        return 0;
    }
}

void PushExtended(KeyDecoder& decoder, uint8_t scanCode) {
    if (scanCode != 0)
        decoder.keys.push_back({0, scanCode});
}

// Decodes one escape sequence at the front of the bytes. Returns the bytes it took, or 0 when
// the sequence is not complete yet.
std::size_t DecodeSequence(KeyDecoder& decoder, const std::string& bytes) {
    if (decoder.terminalKeys != nullptr) {
        bool open = false;
        for (const auto& [sequence, scanCode] : *decoder.terminalKeys) {
            if (bytes.compare(0, sequence.size(), sequence) == 0) {
                PushExtended(decoder, scanCode);
                return sequence.size();
            }
            open = open || sequence.compare(0, bytes.size(), bytes) == 0;
        }
        if (open)
            return 0; // the start of one of the terminal's keys: its rest is on its way
    }
    if (bytes.size() < 2)
        return 0;
    char kind = bytes[1];
    if (kind == 'O') { // SS3: application cursor keys and F1..F4
        if (bytes.size() < 3)
            return 0;
        PushExtended(decoder, ScanCodeOfFinal(bytes[2]));
        return 3;
    }
    if (kind != '[') { // Escape and then a key of its own (Alt and a key)
        decoder.keys.push_back(KeyOfByte(kEscape));
        return 1;
    }
    if (bytes.size() >= 3 && bytes[2] == '[') { // the Linux console's F1..F5
        if (bytes.size() < 4)
            return 0;
        if (bytes[3] >= 'A' && bytes[3] <= 'E')
            PushExtended(decoder, static_cast<uint8_t>(0x3B + bytes[3] - 'A'));
        return 4;
    }
    std::size_t end = 2;
    while (end < bytes.size() && static_cast<uint8_t>(bytes[end]) >= 0x20 &&
           static_cast<uint8_t>(bytes[end]) <= 0x3F)
        ++end;
    if (end == bytes.size())
        return 0;
    std::string parameters = bytes.substr(2, end - 2);
    char final = bytes[end];
    if (final == 'R' && parameters.find(';') != std::string::npos) {
        // A cursor position report; one that nobody asked for is dropped.
        if (decoder.reportAwaited) {
            decoder.reportRow = ParameterAt(parameters, 0, 1) - 1;
            decoder.reportColumn = ParameterAt(parameters, 1, 1) - 1;
            decoder.reportArrived = true;
        }
    } else if (final == '~') {
        PushExtended(decoder, ScanCodeOfTilde(ParameterAt(parameters, 0, 0)));
    } else if (final == 'Z') {
        PushExtended(decoder, 0x0F); // Shift-Tab
    } else {
        PushExtended(decoder, ScanCodeOfFinal(final));
    }
    return end + 1;
}

// Reads what the terminal has (waiting up to timeoutMs for the first byte); false at the end
// of input or on an error.
bool ReadTerminalBytes(int timeoutMs, bool* got) {
    WriteAnyHeldStandardOutput();
    *got = false;
    if (!InputReadable(timeoutMs))
        return true;
    char buffer[64];
    ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0)
        return errno == EINTR || errno == EAGAIN;
    if (count == 0)
        return false;
    keyboard.bytes.append(buffer, static_cast<std::size_t>(count));
    *got = true;
    return true;
}

// Decodes the bytes that have arrived; an open sequence gets its short wait for the rest.
// False at the end of input.
bool DecodeArrivedBytes() {
    DecodeTerminalBytes(keyboard.decoder, keyboard.bytes, false);
    while (!keyboard.bytes.empty()) {
        bool got = false;
        if (!ReadTerminalBytes(kSequenceWaitMs, &got))
            return false;
        DecodeTerminalBytes(keyboard.decoder, keyboard.bytes, !got);
    }
    return true;
}

// One byte of a pipe or file: what the standard input stream read ahead comes first, and no
// more than one byte is taken, so a program started later reads on from here. -1 at the end,
// -2 when nothing has arrived within timeoutMs.
int ReadInputByte(int timeoutMs) {
    WriteAnyHeldStandardOutput();
    int buffered = DosTakeStandardInputByte();
    if (buffered >= 0)
        return buffered;
    if (!InputReadable(timeoutMs))
        return -2;
    unsigned char byte;
    for (;;) {
        ssize_t count = read(STDIN_FILENO, &byte, 1);
        if (count == 1)
            return byte;
        if (count < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

ConsoleKey TakeKey() {
    ConsoleKey key = keyboard.keys.front();
    keyboard.keys.pop_front();
    return key;
}

bool StdinShowsStdoutTerminal() {
    if (!StdinIsTerminal() || !ScreenIsTerminal())
        return false;
    struct stat in, out;
    return fstat(STDIN_FILENO, &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 && in.st_rdev == out.st_rdev;
}

void WriteToScreen(const std::string& text) {
    ScreenControlWrite notConsoleOutput;
    TerminalFormWrite alreadyShown;
    FILE* out = DosStdout();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

void ClampToScreen(int* column, int* row) {
    ConsoleSize size = HostScreenSize();
    *column = *column < 0 ? 0 : (*column >= size.columns ? size.columns - 1 : *column);
    *row = *row < 0 ? 0 : (*row >= size.rows ? size.rows - 1 : *row);
}

// The cursor as the terminal reports it; false when it does not answer in time. Keys typed
// meanwhile are kept.
bool AskTerminalCursor(int* column, int* row) {
    bool wasRaw = keyboard.rawMode;
    EnterKeyMode();
    if (!keyboard.rawMode)
        return false;
    WriteToScreen(CursorReportRequest());
    keyboard.decoder.reportAwaited = true;
    keyboard.decoder.reportArrived = false;
    bool open = true;
    for (int waited = 0; open && !keyboard.decoder.reportArrived && waited < kCursorReportWaitMs;
         waited += 20) {
        bool got = false;
        open = ReadTerminalBytes(20, &got);
        DecodeTerminalBytes(keyboard.decoder, keyboard.bytes, false);
    }
    keyboard.decoder.reportAwaited = false;
    if (!wasRaw)
        LeaveKeyMode();
    if (!keyboard.decoder.reportArrived)
        return false;
    *column = keyboard.decoder.reportColumn;
    *row = keyboard.decoder.reportRow;
    return true;
}

} // namespace

void DecodeTerminalBytes(KeyDecoder& decoder, std::string& bytes, bool complete) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        uint8_t byte = static_cast<uint8_t>(bytes[position]);
        if (byte >= 0x80 && decoder.codePage != nullptr) {
            uint8_t typed = 0;
            std::size_t taken =
                TypedCharacter(*decoder.codePage, bytes.data() + position, bytes.size() - position, &typed);
            if (taken == 0 && !complete)
                break; // the rest of the character is on its way
            decoder.keys.push_back(taken == 0 ? ConsoleKey{'?', kPrintableScanCodes['?' - 32]}
                                              : KeyOfByte(typed));
            position += taken == 0 ? bytes.size() - position : taken;
            continue;
        }
        if (byte != kEscape) {
            decoder.keys.push_back(KeyOfByte(byte));
            ++position;
            continue;
        }
        std::size_t taken = DecodeSequence(decoder, bytes.substr(position));
        if (taken == 0 && bytes.size() - position > 32)
            taken = 1; // no terminal sends such a sequence: the Escape is a key
        if (taken == 0) {
            if (!complete)
                break;
            decoder.keys.push_back(KeyOfByte(kEscape));
            taken = 1;
        }
        position += taken;
    }
    bytes.erase(0, position);
}

ConsoleKey WaitForConsoleKey() {
    BeforeKeyRead();
    if (!keyboard.keys.empty())
        return TakeKey();
    if (!StdinIsTerminal()) {
        for (;;) {
            if (breakPending)
                return kEnterKey;
            int byte = ReadInputByte(kBreakPollMs);
            if (byte == -1)
                return EndOfInput();
            if (byte >= 0)
                return KeyOfInputByte(static_cast<uint8_t>(byte));
        }
    }
    EnterKeyMode();
    while (keyboard.keys.empty()) {
        if (breakPending)
            return kEnterKey;
        bool got = false;
        if (!ReadTerminalBytes(kBreakPollMs, &got) || (got && !DecodeArrivedBytes()))
            return EndOfInput();
    }
    return TakeKey();
}

bool PeekConsoleKey(ConsoleKey* key) {
    BeforeKeyRead();
    if (keyboard.keys.empty()) {
        bool ended = false;
        if (!StdinIsTerminal()) {
            int byte = ReadInputByte(0);
            if (byte == -2)
                return false;
            ended = byte == -1;
            if (!ended)
                keyboard.keys.push_back(KeyOfInputByte(static_cast<uint8_t>(byte)));
        } else {
            EnterKeyMode();
            bool got = false;
            ended = !ReadTerminalBytes(0, &got) || (got && !DecodeArrivedBytes());
        }
        // The end of input waits as an Enter: the next key read takes it and stops the run.
        if (ended && keyboard.keys.empty()) {
            *key = kEnterKey;
            return true;
        }
    }
    if (keyboard.keys.empty())
        return false;
    *key = keyboard.keys.front();
    return true;
}

void StoreConsoleKey(ConsoleKey key) { keyboard.keys.push_back(key); }

void LeaveKeyMode() {
    if (!keyboard.rawMode)
        return;
    signalRawMode = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keyboard.saved);
    keyboard.rawMode = false;
}

bool InKeyMode() { return keyboard.rawMode; }

// A terminal that cannot address the cursor shows lines of output and no screen.
bool ScreenIsTerminal() { return StdoutIsTerminal() && TerminalScreenKind() != ScreenKind::Lines; }

ConsoleSize HostScreenSize() {
    winsize size{};
    if (ScreenIsTerminal() && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
        size.ws_row > 0)
        return {size.ws_col, size.ws_row > 256 ? 256 : size.ws_row};
    return {80, 25};
}

void ConsoleCursor(int* column, int* row) {
    if (StdinShowsStdoutTerminal() && !screen.reportUnanswered && !CursorReportRequest().empty()) {
        int askedColumn = 0, askedRow = 0;
        if (AskTerminalCursor(&askedColumn, &askedRow)) {
            screen.cursorColumn = askedColumn;
            screen.cursorRow = askedRow;
        } else {
            screen.reportUnanswered = true;
        }
    }
    ClampToScreen(&screen.cursorColumn, &screen.cursorRow);
    *column = screen.cursorColumn;
    *row = screen.cursorRow;
}

void NoteConsoleCursor(int column, int row) {
    ClampToScreen(&column, &row);
    screen.cursorColumn = column;
    screen.cursorRow = row;
}

void MoveConsoleCursor(int column, int row) {
    ClampToScreen(&column, &row);
    screen.cursorColumn = column;
    screen.cursorRow = row;
    if (ScreenIsTerminal())
        WriteToScreen(CursorMoveSequence(column, row));
}

void WriteScreenText(const char* text, std::size_t length) {
    if (ScreenIsTerminal())
        WriteToScreen(std::string(text, length));
}

void WriteScreenCells(const uint8_t* characters, std::size_t count) {
    if (!ScreenIsTerminal())
        return;
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        AppendCellText(characters[i], text);
    WriteToScreen(text);
}

void ClearWholeScreen() {
    screen.cursorColumn = 0;
    screen.cursorRow = 0;
    if (ScreenIsTerminal())
        WriteToScreen(ClearScreenSequence());
}

void ShowConsoleCursor(bool visible) {
    if (ScreenIsTerminal())
        WriteToScreen(CursorVisibleSequence(visible));
}

bool ScrollScreenRows(int top, int bottom, int lines) {
    if (!ScreenIsTerminal() || lines == 0 || top > bottom)
        return true;
    std::string sequence =
        ScrollRowsSequence(top, bottom, lines, HostScreenSize().rows, screen.cursorColumn, screen.cursorRow);
    if (sequence.empty())
        return false;
    WriteToScreen(sequence);
    return true;
}

void InstallKeyReadObserver(void (*beforeKeyRead)()) { keyReadObserver = beforeKeyRead; }

ScreenControlWrite::ScreenControlWrite() {
    WriteAnyHeldStandardOutput();
    // What the script printed and the line buffer still holds is console output: it goes out
    // before, mirrored and in the code page, instead of with the control bytes.
    std::fflush(DosStdout());
    ++screenControlDepth;
}
ScreenControlWrite::~ScreenControlWrite() { --screenControlDepth; }

bool WritingScreenControl() { return screenControlDepth > 0; }
