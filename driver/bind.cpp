/*
 * Packs a compiled script into a copy of the running program and loads it back when such a copy
 * starts. SerializeBoundScript resolves names and has ScriptWriter turn script functions into
 * records; WriteBoundProgramFile copies the program, appends the records and stores their offset
 * and length in the copy's bindStats. On loading, OwnBindStats supplies those two numbers,
 * LoadBoundScriptFile reads the bytes and LoadBoundScriptData rebuilds the functions. Writer and
 * reader share one format without a version field, so both must change together. Failures of the
 * files or the format end in FatalError.
 */
#include "driver/bind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/command_words.h"
#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/interpret.h"
#include "interp/names.h"
#include "platform/dos_path.h"
#include "platform/dos_stream.h"
#include "platform/process.h"
#include "value/environment.h"
#include "value/value.h"
#include "value/variables.h"

// The record every program file carries. It is written to only in a copy of the file, so the
// compiler must neither fold its fields nor drop it: it is external, used, and read through
// volatile accesses.
[[gnu::used]] BindStats bindStats = {0, 0, {'B', 'i', 'n', 'd', 'S', 't', 'a', 't', 's', '\0'}};

namespace {

// Read as signed 16-bit numbers, these two are -1 and -2. Token codes are positive, so the end
// mark cannot be mistaken for one where the next item is expected.
constexpr uint16_t kRecordStart = 0xFFFF;
constexpr uint16_t kCodeEnd = 0xFFFE;
constexpr std::size_t kCopyBlock = 1000;
// Each full block is followed by a step back of this many bytes. With blocks of 1000 the next one
// starts at 964, so a record of up to 37 bytes is seen whole in one of them. A larger BindStats
// needs a larger overlap.
constexpr std::size_t kBlockOverlap = 36;

// Negative kinds mark what is not a plain scalar: a variable stored by name or a counted byte
// array. Scalars use their own type number, from 0 up, in the same word.
enum ValueKind : int16_t {
    KIND_ENVIRONMENT = -6,
    KIND_GLOBAL = -5,
    KIND_TEXT = -4,
    KIND_BYTES = -3,
};

bool IsCloser(int code) {
    return code == TOK_GROUP_CLOSE || code == TOK_INDEX_CLOSE || code == TOK_BLOCK_CLOSE ||
           code == TOK_CALL_CLOSE;
}

// TOK_CALL_FUNC also opens a call, but it is written as TOK_CALL_NAME and refused when read, so it
// needs no place here or in OpenerOf.
bool IsOpener(int code) {
    return code == TOK_GROUP_OPEN || code == TOK_INDEX_OPEN || code == TOK_BLOCK_OPEN ||
           code == TOK_CALL_NAME;
}

// The argument must satisfy IsCloser, since everything unlisted is taken for the close of a call.
int OpenerOf(int closer) {
    switch (closer) {
    case TOK_GROUP_CLOSE:
        return TOK_GROUP_OPEN;
    case TOK_INDEX_CLOSE:
        return TOK_INDEX_OPEN;
    case TOK_BLOCK_CLOSE:
        return TOK_BLOCK_OPEN;
    default:
        return TOK_CALL_NAME;
    }
}

// These codes are followed by a counted string in the file. TOK_FILE_MARK owns a text as well but
// is absent, because the writer drops markers after the first token.
bool HasStringOperand(int code) {
    return code == TOK_NAME || code == TOK_LABEL || code == TOK_GOTO || code == TOK_CALL_NAME ||
           code == TOK_MEMBER;
}

// Element sizes in the file of the scalar kinds 0 to 4.
constexpr uint32_t kScalarBytes[] = {1, 4, 1, 4, 8};

// ---- Writing ----------------------------------------------------------------------------------

class ScriptWriter {
public:
    // The vector is borrowed and appended to, so it must outlive the writer.
    explicit ScriptWriter(std::vector<uint8_t>* out) : out_(out) {}

    // Set once and never cleared. Writing goes on with cut or missing values after that, so the
    // output may be used only if this is still false at the end. It also covers values that the
    // format has no form for, not just large ones.
    bool tooLarge = false;

    // Stored low byte first: 0x1234 becomes 34 12. Negative numbers must be cast to uint16_t by
    // the caller, or they arrive as huge values and set tooLarge.
    void Word(uint32_t value) {
        if (value > 0xFFFF)
            tooLarge = true;
        out_->push_back(static_cast<uint8_t>(value & 0xFF));
        out_->push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
    void Bytes(const void* bytes, std::size_t count) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        out_->insert(out_->end(), p, p + count);
    }
    void String(const char* text) {
        // Null is written like an empty string, as a count of 0, so the reader cannot tell them
        // apart.
        std::size_t length = text ? std::strlen(text) : 0;
        Word(static_cast<uint32_t>(length));
        Bytes(text, length);
    }
    void Counted(int16_t kind, const uint8_t* bytes, std::size_t count) {
        Word(static_cast<uint16_t>(kind));
        if (count > 0xFFFF)
            tooLarge = true;
        Word(static_cast<uint32_t>(count & 0xFFFF));
        Bytes(bytes, count);
    }

    void Function(ScriptContext* context, FunctionDef* function);

private:
    void Value(ScriptContext* context, VarRef* value);
    void Literal(VarRef* value);

    std::vector<uint8_t>* out_;
};

// Looks for the very same VarRef by address, not for an equal value, and goes on through the
// parent tables. Null means that no table in the chain holds it.
const char* NameInTable(const VarTable* table, const VarRef* ref) {
    for (; table; table = table->parent)
        for (const VarEntry* entry = table->first; entry; entry = entry->next)
            if (entry->ref == ref)
                return entry->name;
    return nullptr;
}

void ScriptWriter::Value(ScriptContext* context, VarRef* value) {
    // An address means nothing in another run, so a variable is stored by its name and looked up
    // again on loading. A reference that neither table holds falls through to Literal.
    if (value && (value->useCount != 0 || value->isElement)) {
        if (const char* name = NameInTable(context->environment, value)) {
            Word(static_cast<uint16_t>(KIND_ENVIRONMENT));
            String(name);
            return;
        }
        if (const char* name = NameInTable(context->globals, value)) {
            Word(static_cast<uint16_t>(KIND_GLOBAL));
            String(name);
            return;
        }
    }
    Literal(value);
}

void ScriptWriter::Literal(VarRef* value) {
    const ValueBlock* block = value ? value->block : nullptr;
    // A missing block is written as QEL_UNKNOWN. An element is never taken as a scalar here, even
    // with dimension 0, since its value is not simply that of its block.
    if (!block || (block->dimension == 0 && !value->isElement)) {
        uint8_t type = block ? block->type : static_cast<uint8_t>(QEL_UNKNOWN);
        // This check must come before kScalarBytes is indexed below, as the table ends at
        // QEL_FLOAT.
        if (type > QEL_FLOAT) {
            tooLarge = true;
            return;
        }
        Word(type);
        // Types without a case below are written as zeros of their full size, so the reader can
        // step over them by the same table.
        uint8_t bytes[8] = {};
        if (type == QEL_BYTE)
            bytes[0] = block->data.byteValue;
        else if (type == QEL_INT)
            std::memcpy(bytes, &block->data.intValue, 4);
        else if (type == QEL_FLOAT)
            std::memcpy(bytes, &block->data.floatValue, 8);
        Bytes(bytes, kScalarBytes[type]);
        return;
    }
    if (block->dimension == 1 && !value->isElement && block->type == QEL_BYTE) {
        // A reference may point into the middle of its array, and only the part from there on is
        // kept. With index 2, minIndex 0 and 6 bytes in the block, start is 2 and the last 4 bytes
        // are written. A start outside the block gives an empty array.
        int64_t start = static_cast<int64_t>(value->index) - block->minIndex;
        std::size_t count =
            start < 0 || start > block->count ? 0 : block->count - static_cast<std::size_t>(start);
        const uint8_t* bytes = count ? block->data.bytes + start : nullptr;
        Counted(block->isText ? KIND_TEXT : KIND_BYTES, bytes, count);
        return;
    }
    // The compiler makes no other literal; one that the format cannot hold cannot be bound.
    tooLarge = true;
}

// A record is the start mark, the name, the local count, the items and the end mark. An item is a
// token code followed by whatever operand ReadItem expects for that code, with no length of its
// own, so an operand missing on one side would shift everything after it.
void ScriptWriter::Function(ScriptContext* context, FunctionDef* function) {
    Word(kRecordStart);
    String(function->name);
    Word(static_cast<uint32_t>(function->localCount) & 0xFFFF);
    // Positions among the written items, for the partner counts of the closing brackets.
    std::unordered_map<const TokenNode*, uint32_t> positions;
    uint32_t position = 0;
    for (TokenNode* token = function->code; token; token = token->next) {
        // Line and file markers are left out and take no position, so a bound script carries no
        // source positions for its code.
        if (token != function->code && token->code < TOK_EMPTY)
            continue;
        positions[token] = position;
        int code = token->code;
        // A call already linked to its function is written as the call by name it was.
        Word(static_cast<uint16_t>(code == TOK_CALL_FUNC ? TOK_CALL_NAME : code));
        if (code == TOK_CALL_FUNC) {
            String(token->operand.function ? token->operand.function->name : nullptr);
        } else if (HasStringOperand(code)) {
            String(token->operand.text);
        } else if (code == TOK_VALUE) {
            Value(context, token->operand.value);
        } else if (code == TOK_LOCAL) {
            int32_t slot = token->operand.slot;
            // Parameters have negative slots, so the range is that of a signed word: slot -2,
            // parameter 1, is stored as 0xFFFE. It cannot be taken for the end mark, because it is
            // read as an operand.
            if (slot < INT16_MIN || slot > INT16_MAX)
                tooLarge = true;
            Word(static_cast<uint16_t>(static_cast<int16_t>(slot)));
        } else if (IsCloser(code)) {
            // The opener comes earlier in the list, so its position is already known. An unlinked
            // closer finds nothing and makes the script unfit for binding.
            auto partner = positions.find(token->partner);
            if (partner == positions.end())
                tooLarge = true;
            // The count of items back to the opener. In "{ ( 1 ) }" the positions run from 0 to 4:
            // the ")" at 3 stores 3 - 1 = 2, and the "}" at 4 stores 4.
            Word(partner == positions.end() ? 0 : position - partner->second);
        }
        ++position;
    }
    Word(kCodeEnd);
}

// ---- Reading ----------------------------------------------------------------------------------

// A cursor over the script data that never moves past its end.
class DataReader {
public:
    DataReader(const uint8_t* data, std::size_t size) : data_(data), left_(size) {}

    bool AtEnd() const { return left_ == 0; }
    // A failed read returns false and leaves the cursor where it was, as does Bytes.
    bool Word(uint16_t* value) {
        if (left_ < 2)
            return false;
        *value = static_cast<uint16_t>(data_[0] | (data_[1] << 8));
        Skip(2);
        return true;
    }
    // Hands out a pointer into the data itself, without a copy, so it is valid only as long as the
    // data given to the constructor.
    bool Bytes(std::size_t count, const uint8_t** bytes) {
        if (left_ < count)
            return false;
        *bytes = data_;
        Skip(count);
        return true;
    }
    bool String(std::string* text) {
        uint16_t length = 0;
        const uint8_t* bytes = nullptr;
        if (!Word(&length) || !Bytes(length, &bytes))
            return false;
        text->assign(reinterpret_cast<const char*>(bytes), length);
        return true;
    }

private:
    void Skip(std::size_t count) {
        data_ += count;
        left_ -= count;
    }

    const uint8_t* data_;
    std::size_t left_;
};

// The copy gets a terminating zero, which the file does not store, and becomes the token's own
// text, released by FreeTokenOperand.
char* OwnedText(const std::string& text) {
    auto* copy = static_cast<char*>(CheckedAlloc(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The code of one function record, built token by token; freed unless it is taken.
class CodeBuilder {
public:
    // This is what makes the early returns in ReadFunction free a half-built list. After Take the
    // pointer is null and FreeCodeList does nothing.
    ~CodeBuilder() { FreeCodeList(first_); }

    TokenNode* Append(int16_t code) {
        last_ = InsertToken(last_);
        if (!first_)
            first_ = last_;
        // The code is set before any operand is read, so that freeing a partly read token looks at
        // the right union member, which is still null then.
        last_->code = code;
        return last_;
    }
    // Ownership of the list passes to the caller. Only the first token is forgotten, so nothing
    // may be appended afterwards.
    TokenNode* Take() {
        TokenNode* first = first_;
        first_ = nullptr;
        return first;
    }

    // The significant items so far (code 4 and above), which partner counts step over.
    std::vector<TokenNode*> significant;
    // Opening brackets still waiting for their closer, innermost last.
    std::vector<TokenNode*> open;

private:
    TokenNode* first_ = nullptr;
    TokenNode* last_ = nullptr;
};

BoundLoad ReadValue(ScriptContext* context, DataReader* reader, VarRef** value) {
    uint16_t word = 0;
    if (!reader->Word(&word))
        return BoundLoad::DAMAGED;
    auto kind = static_cast<int16_t>(word);
    if (kind == KIND_ENVIRONMENT || kind == KIND_GLOBAL) {
        std::string name;
        if (!reader->String(&name))
            return BoundLoad::DAMAGED;
        if (kind == KIND_ENVIRONMENT) {
            *value = GetEnvironmentVariable(context, name.c_str());
            // A null result has its own status, because it is no sign of damaged data and leads to
            // a different message.
            return *value ? BoundLoad::LOADED : BoundLoad::ENVIRONMENT_FAILED;
        }
        *value = FindVariable(context->globals, name.c_str());
        // The first mention of a global creates it and later ones find it, so that functions using
        // the same name share one variable.
        if (!*value)
            *value = CreateVariable(context->globals, name.c_str());
        return BoundLoad::LOADED;
    }
    if (kind == KIND_TEXT || kind == KIND_BYTES) {
        uint16_t count = 0;
        const uint8_t* bytes = nullptr;
        if (!reader->Word(&count) || !reader->Bytes(count, &bytes))
            return BoundLoad::DAMAGED;
        *value = NewByteArray(bytes, count, kind == KIND_TEXT);
        (*value)->isLiteral = 1;
        return BoundLoad::LOADED;
    }
    // The range must be checked before the kind serves as an index: -2 or 5 would lie outside
    // kScalarBytes.
    if (kind < QEL_UNKNOWN || kind > QEL_FLOAT)
        return BoundLoad::DAMAGED;
    const uint8_t* bytes = nullptr;
    if (!reader->Bytes(kScalarBytes[kind], &bytes))
        return BoundLoad::DAMAGED;
    // Undefined values and structures start empty: their bytes in the file mean nothing.
    if (kind == QEL_BYTE) {
        *value = NewReference(QEL_BYTE, 0);
        SetScalarByte(*value, bytes[0]);
    } else if (kind == QEL_INT) {
        int32_t number = 0;
        // The number may start at any byte of the data, so it is copied out rather than read
        // through a pointer that would need alignment.
        std::memcpy(&number, bytes, 4);
        *value = NewIntScalar(number);
    } else if (kind == QEL_FLOAT) {
        double number = 0;
        std::memcpy(&number, bytes, 8);
        *value = NewFloatScalar(number);
    } else {
        *value = NewReference(static_cast<ValueType>(kind), 0);
    }
    return BoundLoad::LOADED;
}

// One code item after its code: the operand, and the partner link of a closing bracket.
BoundLoad ReadItem(ScriptContext* context, DataReader* reader, CodeBuilder* code, TokenNode* token) {
    int kind = token->code;
    if (kind == TOK_CALL_FUNC) // a link to a function cannot be stored
        return BoundLoad::DAMAGED;
    if (HasStringOperand(kind)) {
        std::string text;
        if (!reader->String(&text))
            return BoundLoad::DAMAGED;
        // A goto or member access without a name holds none, as the compiler leaves it.
        if (!text.empty() || (kind != TOK_GOTO && kind != TOK_MEMBER))
            token->operand.text = OwnedText(text);
    } else if (kind == TOK_VALUE) {
        BoundLoad loaded = ReadValue(context, reader, &token->operand.value);
        if (loaded != BoundLoad::LOADED)
            return loaded;
    } else if (kind == TOK_LOCAL) {
        uint16_t slot = 0;
        if (!reader->Word(&slot))
            return BoundLoad::DAMAGED;
        // The cast through int16_t restores the sign: 0xFFFF becomes -1, which is parameter 0, not
        // local 65535.
        token->operand.slot = static_cast<int16_t>(slot);
    } else if (IsCloser(kind)) {
        uint16_t steps = 0;
        // The closer itself is not in the list yet, so a count of 1 means the item just before it.
        // In "{ ( 1 ) }" the ")" reads 2 with 3 items present and finds index 1, the "(". Zero or
        // more than the size would index outside the list.
        if (!reader->Word(&steps) || steps == 0 || steps > code->significant.size())
            return BoundLoad::DAMAGED;
        TokenNode* opener = code->significant[code->significant.size() - steps];
        // Brackets nest: the closer belongs to the innermost bracket still open, of its kind.
        if (code->open.empty() || code->open.back() != opener || opener->code != OpenerOf(kind))
            return BoundLoad::DAMAGED;
        code->open.pop_back();
        // Both directions are linked, since execution jumps from a bracket to its partner.
        opener->partner = token;
        token->partner = opener;
    }
    if (IsOpener(kind))
        code->open.push_back(token);
    // Closers are added as well, and only after their own lookup, which matches how the writer
    // numbers items.
    if (kind >= TOK_EMPTY)
        code->significant.push_back(token);
    return BoundLoad::LOADED;
}

// Reads one record from just after its start mark to its end mark. The function is created only
// when the whole code has been accepted, so a damaged record adds no function, though globals
// named in it may already exist.
BoundLoad ReadFunction(ScriptContext* context, DataReader* reader) {
    std::string name;
    uint16_t nameCount = 0;
    if (!reader->String(&name) || !reader->Word(&nameCount))
        return BoundLoad::DAMAGED;
    CodeBuilder code;
    for (;;) {
        uint16_t word = 0;
        if (!reader->Word(&word))
            return BoundLoad::DAMAGED;
        if (word == kCodeEnd)
            break;
        TokenNode* token = code.Append(static_cast<int16_t>(word));
        // The code starts with the body's opening brace, where a call starts running it.
        if (code.significant.empty() && token->code != TOK_BLOCK_OPEN)
            return BoundLoad::DAMAGED;
        BoundLoad loaded = ReadItem(context, reader, &code, token);
        if (loaded != BoundLoad::LOADED)
            return loaded;
    }
    // Rejects a record without code and one that ends with a bracket still open, whose partner
    // link would be null.
    if (code.significant.empty() || !code.open.empty())
        return BoundLoad::DAMAGED;
    FunctionDef* function = NewScriptFunction(context, name.c_str(), code.Take());
    // Names were resolved before the code was written, and the local names needed to do it again
    // are not stored.
    function->resolved = 1;
    // The code refers to locals by slot only; the names are not kept, but the list has its
    // length, so that everything that walks it stays inside it.
    function->localCount = nameCount;
    // With no locals the call is skipped, because calloc may return null for a size of 0, which
    // would look like a lack of memory.
    if (nameCount)
        function->localNames = static_cast<char**>(std::calloc(nameCount, sizeof(char*)));
    if (nameCount && !function->localNames)
        FatalError(MSG_0003);
    return BoundLoad::LOADED;
}

// A short write counts as a failure. A count of 0 writes nothing and succeeds, whatever the
// pointer.
void WriteChecked(std::FILE* out, const void* bytes, std::size_t count, const std::string& target) {
    if (count && std::fwrite(bytes, 1, count, out) != count)
        FatalError(MSG_0104, target.c_str());
}

// The byte order is fixed by shifts: 0x12345678 is stored as 78 56 34 12.
void PutLittleEndian(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The result is always true, as a load that fails ends in FatalError instead of returning.
bool LoadOwnBoundScript(ScriptContext* context) {
    BindStats own = OwnBindStats();
    LoadBoundScriptFile(context, ProgramFullPath(), own.scriptOffset, own.scriptLength);
    return true;
}

bool WriteOwnBoundProgram(ScriptContext* context) {
    return WriteBoundProgramFile(context, ProgramFullPath(), driverState.bindTarget);
}

} // namespace

BindStats OwnBindStats() {
    BindStats copy;
    // Copying byte by byte through volatile makes the program read the record as it was loaded
    // from its file, instead of the zeros that the compiler sees in the initializer.
    const volatile auto* from = reinterpret_cast<const volatile uint8_t*>(&bindStats);
    auto* to = reinterpret_cast<uint8_t*>(&copy);
    for (std::size_t i = 0; i < sizeof copy; ++i)
        to[i] = from[i];
    return copy;
}

void InstallBoundPrograms() {
    // Offset 0 can stand for "no script", because a script is appended behind the program's own
    // bytes and so never starts at 0.
    driverState.hasBoundScript = OwnBindStats().scriptOffset != 0;
    InstallBoundProgramHooks({LoadOwnBoundScript, WriteOwnBoundProgram});
}

// The option counts only at the very start of the text, in any letter case. From "/BIND=prog -x"
// the target becomes "prog.exe", the first 10 characters are blanked and the rest is left to be
// trimmed. On a false result the text and driverState are unchanged.
bool ParseBindOption(std::string& text) {
    constexpr std::string_view kOption = "/BIND=";
    if (text.size() < kOption.size() ||
        !EqualsIgnoringCase(std::string_view(text).substr(0, kOption.size()), kOption))
        return false;
    std::size_t end = text.find_first_of(" \t\n\r", kOption.size());
    if (end == std::string::npos)
        end = text.size();
    std::string name = text.substr(kOption.size(), end - kOption.size());
    if (name.empty())
        return false;
    if (SplitPathName(name).extensionLength == 0)
        name += ".exe";
    driverState.hasBindTarget = true;
    driverState.bindTarget = name;
    text.replace(0, end, end, ' ');
    TrimBlanks(text);
    return true;
}

bool SerializeBoundScript(ScriptContext* context, std::vector<uint8_t>* data, bool* tooLarge) {
    // The names a run makes before any code: functions that use them refer to the globals.
    for (const char* name : {"_argc", "_argv"})
        if (!FindVariable(context->globals, name))
            CreateVariable(context->globals, name);
    // All names are resolved before anything is written. The file keeps locals as slot numbers
    // only, so a local still stored by name could not be found after loading. A false result
    // leaves the data untouched.
    FunctionDef* global = FindFunction(context->functions, context, kGlobalCodeName, false);
    if (global && global->isScript && !ResolveNames(global, context))
        return false;
    for (FunctionEntry* entry = context->functions->first; entry; entry = entry->next)
        if (entry->function->isScript && !ResolveNames(entry->function, context))
            return false;
    ScriptWriter writer(data);
    for (FunctionEntry* entry = context->functions->first; entry; entry = entry->next)
        if (entry->function->isScript && entry->function->code)
            writer.Function(context, entry->function);
    *tooLarge = writer.tooLarge;
    return true;
}

bool WriteBoundProgramFile(ScriptContext* context, const std::string& programPath,
                           const std::string& target) {
    // An existing target is refused before the work of serializing starts.
    if (std::FILE* existing = DosOpenFile(target, "rb")) {
        std::fclose(existing);
        FatalError(MSG_0101, target.c_str());
    }
    std::vector<uint8_t> script;
    bool tooLarge = false;
    // The script is built in memory before the target is created, so a script that cannot be bound
    // leaves no file behind.
    if (!SerializeBoundScript(context, &script, &tooLarge))
        return false;
    if (tooLarge || script.size() > UINT32_MAX)
        FatalError(MSG_0106, target.c_str());

    // Created only when missing: a file that appeared meanwhile is not overwritten either.
    std::FILE* out = DosOpenFile(target, "wbx");
    if (!out)
        FatalError(MSG_0102, target.c_str());
    std::FILE* in = DosOpenFile(programPath, "rb");
    if (!in)
        FatalError(MSG_0100, programPath.c_str());

    // Blocks overlap, so that a record that straddles two of them is still seen whole; the
    // overlap is written again with the same bytes.
    const BindStats own = OwnBindStats();
    uint8_t block[kCopyBlock];
    uint64_t copied = 0;
    int64_t match = -1;
    for (;;) {
        std::size_t count = std::fread(block, 1, sizeof block, in);
        if (std::ferror(in))
            FatalError(MSG_0100, programPath.c_str());
        WriteChecked(out, block, count, target);
        for (std::size_t at = 0; at + sizeof own <= count; ++at)
            if (std::memcmp(block + at, &own, sizeof own) == 0)
                match = static_cast<int64_t>(copied + at);
        copied += count;
        // A short block is the last one. Leaving before the step back keeps copied equal to the
        // program's size and the output positioned at its end, where the script goes.
        if (count < sizeof block)
            break;
        copied -= kBlockOverlap;
        // Both files go back by the same amount, keeping the copy aligned with the source.
        if (std::fseek(in, static_cast<long>(copied), SEEK_SET) != 0 ||
            std::fseek(out, static_cast<long>(copied), SEEK_SET) != 0)
            FatalError(MSG_0104, target.c_str());
    }
    std::fclose(in);
    // Covers both no match, -1, and a match at the very first byte, which is not accepted either.
    if (match <= 0)
        FatalError(MSG_0103, programPath.c_str());
    if (copied + script.size() > UINT32_MAX)
        FatalError(MSG_0106, target.c_str());

    WriteChecked(out, script.data(), script.size(), target);
    // Overwrites just the first 8 bytes of the record, the offset and the length; the text behind
    // them stays.
    uint8_t fields[8];
    PutLittleEndian(fields, static_cast<uint32_t>(copied));
    PutLittleEndian(fields + 4, static_cast<uint32_t>(script.size()));
    if (std::fseek(out, static_cast<long>(match), SEEK_SET) != 0)
        FatalError(MSG_0104, target.c_str());
    WriteChecked(out, fields, sizeof fields, target);
    // Buffered bytes may reach the disk only at closing, so a full disk can first show up here.
    if (std::fclose(out) != 0)
        FatalError(MSG_0104, target.c_str());
    CopyExecuteBits(programPath, target);
    return true;
}

// Words between records are skipped until a start mark turns up. Records may have an odd length,
// so the search continues from where the last one ended, not from an even offset. A single byte
// left over counts as damage.
BoundLoad LoadBoundScriptData(ScriptContext* context, const uint8_t* data, std::size_t size) {
    DataReader reader(data, size);
    while (!reader.AtEnd()) {
        uint16_t word = 0;
        if (!reader.Word(&word))
            return BoundLoad::DAMAGED;
        if (word != kRecordStart)
            continue;
        BoundLoad loaded = ReadFunction(context, &reader);
        if (loaded != BoundLoad::LOADED)
            return loaded;
    }
    // Every script has its top-level code; without it there is nothing to run.
    FunctionDef* global = FindFunction(context->functions, context, kGlobalCodeName, false);
    return global && global->isScript ? BoundLoad::LOADED : BoundLoad::DAMAGED;
}

void LoadBoundScriptFile(ScriptContext* context, const std::string& programPath, uint32_t offset,
                         uint32_t length) {
    std::FILE* in = DosOpenFile(programPath, "rb");
    if (!in)
        FatalError(MSG_0100, programPath.c_str());
    long size = -1;
    if (std::fseek(in, 0, SEEK_END) == 0)
        size = std::ftell(in);
    // The sum is formed in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
    // bits and pass. Checking before the vector is made also keeps a damaged length from asking
    // for more memory than the file could fill.
    if (size < 0 || static_cast<uint64_t>(offset) + length > static_cast<uint64_t>(size))
        FatalError(MSG_0105, programPath.c_str());
    std::vector<uint8_t> script(length);
    if (std::fseek(in, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(script.data(), 1, script.size(), in) != script.size())
        FatalError(MSG_0105, programPath.c_str());
    std::fclose(in);
    // The cases rely on FatalError not returning, since there is no break between them.
    switch (LoadBoundScriptData(context, script.data(), script.size())) {
    case BoundLoad::LOADED:
        return;
    case BoundLoad::DAMAGED:
        FatalError(MSG_0105, programPath.c_str());
    case BoundLoad::ENVIRONMENT_FAILED:
        FatalError(MSG_RESOURCE_NOT_FOUND);
    }
}
