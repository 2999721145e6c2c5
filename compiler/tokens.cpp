#include "compiler/tokens.h"

#include <cstdlib>

#include "interp/context.h"
#include "interp/value.h"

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
