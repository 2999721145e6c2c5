#include "compiler/tokens.h"

#include <cstdlib>
#include <iterator>

#include "value/script_context.h"
#include "value/value.h"

// Markers are recorded in currentToken too, although they are not returned. When the start of the
// list is reached, the result is null and currentToken stays at the last token visited.
TokenNode* PrevToken(TokenNode* token, ScriptContext* context) {
    while (token) {
        token = token->prev;
        if (!token)
            break;
        context->currentToken = token;
        if (token->code >= TOK_EMPTY)
            return token;
    }
    return nullptr;
}

TokenNode* InsertToken(TokenNode* after) {
    auto* token = new TokenNode;
    if (after) {
        token->prev = after;
        token->next = after->next;
        if (after->next)
            after->next->prev = token;
        after->next = token;
    }
    return token;
}

// The code selects the live union member, so a token's code must not be changed before its old
// operand is freed. Clearing the pointer makes a second call harmless.
void FreeTokenOperand(TokenNode* token) {
    switch (token->code) {
    case TOK_FILE_MARK:
    case TOK_NAME:
    case TOK_LABEL:
    case TOK_GOTO:
    case TOK_CALL_NAME:
    case TOK_MEMBER:
        std::free(token->operand.text);
        token->operand.text = nullptr;
        break;
    case TOK_VALUE: {
        // Only a literal belongs to its token; a variable's VarRef belongs to its table.
        VarRef* value = token->operand.value;
        if (value && !value->isElement && value->useCount == 0)
            ReleaseReference(value);
        token->operand.value = nullptr;
        break;
    }
    default:
        break;
    }
}

void RemoveToken(TokenNode* token) {
    FreeTokenOperand(token);
    if (token->prev)
        token->prev->next = token->next;
    if (token->next)
        token->next->prev = token->prev;
    delete token;
}

void FreeCodeList(TokenNode* anyToken) {
    if (!anyToken)
        return;
    TokenNode* token = anyToken;
    // Rewinding first lets any token stand for the list, and tokens on both sides are freed.
    while (token->prev)
        token = token->prev;
    while (token) {
        TokenNode* next = token->next;
        FreeTokenOperand(token);
        delete token;
        token = next;
    }
}

bool CodePosition(ScriptContext* context, const char** fileName, uint32_t* line) {
    if (context->compileFile) {
        *fileName = context->compileFile;
        *line = static_cast<uint32_t>(context->compileLine);
        return true;
    }
    bool haveLine = false;
    for (TokenNode* token = context->currentToken; token; token = token->prev) {
        if (!haveLine) {
            if (token->code == TOK_LINE_MARK) {
                *line = token->operand.line;
                haveLine = true;
            }
        } else if (token->code == TOK_FILE_MARK) {
            if (!token->operand.text)
                return false;
            *fileName = token->operand.text;
            return true;
        }
    }
    return false;
}

namespace {

struct TokenTextEntry {
    int16_t code;
    const char* text;
};

// Different codes may share a text, such as ")" for a group and for a call, so the table only maps
// from code to text.
constexpr TokenTextEntry kTokenTexts[] = {
    {TOK_GROUP_CLOSE, ")"},  {TOK_INDEX_CLOSE, "]"},   {TOK_BLOCK_OPEN, "{"},
    {TOK_BLOCK_CLOSE, "}"},  {TOK_CALL_CLOSE, ")"},    {TOK_LABEL, ":"},
    {TOK_SEMICOLON, ";"},    {TOK_BREAK, "BREAK"},     {TOK_CONTINUE, "CONTINUE"},
    {TOK_GOTO, "GOTO"},      {TOK_CASE_COLON, ":"},    {TOK_RETURN, "RETURN"},
    {TOK_IF, "IF"},          {TOK_ELSE, "ELSE"},       {TOK_SWITCH, "SWITCH"},
    {TOK_CASE, "CASE"},      {TOK_DEFAULT, "DEFAULT"}, {TOK_WHILE, "WHILE"},
    {TOK_DO, "DO"},          {TOK_FOR, "FOR"},         {TOK_GROUP_OPEN, "("},
    {TOK_CALL_NAME, "("},    {TOK_CALL_FUNC, "("},     {TOK_ARG_COMMA, ","},
    {TOK_COMMA, ","},        {TOK_COND_COLON, ":"},    {TOK_ASSIGN, "="},
    {TOK_MUL_ASSIGN, "*="},  {TOK_DIV_ASSIGN, "/="},   {TOK_MOD_ASSIGN, "%="},
    {TOK_ADD_ASSIGN, "+="},  {TOK_SUB_ASSIGN, "-="},   {TOK_AND_ASSIGN, "&="},
    {TOK_XOR_ASSIGN, "^="},  {TOK_OR_ASSIGN, "|="},    {TOK_SHL_ASSIGN, "<<="},
    {TOK_SHR_ASSIGN, ">>="}, {TOK_COND, "?"},          {TOK_LOGICAL_OR, "||"},
    {TOK_LOGICAL_AND, "&&"}, {TOK_BIT_OR, "|"},        {TOK_BIT_XOR, "^"},
    {TOK_BIT_AND, "&"},      {TOK_EQ, "=="},           {TOK_NE, "!="},
    {TOK_LT, "<"},           {TOK_LE, "<="},           {TOK_GT, ">"},
    {TOK_GE, ">="},          {TOK_SHL, "<<"},          {TOK_SHR, ">>"},
    {TOK_ADD, "+"},          {TOK_SUB, "-"},           {TOK_MUL, "*"},
    {TOK_DIV, "/"},          {TOK_MOD, "%"},           {TOK_NOT, "!"},
    {TOK_BIT_NOT, "~"},      {TOK_PLUS, "+"},          {TOK_MINUS, "-"},
    {TOK_INC, "++"},         {TOK_DEC, "--"},          {TOK_INDEX_OPEN, "["},
    {TOK_MEMBER, "."},
};
static_assert(std::size(kTokenTexts) == 64);

} // namespace

const char* TokenText(int code) {
    for (const TokenTextEntry& entry : kTokenTexts) {
        if (entry.code == code)
            return entry.text;
    }
    // Codes without an entry, such as markers, names and values, end here, so the result is never
    // null.
    return "UNTRANSLATABLE TOKEN!!";
}
