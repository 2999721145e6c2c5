#include "lib/stdio_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "interp/data_description.h"
#include "lib/printf.h"
#include "lib/runtime_errno.h"
#include "platform/dos_path.h"
#include "platform/dos_stream.h"
#include "platform/signals.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

LostOutput lostOutput; // see TakeLostOutput

// Handles of the standard streams, fixed for the run, and where the handles of opened streams
// start. Handles of opened streams are never reused.
constexpr int32_t kStandardHandles[3] = {0x1010, 0x1020, 0x1030};
constexpr int32_t kFirstFileHandle = 0x1040;
constexpr int32_t kHandleStep = 0x10;
int32_t nextFileHandle = kFirstFileHandle;

constexpr const char* kSlotModes[3] = {"rt", "wt+", "wt+"};
constexpr const char* kSlotNames[3] = {"stdin", "stdout", "stderr"};

// fgets and gets read at most this many characters minus one when no maximum is given.
constexpr int32_t kDefaultLineMaximum = 1000;

FILE* StandardStream(int index) {
    switch (index) {
    case STREAM_STDIN:
        return DosStdin();
    case STREAM_STDOUT:
        return DosStdout();
    default:
        return DosStderr();
    }
}

FileTable* CurrentTable(ScriptContext* call) { return static_cast<FileTable*>(LibraryData(call)); }

// What a valid file handle names: a standard stream, or an entry of some table's list.
struct HandleTarget {
    FILE* stream;
    int standard;    // STREAM_STDIN .. STREAM_STDERR, or -1 for a listed stream
    OpenFile** link; // listed streams: the link that points at the entry
    int32_t handle;
};

bool FindHandle(FileTable* table, VarRef* value, HandleTarget* target) {
    if (!IsScalarLevel(value) || value->block->type != QEL_INT)
        return false;
    int32_t handle = GetScalarInt(value);
    target->handle = handle;
    for (int k = 0; k < 3; ++k) {
        if (handle == kStandardHandles[k]) {
            target->stream = StandardStream(k);
            target->standard = k;
            target->link = nullptr;
            return true;
        }
    }
    for (; table; table = table->parent) {
        for (OpenFile** link = &table->openFiles; *link; link = &(*link)->next) {
            if ((*link)->handle == handle) {
                target->stream = (*link)->stream;
                target->standard = -1;
                target->link = link;
                return true;
            }
        }
    }
    return false;
}

// The stream of argument index, or false after the message.
bool HandleArgument(ScriptContext* call, uint32_t index, HandleTarget* target) {
    VarRef* value = GetArgument(call, index);
    if (!value)
        return false;
    if (!FindHandle(CurrentTable(call), value, target)) {
        ReportError(call, MSG_5102);
        return false;
    }
    return true;
}

int32_t AddOpenFile(FileTable* table, FILE* stream) {
    int32_t handle = nextFileHandle;
    nextFileHandle = handle <= INT32_MAX - kHandleStep ? handle + kHandleStep : kFirstFileHandle;
    table->openFiles = new OpenFile{table->openFiles, handle, stream};
    return handle;
}

// An append-mode text file is always opened for reading too, so that its last byte can be
// looked at.
bool IsTextAppend(const std::string& mode) {
    return mode.find('a') != std::string::npos && mode.find('b') == std::string::npos;
}

std::string AdjustedMode(const std::string& mode) {
    std::string adjusted = mode;
    if (IsTextAppend(mode) && mode.find('+') == std::string::npos)
        adjusted.push_back('+');
    return adjusted;
}

// A DOS text file may end with a Ctrl-Z; text appended after it would be unreadable, so the
// Ctrl-Z goes first. Then the stream stands at the end of the file.
void DropFinalCtrlZ(FILE* stream) {
    if (std::fseek(stream, -1, SEEK_END) == 0) {
        long last = std::ftell(stream);
        // Nothing to read there is the Ctrl-Z; a read error is not, and cuts nothing.
        if (std::fgetc(stream) == EOF && !std::ferror(stream) && last >= 0)
            DosTruncateStream(stream, last);
    }
    std::fseek(stream, 0, SEEK_END);
    DosStreamPositioned(stream);
}

// Flushes a standard stream that is about to be closed and replaced by a reopened one. Output
// that cannot be written now would go with the stream unseen, and so would an earlier failure of
// standard output, which the end of the run looks for only on the stream standard output is
// then: either is the run's lost output, whichever context made it. The host error, 0 when
// nothing was lost.
int FlushReplacedStandard(int index, FILE* stream) {
    int error = 0;
    DosOutputCount count;
    bool counted = index != STREAM_STDIN && DosOutputCountOf(stream, &count);
    bool hadFailed = counted && index == STREAM_STDOUT && std::ferror(stream) && count.lastError != 0;
    if (std::fflush(stream) != 0 && index != STREAM_STDIN)
        error = DosOutputCountOf(stream, &count) && count.lastError != 0 ? count.lastError : errno;
    else if (hadFailed)
        error = count.lastError;
    if (error != 0 && lostOutput.stream.empty())
        lostOutput = LostOutput{DosStreamName(stream), error};
    return error;
}

// Sends a standard stream back where the enclosing context has it: its file (appended to, so
// the output already there is kept) or the console. The host error of output that was lost with
// the redirection (see FlushReplacedStandard), else 0.
int RestoreStream(FileTable* table, int index) {
    StreamSlot& slot = table->slots[index];
    const StreamSlot* parentSlot = table->parent ? &table->parent->slots[index] : nullptr;
    if (!slot.redirection || (parentSlot && slot.redirection == parentSlot->redirection))
        return 0;
    slot.redirection.reset();
    int lost = FlushReplacedStandard(index, StandardStream(index));
    bool toParent = parentSlot && parentSlot->redirection;
    if (toParent) {
        std::string mode = slot.mode;
        if (index != STREAM_STDIN)
            mode[0] = 'a';
        if (DosReopenStandard(index, *parentSlot->redirection, mode.c_str())) {
            // The parent's own text, so that a nested context made from this one inherits it
            // and the end of this context leaves the stream alone.
            slot.redirection = parentSlot->redirection;
            return lost;
        }
    }
    DosReopenStandard(index, "CON", slot.mode);
    if (toParent)
        slot.redirection = std::make_shared<const std::string>("CON");
    return lost;
}

// The line C's fgets reads with that maximum: at most maximum - 1 characters, stopping after a
// LF. False at the end of the input before any character, or on a read error.
bool ReadLine(FILE* stream, int32_t maximum, std::string* line) {
    line->clear();
    if (maximum <= 0)
        return false;
    if (!DosPrepareStream(stream, DosStreamAccess::Read)) {
        SetRuntimeErrorFromHost(errno);
        return false;
    }
    bool hadError = std::ferror(stream) != 0;
    flockfile(stream);
    bool ended = !DosReadToLineEnd(stream, static_cast<std::size_t>(maximum) - 1, line);
    bool failed = ended && ((!hadError && ferror_unlocked(stream)) || line->empty());
    funlockfile(stream);
    if (failed && std::ferror(stream))
        SetRuntimeErrorFromHost(errno);
    return !failed;
}

// Gives the line read as a new text, assigned to the buffer as well when there is one.
void ReturnLine(ScriptContext* call, VarRef* buffer, const std::string& line) {
    OwnedRef text(NewByteArray(reinterpret_cast<const uint8_t*>(line.data()),
                               static_cast<uint32_t>(line.size()), true));
    if (buffer && !AssignValue(buffer, call, text.get()))
        return;
    SetResult(call, text.release(), RESULT_NEW);
}

// C's result of an operation that gives 0 or a failure value, with errno taken over on failure.
void ReturnCResult(ScriptContext* call, int result, int failure) {
    if (result == failure)
        SetRuntimeErrorFromHost(errno);
    ReturnInteger(call, result);
}

// A character written by fputc, putc or putchar: the character, or EOF when it did not get out.
void PutCharacter(ScriptContext* call, VarRef* character, FILE* stream) {
    if (!DosPrepareStream(stream, DosStreamAccess::Write)) {
        ReturnCResult(call, EOF, EOF);
        return;
    }
    int written = std::fputc(GetScalarInt(character), stream);
    if (!FlushIfStandardOutput(stream))
        written = EOF;
    ReturnCResult(call, written, EOF);
}

// Up to size bytes from the stream. Read in growing pieces, so that a large count on a short
// file does not make a buffer of the whole count, and of bounded size, so that a break ends a
// long read between two of them (as a short read).
std::size_t ReadBytes(FILE* stream, int64_t size, std::vector<uint8_t>* bytes) {
    constexpr std::size_t kFirstPiece = 64 * 1024;
    constexpr std::size_t kLargestPiece = std::size_t{4} << 20;
    auto wanted = static_cast<std::size_t>(size);
    std::size_t total = 0;
    bytes->clear();
    while (total < wanted) {
        if (total > 0 && StopRequested())
            break;
        std::size_t piece = std::min(wanted - total, std::clamp(total, kFirstPiece, kLargestPiece));
        bytes->resize(total + piece);
        std::size_t got = std::fread(bytes->data() + total, 1, piece, stream);
        total += got;
        if (got < piece)
            break;
    }
    bytes->resize(total);
    return total;
}

bool IsRawDescription(VarRef* description) {
    return IsNumericScalar(description) && GetScalarInt(description) >= 0;
}

// --- Opening and closing ---------------------------------------------------------------------

void Fopen(ScriptContext* call) {
    VarRef* name = GetArgument(call, ARG_TEXT, 0);
    if (!name)
        return;
    VarRef* modeArgument = GetArgument(call, ARG_TEXT, 1);
    if (!modeArgument)
        return;
    std::string path = TextOfValue(name);
    std::string mode = TextOfValue(modeArgument);
    FileTable* table = CurrentTable(call);
    if (path.empty() || !table) {
        ReturnInteger(call, 0);
        return;
    }
    FILE* stream = DosOpenFile(path, AdjustedMode(mode).c_str());
    if (!stream) {
        SetRuntimeErrorFromHost(errno);
        ReturnInteger(call, 0);
        return;
    }
    int32_t handle = AddOpenFile(table, stream);
    if (IsTextAppend(mode))
        DropFinalCtrlZ(stream);
    ReturnInteger(call, handle);
}

void Freopen(ScriptContext* call) {
    VarRef* name = GetArgument(call, ARG_TEXT, 0);
    if (!name)
        return;
    VarRef* modeArgument = GetArgument(call, ARG_TEXT, 1);
    if (!modeArgument)
        return;
    HandleTarget target;
    if (!HandleArgument(call, 2, &target))
        return;
    std::string path = TextOfValue(name);
    std::string mode = TextOfValue(modeArgument);
    std::string adjusted = AdjustedMode(mode);
    FILE* reopened = nullptr;
    if (target.standard >= 0) {
        FileTable* table = CurrentTable(call);
        // Out first: what the stream holds belongs to where it went until now. As in C, a
        // failure there does not fail the reopening; it is the run's lost output.
        FlushReplacedStandard(target.standard, target.stream);
        reopened = DosReopenStandard(target.standard, path, adjusted.c_str());
        if (!reopened) {
            SetRuntimeErrorFromHost(errno);
            if (table)
                RestoreStream(table, target.standard);
            ReturnInteger(call, 0);
            return;
        }
        if (table)
            table->slots[target.standard].redirection = std::make_shared<const std::string>(path);
    } else {
        // As C's freopen: the old stream is closed first, so that its data is in the file before
        // the file is opened again.
        OpenFile* entry = *target.link;
        std::fclose(entry->stream);
        reopened = DosOpenFile(path, adjusted.c_str());
        if (!reopened) {
            SetRuntimeErrorFromHost(errno);
            *target.link = entry->next;
            delete entry;
            ReturnInteger(call, 0);
            return;
        }
        entry->stream = reopened;
    }
    if (IsTextAppend(mode))
        DropFinalCtrlZ(reopened);
    ReturnInteger(call, target.handle);
}

void Fclose(ScriptContext* call) {
    HandleTarget target;
    if (!HandleArgument(call, 0, &target))
        return;
    if (target.standard >= 0) {
        FileTable* table = CurrentTable(call);
        int lost = table ? RestoreStream(table, target.standard) : 0;
        if (lost != 0)
            SetRuntimeErrorFromHost(lost);
        ReturnInteger(call, lost != 0 ? EOF : 0);
        return;
    }
    OpenFile* entry = *target.link;
    *target.link = entry->next;
    int result = std::fclose(entry->stream);
    delete entry;
    ReturnCResult(call, result == 0 ? 0 : EOF, EOF);
}

void Fflush(ScriptContext* call) {
    VarRef* value = GetArgument(call, 0);
    if (!value)
        return;
    FILE* stream = nullptr;
    if (!IsNullValue(value)) {
        HandleTarget target;
        if (!HandleArgument(call, 0, &target))
            return;
        stream = target.stream;
    }
    ReturnCResult(call, stream ? DosFlushStream(stream) : std::fflush(nullptr), EOF);
}

void Tmpfile(ScriptContext* call) {
    FileTable* table = CurrentTable(call);
    FILE* stream = table ? DosTemporaryFile() : nullptr;
    if (!stream) {
        SetRuntimeErrorFromHost(errno);
        ReturnInteger(call, 0);
        return;
    }
    ReturnInteger(call, AddOpenFile(table, stream));
}

// --- Characters and lines --------------------------------------------------------------------

// The next character, or EOF at the end of the input or on an error (with errno taken over).
void ReturnNextCharacter(ScriptContext* call, FILE* stream) {
    int c = DosPrepareStream(stream, DosStreamAccess::Read) ? std::fgetc(stream) : EOF;
    if (c == EOF && std::ferror(stream))
        SetRuntimeErrorFromHost(errno);
    ReturnInteger(call, c);
}

void Fgetc(ScriptContext* call) {
    if (FILE* stream = StreamArgument(call, 0))
        ReturnNextCharacter(call, stream);
}

void Getchar(ScriptContext* call) { ReturnNextCharacter(call, DosStdin()); }

void Ungetc(ScriptContext* call) {
    VarRef* character = GetArgument(call, ARG_NUMERIC, 0);
    if (!character)
        return;
    FILE* stream = StreamArgument(call, 1);
    if (!stream)
        return;
    // Pushing back on a stream that cannot be read fails, as a push-back C refuses does.
    if (!DosPrepareStream(stream, DosStreamAccess::PushBack)) {
        ReturnInteger(call, EOF);
        return;
    }
    ReturnInteger(call, std::ungetc(GetScalarInt(character), stream));
}

void Fputc(ScriptContext* call) {
    VarRef* character = GetArgument(call, ARG_NUMERIC, 0);
    if (!character)
        return;
    FILE* stream = StreamArgument(call, 1);
    if (!stream)
        return;
    PutCharacter(call, character, stream);
}

void Putchar(ScriptContext* call) {
    VarRef* character = GetArgument(call, ARG_NUMERIC, 0);
    if (!character)
        return;
    PutCharacter(call, character, DosStdout());
}

// fgets(stream), fgets(buffer, stream), fgets(buffer, maximum, stream).
void Fgets(ScriptContext* call) {
    uint32_t count = ArgumentCount(call);
    VarRef* buffer = nullptr;
    if (count >= 2 && !(buffer = GetArgument(call, 0)))
        return;
    int32_t maximum = kDefaultLineMaximum;
    if (count == 3) {
        VarRef* given = GetArgument(call, ARG_NUMERIC, 1);
        if (!given)
            return;
        maximum = GetScalarInt(given);
        if (maximum == 0)
            maximum = kDefaultLineMaximum;
    }
    FILE* stream = StreamArgument(call, count - 1);
    if (!stream)
        return;
    std::string line;
    if (!ReadLine(stream, maximum, &line)) {
        ReturnInteger(call, 0);
        return;
    }
    ReturnLine(call, buffer, line);
}

void Gets(ScriptContext* call) {
    VarRef* buffer = nullptr;
    if (ArgumentCount(call) == 1 && !(buffer = GetArgument(call, 0)))
        return;
    std::string line;
    if (!ReadLine(DosStdin(), kDefaultLineMaximum, &line)) {
        ReturnInteger(call, 0);
        return;
    }
    std::size_t end = line.find('\n');
    if (end != std::string::npos)
        line.resize(end);
    ReturnLine(call, buffer, line);
}

void Fputs(ScriptContext* call) {
    VarRef* text = GetArgument(call, ARG_TEXT, 0);
    if (!text)
        return;
    FILE* stream = StreamArgument(call, 1);
    if (!stream)
        return;
    std::string characters = TextOfValue(text);
    bool written = DosPrepareStream(stream, DosStreamAccess::Write) &&
                   WriteInPieces(stream, characters.data(), characters.size()) == characters.size();
    ReturnCResult(call, written ? 0 : EOF, EOF);
}

// --- Binary data -----------------------------------------------------------------------------

// The arguments of fread and fwrite: the value, its data description and the stream, and the
// description's size. False after a message, or after giving the result 0 for a size of 0.
struct BinaryArguments {
    VarRef* value;
    VarRef* description;
    FILE* stream;
    int64_t size;
};

bool TakeBinaryArguments(ScriptContext* call, BinaryArguments* taken) {
    if (!(taken->value = GetArgument(call, 0)) || !(taken->description = GetArgument(call, 1)) ||
        !(taken->stream = StreamArgument(call, 2)))
        return false;
    taken->size = 0;
    if (!DescriptionSize(call, taken->description, &taken->size))
        return false;
    if (taken->size <= 0) {
        ReturnInteger(call, 0);
        return false;
    }
    return true;
}

void Fread(ScriptContext* call) {
    BinaryArguments taken{};
    if (!TakeBinaryArguments(call, &taken))
        return;
    VarRef* destination = taken.value;
    VarRef* description = taken.description;
    FILE* stream = taken.stream;
    int64_t size = taken.size;
    std::vector<uint8_t> bytes;
    std::size_t got = DosPrepareStream(stream, DosStreamAccess::Read) ? ReadBytes(stream, size, &bytes) : 0;
    if (got < static_cast<std::size_t>(size) && std::ferror(stream))
        SetRuntimeErrorFromHost(errno);
    if (IsRawDescription(description)) {
        // Like every destination, the array grows to hold the bytes and never shrinks.
        if (got > 0) {
            if (!MakeVariable(destination, call, QEL_BYTE, 1))
                return;
            CopyBytesIn(destination, bytes.data(), 0, static_cast<uint32_t>(got));
        }
        ReturnInteger(call, static_cast<int32_t>(got));
        return;
    }
    if (got < static_cast<std::size_t>(size)) {
        ReturnInteger(call, 0);
        return;
    }
    // The destination may be a part of the description (a parameter bound to one of its
    // members): reading would then change the layout while it is walked, past the bytes that
    // were read for it. A structure is read by a copy of the layout as it was measured.
    OwnedRef layout;
    if (IsScalarLevel(description) && description->block->type == QEL_STRUCT) {
        layout.reset(NewReference(QEL_UNKNOWN, 0));
        if (!AssignValue(layout.get(), call, description))
            return;
        description = layout.get();
    }
    if (!ReadDescribed(call, destination, bytes.data(), description))
        return;
    ReturnInteger(call, 1);
}

void Fwrite(ScriptContext* call) {
    BinaryArguments taken{};
    if (!TakeBinaryArguments(call, &taken))
        return;
    VarRef* source = taken.value;
    VarRef* description = taken.description;
    FILE* stream = taken.stream;
    int64_t size = taken.size;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    if (!WriteDescribed(call, bytes.data(), size, description, source))
        return;
    bool prepared = DosPrepareStream(stream, DosStreamAccess::Write);
    if (!prepared)
        SetRuntimeErrorFromHost(errno);
    std::size_t written = prepared ? WriteInPieces(stream, bytes.data(), bytes.size()) : 0;
    if (prepared && !FlushIfStandardOutput(stream))
        SetErrorOfFailedWrite(stream);
    if (IsRawDescription(description))
        ReturnInteger(call, static_cast<int32_t>(written));
    else
        ReturnInteger(call, written == bytes.size() ? 1 : 0);
}

// --- Positions and indicators ----------------------------------------------------------------

void Fseek(ScriptContext* call) {
    FILE* stream = StreamArgument(call, 0);
    if (!stream)
        return;
    VarRef* offset = GetArgument(call, ARG_NUMERIC, 1);
    if (!offset)
        return;
    int origin = SEEK_SET;
    if (ArgumentCount(call) == 3) {
        VarRef* given = GetArgument(call, ARG_NUMERIC, 2);
        if (!given)
            return;
        origin = GetScalarInt(given);
    }
    ReturnCResult(call, DosSeekStream(stream, GetScalarInt(offset), origin), -1);
}

void Ftell(ScriptContext* call) {
    FILE* stream = StreamArgument(call, 0);
    if (!stream)
        return;
    long position = std::ftell(stream);
    if (position < 0)
        SetRuntimeErrorFromHost(errno);
    ReturnInteger(call, static_cast<int32_t>(position));
}

void Rewind(ScriptContext* call) {
    if (FILE* stream = StreamArgument(call, 0)) {
        std::rewind(stream);
        DosStreamPositioned(stream);
    }
}

// A position is the 4-byte offset from the start of the file, low byte first.
void Fgetpos(ScriptContext* call) {
    FILE* stream = StreamArgument(call, 0);
    if (!stream)
        return;
    VarRef* position = GetArgument(call, 1);
    if (!position || !MakeVariable(position, call, QEL_BYTE, 1))
        return;
    long offset = std::ftell(stream);
    if (offset < 0) {
        SetRuntimeErrorFromHost(errno);
        ReturnInteger(call, -1);
        return;
    }
    auto value = static_cast<uint32_t>(offset);
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    CopyBytesIn(position, bytes, 0, 4);
    ReturnInteger(call, 0);
}

void Fsetpos(ScriptContext* call) {
    FILE* stream = StreamArgument(call, 0);
    if (!stream)
        return;
    VarRef* position = GetArgument(call, 1);
    if (!position)
        return;
    if (position->block->type != QEL_BYTE || EffectiveDimension(position) != 1 ||
        DistanceToEnds(position).after < 3) {
        ReportError(call, MSG_5110);
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(DataAddress(position, 0));
    uint32_t value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    ReturnCResult(call, DosSeekStream(stream, static_cast<int32_t>(value), SEEK_SET), -1);
}

void Clearerr(ScriptContext* call) {
    if (FILE* stream = StreamArgument(call, 0))
        std::clearerr(stream);
}

void Feof(ScriptContext* call) {
    if (FILE* stream = StreamArgument(call, 0))
        ReturnInteger(call, std::feof(stream) ? 16 : 0);
}

void Ferror(ScriptContext* call) {
    if (FILE* stream = StreamArgument(call, 0))
        ReturnInteger(call, std::ferror(stream) ? 32 : 0);
}

// --- Names -----------------------------------------------------------------------------------

void Remove(ScriptContext* call) {
    if (VarRef* name = GetArgument(call, ARG_TEXT, 0))
        ReturnCResult(call, DosRemoveFile(TextOfValue(name)), -1);
}

void Rename(ScriptContext* call) {
    VarRef* oldName = GetArgument(call, ARG_TEXT, 0);
    if (!oldName)
        return;
    VarRef* newName = GetArgument(call, ARG_TEXT, 1);
    if (!newName)
        return;
    ReturnCResult(call, DosRenameFile(TextOfValue(oldName), TextOfValue(newName)), -1);
}

// Names in the current directory, as the DOS runtime makes them.
void Tmpnam(ScriptContext* call) {
    static uint32_t counter = 0;
    std::string name;
    do {
        name = "TMP" + std::to_string(++counter) + ".$$$";
    } while (DosFileExists(name) || DosIsDirectory(name));
    OwnedRef text(NewByteArray(reinterpret_cast<const uint8_t*>(name.data()),
                               static_cast<uint32_t>(name.size()), true));
    if (ArgumentCount(call) == 1) {
        VarRef* variable = GetArgument(call, 0);
        if (!IsNullValue(variable) && !AssignValue(variable, call, text.get()))
            return;
    }
    SetResult(call, text.release(), RESULT_NEW);
}

void Perror(ScriptContext* call) {
    std::string line;
    if (ArgumentCount(call) == 1) {
        VarRef* message = GetArgument(call, 0);
        if (!IsNullValue(message)) {
            if (!MakeVariable(message, call, QEL_BYTE, 1))
                return;
            MarkText(ResolveRef(message).block);
            line = TextOfValue(message);
            if (!line.empty())
                line += ": ";
        }
    }
    line += RuntimeErrorText(runtimeErrno);
    line += '\n';
    FILE* stream = DosStderr();
    if (DosPrepareStream(stream, DosStreamAccess::Write))
        std::fwrite(line.data(), 1, line.size(), stream);
}

// --- The three standard stream variables -----------------------------------------------------

void SetStreamVariables(ScriptContext* context) {
    for (int k = 0; k < 3; ++k) {
        VarRef* variable = FindVariable(context->globals, kSlotNames[k]);
        if (!variable)
            variable = GetOrCreateGlobal(context, kSlotNames[k]);
        if (MakeVariable(variable, context, QEL_INT, 0))
            SetScalarInt(variable, kStandardHandles[k]);
    }
}

} // namespace

// One function a line, as a reader looks them up.
// clang-format off
const BuiltinEntry kStdioFileFunctions[] = {
    {"clearerr", Clearerr, 1, 1},
    {"fclose", Fclose, 1, 1},
    {"feof", Feof, 1, 1},
    {"ferror", Ferror, 1, 1},
    {"fflush", Fflush, 1, 1},
    {"fgetc", Fgetc, 1, 1},
    {"fgetpos", Fgetpos, 2, 2},
    {"fgets", Fgets, 1, 3},
    {"fopen", Fopen, 2, 2, 0b11},
    {"fputc", Fputc, 2, 2},
    {"fputs", Fputs, 2, 2, 0b1},
    {"fread", Fread, 3, 3},
    {"freopen", Freopen, 3, 3, 0b11},
    {"fseek", Fseek, 2, 3},
    {"fsetpos", Fsetpos, 2, 2},
    {"ftell", Ftell, 1, 1},
    {"fwrite", Fwrite, 3, 3},
    {"getc", Fgetc, 1, 1},
    {"getchar", Getchar, 0, 0},
    {"gets", Gets, 0, 1},
    {"perror", Perror, 0, 1},
    {"putc", Fputc, 2, 2},
    {"putchar", Putchar, 1, 1},
    {"remove", Remove, 1, 1, 0b1},
    {"rename", Rename, 2, 2, 0b11},
    {"rewind", Rewind, 1, 1},
    {"tmpfile", Tmpfile, 0, 0},
    {"tmpnam", Tmpnam, 0, 1},
    {"ungetc", Ungetc, 2, 2},
    {nullptr, nullptr, 0, 0},
};
// clang-format on

bool TakeLostOutput(LostOutput* lost) {
    if (lostOutput.stream.empty())
        return false;
    *lost = lostOutput;
    lostOutput = LostOutput{};
    return true;
}

void* StdioGroupCreate(ScriptContext* context, void* parentData) {
    auto* parent = static_cast<FileTable*>(parentData);
    auto* table = new FileTable{parent, nullptr, context, {}};
    for (int k = 0; k < 3; ++k) {
        if (parent)
            table->slots[k] = parent->slots[k];
        else
            table->slots[k] = StreamSlot{nullptr, kSlotModes[k], kSlotNames[k]};
    }
    DefineIntegerConstant(context, "EOF", EOF);
    DefineIntegerConstant(context, "SEEK_SET", SEEK_SET);
    DefineIntegerConstant(context, "SEEK_CUR", SEEK_CUR);
    DefineIntegerConstant(context, "SEEK_END", SEEK_END);
    SetStreamVariables(context);
    return table;
}

void StdioGroupDestroy(ScriptContext* context, void* data) {
    auto* table = static_cast<FileTable*>(data);
    if (!table)
        return;
    // The files of the outermost run close as the process ends: output they could not write
    // is the run's failure. A run inside a script (Interpret, spawn) leaves that to its caller,
    // as a file closed by the script itself does.
    bool outermost = table->parent == nullptr || table->parent->parent == nullptr;
    while (OpenFile* entry = table->openFiles) {
        table->openFiles = entry->next;
        std::string name = outermost ? DosStreamName(entry->stream) : std::string();
        if (std::fclose(entry->stream) != 0 && outermost && lostOutput.stream.empty())
            lostOutput = LostOutput{name, errno};
        delete entry;
    }
    for (int k = 0; k < 3; ++k)
        RestoreStream(table, k);
    delete table;
}

FILE* StreamArgument(ScriptContext* call, uint32_t index) {
    HandleTarget target;
    return HandleArgument(call, index, &target) ? target.stream : nullptr;
}

bool FlushIfStandardOutput(FILE* stream) {
    if (stream != DosStdout() && stream != DosStderr())
        return true;
    // A file or pipe gets standard output in full buffers: one write per print would cost more
    // than the formatting.
    if (stream == DosStdout() && HoldStandardOutput())
        return std::ferror(stream) == 0;
    return std::fflush(stream) == 0;
}

void SetErrorOfFailedWrite(FILE* stream) {
    DosOutputCount count;
    SetRuntimeErrorFromHost(DosOutputCountOf(stream, &count) && count.lastError != 0 ? count.lastError
                                                                                     : errno);
}

std::size_t WriteInPieces(FILE* stream, const void* data, std::size_t size) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    const auto* bytes = static_cast<const char*>(data);
    DosOutputCount before;
    bool counted = DosOutputCountOf(stream, &before);
    std::size_t done = 0;
    while (done < size) {
        if (done > 0 && StopRequested())
            break;
        std::size_t piece = std::min(kPiece, size - done);
        std::size_t put = std::fwrite(bytes + done, 1, piece, stream);
        done += put;
        if (put < piece)
            break;
    }
    if (!counted || !std::ferror(stream))
        return done;
    // A write failed, now or before: the C library counts bytes it only took into its buffer,
    // and once a write failed they may never reach the file. Pushed out now, what reached the
    // descriptor tells; what it held before this call went first.
    std::fflush(stream);
    DosOutputCount after;
    DosOutputCountOf(stream, &after);
    unsigned long long reached = after.delivered - before.delivered;
    reached = reached > before.held ? reached - before.held : 0;
    if (reached < done)
        done = static_cast<std::size_t>(reached);
    if (done < size)
        SetErrorOfFailedWrite(stream);
    return done;
}
