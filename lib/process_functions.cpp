#include "lib/process_functions.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "interp/library_interface.h"
#include "lib/commands.h"
#include "lib/printf.h"
#include "platform/dos_stream.h"
#include "platform/edition.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/video_memory.h"
#include "value/environment.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// A formatted system command is made in a buffer of this many characters.
constexpr std::size_t kCommandRoom = 499;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The words of a whole command line given to spawn. A word ends at a space; a double quote
// opens a stretch that runs to the next one (or to the end), and the quotes stay in the word.
std::vector<std::string> SpawnWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    do {
        std::string word;
        while (at < line.size() && line[at] != ' ') {
            if (line[at] == '"') {
                std::size_t close = line.find('"', at + 1);
                std::size_t end = close == std::string::npos ? line.size() : close + 1;
                word.append(line, at, end - at);
                at = end;
            } else {
                word += line[at++];
            }
        }
        words.push_back(std::move(word));
        while (at < line.size() && IsBlank(line[at]))
            ++at;
    } while (at < line.size());
    return words;
}

// A further argument of spawn as text: false when it has none.
bool ArgumentText(VarRef* value, std::string* text) {
    int type = value->block->type;
    if (EffectiveDimension(value) == 1 && type == QEL_BYTE) {
        *text = IsNullValue(value) ? std::string() : TextOfValue(value);
        return true;
    }
    if (!IsScalarLevel(value))
        return false;
    char number[64];
    if (type == QEL_BYTE) {
        uint8_t c = GetScalarByte(value);
        if (c == 0)
            return false;
        *text = std::string(1, static_cast<char>(c));
    } else if (type == QEL_INT) {
        std::snprintf(number, sizeof number, "%ld", static_cast<long>(GetScalarInt(value)));
        *text = number;
    } else if (type == QEL_FLOAT) {
        std::snprintf(number, sizeof number, "%f", GetScalarFloat(value));
        *text = number;
    } else {
        return false;
    }
    return true;
}

bool AddArgument(ScriptContext* call, VarRef* value, int position, std::vector<std::string>* vector) {
    std::string text;
    if (!ArgumentText(value, &text)) {
        ReportErrorText(call, MessageText(MSG_5114), position);
        return false;
    }
    vector->push_back(std::move(text));
    return true;
}

// An array handed as the list of further arguments: any array but a single string.
bool IsArgumentList(VarRef* value) {
    return !IsScalarLevel(value) && !(EffectiveDimension(value) == 1 && value->block->type == QEL_BYTE);
}

bool KnownSpawnMode(int32_t mode) {
    if (kEdition32)
        return mode == SPAWN_WAIT;
    return mode == SPAWN_WAIT || mode == SPAWN_OVERLAY || mode == SPAWN_SWAP;
}

void Spawn(ScriptContext* call) {
    VarRef* modeArgument = GetArgument(call, ARG_NUMERIC, 0);
    if (!modeArgument)
        return;
    int32_t mode = GetScalarInt(modeArgument);
    if (!KnownSpawnMode(mode)) {
        ReportErrorText(call, MessageText(MSG_5113), static_cast<int>(mode));
        return;
    }
    VarRef* program = GetArgument(call, ARG_TEXT, 1);
    if (!program)
        return;
    uint32_t count = ArgumentCount(call);
    std::vector<std::string> vector;
    if (count == 2) {
        vector = SpawnWords(TextOfValue(program));
    } else {
        vector.push_back(TextOfValue(program));
        VarRef* third = GetArgument(call, 2);
        if (!third)
            return;
        if (count == 3 && IsArgumentList(third)) {
            EndDistances ends = DistanceToEnds(third);
            // Only stored elements are read: reading one past the end would grow the array. An
            // element before the stored span is undefined, which ends the list at once.
            for (int64_t i = 0; ends.before <= 0 && i <= ends.after; ++i) {
                OwnedRef element(ElementReference(third, static_cast<int32_t>(i), true));
                if (IsNullValue(element.get()))
                    break;
                if (!AddArgument(call, element.get(), static_cast<int>(vector.size()), &vector))
                    return;
            }
        } else {
            for (uint32_t i = 2; i < count; ++i)
                if (!AddArgument(call, GetArgument(call, i), static_cast<int>(i - 1), &vector))
                    return;
        }
    }
    WriteBackEnvironment(call);
    if (!WriteParentEnvironment(call))
        return;
    DosFlushAll();
    ReturnInteger(call, RunShellCommand(call, vector, mode));
}

void System(ScriptContext* call) {
    WriteBackEnvironment(call);
    DosFlushAll();
    uint32_t count = ArgumentCount(call);
    VarRef* first = GetArgument(call, 0);
    if (!first)
        return;
    // Where the command stands: a leading mode comes before it. A lone argument is the command,
    // so that system(0) asks for the command processor as in C.
    uint32_t commandIndex = 0;
    if (IsScalarLevel(first)) {
        if (kEdition32) {
            commandIndex = count > 1 ? 1 : 0;
        } else {
            if (!GetArgument(call, ARG_NUMERIC, 0))
                return;
            if (count > 1 && GetScalarInt(first) == SPAWN_SWAP)
                commandIndex = 1;
        }
    }
    std::string line;
    if (commandIndex + 1 == count) {
        VarRef* command = GetArgument(call, commandIndex);
        if (!command)
            return;
        if (IsNullValue(command)) {
            ReturnInteger(call, CommandProcessorAvailable() ? 1 : 0);
            return;
        }
        if (!(command = GetArgument(call, ARG_TEXT, commandIndex)))
            return;
        line = TextOfValue(command);
    } else {
        ArgumentSource source = CallArguments(commandIndex + 1);
        FormatResult result = FormatCall(call, commandIndex, &source, &line);
        if (result == FORMAT_REPORTED)
            return;
        if (result == FORMAT_FAILED) {
            ReturnInteger(call, -1);
            return;
        }
        if (line.size() > kCommandRoom)
            line.resize(kCommandRoom);
    }
    // The command is a C string for the processor: it ends at a zero byte.
    line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));
    ReturnInteger(call, RunCommandProcessor(line));
}

void Suspend(ScriptContext* call) {
    VarRef* milliseconds = GetArgument(call, ARG_NUMERIC, 0);
    if (!milliseconds)
        return;
    // Ticks of the 100 Hz clock: 15 ms is one tick, 5 ms none (then the clock must still move on).
    uint32_t count = static_cast<uint32_t>(GetScalarInt(milliseconds));
    DrawScreenChanges();
    SleepPastTick(HostClockHundredths() + count / 10);
}

} // namespace

const BuiltinEntry kProcessFunctions[] = {
    {"spawn", Spawn, 2, 255},
    {"suspend", Suspend, 1, 1},
    {nullptr, nullptr, 0, 0},
};

const BuiltinEntry kSystemFunctions[] = {
    {"system", System, 1, 255},
    {nullptr, nullptr, 0, 0},
};

void DefineSpawnModes(ScriptContext* context) {
    if (kEdition32 || context->parent)
        return;
    DefineIntegerConstant(context, "P_OVERLAY", SPAWN_OVERLAY);
    DefineIntegerConstant(context, "P_SWAP", SPAWN_SWAP);
}
