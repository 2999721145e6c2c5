#include "compiler/compiler.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/command_words.h"
#include "base/errors.h"
#include "base/messages.h"
#include "compiler/defines.h"
#include "compiler/functions.h"
#include "compiler/source_file.h"
#include "compiler/tokens.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// Nested macro texts being read at once; a macro that refers to itself, directly or through
// others, reaches this bound instead of expanding without end.
constexpr int kMaxMacroNesting = 200;

// The slash is listed for line comments only and has no token in kDoubles. Characters not listed
// here stay single, so "**" gives two TOK_MUL tokens.
constexpr const char* kDoublingCharacters = "+-<>&|=/";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The zero that ends a line counts as a word end, so a scan that uses this test cannot run past
// the line.
bool IsWordEnd(char c) { return !c || IsBlank(c) || IsOperatorCharacter(c); }

struct Keyword {
    const char* word;
    TokenCode code;
};
constexpr Keyword kKeywords[] = {
    {"if", TOK_IF},           {"else", TOK_ELSE},         {"switch", TOK_SWITCH}, {"case", TOK_CASE},
    {"default", TOK_DEFAULT}, {"while", TOK_WHILE},       {"do", TOK_DO},         {"for", TOK_FOR},
    {"break", TOK_BREAK},     {"continue", TOK_CONTINUE}, {"goto", TOK_GOTO},     {"return", TOK_RETURN},
};

// Counters of one function being compiled (or of the top-level code).
struct FunctionScope {
    // Openers raise these counters and their closers lower them, so a value other than zero when
    // the scope closes means an unmatched bracket. Compile starts the top-level code at a brace
    // depth of 1 for its implied block.
    int32_t braceDepth = 0;
    int32_t callParens = 0;
    int32_t groupParens = 0;
    int32_t brackets = 0;
    int32_t conditionals = 0;
    std::string name;
    TokenNode* start = nullptr; // the TOK_BLOCK_OPEN of the body
};

// A closer without a partner is refused, because callers go on from the partner to jump over the
// whole pair.
bool IsCloser(const TokenNode* token) {
    switch (token->code) {
    case TOK_GROUP_CLOSE:
    case TOK_INDEX_CLOSE:
    case TOK_BLOCK_CLOSE:
    case TOK_CALL_CLOSE:
    case TOK_COND_COLON:
        return token->partner != nullptr;
    default:
        return false;
    }
}

// Steps over tokens with codes below TOK_EMPTY; null means the start of the list was reached.
TokenNode* PrevSignificant(TokenNode* token) {
    do
        token = token->prev;
    while (token && token->code < TOK_EMPTY);
    return token;
}

TokenNode* NextSignificant(TokenNode* token) {
    do
        token = token->next;
    while (token && token->code < TOK_EMPTY);
    return token;
}

// StartFunction demands such a letter in each parameter name, so a header like f(A) is rejected
// with message 1401.
bool HasLowercaseLetter(const char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z')
            return true;
    return false;
}

class Compiler {
public:
    // One object serves one Compile call: the counters, the nesting depths and the scopes are not
    // reset for a second run.
    Compiler(ScriptContext* context) : context_(context) {}

    bool Compile(std::string& sourceName, bool isFile, bool nameAsGiven);

private:
    // Output
    void Emit(int16_t code) {
        // Operand and partner must be set before this call, because afterwards current_ is the
        // next, still empty token.
        current_->code = code;
        current_ = InsertToken(current_);
    }
    void AppendFileMark();
    void AppendLineMark();
    template <class... Args>
    void Fail(int key, Args... args) {
        // Reporting does not leave the calling method. Each caller returns by itself, and the main
        // loop stops when it next tests success_.
        ReportError(context_, key, args...);
        success_ = false;
    }

    // Input
    char* Cursor() { return source_->cursor; }
    void Advance(std::size_t count) { source_->cursor += count; }

    bool AtEndOfLine();
    void Operator(char c);
    void PlusMinus(char c);
    void Word();
    void NumberLiteral();
    void TextLiteral();
    void Directive();
    void CloseGroup();
    void CloseIndex();
    void CloseBlock();
    void Colon();
    void OpenBlock();
    bool StartFunction(TokenNode* callClose);
    void CloseScope(FunctionScope& scope);
    void EndOfInput();
    void JoinLiteral(TokenNode* earlier, VarRef* later);

    // Walks back from the current token to the nearest token accepted by want, jumping over
    // closed pairs; null when the scope's start (or a token refused by stop) comes first.
    template <class Want, class Stop>
    TokenNode* WalkBack(Want want, Stop stop) {
        for (TokenNode* token = PrevSignificant(current_); token; token = PrevSignificant(token)) {
            // The wanted token is tested before the scope's start, since CloseBlock looks for that
            // very start when a function ends.
            if (want(token))
                return token;
            if (token == scope_->start || stop(token))
                return nullptr;
            // Going on from the partner hides everything inside the pair. At the last ")" of
            // f((a),b) the walk passes b and the comma, jumps from the inner ")" to its "(", and
            // then reaches the call token f.
            if (IsCloser(token))
                token = token->partner;
        }
        return nullptr;
    }

    ScriptContext* context_;
    // The innermost open source; its parent links lead back through the including files and the
    // texts whose macros are being read.
    SourceFile* source_ = nullptr;
    // The empty token at the tail of the list being built. A reader that returns without filling
    // it leaves it for the next one.
    TokenNode* current_ = nullptr;
    FunctionScope global_;
    FunctionScope function_;
    // Points to global_ or function_. One function_ is enough because definitions are recognised
    // only at the top level, outside any block.
    FunctionScope* scope_ = &global_;
    int commentDepth_ = 0;
    int macroNesting_ = 0;
    bool success_ = true;
    // While a function is compiled: the end of the top-level code, where it goes on after the
    // function's closing brace, and the file of its last file marker.
    TokenNode* globalTail_ = nullptr;
    const char* globalFile_ = nullptr;
};

void Compiler::AppendFileMark() {
    current_->code = TOK_FILE_MARK;
    // The token gets its own copy of the name, since it stays in the list after the source is
    // closed. The context only borrows the source's pointer, which is why EndOfInput clears it
    // before closing the sources.
    current_->operand.text = source_->name ? strdup(source_->name) : nullptr;
    current_ = InsertToken(current_);
    context_->compileFile = source_->name;
}

void Compiler::AppendLineMark() {
    TokenNode* before = current_->prev;
    // Marks in direct succession collapse into one: after a run of blank lines only the number of
    // the last line remains.
    if (before && before->code == TOK_LINE_MARK) {
        before->operand.line = source_->line;
    } else {
        current_->code = TOK_LINE_MARK;
        current_->operand.line = source_->line;
        current_ = InsertToken(current_);
    }
    context_->compileLine = static_cast<int32_t>(source_->line);
}

// At the zero that ends a line: moves on to the next line, returning to the parent source
// when this one is exhausted. False at the end of the whole input.
bool Compiler::AtEndOfLine() {
    if (NextSourceLine(source_)) {
        AppendLineMark();
        return true;
    }
    if (source_->nulByteLine) {
        context_->compileLine = static_cast<int32_t>(source_->nulByteLine);
        Fail(MSG_1107, source_->name, source_->nulByteLine);
        return false;
    }
    SourceFile* closed = source_;
    if (!closed->parent)
        return false;
    source_ = closed->parent;
    bool includeEnded = source_->name != closed->name;
    if (closed->isMemoryText)
        --macroNesting_;
    CloseSourceFile(closed);
    if (includeEnded) {
        if (commentDepth_) {
            Fail(MSG_1003);
            return false;
        }
        AppendFileMark();
    }
    AppendLineMark();
    return true;
}

namespace {

// Decides between sign and binary operator: after one of these tokens a "+" or "-" joins two
// operands, as in f(x) - 1, while after "(" or "=" it is a sign.
bool EndsOperand(const TokenNode* token) {
    switch (token->code) {
    case TOK_NAME:
    case TOK_VALUE:
    case TOK_LOCAL:
    case TOK_GROUP_CLOSE:
    case TOK_INDEX_CLOSE:
    case TOK_CALL_CLOSE:
    case TOK_MEMBER:
        return true;
    default:
        return false;
    }
}

} // namespace

void Compiler::PlusMinus(char c) {
    TokenNode* before = PrevSignificant(current_);
    bool binary = before && EndsOperand(before);
    // "x++ + 1": a step right after an operand is its postfix step, and what follows it is a
    // binary operator; read as a sign, it would end the expression after x++ and drop the rest.
    if (before && (before->code == TOK_INC || before->code == TOK_DEC)) {
        TokenNode* operand = PrevSignificant(before);
        binary = operand && EndsOperand(operand);
    }
    if (c == '+')
        current_->code = binary ? TOK_ADD : TOK_PLUS;
    else
        current_->code = binary ? TOK_SUB : TOK_MINUS;
}

// One token of operator characters. Leaves the recognised code in the current token (or
// handles the character completely and leaves the current token empty).
void Compiler::Operator(char c) {
    char next = Cursor()[1];
    // A double is taken before a single, so a+++b is read as a, TOK_INC, then a "+" that PlusMinus
    // finds to be binary, then b.
    if (c == next && std::strchr(kDoublingCharacters, c)) {
        static constexpr struct {
            char c;
            TokenCode code;
        } kDoubles[] = {{'=', TOK_EQ},          {'>', TOK_SHR}, {'<', TOK_SHL}, {'|', TOK_LOGICAL_OR},
                        {'&', TOK_LOGICAL_AND}, {'+', TOK_INC}, {'-', TOK_DEC}};
        if (c == '/') {
            // A line comment: the rest of the line is passed over.
            source_->cursor += std::strlen(Cursor());
            return;
        }
        for (const auto& pair : kDoubles)
            if (pair.c == c)
                current_->code = pair.code;
        Advance(2);
    } else {
        switch (c) {
        case '!':
            current_->code = TOK_NOT;
            break;
        case '%':
            current_->code = TOK_MOD;
            break;
        case '&':
            current_->code = TOK_BIT_AND;
            break;
        case '^':
            current_->code = TOK_BIT_XOR;
            break;
        case '|':
            current_->code = TOK_BIT_OR;
            break;
        case '~':
            current_->code = TOK_BIT_NOT;
            break;
        case '<':
            current_->code = TOK_LT;
            break;
        case '>':
            current_->code = TOK_GT;
            break;
        case '=':
            current_->code = TOK_ASSIGN;
            break;
        case ';':
            current_->code = TOK_SEMICOLON;
            break;
        case ',':
            current_->code = TOK_COMMA;
            break;
        case '*':
            // Inside a comment the main loop consumes this pair itself, so meeting it here means
            // that no comment is open.
            if (next == '/') {
                Fail(MSG_1002);
                return;
            }
            current_->code = TOK_MUL;
            break;
        case '/':
            if (next == '*') {
                // Only the depth is set; the main loop passes over the text until it falls back to
                // zero. Returning before Emit leaves the current token empty.
                commentDepth_ = 1;
                Advance(2);
                return;
            }
            current_->code = TOK_DIV;
            break;
        case '+':
        case '-':
            PlusMinus(c);
            break;
        default:
            return;
        }
        Advance(1);
    }
    static constexpr struct {
        TokenCode from, to;
    } kWithAssign[] = {
        {TOK_BIT_OR, TOK_OR_ASSIGN},
        {TOK_BIT_XOR, TOK_XOR_ASSIGN},
        {TOK_BIT_AND, TOK_AND_ASSIGN},
        {TOK_LT, TOK_LE},
        {TOK_GT, TOK_GE},
        {TOK_SHL, TOK_SHL_ASSIGN},
        {TOK_SHR, TOK_SHR_ASSIGN},
        {TOK_ADD, TOK_ADD_ASSIGN},
        {TOK_SUB, TOK_SUB_ASSIGN},
        {TOK_MUL, TOK_MUL_ASSIGN},
        {TOK_DIV, TOK_DIV_ASSIGN},
        {TOK_MOD, TOK_MOD_ASSIGN},
        {TOK_NOT, TOK_NE},
    };
    // The "=" must follow directly. For "x >>= 2" the double gave TOK_SHR, which now becomes
    // TOK_SHR_ASSIGN. TOK_EQ is not in the table, so "===" ends as TOK_EQ followed by TOK_ASSIGN.
    if (*Cursor() == '=')
        for (const auto& pair : kWithAssign)
            if (pair.from == current_->code) {
                current_->code = pair.to;
                Advance(1);
                break;
            }
    Emit(current_->code);
}

void Compiler::Word() {
    char* start = Cursor();
    char* end = start;
    // The main loop comes here only with a character that is not a blank, digit, operator or zero,
    // so the word has at least one character. Later digits belong to it, as in x1.
    while (!IsWordEnd(*end))
        ++end;
    std::size_t length = end - start;
    // Keywords match in any case and at full length: IF is a keyword, iffy is not. They are tested
    // before macros, so a macro with a keyword's name is not expanded here.
    for (const Keyword& keyword : kKeywords)
        if (std::strlen(keyword.word) == length && strncasecmp(keyword.word, start, length) == 0) {
            source_->cursor = end;
            Emit(keyword.code);
            return;
        }
    if (const char* macro = FindDefine(context_->defines, start, length)) {
        if (macroNesting_ >= kMaxMacroNesting) {
            std::string name(start, length);
            Fail(MSG_1007, name.c_str());
            return;
        }
        // The cursor moves past the macro's name before its text is opened as a child source.
        // AtEndOfLine later returns to this spot and lowers macroNesting_ again.
        source_->cursor = end;
        source_ = OpenSourceText(source_, macro);
        ++macroNesting_;
        return;
    }
    char* name = strndup(start, length);
    source_->cursor = end;
    TokenNode* before = PrevSignificant(current_);
    // The word after goto or "." is stored in that earlier token and makes no token of its own.
    // The null test lets only the first word in; another one becomes an ordinary name.
    if (before && (before->code == TOK_GOTO || before->code == TOK_MEMBER) && !before->operand.text) {
        before->operand.text = name;
        return;
    }
    current_->operand.text = name;
    Emit(TOK_NAME);
}

void Compiler::NumberLiteral() {
    VarRef* value = NewReference(QEL_UNKNOWN, 0);
    bool assigned = false;
    const char* end = Cursor();
    // Both outcomes are tested: the conversion may fail, or succeed without assigning a value. On
    // either the reference is released here; otherwise the token takes it over.
    if (!ValueFromLiteral(value, context_, Cursor(), false, &assigned, &end) || !assigned) {
        ReleaseReference(value);
        Fail(MSG_1301);
        return;
    }
    source_->cursor = const_cast<char*>(end);
    current_->operand.value = value;
    Emit(TOK_VALUE);
}

void Compiler::TextLiteral() {
    char* open = Cursor();
    char quote = *open;
    char* scan = open + 1;
    // This scan only makes sure that the closing quote is on the line; ValueFromLiteral does the
    // conversion. A backslash hides the next character except between back quotes, and the test of
    // scan[1] keeps a backslash at the end of the line from stepping over the zero.
    while (*scan && *scan != quote) {
        if (*scan == '\\' && quote != '`' && scan[1])
            ++scan;
        ++scan;
    }
    if (*scan != quote) {
        std::string rest(open);
        // The line end is cut off so that the quoted rest does not break the message.
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
            rest.pop_back();
        Fail(MSG_1105, static_cast<int>(quote), rest.c_str());
        return;
    }
    VarRef* value = NewReference(QEL_UNKNOWN, 0);
    bool assigned = false;
    const char* end = open;
    if (!ValueFromLiteral(value, context_, open, false, &assigned, &end) || !assigned) {
        // Only an empty character literal gets here.
        ReleaseReference(value);
        Fail(MSG_1301);
        return;
    }
    source_->cursor = const_cast<char*>(end);
    TokenNode* before = PrevSignificant(current_);
    // A literal after a byte value is merged into that token, so no new token is emitted and the
    // later reference is released.
    if (before && before->code == TOK_VALUE && before->operand.value->block->type == QEL_BYTE) {
        JoinLiteral(before, value);
        ReleaseReference(value);
        return;
    }
    // Arrays of the code are constants: assignments copy them (scalars are copied anyway).
    if (value->block->dimension > 0)
        value->isLiteral = 1;
    current_->operand.value = value;
    Emit(TOK_VALUE);
}

// "ab" "cd" is one text "abcd", 'a' "bc" the text "abc": the later literal's bytes are
// written after the earlier value's last element, over its terminator when it is a text.
void Compiler::JoinLiteral(TokenNode* earlier, VarRef* later) {
    std::vector<uint8_t> bytes;
    auto append = [&bytes](const ValueBlock* block) {
        if (block->dimension == 0) {
            bytes.push_back(block->data.byteValue);
            return;
        }
        uint32_t count = block->count;
        // The terminator is dropped here and added once at the end: "ab" and "cd", each counted
        // with its zero, give a, b, c, d and one zero, five bytes in all.
        if (block->isText && count && block->data.bytes[count - 1] == 0)
            --count;
        bytes.insert(bytes.end(), block->data.bytes, block->data.bytes + count);
    };
    const ValueBlock* first = earlier->operand.value->block;
    const ValueBlock* second = later->block;
    // One text among the two makes the result a text; otherwise the bytes are joined without a
    // terminator.
    bool isText = first->isText || second->isText;
    append(first);
    append(second);
    if (isText)
        bytes.push_back(0);
    VarRef* joined = NewByteArray(bytes.data(), static_cast<uint32_t>(bytes.size()), isText);
    joined->isLiteral = 1;
    // The earlier value is released only now, because first points into its block while the bytes
    // are gathered.
    ReleaseReference(earlier->operand.value);
    earlier->operand.value = joined;
}

void Compiler::Directive() {
    char* hash = Cursor();
    char* name = hash + 1;
    char* end = name;
    while (*end && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r')
        ++end;
    std::size_t length = end - name;
    // A space or tab must follow the directive's word, so a bare "#define" at the end of a line is
    // reported as unrecognized.
    bool followed = *end == ' ' || *end == '\t';
    bool isInclude = length == 7 && strncasecmp(name, "include", 7) == 0;
    bool isDefine = length == 6 && strncasecmp(name, "define", 6) == 0;
    if (!length || !followed || !(isInclude || isDefine)) {
        std::string line(hash);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        Fail(MSG_1001, line.c_str());
        return;
    }
    while (*end == ' ' || *end == '\t')
        ++end;
    source_->cursor = end;
    // IncludeDirective receives the address of source_ and may replace it. Comparing with the old
    // pointer shows whether reading goes on in another source, which then needs its own file and
    // line marks.
    SourceFile* before = source_;
    bool handled = isInclude ? IncludeDirective(context_, &source_) : DefineDirective(context_, source_);
    if (!handled) {
        success_ = false;
        return;
    }
    if (source_ != before) {
        AppendFileMark();
        AppendLineMark();
    }
}

void Compiler::CloseGroup() {
    TokenNode* open =
        WalkBack([](TokenNode* t) { return t->code == TOK_GROUP_OPEN || t->code == TOK_CALL_NAME; },
                 [](TokenNode*) { return false; });
    if (!open) {
        Fail(MSG_1103, scope_->name.c_str());
        return;
    }
    // The pair is linked both ways while current_ is still this bracket; Emit moves on to a new
    // token.
    current_->partner = open;
    open->partner = current_;
    if (open->code == TOK_GROUP_OPEN) {
        --scope_->groupParens;
        Emit(TOK_GROUP_CLOSE);
        return;
    }
    --scope_->callParens;
    // Only the commas of this call itself are retagged. In f((a,b),c) the jump over the grouping
    // leaves the first comma as TOK_COMMA, and the second becomes TOK_ARG_COMMA. The loop takes
    // the same jumps as the walk that found open, so it is bound to reach it.
    for (TokenNode* token = PrevSignificant(current_); token != open; token = PrevSignificant(token)) {
        if (IsCloser(token))
            token = token->partner;
        else if (token->code == TOK_COMMA)
            token->code = TOK_ARG_COMMA;
    }
    Emit(TOK_CALL_CLOSE);
}

void Compiler::CloseIndex() {
    TokenNode* open =
        WalkBack([](TokenNode* t) { return t->code == TOK_INDEX_OPEN; }, [](TokenNode*) { return false; });
    if (!open) {
        Fail(MSG_1104, scope_->name.c_str());
        return;
    }
    current_->partner = open;
    open->partner = current_;
    --scope_->brackets;
    Emit(TOK_INDEX_CLOSE);
}

void Compiler::CloseBlock() {
    TokenNode* open =
        WalkBack([](TokenNode* t) { return t->code == TOK_BLOCK_OPEN; }, [](TokenNode*) { return false; });
    // The start of the top-level code is an implied brace with no "{" in the source, so a "}" that
    // reaches it has no match.
    if (!open || open == global_.start) {
        Fail(MSG_1102, scope_->name.c_str());
        return;
    }
    current_->partner = open;
    open->partner = current_;
    --scope_->braceDepth;
    if (open != scope_->start || scope_ == &global_) {
        Emit(TOK_BLOCK_CLOSE);
        return;
    }
    // The function's own closing brace ends its CodeStream; the top-level code goes on at
    // the end of its own list.
    current_->code = TOK_BLOCK_CLOSE;
    // The closing token is set without Emit because this list ends here. CloseScope checks the
    // counters and registers the function before current_ moves back to the top-level list.
    CloseScope(function_);
    scope_ = &global_;
    current_ = InsertToken(globalTail_);
    // The markers of the function's lines went into its own list; code that follows the brace
    // on its line must not be reported at the line of the function's header.
    if (source_->name != globalFile_)
        AppendFileMark();
    AppendLineMark();
}

void Compiler::Colon() {
    TokenNode* before = PrevSignificant(current_);
    if (before && before->code == TOK_NAME) {
        TokenNode* earlier = PrevSignificant(before);
        if (!earlier || earlier->code <= 20 || earlier->code == TOK_MEMBER) {
            // The name token itself becomes the label, and the colon adds no token.
            before->code = TOK_LABEL;
            Advance(1);
            return;
        }
    }
    if (before && before->code == TOK_DEFAULT) {
        Advance(1);
        Emit(TOK_CASE_COLON);
        return;
    }
    if (before && before->code == TOK_CASE) {
        Fail(MSG_1201, scope_->name.c_str());
        return;
    }
    // Closed pairs are jumped, so in a ? b ? c : d : e the second colon skips the inner
    // conditional and finds the first "?". A semicolon ends the search, which keeps a colon from
    // matching an earlier statement.
    TokenNode* found = WalkBack([](TokenNode* t) { return t->code == TOK_COND || t->code == TOK_CASE; },
                                [](TokenNode* t) { return t->code == TOK_SEMICOLON; });
    // A "?" directly before the colon has no middle expression and is reported like a missing one.
    if (!found || found == before) {
        Fail(MSG_1202, scope_->name.c_str());
        return;
    }
    Advance(1);
    if (found->code == TOK_CASE) {
        Emit(TOK_CASE_COLON);
        return;
    }
    found->partner = current_;
    current_->partner = found;
    --scope_->conditionals;
    Emit(TOK_COND_COLON);
}

void Compiler::OpenBlock() {
    Advance(1);
    TokenNode* before = PrevSignificant(current_);
    // A header such as "if (x) {" does not get here, since a "(" after a keyword opens a grouping,
    // not a call. The depth of 1 excludes calls inside nested blocks.
    if (before && before->code == TOK_CALL_CLOSE && scope_ == &global_ && global_.braceDepth == 1) {
        TokenNode* call = before->partner;
        TokenNode* beforeCall = PrevSignificant(call);
        if (!beforeCall || beforeCall->code <= 20 || beforeCall->code == TOK_MEMBER) {
            if (!StartFunction(before))
                return;
        }
    }
    // When StartFunction succeeded, scope_ is already the new function, so its depth goes from 0
    // to 1 and the top-level count stays as it was.
    ++scope_->braceDepth;
    Emit(TOK_BLOCK_OPEN);
}

// A "{" after a call at the top level starts a function definition: the call token, its
// parameter names and the body become the function's own CodeStream.
bool Compiler::StartFunction(TokenNode* callClose) {
    TokenNode* call = callClose->partner;
    int parameter = 1;
    TokenNode* token = NextSignificant(call);
    // For f(a,b) the loop takes a, removes the comma, counts parameter 2, takes b and stops at the
    // closing token. In f(a,3) it stops at the number, and message 1401 names parameter 2.
    while (token && token->code == TOK_NAME && HasLowercaseLetter(token->operand.text)) {
        token = NextSignificant(token);
        if (!token || token->code != TOK_ARG_COMMA)
            break;
        TokenNode* comma = token;
        // The following token is fetched first, because the comma is gone after RemoveToken.
        token = NextSignificant(comma);
        RemoveToken(comma);
        ++parameter;
    }
    if (token != callClose) {
        Fail(MSG_1401, parameter, call->operand.text);
        return false;
    }
    // The header is cut out of the top-level list here. The token before it is kept as the place
    // where that list continues; there is one, as the implied opening brace comes first.
    globalTail_ = call->prev;
    call->prev->next = nullptr;
    call->prev = nullptr;
    TokenNode* head = call;
    // The marks already written stay in the top-level list, so the function's list gets a file and
    // a line mark of its own in front of the header.
    if (source_->name) {
        TokenNode* file = new TokenNode;
        file->code = TOK_FILE_MARK;
        file->operand.text = strdup(source_->name);
        TokenNode* line = InsertToken(file);
        line->code = TOK_LINE_MARK;
        line->operand.line = source_->line;
        line->next = call;
        call->prev = line;
        head = file;
    }
    (void)head;
    globalFile_ = context_->compileFile;
    function_ = FunctionScope{};
    function_.name = call->operand.text;
    // This is the still empty token that OpenBlock turns into TOK_BLOCK_OPEN right after the
    // return.
    function_.start = current_;
    scope_ = &function_;
    return true;
}

void Compiler::CloseScope(FunctionScope& scope) {
    struct Balance {
        int32_t count;
        int kind;
        char open, close;
    } balances[] = {
        {scope.braceDepth, MSG_KIND_BLOCK, '{', '}'},         {scope.callParens, MSG_KIND_CALL, '(', ')'},
        {scope.groupParens, MSG_KIND_GROUPING, '(', ')'},     {scope.brackets, MSG_KIND_ARRAY, '[', ']'},
        {scope.conditionals, MSG_KIND_CONDITIONAL, '?', ':'},
    };
    // Only the first imbalance is reported. In f(a){ g(1; } the call counter is still 1 at the
    // brace, which gives: Unmatched function call "(" in function "f"; ")" expected.
    for (const Balance& balance : balances)
        if (balance.count != 0) {
            Fail(MSG_1101, MessageText(balance.kind), static_cast<int>(balance.open), scope.name.c_str(),
                 static_cast<int>(balance.close));
            break;
        }
    NewScriptFunction(context_, scope.name.c_str(), scope.start);
}

void Compiler::EndOfInput() {
    if (commentDepth_)
        Fail(MSG_1003);
    // The unfinished body was not handed to NewScriptFunction, so its list is freed here, and the
    // implied closing brace below goes to the end of the top-level list.
    if (scope_ == &function_) {
        Fail(MSG_1402, function_.name.c_str());
        FreeCodeList(function_.start);
        scope_ = &global_;
        current_ = InsertToken(globalTail_);
    }
    current_->code = TOK_BLOCK_CLOSE;
    current_->partner = global_.start;
    global_.start->partner = current_;
    --global_.braceDepth;
    CloseScope(global_);
    context_->compileFile = nullptr;
    // After a failure, includes and macro texts may still be open. The parent is read before its
    // child is closed.
    while (source_) {
        SourceFile* parent = source_->parent;
        CloseSourceFile(source_);
        source_ = parent;
    }
}

bool Compiler::Compile(std::string& sourceName, bool isFile, bool nameAsGiven) {
    context_->currentToken = nullptr;
    context_->compileFile = nullptr;
    if (isFile) {
        bool opened = false;
        source_ = OpenSourceFile(context_, nullptr, sourceName.c_str(), &opened, nameAsGiven);
        success_ = opened;
        if (opened && source_->name)
            sourceName = source_->name;
    } else {
        source_ = OpenSourceText(nullptr, sourceName.c_str());
    }
    global_.name = kGlobalCodeName;
    global_.braceDepth = 1;
    global_.start = InsertToken(nullptr);
    global_.start->code = TOK_BLOCK_OPEN;
    current_ = InsertToken(global_.start);
    AppendFileMark();
    AppendLineMark();

    // A first line "#!..." lets a script be run directly by the host.
    if (isFile && source_->line == 1 && Cursor()[0] == '#' && Cursor()[1] == '!')
        source_->cursor += std::strlen(Cursor());

    while (success_) {
        char c = *Cursor();
        if (!c) {
            if (!AtEndOfLine())
                break;
            continue;
        }
        if (commentDepth_) {
            if (c == '*' && Cursor()[1] == '/') {
                --commentDepth_;
                Advance(2);
            } else if (c == '/' && Cursor()[1] == '*') {
                ++commentDepth_;
                Advance(2);
            } else {
                Advance(1);
            }
            continue;
        }
        if (IsBlank(c)) {
            Advance(1);
            continue;
        }
        switch (c) {
        case '.':
            if (IsDigit(Cursor()[1]))
                NumberLiteral();
            else {
                Advance(1);
                current_->operand.text = nullptr;
                Emit(TOK_MEMBER);
            }
            break;
        case '"':
        case '\'':
        case '`':
            TextLiteral();
            break;
        case '#':
            Directive();
            break;
        case '(': {
            Advance(1);
            TokenNode* before = PrevSignificant(current_);
            if (before && before->code == TOK_NAME) {
                before->code = TOK_CALL_NAME;
                ++scope_->callParens;
            } else {
                ++scope_->groupParens;
                Emit(TOK_GROUP_OPEN);
            }
            break;
        }
        case ')':
            Advance(1);
            CloseGroup();
            break;
        case ']':
            Advance(1);
            CloseIndex();
            break;
        case '}':
            Advance(1);
            CloseBlock();
            break;
        case '[':
            Advance(1);
            ++scope_->brackets;
            Emit(TOK_INDEX_OPEN);
            break;
        case '?':
            Advance(1);
            ++scope_->conditionals;
            Emit(TOK_COND);
            break;
        case ':':
            Colon();
            break;
        case '{':
            OpenBlock();
            break;
        default:
            if (IsDigit(c))
                NumberLiteral();
            else if (IsOperatorCharacter(c))
                Operator(c);
            else
                Word();
            break;
        }
    }
    EndOfInput();
    return success_;
}

} // namespace

bool CompileSource(ScriptContext* context, std::string& source, bool isFile, bool nameAsGiven) {
    Compiler compiler(context);
    return compiler.Compile(source, isFile, nameAsGiven);
}
