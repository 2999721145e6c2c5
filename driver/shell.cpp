#include "driver/shell.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/command_words.h"
#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "interp/interpret.h"
#include "interp/library_interface.h"
#include "lib/commands.h"
#include "lib/console_functions.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/dos_stream.h"
#include "platform/edition.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

constexpr const char* kDefaultPrompt = "[Tesra  $P]: ";
// The longest current directory the prompt shows.
constexpr std::size_t kMaxPromptPath = 144;

enum { kCommandSlot = 0, kCharacterSlot = 1 };

struct FilterSlot {
    FunctionDef* function = nullptr; // borrowed from the table of owner's context
    ScriptContext* owner = nullptr;  // the context whose function table holds it; the slot
                                     // is emptied when that context ends
    std::string name;
    int32_t flag = 0;
};

// The filters of the running shell; one shell runs at a time.
struct ShellFilters {
    ScriptContext* context = nullptr; // the shell's own context, where filters are called
    FilterSlot slots[2];
};

ShellFilters* activeFilters = nullptr;

void Print(const std::string& text) {
    FILE* out = DosStdout();
    std::fwrite(text.data(), 1, text.size(), out);
}

void Flush() { std::fflush(DosStdout()); }

// ---- The filter functions ---------------------------------------------------------------------

// The context that owns the function table a call sees: the one whose end frees its functions.
ScriptContext* FunctionTableOwner(ScriptContext* call) {
    for (ScriptContext* context = call; context; context = context->parent)
        if ((context->ownedTables & OWN_FUNCTIONS) && context->functions == call->functions)
            return context;
    return nullptr;
}

void SetFilter(ScriptContext* call, int slot, int32_t flag) {
    VarRef* name = GetArgument(call, ARG_TEXT, 0);
    if (!name)
        return;
    std::string text = TextOfValue(name);
    FunctionDef* function = FindFunction(call->functions, call, text.c_str(), false);
    if (!function) {
        ReportErrorIfRunning(call, MSG_1403, text.c_str());
        return;
    }
    ShellFilters* filters = activeFilters;
    if (!filters)
        return;
    ScriptContext* owner = FunctionTableOwner(call);
    // A library function is the same in every context: the shell's own table keeps it for as
    // long as the shell runs.
    if (!function->isScript) {
        function = FindFunction(filters->context->functions, filters->context, text.c_str(), false);
        owner = filters->context;
        if (!function)
            return;
    }
    FilterSlot& target = filters->slots[slot];
    target.function = function;
    target.owner = owner;
    target.name = text;
    target.flag = flag;
}

void ShellFilterCommand(ScriptContext* call) { SetFilter(call, kCommandSlot, 0); }

void ShellFilterCharacter(ScriptContext* call) {
    VarRef* flag = GetArgument(call, ARG_INTEGER, 1);
    if (!flag)
        return;
    SetFilter(call, kCharacterSlot, GetScalarInt(flag));
}

const BuiltinEntry kShellFunctions[] = {
    {"ShellFilterCommand", ShellFilterCommand, 1, 1},
    {"ShellFilterCharacter", ShellFilterCharacter, 2, 2},
    {nullptr, nullptr, 0, 0},
};

void* ShellGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

// A context that ends takes the functions of its table along: no slot may call them after.
void ShellGroupDestroy(ScriptContext* context, void* data) {
    if (!activeFilters)
        return;
    for (FilterSlot& slot : activeFilters->slots)
        if (slot.owner == context)
            slot = FilterSlot{};
}

FunctionDef* FilterFunction(int slot) {
    return activeFilters ? activeFilters->slots[slot].function : nullptr;
}

// A filter's errors are reported in the shell's context and the shell goes on, so the next
// error is reported too.
void RecoverFromFilter(ScriptContext* context) {
    context->state = STATE_RUNNING;
    context->exitCode = 0;
}

// ---- The prompt -------------------------------------------------------------------------------

std::string PromptText() {
    const char* format = std::getenv("PROMPT");
    if (!format)
        format = kDefaultPrompt;
    std::string text;
    for (const char* p = format; *p; ++p) {
        if (*p != '$') {
            text += *p;
            continue;
        }
        char code = *++p;
        if (code == '\0')
            break;
        switch (code) {
        case 'e':
        case 'E':
            text += '\x1b';
            break;
        case 'g':
        case 'G':
            text += '>';
            break;
        case 'h':
        case 'H':
            text += '\b';
            break;
        case 'p':
        case 'P':
            text += DosCurrentDirectory().substr(0, kMaxPromptPath);
            break;
        default:
            text += code;
            break;
        }
    }
    return text;
}

// ---- The line editor --------------------------------------------------------------------------

// The editor's variables, made together as the character filter's argument list.
struct EditorVariables {
    VarRef* line;
    VarRef* cursor;
    VarRef* key;
    VarRef* extended;
    VarRef* printable;
    ArgumentList* arguments;

    EditorVariables() {
        line = NewByteArray(nullptr, 0, true);
        cursor = NewReference(QEL_INT, 0);
        key = NewReference(QEL_BYTE, 0);
        extended = NewReference(QEL_BYTE, 0);
        printable = NewReference(QEL_BYTE, 0);
        arguments = NewArgumentList();
        for (VarRef* variable : {line, cursor, key, extended, printable})
            AppendArgument(arguments, variable, false);
    }
    ~EditorVariables() {
        FreeArgumentList(arguments);
        for (VarRef* variable : {line, cursor, key, extended, printable})
            ReleaseReference(variable);
    }
    EditorVariables(const EditorVariables&) = delete;
    EditorVariables& operator=(const EditorVariables&) = delete;
};

struct EditorState {
    std::string line;
    int cursor = 0;
    int key = 0;
    bool extended = false;
    int startColumn = 0, startRow = 0;
    int columns = 80, rows = 25;
    int shownLength = 0;
};

int Length(const EditorState& state) { return static_cast<int>(state.line.size()); }

// Whether the editor draws on a terminal that the user types on. With keys from a pipe or a
// file the cursor cannot be asked, and moves to a remembered position would land wherever the
// earlier output left the real cursor; the line is then just written out as it is typed.
bool DrawsOnTerminal() { return ScreenIsTerminal() && StdinIsTerminal(); }

// Moves the cursor when the editor draws on a terminal.
void MoveTo(int column, int row) {
    Flush();
    if (DrawsOnTerminal())
        SetCursor(column, row);
}

// The line printed and padded with blanks to at least width characters.
void PrintPadded(const std::string& line, int width) {
    Print(line);
    if (width > static_cast<int>(line.size()))
        Print(std::string(static_cast<std::size_t>(width) - line.size(), ' '));
}

// Output that ends in the last column leaves a terminal's cursor there until the next
// character, where the BIOS has moved it to the next row already (scrolling at the bottom):
// a blank and a backspace make the terminal wrap as the BIOS does.
void WrapAtEnd(const EditorState& state, int endOffset) {
    if (DrawsOnTerminal() && endOffset > 0 && (state.startColumn + endOffset) % state.columns == 0)
        Print(" \b");
}

// Places the cursor at its position in the line; when the line's end reaches below the last
// row, the screen has scrolled and the line starts that much higher.
void PlaceCursor(EditorState& state) {
    auto endRow = [&] { return state.startRow + (state.startColumn + Length(state)) / state.columns; };
    if (state.startRow > 0 && endRow() >= state.rows)
        while (state.startRow > 0 && endRow() >= state.rows)
            --state.startRow;
    int offset = state.startColumn + state.cursor;
    MoveTo(offset % state.columns, state.startRow + offset / state.columns);
    Flush();
}

// A size change (a filter may switch the video mode): back to the start of the line, which
// is then drawn again at the new size.
void RedrawAfterResize(EditorState& state, int newColumns) {
    int backspaces = state.cursor +
                     ((state.startColumn + state.cursor) / state.columns) * (newColumns - state.columns - 1);
    if (backspaces > 0)
        Print(std::string(static_cast<std::size_t>(backspaces), '\b'));
    Flush();
    GetCursor(&state.startColumn, &state.startRow);
    GetScreenSize(&state.columns, &state.rows);
    PrintPadded(state.line, state.shownLength - (state.startColumn + state.shownLength) / state.columns);
}

void StoreVariables(const EditorState& state, EditorVariables& variables, ScriptContext* context,
                    bool printable) {
    VarRef* text = NewByteArray(reinterpret_cast<const uint8_t*>(state.line.data()),
                                static_cast<uint32_t>(state.line.size()), true);
    AssignValue(variables.line, context, text);
    ReleaseReference(text);
    SetScalarInt(variables.cursor, state.cursor);
    SetScalarByte(variables.key, static_cast<uint8_t>(state.key));
    SetScalarByte(variables.extended, state.extended ? 1 : 0);
    SetScalarByte(variables.printable, printable ? 1 : 0);
}

void LoadVariables(EditorState& state, EditorVariables& variables) {
    state.line = TextOfValue(variables.line);
    // Kept within the line at once: a cursor far outside would size what the redraws print.
    state.cursor = std::clamp(GetScalarInt(variables.cursor), 0, Length(state));
    state.key = GetScalarInt(variables.key) & 0xFF;
    state.extended = GetScalarInt(variables.extended) != 0;
}

// A key that goes into the line as a character: printable ASCII and the upper half of the code
// page (accented letters, box lines), which a terminal of the PC character set types too.
bool IsLineCharacter(int key) { return (key >= 32 && key <= 126) || (key >= 128 && key <= 255); }

// Step of the character filter: it sees the key (every key with a non-zero flag, else only
// the keys that are not printable) and may change the line, the cursor and the key.
void ApplyCharacterFilter(ScriptContext* context, EditorState& state, EditorVariables& variables) {
    FunctionDef* filter = FilterFunction(kCharacterSlot);
    if (!filter)
        return;
    bool printable = !state.extended && IsLineCharacter(state.key);
    if (printable && activeFilters->slots[kCharacterSlot].flag == 0)
        return;
    StoreVariables(state, variables, context, printable);
    VarRef* result = nullptr;
    bool succeeded = CallWithArguments(context, filter, variables.arguments, &result);
    bool redraw = succeeded && result && IsNumericScalar(result) && GetScalarInt(result) != 0;
    if (!succeeded)
        RecoverFromFilter(context);
    LoadVariables(state, variables);
    if (redraw) {
        MoveTo(state.startColumn, state.startRow);
        PrintPadded(state.line, state.shownLength);
        Flush();
        PlaceCursor(state);
    }
}

// The key's own effect; true when the line is finished.
bool ApplyKey(EditorState& state) {
    int length = Length(state);
    if (state.extended) {
        if (state.key == 0x4B && state.cursor > 0) {
            --state.cursor;
        } else if (state.key == 0x4D && state.cursor < length) {
            ++state.cursor;
        } else if (state.key == 0x53 && state.cursor < length) {
            state.line.erase(static_cast<std::size_t>(state.cursor), 1);
            Print(state.line.substr(static_cast<std::size_t>(state.cursor)) + " ");
            WrapAtEnd(state, length);
        }
        return false;
    }
    if (state.key == 13 || state.key == 10) {
        PlaceCursor(state);
        Print("\n");
        return true;
    }
    if (IsLineCharacter(state.key)) {
        state.line.insert(static_cast<std::size_t>(state.cursor), 1, static_cast<char>(state.key));
        Print(state.line.substr(static_cast<std::size_t>(state.cursor)));
        WrapAtEnd(state, Length(state));
        ++state.cursor;
    } else if (state.key == 8 && state.cursor > 0) {
        state.line.erase(static_cast<std::size_t>(state.cursor) - 1, 1);
        --state.cursor;
        if (DrawsOnTerminal()) {
            // A terminal's backspace stops at the first column; going there directly also
            // reaches the row above when the line wraps.
            int offset = state.startColumn + state.cursor;
            MoveTo(offset % state.columns, state.startRow + offset / state.columns);
            Print(state.line.substr(static_cast<std::size_t>(state.cursor)) + " ");
            WrapAtEnd(state, length);
        } else {
            Print("\b" + state.line.substr(static_cast<std::size_t>(state.cursor)) + " \b");
        }
    }
    return false;
}

} // namespace

void ShowBanner() {
    FILE* out = DosStdout();
    std::fprintf(out, MessageText(MSG_BANNER), kVersionMajor, kVersionMinor, kVersionString);
    std::fflush(out);
}

void ShowBannerAndUsage() {
    ShowBanner();
    FILE* out = DosStdout();
    std::fputs(MessageText(MSG_USAGE_SYNTAX), out);
    std::fputs(MessageText(MSG_USAGE_BIND), out);
    std::fputs(MessageText(MSG_USAGE_CODE), out);
    std::fprintf(out, MessageText(MSG_USAGE_QELFILE), "qel");
    std::fprintf(out, MessageText(MSG_USAGE_BATCH), "BAT", "GOTO TESRA_EXIT", ":TESRA_EXIT");
    std::fputs(MessageText(MSG_USAGE_ARGS), out);
    std::fputs(MessageText(MSG_USAGE_EXAMPLE_FILE), out);
    std::fputs(MessageText(MSG_USAGE_EXAMPLE_CODE), out);
    std::fflush(out);
}

bool EditShellLine(ScriptContext* context, std::string* line) {
    line->clear();
    if (terminateRequested)
        return false;
    EditorVariables variables;
    EditorState state;
    GetScreenSize(&state.columns, &state.rows);
    Flush();
    GetCursor(&state.startColumn, &state.startRow);
    for (;;) {
        state.key = GetKey();
        state.extended = state.key == 0;
        if (state.extended)
            state.key = GetKey();
        if (breakPending) {
            breakPending = 0;
            if (terminateRequested)
                return false;
            // The abandoned text stays on the screen; the next prompt goes below it.
            state.cursor = Length(state);
            PlaceCursor(state);
            Print("\n");
            Flush();
            return true;
        }
        int columns = 0, rows = 0;
        GetScreenSize(&columns, &rows);
        if (columns != state.columns || rows != state.rows)
            RedrawAfterResize(state, columns);
        ApplyCharacterFilter(context, state, variables);
        if (state.key == 0) {
            state.shownLength = Length(state);
            continue;
        }
        if (state.cursor < 0)
            state.cursor = 0;
        if (state.cursor > Length(state))
            state.cursor = Length(state);
        if (ApplyKey(state)) {
            *line = state.line;
            Flush();
            return true;
        }
        // What the screen shows now: a redraw has to blank that much.
        state.shownLength = Length(state);
        Flush();
        PlaceCursor(state);
    }
}

bool ReadShellCommand(ScriptContext* context, std::string* line) {
    Print(PromptText());
    Flush();
    if (!EditShellLine(context, line))
        return false;
    TrimBlanks(*line);
    if (FunctionDef* filter = FilterFunction(kCommandSlot)) {
        VarRef* text = NewByteArray(reinterpret_cast<const uint8_t*>(line->data()),
                                    static_cast<uint32_t>(line->size()), true);
        ArgumentList* arguments = NewArgumentList();
        AppendArgument(arguments, text, false);
        VarRef* result = nullptr;
        if (!CallWithArguments(context, filter, arguments, &result))
            RecoverFromFilter(context);
        *line = TextOfValue(text);
        FreeArgumentList(arguments);
        ReleaseReference(text);
    }
    return !terminateRequested;
}

const BuiltinEntry* ShellFunctionTable() { return kShellFunctions; }

int RunShell(ScriptContext* context) {
    ShellFilters filters;
    filters.context = context;
    activeFilters = &filters;
    DefineIntegerConstant(context, "_SHELL_", 1);
    ShowBannerAndUsage();
    RegisterLibraryGroup(context, kShellFunctions, ShellGroupCreate, ShellGroupDestroy);

    int32_t status = 0;
    // Quoted, so that a directory with blanks stays one word.
    std::string autoload = FindCommandFile("autoload.qel");
    if (!autoload.empty())
        Interpret(context, "\"" + autoload + "\"", false, INTERP_FILE, nullptr, &status);
    std::string autoexec = FindCommandFile("autoexec.qel");
    if (!autoexec.empty())
        Interpret(context, "\"" + autoexec + "\"", true, INTERP_FILE, nullptr, &status);
    // A start-up script's failure is its own; the session still begins.
    RecoverFromFilter(context);

    std::string line;
    while (ReadShellCommand(context, &line)) {
        if (line.empty())
            continue;
        if (strcasecmp(line.c_str(), "EXIT") == 0)
            break;
        if (RunShellCommand(context, line) == 0)
            break;
    }
    activeFilters = nullptr;
    return 0;
}
