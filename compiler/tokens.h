// Compiled code: a doubly linked list of tokens.
//
// The compiler turns every source text into one CodeStream for its top-level code and one per
// function. There is no other intermediate form: the statement executor and the expression
// evaluator walk these lists directly, jump from a bracket to its partner, and rewrite name and
// call tokens in place the first time they run. A token code's high byte is its precedence
// group (0 for structural tokens and keywords, 1 to 14 for operators, higher binding tighter),
// its low byte the member within the group. Codes below TOK_EMPTY are markers that the walking
// operations step over.
#pragma once

#include <cstdint>

#include "value/operators.h"
#include "value/script_context.h"

struct VarRef;
struct FunctionDef;
struct ScriptContext;

enum TokenCode : int16_t {
    TOK_FILE_MARK = 1,
    TOK_LINE_MARK = 2,
    TOK_EMPTY = 4,
    TOK_NAME = 5,
    TOK_VALUE = 6,
    TOK_LOCAL = 7,
    TOK_GROUP_CLOSE = 8,
    TOK_INDEX_CLOSE = 9,
    TOK_BLOCK_OPEN = 10,
    TOK_BLOCK_CLOSE = 11,
    TOK_CALL_CLOSE = 12,
    TOK_LABEL = 13,
    TOK_SEMICOLON = 14,
    TOK_BREAK = 15,
    TOK_CONTINUE = 16,
    TOK_GOTO = 17,
    TOK_CASE_COLON = 18,
    TOK_RETURN = 19,
    TOK_IF = 21,
    TOK_ELSE = 22,
    TOK_SWITCH = 23,
    TOK_CASE = 24,
    TOK_DEFAULT = 25,
    TOK_WHILE = 26,
    TOK_DO = 27,
    TOK_FOR = 28,
    TOK_GROUP_OPEN = 29,
    TOK_CALL_NAME = 30,
    TOK_CALL_FUNC = 31,
    TOK_ARG_COMMA = 32,
    TOK_COMMA = 33,
    TOK_COND_COLON = 34,
    TOK_ASSIGN = 0x0101,
    TOK_MUL_ASSIGN = 0x0102,
    TOK_DIV_ASSIGN = 0x0103,
    TOK_MOD_ASSIGN = 0x0104,
    TOK_ADD_ASSIGN = 0x0105,
    TOK_SUB_ASSIGN = 0x0106,
    TOK_AND_ASSIGN = 0x0107,
    TOK_XOR_ASSIGN = 0x0108,
    TOK_OR_ASSIGN = 0x0109,
    TOK_SHL_ASSIGN = 0x010A,
    TOK_SHR_ASSIGN = 0x010B,
    TOK_COND = 0x0201,
    TOK_LOGICAL_OR = 0x0301,
    TOK_LOGICAL_AND = 0x0401,
    TOK_BIT_OR = 0x0501,
    TOK_BIT_XOR = 0x0601,
    TOK_BIT_AND = 0x0701,
    TOK_EQ = 0x0801,
    TOK_NE = 0x0802,
    TOK_LT = 0x0901,
    TOK_LE = 0x0902,
    TOK_GT = 0x0903,
    TOK_GE = 0x0904,
    TOK_SHL = 0x0A01,
    TOK_SHR = 0x0A02,
    TOK_ADD = 0x0B01,
    TOK_SUB = 0x0B02,
    TOK_MUL = 0x0C01,
    TOK_DIV = 0x0C02,
    TOK_MOD = 0x0C03,
    TOK_NOT = 0x0D01,
    TOK_BIT_NOT = 0x0D02,
    TOK_PLUS = 0x0D03,
    TOK_MINUS = 0x0D04,
    TOK_INC = 0x0D05,
    TOK_DEC = 0x0D06,
    TOK_INDEX_OPEN = 0x0E01,
    TOK_MEMBER = 0x0E02,
};

inline int TokenGroup(int code) { return (code >> 8) & 0xFF; }

// The operand of a token; which member is live depends on the code.
union TokenOperand {
    char* text;            // owned: FILE_MARK (may be null), NAME, LABEL, GOTO, CALL_NAME, MEMBER
    uint32_t line;         // LINE_MARK
    VarRef* value;         // VALUE: owned when it is a literal (no isElement, useCount 0)
    int32_t slot;          // LOCAL: n >= 0 local n, -1-k parameter k
    FunctionDef* function; // CALL_FUNC: borrowed from a FunctionTable
};

struct TokenNode {
    int16_t code = TOK_EMPTY;
    TokenOperand operand{nullptr};
    TokenNode* prev = nullptr;
    TokenNode* next = nullptr;
    TokenNode* partner = nullptr; // matching bracket, or the other half of "?" ":"
};

// Steps to the next (previous) token with a code of TOK_EMPTY or more, recording every token
// reached in the context's currentToken; null at the end of the list.
inline TokenNode* NextToken(TokenNode* token, ScriptContext* context) {
    while (token) {
        token = token->next;
        if (!token)
            break;
        context->currentToken = token;
        if (token->code >= TOK_EMPTY)
            return token;
    }
    return nullptr;
}
TokenNode* PrevToken(TokenNode* token, ScriptContext* context);

// Makes an empty token, linked directly after `after` when given.
TokenNode* InsertToken(TokenNode* after);
// Frees what the operand owns, unlinks the token and frees it. Partner links to it are not
// cleared: callers remove tokens only where no partner refers to them.
void RemoveToken(TokenNode* token);
// Frees the whole list that holds the token.
void FreeCodeList(TokenNode* anyToken);
// Frees an operand owned by a token of that code (without touching links).
void FreeTokenOperand(TokenNode* token);

// The operator tokens carry the codes the operators are defined under (value/operators.h).
static_assert(int{TOK_ASSIGN} == int{OP_ASSIGN});
static_assert(int{TOK_MUL_ASSIGN} == int{OP_MUL_ASSIGN});
static_assert(int{TOK_DIV_ASSIGN} == int{OP_DIV_ASSIGN});
static_assert(int{TOK_MOD_ASSIGN} == int{OP_MOD_ASSIGN});
static_assert(int{TOK_ADD_ASSIGN} == int{OP_ADD_ASSIGN});
static_assert(int{TOK_SUB_ASSIGN} == int{OP_SUB_ASSIGN});
static_assert(int{TOK_AND_ASSIGN} == int{OP_AND_ASSIGN});
static_assert(int{TOK_XOR_ASSIGN} == int{OP_XOR_ASSIGN});
static_assert(int{TOK_OR_ASSIGN} == int{OP_OR_ASSIGN});
static_assert(int{TOK_SHL_ASSIGN} == int{OP_SHL_ASSIGN});
static_assert(int{TOK_SHR_ASSIGN} == int{OP_SHR_ASSIGN});
static_assert(int{TOK_BIT_OR} == int{OP_BIT_OR});
static_assert(int{TOK_BIT_XOR} == int{OP_BIT_XOR});
static_assert(int{TOK_BIT_AND} == int{OP_BIT_AND});
static_assert(int{TOK_EQ} == int{OP_EQ});
static_assert(int{TOK_NE} == int{OP_NE});
static_assert(int{TOK_LT} == int{OP_LT});
static_assert(int{TOK_LE} == int{OP_LE});
static_assert(int{TOK_GT} == int{OP_GT});
static_assert(int{TOK_GE} == int{OP_GE});
static_assert(int{TOK_SHL} == int{OP_SHL});
static_assert(int{TOK_SHR} == int{OP_SHR});
static_assert(int{TOK_ADD} == int{OP_ADD});
static_assert(int{TOK_SUB} == int{OP_SUB});
static_assert(int{TOK_MUL} == int{OP_MUL});
static_assert(int{TOK_DIV} == int{OP_DIV});
static_assert(int{TOK_MOD} == int{OP_MOD});
static_assert(int{TOK_NOT} == int{OP_NOT});
static_assert(int{TOK_BIT_NOT} == int{OP_BIT_NOT});
static_assert(int{TOK_PLUS} == int{OP_PLUS});
static_assert(int{TOK_MINUS} == int{OP_MINUS});
static_assert(int{TOK_INC} == int{OP_INC});
static_assert(int{TOK_DEC} == int{OP_DEC});

// The truth of a comparison operator for an order: negative, 0 or positive as the left operand
// is below, equal to or above the right one.
inline bool OrderTruth(int code, int order) { return ComparisonTruth(code, order); }

// The operation behind a compound assignment (TOK_ADD for TOK_ADD_ASSIGN), or 0.
inline int BaseOperator(int code) { return CompoundOperation(code); }

// The source text of a token code for messages, or "UNTRANSLATABLE TOKEN!!".
const char* TokenText(int code);
// The position for messages: the compile position while compiling, else the line and file
// markers found walking back from currentToken. True only when a file name was found after a
// line marker.
bool CodePosition(ScriptContext* context, const char** fileName, uint32_t* line);
