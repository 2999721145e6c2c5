#include "interp/compiled.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/eval_stack.h"
#include "interp/expressions.h"
#include "interp/library_interface.h"
#include "interp/names.h"
#include "interp/statements.h"
#include "platform/dos_stream.h"
#include "platform/signals.h"
#include "platform/stack.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// The same room the walk keeps before a statement; checked once per call here.
constexpr std::size_t kCallStackReserve = std::size_t{512} << 10;
// Deeper nesting than this is left to the walk, which checks the stack at every level.
constexpr int kMaxNesting = 200;
constexpr uint16_t kLoopPermissions = STATUS_ONE_STATEMENT | STATUS_CONTINUE | STATUS_BREAK;
constexpr uint16_t kBodyPermissions = STATUS_RETURN | STATUS_GOTO | STATUS_BLOCK_END | 0x03;

bool walkOnly = [] {
    const char* value = std::getenv("QEL_TOKEN_WALK");
    return value && value[0] == '1';
}();

CompileStatistics statistics{};

struct StatisticsReport {
    ~StatisticsReport() {
        const char* value = std::getenv("QEL_COMPILE_STATS");
        if (value && value[0] == '1')
            std::fprintf(stderr, "compiled functions %llu, walked functions %llu, walked statements %llu\n",
                         static_cast<unsigned long long>(statistics.functionsCompiled),
                         static_cast<unsigned long long>(statistics.functionsWalked),
                         static_cast<unsigned long long>(statistics.statementsWalked));
    }
} statisticsReport;

// ---- The tree ---------------------------------------------------------------------------------

// How a node decides a condition.
enum TruthKind : uint8_t {
    TRUTH_VALUE,      // by its value
    TRUTH_WHOLE,      // a comparison of two constants or locals: whole numbers compared in place
    TRUTH_COMPARISON, // a comparison of an expression with a constant or local (ComparisonTruth)
    TRUTH_LOGICAL,    // && or || (LogicalTruth)
};

enum NodeKind : uint8_t {
    N_CONST,   // a TOK_VALUE token: constant, global or environment variable
    N_LOCAL,   // a TOK_LOCAL token
    N_BINARY,  // arithmetic, comparison, bit operators and assignments
    N_PREFIX,  // ! ~ unary + - and prefix ++ --
    N_POSTFIX, // postfix ++ --
    N_INDEX,   // a[i]
    N_MEMBER,  // s.m
    N_AND,     // &&
    N_OR,      // ||
    N_COND,    // c ? x : y
    N_CALL,    // f(...)
    N_COMMA,   // a, b
};

// How an assignment whose value is dropped may store its value.
enum StoreKind : uint8_t {
    STORE_GENERAL,
    STORE_ELEMENT,       // to a[i], with a and i constants or locals and a pure right side: AssignElement
    STORE_VARIABLE,      // to a constant or local: AssignVariable
    STORE_PURE_VARIABLE, // the same with a pure right side, which may also make a fresh local
};

struct Node {
    NodeKind kind;
    bool valueUnused = false; // the value is dropped (a statement, a for loop's increment)
    bool simple = false;      // N_BINARY: both operands are constants or locals
    bool readsPair = false;   // N_BINARY, no assignment: both operands are plain elements (ReadPair)
    uint8_t truth = TRUTH_VALUE;
    // N_MEMBER: the member found last, valid while memberClearings still equals memberEpoch.
    MemberTable* memberTable = nullptr;
    VarRef* memberRef = nullptr;
    uint32_t memberEpoch = 0;
    uint32_t memberOrdinal = 0; // N_MEMBER: where the member stood in the table found last
    bool memberKeyed = false;   // N_MEMBER: the name is short enough for memberKey to find it
    uint64_t memberKey = 0;
    bool readsNumber = false;      // N_INDEX, N_LOCAL: the parent only reads the number of the value
    uint8_t store = STORE_GENERAL; // N_BINARY whose value is dropped: how it may store
    // N_CONST: a whole-number literal of the code, which nothing can assign, and its number.
    uint8_t literalType = 0;
    int32_t literalValue = 0;
    int16_t code = 0;           // the operator's token code
    TokenNode* token;           // the token the node came from
    TokenNode* at = nullptr;    // where the walk stands when the node's operation reports
    TokenNode* first = nullptr; // N_COND: where the walk stands at the condition's truth; N_CALL: the call
    Node* a = nullptr;
    Node* b = nullptr;
    Node* c = nullptr;
    VarRef* value = nullptr; // N_CONST
    int32_t slot = 0;        // N_LOCAL
    // N_CALL: the arguments in order, each with where the walk stands after it and whether it is
    // led by "=" (passed by value).
    struct Argument {
        Node* node;
        TokenNode* end;
        bool byValue;
    };
    std::vector<Argument> arguments;
    // N_AND, N_OR: the operands of a run of the one operator, left first, each with where the walk
    // stands at its truth; (a && b) && c keeps it in the outer node only, the inner one (only ever
    // reached through the outer) is empty.
    struct Link {
        Node* operand;
        TokenNode* at;
    };
    std::vector<Link> chain;
};

enum StatementKind : uint8_t {
    S_EXPRESSION,
    S_EMPTY,
    S_BLOCK,
    S_IF,
    S_WHILE,
    S_DO,
    S_FOR,
    S_RETURN,
    S_BREAK,
    S_CONTINUE,
    S_WALK, // handed to the statement executor of the walk
};

// A condition of if, while, do and for.
struct Condition {
    Node* expression = nullptr;
    TokenNode* at = nullptr; // where the walk stands when it takes the truth
};

struct Statement {
    StatementKind kind;
    uint16_t permissions = 0;
    TokenNode* token;
    Node* expression = nullptr; // S_EXPRESSION, S_RETURN (null: no value), S_FOR initialisation
    Node* increment = nullptr;  // S_FOR
    Condition condition;        // S_IF, S_WHILE, S_DO, S_FOR (expression null: always true)
    TokenNode* at = nullptr;    // S_RETURN: where the walk stands after the value
    TokenNode* end = nullptr;   // S_WALK: where the walk ends the statement
    Statement* body = nullptr;  // S_IF then, loops
    Statement* otherwise = nullptr;
    std::vector<Statement*> list; // S_BLOCK
};

} // namespace

struct CompiledCode {
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<Statement>> statements;
    std::vector<Statement*> body;
    bool covered = false; // false: the function runs through the walk
    uint32_t edits = 0;   // tokenEdits when the form was derived
    int32_t running = 0;  // calls running in this form
};

namespace {

// ---- Deriving the tree from the tokens ----------------------------------------------------------

// Whether the node is a constant or a local.
inline bool IsPlain(const Node* node) { return node->kind == N_CONST || node->kind == N_LOCAL; }

// Whether the code is one of the six comparisons.
inline bool IsComparison(int code) {
    return code == TOK_EQ || code == TOK_NE || (code >= TOK_LT && code <= TOK_GE);
}

// How a node decides a condition (Runner::Truth), known once the node is complete.
uint8_t TruthOf(const Node* node) {
    if (node->kind == N_AND || node->kind == N_OR)
        return TRUTH_LOGICAL;
    if (node->kind != N_BINARY || !IsComparison(node->code))
        return TRUTH_VALUE;
    if (node->simple)
        return TRUTH_WHOLE;
    return IsPlain(node->b) ? TRUTH_COMPARISON : TRUTH_VALUE;
}
//
// The parser follows the walk step by step, so that it ends every expression and statement where
// the walk ends it and knows which token the walk has reached at every point that can report.

class Parser {
public:
    explicit Parser(CompiledCode* code) : code_(code) {}

    bool Body(FunctionDef* function);

private:
    TokenNode* Next(TokenNode* token) {
        for (TokenNode* t = token->next; t; t = t->next) {
            reached_ = t;
            if (t->code >= TOK_EMPTY)
                return t;
        }
        return nullptr;
    }
    Node* NewNode(NodeKind kind, TokenNode* token) {
        code_->nodes.push_back(std::make_unique<Node>());
        Node* node = code_->nodes.back().get();
        node->kind = kind;
        node->token = token;
        node->code = token ? token->code : 0;
        return node;
    }
    Statement* NewStatement(StatementKind kind, TokenNode* token, uint16_t permissions) {
        code_->statements.push_back(std::make_unique<Statement>());
        Statement* statement = code_->statements.back().get();
        statement->kind = kind;
        statement->token = token;
        statement->permissions = permissions;
        return statement;
    }
    Node* Fail() {
        failed_ = true;
        return nullptr;
    }

    Node* Expression(TokenNode** p, TokenNode* stop, TokenNode* pending, bool allowComma, bool eatSemicolon,
                     bool* empty);
    Node* Operand(TokenNode** p, TokenNode* stop);
    Node* OperatorLoop(Node* node, TokenNode** p, TokenNode* stop, TokenNode* pending);
    Node* Call(TokenNode** p);
    // An expression that must produce a value.
    Node* Value(TokenNode** p, TokenNode* stop, TokenNode* pending) {
        bool empty = false;
        Node* node = Expression(p, stop, pending, true, false, &empty);
        return node ? node : Fail();
    }
    bool ConditionAt(TokenNode** p, Condition* condition);
    Statement* StatementAt(TokenNode** p, uint16_t permissions);
    bool List(TokenNode** p, TokenNode* close, uint16_t permissions, std::vector<Statement*>* list);

    CompiledCode* code_;
    TokenNode* reached_ = nullptr; // the walk's currentToken at this point
    int depth_ = 0;
    bool failed_ = false;
};

// Whether the node is a[i] or m[i][j] with every operand a constant or local: an element that
// can be read in place (ReadElement, ReadRowElement).
bool IsPlainElement(const Node* node) {
    if (node->kind != N_INDEX || !IsPlain(node->b))
        return false;
    const Node* array = node->a;
    return IsPlain(array) || (array->kind == N_INDEX && IsPlain(array->a) && IsPlain(array->b));
}

// The parent of the node only reads its number: an element can be read in place.
void ReadsNumber(Node* node) {
    if (node && (node->kind == N_INDEX || node->kind == N_LOCAL || node->kind == N_MEMBER))
        node->readsNumber = true;
}

// Whether evaluating the node can change no variable and run no code of the script: only
// constants, locals and the operators that read them.
bool Pure(const Node* node) {
    switch (node->kind) {
    case N_CONST:
    case N_LOCAL:
        return true;
    case N_BINARY:
        return TokenGroup(node->code) != 1 && Pure(node->a) && Pure(node->b);
    case N_PREFIX:
        return node->code != TOK_INC && node->code != TOK_DEC && Pure(node->a);
    default:
        return false;
    }
}

// An expression whose value is dropped; an assignment to a variable, or of a pure value to an
// element named by constants or locals, can then store in place (AssignVariable, AssignElement).
void ValueUnused(Node* node) {
    node->valueUnused = true;
    if (node->kind != N_BINARY || TokenGroup(node->code) != 1)
        return;
    const Node* target = node->a;
    bool pure = Pure(node->b);
    if (IsPlain(target))
        node->store = pure ? STORE_PURE_VARIABLE : STORE_VARIABLE;
    else if (pure && target->kind == N_INDEX && IsPlain(target->a) && IsPlain(target->b))
        node->store = STORE_ELEMENT;
}

struct Nesting {
    explicit Nesting(int* depth) : depth_(depth) { ++*depth_; }
    ~Nesting() { --*depth_; }
    int* depth_;
};

Node* Parser::Expression(TokenNode** p, TokenNode* stop, TokenNode* pending, bool allowComma,
                         bool eatSemicolon, bool* empty) {
    Nesting nesting(&depth_);
    if (depth_ > kMaxNesting)
        return Fail();
    *empty = false;
    Node* node = Operand(p, stop);
    if (failed_)
        return nullptr;
    if (!node) {
        // Nothing consumed: only the empty statement is accepted here.
        if (eatSemicolon && *p && (*p)->code == TOK_SEMICOLON) {
            *p = Next(*p);
            *empty = true;
        }
        return nullptr;
    }
    node = OperatorLoop(node, p, stop, pending);
    if (!node)
        return nullptr;
    if (*p && (*p)->code == TOK_COMMA && allowComma && !(pending && TokenGroup(pending->code) >= 1)) {
        Node* comma = NewNode(N_COMMA, *p);
        *p = Next(*p);
        Node* rest = Value(p, stop, pending);
        if (!rest)
            return nullptr;
        comma->a = node;
        comma->b = rest;
        node = comma;
    }
    if (eatSemicolon && *p && (*p)->code == TOK_SEMICOLON)
        *p = Next(*p);
    return node;
}

Node* Parser::Operand(TokenNode** p, TokenNode* stop) {
    TokenNode* token = *p;
    if (!token)
        return nullptr;
    if (token == stop)
        return Fail();
    switch (token->code) {
    case TOK_VALUE: {
        Node* node = NewNode(N_CONST, token);
        node->value = token->operand.value;
        if (const VarRef* value = node->value;
            value && !IsLvalue(value) && !value->isLiteral && value->block->dimension == 0 &&
            (value->block->type == QEL_INT || value->block->type == QEL_BYTE)) {
            node->literalType = value->block->type;
            node->literalValue =
                value->block->type == QEL_INT ? value->block->data.intValue : value->block->data.byteValue;
        }
        node->at = token;
        *p = Next(token);
        return node;
    }
    case TOK_LOCAL: {
        Node* node = NewNode(N_LOCAL, token);
        node->slot = token->operand.slot;
        node->at = token;
        *p = Next(token);
        return node;
    }
    case TOK_GROUP_OPEN: {
        TokenNode* close = token->partner;
        if (!close)
            return Fail();
        TokenNode* q = Next(token);
        Node* inner = Value(&q, close, nullptr);
        if (!inner || q != close)
            return Fail();
        *p = Next(close);
        return inner;
    }
    case TOK_CALL_NAME:
    case TOK_CALL_FUNC:
        return Call(p);
    default:
        if (TokenGroup(token->code) == 13) {
            Node* node = NewNode(N_PREFIX, token);
            TokenNode* q = Next(token);
            node->a = Value(&q, stop, token);
            if (!node->a)
                return nullptr;
            if (token->code != TOK_INC && token->code != TOK_DEC)
                ReadsNumber(node->a);
            node->at = reached_;
            *p = q;
            return node;
        }
        return nullptr;
    }
}

Node* Parser::Call(TokenNode** p) {
    TokenNode* call = *p;
    TokenNode* close = call->partner;
    if (!close)
        return Fail();
    Node* node = NewNode(N_CALL, call);
    node->first = call;
    TokenNode* q = Next(call);
    while (q && q != close) {
        bool byValue = false;
        if (q->code == TOK_ASSIGN) {
            byValue = true;
            q = Next(q);
        }
        Node* argument = Value(&q, close, nullptr);
        if (!argument || (q != close && (!q || q->code != TOK_ARG_COMMA)))
            return Fail();
        node->arguments.push_back({argument, reached_, byValue});
        if (q != close) {
            q = Next(q);
            if (q == close)
                return Fail();
        }
    }
    if (!q)
        return Fail();
    node->at = reached_;
    *p = Next(close);
    return node;
}

Node* Parser::OperatorLoop(Node* node, TokenNode** p, TokenNode* stop, TokenNode* pending) {
    int pendingGroup = pending ? TokenGroup(pending->code) : 0;
    int pendingCode = pending ? pending->code : 0;
    while (*p) {
        TokenNode* op = *p;
        int code = op->code;
        int group = TokenGroup(code);
        if (!(group > pendingGroup || (code == TOK_ASSIGN && pendingCode == TOK_ASSIGN)))
            break;
        switch (code) {
        case TOK_COND: {
            Node* conditional = NewNode(N_COND, op);
            conditional->first = op;
            TokenNode* q = Next(op);
            Node* first = Value(&q, nullptr, nullptr);
            if (!first || !q || q->code != TOK_COND_COLON)
                return Fail();
            q = Next(q);
            Node* second = Value(&q, nullptr, nullptr);
            if (!second)
                return nullptr;
            ReadsNumber(node);
            conditional->a = node;
            conditional->b = first;
            conditional->c = second;
            *p = q;
            node = conditional;
            break;
        }
        case TOK_LOGICAL_AND:
        case TOK_LOGICAL_OR: {
            Node* logical = NewNode(code == TOK_LOGICAL_AND ? N_AND : N_OR, op);
            TokenNode* q = Next(op);
            logical->a = node;
            logical->b = Value(&q, nullptr, op);
            if (!logical->b)
                return nullptr;
            ReadsNumber(logical->a);
            ReadsNumber(logical->b);
            logical->at = reached_;
            if (node->kind == logical->kind && !node->chain.empty())
                logical->chain = std::move(node->chain);
            else
                logical->chain.push_back({node, op});
            logical->chain.push_back({logical->b, logical->at});
            *p = q;
            node = logical;
            break;
        }
        case TOK_INDEX_OPEN: {
            TokenNode* close = op->partner;
            if (!close)
                return Fail();
            Node* index = NewNode(N_INDEX, op);
            TokenNode* q = Next(op);
            index->a = node;
            index->b = Value(&q, close, nullptr);
            if (!index->b || q != close)
                return Fail();
            ReadsNumber(index->b);
            index->at = reached_;
            *p = Next(close);
            node = index;
            break;
        }
        case TOK_MEMBER: {
            Node* member = NewNode(N_MEMBER, op);
            if (const char* name = op->operand.text; name && KeyNamesMember(name)) {
                member->memberKeyed = true;
                member->memberKey = MemberKey(name);
            }
            member->a = node;
            member->at = reached_;
            *p = Next(op);
            node = member;
            break;
        }
        default: {
            if (group == 13) {
                if (code != TOK_INC && code != TOK_DEC)
                    return node;
                Node* postfix = NewNode(N_POSTFIX, op);
                postfix->a = node;
                *p = Next(op);
                postfix->at = reached_;
                node = postfix;
                break;
            }
            Node* binary = NewNode(N_BINARY, op);
            TokenNode* q = Next(op);
            if (!q || (code == TOK_ASSIGN && q->code == TOK_BLOCK_OPEN))
                return Fail();
            TokenNode* rightToken = q;
            binary->a = node;
            binary->b = Value(&q, stop, op);
            if (!binary->b)
                return nullptr;
            binary->at = reached_;
            binary->simple = IsPlain(binary->a) && IsPlain(binary->b);
            binary->readsPair = group != 1 && IsPlainElement(binary->a) && IsPlainElement(binary->b);
            // The left operand is read only when the operator applies, after the right one ran
            // (a[i] % a[i]-- reads the element after the step): only the right one is read early.
            ReadsNumber(binary->b);
            // Nothing on the right can change the left one: its number may be read at once.
            if (group != 1 && IsPlain(binary->b))
                ReadsNumber(binary->a);
            // A lone local on the right is read after the walk has looked past it.
            if (binary->b->kind == N_LOCAL && binary->b->token == rightToken)
                binary->b->at = reached_;
            *p = q;
            node = binary;
            break;
        }
        }
    }
    return node;
}

bool Parser::ConditionAt(TokenNode** p, Condition* condition) {
    TokenNode* token = *p;
    if (token && token->code == TOK_GROUP_OPEN && token->partner && token->partner->next) {
        TokenNode* after = Next(token->partner);
        if (after && (after->code == TOK_INC || after->code == TOK_DEC)) {
            TokenNode* inside = Next(token);
            condition->expression = Value(&inside, token->partner, nullptr);
            if (!condition->expression || inside != token->partner)
                return false;
            condition->at = reached_;
            ReadsNumber(condition->expression);
            *p = after;
            return true;
        }
    }
    TokenNode* q = token;
    condition->expression = Value(&q, nullptr, nullptr);
    if (!condition->expression)
        return false;
    condition->at = reached_;
    ReadsNumber(condition->expression);
    *p = q;
    return true;
}

bool Parser::List(TokenNode** p, TokenNode* close, uint16_t permissions, std::vector<Statement*>* list) {
    while (*p != close) {
        if (!*p)
            return false;
        Statement* statement = StatementAt(p, permissions);
        if (!statement)
            return false;
        list->push_back(statement);
    }
    return true;
}

Statement* Parser::StatementAt(TokenNode** p, uint16_t permissions) {
    Nesting nesting(&depth_);
    if (depth_ > kMaxNesting)
        return nullptr;
    TokenNode* token = *p;
    if (!token)
        return nullptr;
    switch (token->code) {
    case TOK_BLOCK_OPEN: {
        Statement* block = NewStatement(S_BLOCK, token, permissions);
        TokenNode* close = token->partner;
        if (!close)
            return nullptr;
        TokenNode* q = Next(token);
        if (!List(&q, close, permissions & ~STATUS_ONE_STATEMENT, &block->list))
            return nullptr;
        *p = Next(close);
        return block;
    }
    case TOK_BREAK:
    case TOK_CONTINUE: {
        uint16_t needed = token->code == TOK_BREAK ? STATUS_BREAK : STATUS_CONTINUE;
        if (!(permissions & needed))
            return nullptr;
        Statement* statement =
            NewStatement(token->code == TOK_BREAK ? S_BREAK : S_CONTINUE, token, permissions);
        TokenNode* next = Next(token);
        if (next && next->code == TOK_SEMICOLON)
            next = Next(next);
        *p = next;
        return statement;
    }
    case TOK_RETURN: {
        Statement* statement = NewStatement(S_RETURN, token, permissions);
        TokenNode* q = Next(token);
        bool empty = false;
        statement->expression = Expression(&q, nullptr, nullptr, true, true, &empty);
        if (failed_ || (!statement->expression && !empty))
            return nullptr;
        statement->at = reached_;
        ReadsNumber(statement->expression);
        *p = q;
        return statement;
    }
    case TOK_IF: {
        Statement* statement = NewStatement(S_IF, token, permissions);
        TokenNode* q = Next(token);
        if (!ConditionAt(&q, &statement->condition))
            return nullptr;
        statement->body = StatementAt(&q, permissions | STATUS_ONE_STATEMENT);
        if (!statement->body)
            return nullptr;
        if (q && q->code == TOK_ELSE) {
            q = Next(q);
            statement->otherwise = StatementAt(&q, permissions | STATUS_ONE_STATEMENT);
            if (!statement->otherwise)
                return nullptr;
        }
        *p = q;
        return statement;
    }
    case TOK_WHILE: {
        Statement* statement = NewStatement(S_WHILE, token, permissions);
        TokenNode* q = Next(token);
        if (!ConditionAt(&q, &statement->condition))
            return nullptr;
        statement->body = StatementAt(&q, permissions | kLoopPermissions);
        if (!statement->body)
            return nullptr;
        *p = q;
        return statement;
    }
    case TOK_DO: {
        Statement* statement = NewStatement(S_DO, token, permissions);
        TokenNode* q = Next(token);
        statement->body = StatementAt(&q, permissions | kLoopPermissions);
        if (!statement->body || !q || q->code != TOK_WHILE)
            return nullptr;
        q = Next(q);
        if (!ConditionAt(&q, &statement->condition))
            return nullptr;
        if (q && q->code == TOK_SEMICOLON)
            q = Next(q);
        *p = q;
        return statement;
    }
    case TOK_FOR: {
        Statement* statement = NewStatement(S_FOR, token, permissions);
        TokenNode* open = Next(token);
        if (!open || open->code != TOK_GROUP_OPEN || !open->partner)
            return nullptr;
        TokenNode* close = open->partner;
        TokenNode* q = Next(open);
        if (q && q->code != TOK_SEMICOLON) {
            statement->expression = Value(&q, close, nullptr);
            if (!statement->expression)
                return nullptr;
        }
        if (!q || q->code != TOK_SEMICOLON)
            return nullptr;
        q = Next(q);
        if (q && q->code != TOK_SEMICOLON) {
            if (!ConditionAt(&q, &statement->condition))
                return nullptr;
        }
        if (!q || q->code != TOK_SEMICOLON)
            return nullptr;
        q = Next(q);
        if (q && q != close) {
            statement->increment = Value(&q, close, nullptr);
            if (!statement->increment || q != close)
                return nullptr;
            ValueUnused(statement->increment);
        }
        if (!q)
            return nullptr;
        q = Next(close);
        statement->body = StatementAt(&q, permissions | kLoopPermissions);
        if (!statement->body)
            return nullptr;
        *p = q;
        return statement;
    }
    case TOK_SWITCH: {
        // The walk runs it; its end is known from its head and its braces.
        Statement* statement = NewStatement(S_WALK, token, permissions);
        TokenNode* q = Next(token);
        if (!Value(&q, nullptr, nullptr))
            return nullptr;
        if (!q || q->code != TOK_BLOCK_OPEN || !q->partner)
            return nullptr;
        *p = Next(q->partner);
        statement->end = *p;
        return statement;
    }
    case TOK_BLOCK_CLOSE:
    case TOK_LABEL:
    case TOK_GOTO:
    case TOK_ELSE:
    case TOK_CASE:
    case TOK_DEFAULT:
        return nullptr;
    default: {
        TokenNode* q = token;
        bool empty = false;
        Node* expression = Expression(&q, nullptr, nullptr, true, true, &empty);
        if (failed_)
            return nullptr;
        if (!expression) {
            if (!empty)
                return nullptr;
            *p = q;
            return NewStatement(S_EMPTY, token, permissions);
        }
        ValueUnused(expression);
        Statement* statement = NewStatement(S_EXPRESSION, token, permissions);
        statement->expression = expression;
        *p = q;
        return statement;
    }
    }
}

bool Parser::Body(FunctionDef* function) {
    TokenNode* open = function->code;
    if (!open || open->code != TOK_BLOCK_OPEN || !open->partner)
        return false;
    // Labels and goto search the whole body in a mode of their own: the walk keeps them.
    for (TokenNode* t = open; t && t != open->partner; t = t->next)
        if (t->code == TOK_LABEL || t->code == TOK_GOTO)
            return false;
    TokenNode* q = Next(open);
    if (!List(&q, open->partner, kBodyPermissions, &code_->body) || failed_)
        return false;
    for (const std::unique_ptr<Node>& node : code_->nodes)
        node->truth = TruthOf(node.get());
    return true;
}

// ---- Values while an expression runs ------------------------------------------------------------

enum : uint8_t {
    HELD_INLINE = 0,    // a number held in the Val itself: a temporary nothing else refers to
    HELD_REFERENCE = 1, // the VarRef lives elsewhere
    HELD_TEMPORARY = 2, // the VarRef is released with the Val
    HELD_USE = 3,       // the Val holds one use of a member (DropUse)
};

// Left uninitialised where it is declared: the hot paths set only what they use.
struct Val {
    VarRef* ref;
    uint8_t held;
    uint8_t type; // inline numbers: QEL_BYTE, QEL_INT or QEL_FLOAT
    int32_t i;
    double f;
};

inline Val IntVal(int32_t value) {
    Val v;
    v.ref = nullptr;
    v.held = HELD_INLINE;
    v.type = QEL_INT;
    v.i = value;
    return v;
}
inline Val ByteVal(uint8_t value) {
    Val v;
    v.ref = nullptr;
    v.held = HELD_INLINE;
    v.type = QEL_BYTE;
    v.i = value;
    return v;
}
inline Val FloatVal(double value) {
    Val v;
    v.ref = nullptr;
    v.held = HELD_INLINE;
    v.type = QEL_FLOAT;
    v.f = value;
    return v;
}
// An inline number of the type, from the field the type uses.
inline Val NumberVal(int type, int32_t i, double f) {
    return type == QEL_FLOAT ? FloatVal(f) : type == QEL_BYTE ? ByteVal(static_cast<uint8_t>(i)) : IntVal(i);
}
inline Val RefVal(VarRef* ref, uint8_t held) {
    Val v;
    v.ref = ref;
    v.held = held;
    return v;
}

[[gnu::always_inline]] inline void Release(Val& v) {
    if (v.ref) {
        if (v.held == HELD_TEMPORARY)
            ReleaseReference(v.ref);
        else if (v.held == HELD_USE)
            DropUse(v.ref);
        v.ref = nullptr;
    }
}

// A block for an inline number: the fresh temporary the walk would have made.
inline void Box(Val& v) {
    if (v.ref)
        return;
    if (v.type == QEL_FLOAT) {
        v.ref = NewFloatScalar(v.f);
    } else if (v.type == QEL_BYTE) {
        v.ref = NewReference(QEL_BYTE, 0);
        v.ref->block->data.byteValue = static_cast<uint8_t>(v.i);
    } else {
        v.ref = NewIntScalar(v.i);
    }
    v.held = HELD_TEMPORARY;
}

// Hands the value to a stack, which then owns it.
inline void PushVal(EvalStack* stack, Val& v) {
    Box(v);
    uint8_t ownership = v.held == HELD_TEMPORARY ? STACK_TEMPORARY
                        : v.held == HELD_USE     ? STACK_HELD
                                                 : STACK_REFERENCE;
    PushValue(stack, v.ref, ownership);
    v.ref = nullptr;
}

inline Val TakeVal(EvalStack* stack) {
    uint8_t ownership = 0;
    VarRef* ref = TakeTop(stack, &ownership);
    return RefVal(ref, ownership == STACK_TEMPORARY ? HELD_TEMPORARY
                       : ownership == STACK_HELD    ? HELD_USE
                                                    : HELD_REFERENCE);
}

// A number read without any effect on the value: inline numbers, scalars and elements of
// one-dimensional arrays already inside their span.
struct Number {
    int type;
    int32_t i;
    double f;
};

inline bool NumberOf(const Val& v, Number* n) {
    if (!v.ref) {
        n->type = v.type;
        n->i = v.i;
        n->f = v.f;
        return true;
    }
    const VarRef* ref = v.ref;
    const ValueBlock* block = ref->block;
    if (!ref->isElement) {
        if (block->dimension != 0)
            return false;
        switch (block->type) {
        case QEL_INT:
            n->type = QEL_INT;
            n->i = block->data.intValue;
            return true;
        case QEL_BYTE:
            n->type = QEL_BYTE;
            n->i = block->data.byteValue;
            return true;
        case QEL_FLOAT:
            n->type = QEL_FLOAT;
            n->f = block->data.floatValue;
            return true;
        default:
            return false;
        }
    }
    if (block->dimension != 1 || !block->data.bytes)
        return false;
    int64_t at = static_cast<int64_t>(ref->index) - block->minIndex;
    if (at < 0 || at >= block->count)
        return false;
    const uint8_t* element = block->data.bytes + at * block->elementSize;
    switch (block->type) {
    case QEL_INT:
        n->type = QEL_INT;
        std::memcpy(&n->i, element, sizeof n->i);
        return true;
    case QEL_BYTE:
        n->type = QEL_BYTE;
        n->i = *element;
        return true;
    case QEL_FLOAT:
        n->type = QEL_FLOAT;
        std::memcpy(&n->f, element, sizeof n->f);
        return true;
    default:
        return false;
    }
}

inline double AsFloat(const Number& n) { return n.type == QEL_FLOAT ? n.f : static_cast<double>(n.i); }

inline bool CompareWhole(int code, int32_t a, int32_t b) {
    switch (code) {
    case TOK_EQ:
        return a == b;
    case TOK_NE:
        return a != b;
    case TOK_LT:
        return a < b;
    case TOK_LE:
        return a <= b;
    case TOK_GT:
        return a > b;
    default:
        return a >= b;
    }
}

// The operators on two numbers that cannot fail, with the results the general rules give;
// false leaves the operator to them (a zero divisor, a float where floats are refused).
inline bool NumberOperator(int code, const Number& l, const Number& r, Val* out) {
    int type = l.type > r.type ? l.type : r.type;
    switch (code) {
    case TOK_EQ:
    case TOK_NE:
    case TOK_LT:
    case TOK_LE:
    case TOK_GT:
    case TOK_GE: {
        int order = 0;
        if (type == QEL_FLOAT) {
            double a = AsFloat(l), b = AsFloat(r);
            order = a > b ? 1 : (a < b ? -1 : 0);
        } else {
            order = (l.i > r.i) - (l.i < r.i);
        }
        *out = IntVal(OrderTruth(code, order));
        return true;
    }
    case TOK_BIT_AND:
    case TOK_BIT_OR:
    case TOK_BIT_XOR:
    case TOK_SHL:
    case TOK_SHR: {
        if (type == QEL_FLOAT)
            return false;
        uint32_t a = static_cast<uint32_t>(l.i), b = static_cast<uint32_t>(r.i);
        uint32_t result = code == TOK_BIT_AND   ? a & b
                          : code == TOK_BIT_OR  ? a | b
                          : code == TOK_BIT_XOR ? a ^ b
                          : code == TOK_SHL     ? a << (b & 31)
                                                : a >> (b & 31);
        *out =
            type == QEL_BYTE ? ByteVal(static_cast<uint8_t>(result)) : IntVal(static_cast<int32_t>(result));
        return true;
    }
    case TOK_ADD:
    case TOK_SUB:
    case TOK_MUL:
    case TOK_DIV:
    case TOK_MOD:
        break;
    default:
        return false;
    }
    if (type == QEL_FLOAT) {
        double a = AsFloat(l), b = AsFloat(r);
        switch (code) {
        case TOK_ADD:
            *out = FloatVal(a + b);
            return true;
        case TOK_SUB:
            *out = FloatVal(a - b);
            return true;
        case TOK_MUL:
            *out = FloatVal(a * b);
            return true;
        case TOK_DIV:
            if (b == 0.0)
                return false;
            *out = FloatVal(a / b);
            return true;
        default:
            return false;
        }
    }
    if (type == QEL_BYTE) {
        auto a = static_cast<uint8_t>(l.i), b = static_cast<uint8_t>(r.i);
        switch (code) {
        case TOK_ADD:
            *out = ByteVal(static_cast<uint8_t>(a + b));
            return true;
        case TOK_SUB:
            *out = ByteVal(static_cast<uint8_t>(a - b));
            return true;
        case TOK_MUL:
            *out = ByteVal(static_cast<uint8_t>(a * b));
            return true;
        default:
            if (b == 0)
                return false;
            *out = ByteVal(static_cast<uint8_t>(code == TOK_DIV ? a / b : a % b));
            return true;
        }
    }
    uint32_t ua = static_cast<uint32_t>(l.i), ub = static_cast<uint32_t>(r.i);
    switch (code) {
    case TOK_ADD:
        *out = IntVal(static_cast<int32_t>(ua + ub));
        return true;
    case TOK_SUB:
        *out = IntVal(static_cast<int32_t>(ua - ub));
        return true;
    case TOK_MUL:
        *out = IntVal(static_cast<int32_t>(ua * ub));
        return true;
    default:
        if (r.i == 0 || r.i == -1)
            return false;
        *out = IntVal(code == TOK_DIV ? l.i / r.i : l.i % r.i);
        return true;
    }
}

// Where a number of an int or float variable, or of an element of a one-dimensional int, float
// or byte array that is no text, is stored; null when the general rules must run.
inline uint8_t* NumberStore(VarRef* ref, int* type, bool* text) {
    *text = false;
    ValueBlock* block = ref->block;
    if (!ref->isElement) {
        if (block->dimension != 0 || !IsNumericType(block->type))
            return nullptr;
        *type = block->type;
        return block->type == QEL_INT     ? reinterpret_cast<uint8_t*>(&block->data.intValue)
               : block->type == QEL_FLOAT ? reinterpret_cast<uint8_t*>(&block->data.floatValue)
                                          : &block->data.byteValue;
    }
    if (block->dimension != 1 || !block->data.bytes || !IsNumericType(block->type))
        return nullptr;
    if (block->isText && block->type != QEL_BYTE)
        return nullptr;
    int64_t at = static_cast<int64_t>(ref->index) - block->minIndex;
    if (at < 0 || at >= block->count)
        return nullptr;
    *text = block->isText != 0;
    *type = block->type;
    return block->data.bytes + at * block->elementSize;
}

// The assignment of a number into a number stored at store, of the type given, when it needs none
// of the general rules (no conversion that could differ, no growth); text is the block of a text
// the store is in, which keeps its terminator, else null.
bool StoreNumber(int code, uint8_t* store, int type, ValueBlock* text, const Number& r) {
    if (type == QEL_FLOAT) {
        double value = 0.0;
        std::memcpy(&value, store, sizeof value);
        double b = AsFloat(r);
        switch (code) {
        case TOK_ASSIGN:
            value = b;
            break;
        case TOK_ADD_ASSIGN:
            value += b;
            break;
        case TOK_SUB_ASSIGN:
            value -= b;
            break;
        case TOK_MUL_ASSIGN:
            value *= b;
            break;
        case TOK_DIV_ASSIGN:
            if (b == 0.0)
                return false;
            value /= b;
            break;
        default:
            return false;
        }
        std::memcpy(store, &value, sizeof value);
        return true;
    }
    if (r.type == QEL_FLOAT)
        return false;
    int32_t current = 0;
    if (type == QEL_INT)
        std::memcpy(&current, store, sizeof current);
    else
        current = *store;
    int32_t result = r.i;
    if (code != TOK_ASSIGN) {
        // The operation runs in the larger type of the two; a byte target takes the low 8 bits.
        Number left{type, current, 0.0};
        Val value;
        if (!NumberOperator(BaseOperator(code), left, r, &value))
            return false;
        result = value.i;
    }
    if (type == QEL_INT) {
        std::memcpy(store, &result, sizeof result);
    } else {
        *store = static_cast<uint8_t>(result);
        if (text)
            KeepTerminator(text);
    }
    return true;
}

// An assignment of a number into a number variable or element that needs none of the general
// rules (no conversion that could differ, no growth, no text terminator).
bool NumberAssign(int code, VarRef* target, const Number& r) {
    if (!IsLvalue(target))
        return false;
    int type = 0;
    bool text = false;
    uint8_t* store = NumberStore(target, &type, &text);
    if (!store) {
        // A fresh variable's first assignment gives it the number's type.
        ValueBlock* block = target->block;
        if (code != TOK_ASSIGN || target->isElement || block->dimension != 0 || block->type != QEL_UNKNOWN ||
            block->owners)
            return false;
        block->type = static_cast<uint8_t>(r.type);
        block->elementSize = r.type == QEL_FLOAT ? 8 : r.type == QEL_INT ? 4 : 1;
        block->data.storage = nullptr;
        if (r.type == QEL_FLOAT)
            block->data.floatValue = r.f;
        else if (r.type == QEL_INT)
            block->data.intValue = r.i;
        else
            block->data.byteValue = static_cast<uint8_t>(r.i);
        return true;
    }
    return StoreNumber(code, store, type, text ? target->block : nullptr, r);
}

// ---- Running the tree ---------------------------------------------------------------------------

// =, += and -= of a number into an int or float scalar variable in place, as NumberAssign makes
// them; false for anything else.
[[gnu::always_inline]] inline bool ScalarStep(int code, VarRef* target, const Number& r) {
    ValueBlock* block = target->block;
    if (target->isElement || block->dimension != 0 || !IsLvalue(target) ||
        (code != TOK_ASSIGN && code != TOK_ADD_ASSIGN && code != TOK_SUB_ASSIGN))
        return false;
    if (block->type == QEL_INT && r.type == QEL_INT) {
        auto a = static_cast<uint32_t>(block->data.intValue), b = static_cast<uint32_t>(r.i);
        block->data.intValue = static_cast<int32_t>(code == TOK_ASSIGN       ? b
                                                    : code == TOK_ADD_ASSIGN ? a + b
                                                                             : a - b);
        return true;
    }
    if (block->type == QEL_FLOAT) {
        double b = AsFloat(r);
        double& value = block->data.floatValue;
        value = code == TOK_ASSIGN ? b : code == TOK_ADD_ASSIGN ? value + b : value - b;
        return true;
    }
    return false;
}

// The number of a plain scalar variable, as an inline value.
inline bool ScalarNumber(const VarRef* ref, Val* out) {
    const ValueBlock* block = ref->block;
    if (ref->isElement || block->dimension != 0)
        return false;
    switch (block->type) {
    case QEL_INT:
        *out = IntVal(block->data.intValue);
        return true;
    case QEL_FLOAT:
        *out = FloatVal(block->data.floatValue);
        return true;
    case QEL_BYTE:
        *out = ByteVal(block->data.byteValue);
        return true;
    default:
        return false;
    }
}

CompiledCode* Prepare(FunctionDef* function);
void ScriptCall(FunctionDef* function, ScriptContext* caller, VarRef** refs, const ArgumentNumber* numbers,
                uint32_t count, bool acceptsNumber, CallReturn* result);
CompiledCode* Derive(FunctionDef* function);

class Runner {
public:
    explicit Runner(ScriptContext* context) : context_(context) {}
    // Runs a body; the call's context, slots and arguments are set up.
    void RunBody(CompiledCode* code);

    bool Eval(Node* node, Val* out);
    // Eval with the operands that need no call of their own read in place.
    [[gnu::always_inline]] bool Fetch(Node* node, Val* out) {
        if (node->kind == N_CONST) {
            out->ref = node->value;
            out->held = HELD_REFERENCE;
            return true;
        }
        if (node->kind == N_LOCAL) {
            int32_t index = node->slot;
            if (index >= 0 && index < slotCount_)
                if (VarRef* slot = slots_[index]) {
                    out->ref = slot;
                    out->held = HELD_REFERENCE;
                    return true;
                }
            if (index < 0 && argumentRefs) {
                auto argument = static_cast<uint32_t>(-1 - static_cast<int64_t>(index));
                if (argument < argumentCount) {
                    if (VarRef* value = argumentRefs[argument]) {
                        out->ref = value;
                        out->held = HELD_REFERENCE;
                        return true;
                    }
                    if (node->readsNumber) {
                        const ArgumentNumber& number = argumentNumbers[argument];
                        out->ref = nullptr;
                        out->held = HELD_INLINE;
                        out->type = static_cast<uint8_t>(number.type);
                        out->i = number.i;
                        out->f = number.f;
                        return true;
                    }
                }
            }
            return Local(node, out);
        }
        return Eval(node, out);
    }
    bool Truth(Node* node, TokenNode* at, bool* truth);
    // Both operands of a binary node, left first; on a failure nothing is left held.
    bool FetchOperands(Node* node, Val* left, Val* right) {
        if (!Fetch(node->a, left))
            return false;
        if (!Fetch(node->b, right)) {
            Release(*left);
            return false;
        }
        return true;
    }
    [[gnu::noinline]] bool OtherTruth(Node* node, TokenNode* at, bool* truth);
    [[gnu::noinline]] bool LogicalTruth(Node* node, bool* truth);
    [[gnu::noinline]] bool ComparisonTruth(Node* node, TokenNode* at, bool* truth);
    uint16_t Exec(Statement* statement);
    uint16_t ExecList(const std::vector<Statement*>& list);
    EvalStack walkStack; // the call's operand stack, for statements the walk runs
    // The arguments of the call in order, when the caller made the call light; else null.
    VarRef** argumentRefs = nullptr;
    const ArgumentNumber* argumentNumbers = nullptr; // where argumentRefs has null entries
    uint32_t argumentCount = 0;                      // of argumentRefs
    // A caller that takes a returned number inline sets acceptsNumber; return then leaves
    // returnValue empty and puts the number here.
    bool acceptsNumber = false;
    bool returnedNumber = false;
    Val number;

private:
    uint16_t State() const { return static_cast<uint16_t>(context_->state); }
    uint16_t Interrupted() {
        breakPending = 0;
        FILE* out = DosStdout();
        std::fputs("\n^C\n", out);
        std::fflush(out);
        RequestExit(context_, 0);
        return State();
    }
    [[gnu::noinline]] bool Local(Node* node, Val* out);
    [[gnu::noinline]] bool Binary(Node* node, Val* out);
    bool SimpleBinary(Node* node, Val* out);
    bool OperandNumber(const Node* node, Number* n) const;
    [[gnu::noinline]] bool GeneralBinary(Node* node, Val* out);
    bool ApplyBinary(Node* node, Val& left, Val& right, Val* out);
    // The variable of a constant or local operand when it needs no call; else null.
    VarRef* SimpleRef(const Node* node) const;
    [[gnu::noinline]] bool BinaryRules(Node* node, Val& left, Val& right, Val* out);
    [[gnu::noinline]] bool Prefix(Node* node, Val* out);
    [[gnu::noinline]] bool Postfix(Node* node, Val* out);
    bool StepInPlace(Node* node);
    [[gnu::noinline]] bool StepStatement(Node* node) { return StepInPlace(node); }
    [[gnu::noinline]] bool PostfixRules(Node* node, Val& operand, int32_t step, Val* out);
    [[gnu::noinline]] bool Index(Node* node, Val* out);
    [[gnu::noinline]] bool AssignElement(Node* node);
    [[gnu::noinline]] bool AssignVariable(Node* node);
    [[gnu::noinline]] bool AssignFresh(Node* node);
    bool DropGeneral(Node* node);
    [[gnu::noinline]] bool DropApplied(Node* node, Val& left, Val& right);
    [[gnu::noinline]] bool ReadElement(Node* node, Val* out);
    [[gnu::noinline]] bool ReadRowElement(Node* node, Val* out);
    [[gnu::noinline]] bool ReadPair(Node* node, Val* out);
    // The number of a plain element (IsPlainElement) read in place; false when it is not inside
    // the spans or holds no number.
    bool ReadPlainElement(Node* node, Val* out) {
        return IsPlain(node->a) ? ReadElement(node, out) : ReadRowElement(node, out);
    }
    bool IndexNumber(Node* node, Val& array, Val& index, int32_t* at);
    bool Element(Node* node, Val& array, int32_t at, Val* out);
    [[gnu::noinline]] bool Member(Node* node, Val* out);
    bool MemberOf(Node* node, Val& structure, Val* out);
    VarRef* FoundMember(Node* node, MemberTable* members, const char* name);
    [[gnu::noinline]] bool Call(Node* node, Val* out);
    bool ValTruth(Val& v, TokenNode* at, bool* truth);
    [[gnu::noinline]] uint16_t Return(Statement* statement);
    [[gnu::noinline]] uint16_t For(Statement* statement);
    [[gnu::noinline]] uint16_t Loop(Statement* statement);
    [[gnu::noinline]] uint16_t Walk(Statement* statement);
    [[gnu::noinline]] bool Logical(Node* node, Val* out);
    [[gnu::noinline]] bool Conditional(Node* node, Val* out);
    [[gnu::noinline]] bool Comma(Node* node, Val* out);

    ScriptContext* context_;
    VarRef** slots_ = nullptr; // the call's local slots (fixed while it runs)
    int32_t slotCount_ = 0;
};

bool Runner::Local(Node* node, Val* out) {
    int32_t index = node->slot;
    FunctionDef* function = context_->function;
    context_->currentToken = node->at;
    VarRef* slot = LocalSlot(function, context_, index);
    if (!slot)
        return false;
    *out = RefVal(slot, HELD_REFERENCE);
    return true;
}

bool Runner::ValTruth(Val& v, TokenNode* at, bool* truth) {
    if (!v.ref) {
        *truth = v.type == QEL_FLOAT ? v.f != 0.0 : v.i != 0;
        return true;
    }
    Number n{0, 0, 0.0};
    if (NumberOf(v, &n)) {
        *truth = n.type == QEL_FLOAT ? n.f != 0.0 : n.i != 0;
        Release(v);
        return true;
    }
    context_->currentToken = at;
    bool ok = TruthValue(v.ref, context_, truth);
    Release(v);
    return ok;
}

// The truth of && and || is the truth of the operand that decides it.
bool Runner::LogicalTruth(Node* node, bool* truth) {
    bool decides = node->kind == N_OR;
    for (const Node::Link& link : node->chain) {
        if (!Truth(link.operand, link.at, truth))
            return false;
        if (*truth == decides)
            return true;
    }
    return true;
}

// A comparison of an expression with a constant or local, as a condition.
bool Runner::ComparisonTruth(Node* node, TokenNode* at, bool* truth) {
    Val left, right;
    if (!FetchOperands(node, &left, &right))
        return false;
    Number l{0, 0, 0.0}, r{0, 0, 0.0};
    if (NumberOf(left, &l) && NumberOf(right, &r)) {
        Release(left);
        Release(right);
        if (l.type != QEL_FLOAT && r.type != QEL_FLOAT) {
            *truth = CompareWhole(node->code, l.i, r.i);
        } else {
            Val v = IntVal(0);
            NumberOperator(node->code, l, r, &v); // a comparison of numbers cannot fail
            *truth = v.i != 0;
        }
        return true;
    }
    Val v;
    if (!ApplyBinary(node, left, right, &v))
        return false;
    return ValTruth(v, at, truth);
}

[[gnu::always_inline]] inline bool Runner::Truth(Node* node, TokenNode* at, bool* truth) {
    switch (node->truth) {
    case TRUTH_WHOLE: {
        // A comparison of two whole numbers decides a condition without a value made for it.
        Number l{0, 0, 0.0}, r{0, 0, 0.0};
        if (OperandNumber(node->a, &l) && OperandNumber(node->b, &r) && l.type != QEL_FLOAT &&
            r.type != QEL_FLOAT) {
            *truth = CompareWhole(node->code, l.i, r.i);
            return true;
        }
        return OtherTruth(node, at, truth);
    }
    case TRUTH_COMPARISON:
        return ComparisonTruth(node, at, truth);
    case TRUTH_LOGICAL:
        return LogicalTruth(node, truth);
    default:
        return OtherTruth(node, at, truth);
    }
}

bool Runner::OtherTruth(Node* node, TokenNode* at, bool* truth) {
    Val v = IntVal(0);
    if (!Fetch(node, &v))
        return false;
    return ValTruth(v, at, truth);
}

// An operator other than an assignment on two ints, the pair that meets most often; false for a
// zero divisor or an operator it does not take, which then takes the general path.
[[gnu::always_inline]] inline bool IntPair(int code, int32_t a, int32_t b, Val* out) {
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (code) {
    case TOK_ADD:
        *out = IntVal(static_cast<int32_t>(ua + ub));
        return true;
    case TOK_SUB:
        *out = IntVal(static_cast<int32_t>(ua - ub));
        return true;
    case TOK_MUL:
        *out = IntVal(static_cast<int32_t>(ua * ub));
        return true;
    case TOK_DIV:
    case TOK_MOD:
        if (b == 0 || b == -1)
            return false;
        *out = IntVal(code == TOK_DIV ? a / b : a % b);
        return true;
    case TOK_LT:
        *out = IntVal(a < b);
        return true;
    case TOK_LE:
        *out = IntVal(a <= b);
        return true;
    case TOK_GT:
        *out = IntVal(a > b);
        return true;
    case TOK_GE:
        *out = IntVal(a >= b);
        return true;
    case TOK_EQ:
        *out = IntVal(a == b);
        return true;
    case TOK_NE:
        *out = IntVal(a != b);
        return true;
    default:
        return false;
    }
}

VarRef* Runner::SimpleRef(const Node* node) const {
    if (node->kind == N_CONST)
        return node->value;
    int32_t index = node->slot;
    if (index >= 0)
        return index < slotCount_ ? slots_[index] : nullptr;
    auto argument = static_cast<uint32_t>(-1 - static_cast<int64_t>(index));
    return argumentRefs && argument < argumentCount ? argumentRefs[argument] : nullptr;
}

// The number a constant or local operand holds when it is a plain scalar or a number passed
// inline; false for anything else.
[[gnu::always_inline]] inline bool Runner::OperandNumber(const Node* node, Number* n) const {
    const VarRef* ref = nullptr;
    if (node->kind == N_CONST) {
        if (node->literalType) {
            n->type = node->literalType;
            n->i = node->literalValue;
            return true;
        }
        ref = node->value;
    } else if (int32_t index = node->slot; index >= 0) {
        if (index >= slotCount_ || !(ref = slots_[index]))
            return false;
    } else {
        auto argument = static_cast<uint32_t>(-1 - static_cast<int64_t>(index));
        if (!argumentRefs || argument >= argumentCount)
            return false;
        ref = argumentRefs[argument];
        if (!ref) {
            const ArgumentNumber& number = argumentNumbers[argument];
            n->type = number.type;
            n->i = number.i;
            n->f = number.f;
            return true;
        }
    }
    const ValueBlock* block = ref->block;
    if (ref->isElement || block->dimension != 0)
        return false;
    int type = block->type;
    n->type = type;
    if (type == QEL_INT)
        n->i = block->data.intValue;
    else if (type == QEL_FLOAT)
        n->f = block->data.floatValue;
    else if (type == QEL_BYTE)
        n->i = block->data.byteValue;
    else
        return false;
    return true;
}

// Two plain numbers read straight from their variables, constants or inline arguments; false
// leaves the operator to the general path.
inline bool Runner::SimpleBinary(Node* node, Val* out) {
    int code = node->code;
    Number l{0, 0, 0.0}, r{0, 0, 0.0};
    if (TokenGroup(code) != 1) {
        if (!OperandNumber(node->a, &l) || !OperandNumber(node->b, &r))
            return false;
        if (l.type == QEL_INT && r.type == QEL_INT)
            return IntPair(code, l.i, r.i, out);
        if (l.type != QEL_FLOAT && r.type != QEL_FLOAT && IsComparison(code)) {
            *out = IntVal(CompareWhole(code, l.i, r.i));
            return true;
        }
        return NumberOperator(code, l, r, out);
    }
    VarRef* target = SimpleRef(node->a);
    if (!target || !OperandNumber(node->b, &r) || !ScalarStep(code, target, r))
        return false;
    *out = RefVal(target, HELD_REFERENCE);
    return true;
}

bool Runner::Binary(Node* node, Val* out) {
    if (node->simple && SimpleBinary(node, out))
        return true;
    if (node->readsPair && ReadPair(node, out))
        return true;
    return GeneralBinary(node, out);
}

// An operator on two elements that are both read in place: neither read can change anything, so
// reading the left one first, as the general path holds it, or second gives the same numbers.
// False, with nothing done, leaves both to the general path.
bool Runner::ReadPair(Node* node, Val* out) {
    Val left, right;
    if (!ReadPlainElement(node->b, &right) || !ReadPlainElement(node->a, &left))
        return false;
    return ApplyBinary(node, left, right, out);
}

bool Runner::GeneralBinary(Node* node, Val* out) {
    Val left, right;
    if (!FetchOperands(node, &left, &right))
        return false;
    return ApplyBinary(node, left, right, out);
}

// The operator on its two evaluated operands, which the result takes over.
[[gnu::always_inline]] inline bool Runner::ApplyBinary(Node* node, Val& left, Val& right, Val* out) {
    int code = node->code;
    if (!left.ref && !right.ref && left.type == QEL_INT && right.type == QEL_INT && TokenGroup(code) != 1 &&
        IntPair(code, left.i, right.i, out))
        return true; // two int temporaries, as results of calls are
    Number l{0, 0, 0.0}, r{0, 0, 0.0};
    if (TokenGroup(code) == 1) {
        // A text's terminator may need room: a failure to get it is reported from here.
        context_->currentToken = node->at;
        if (left.ref && NumberOf(right, &r) && NumberAssign(code, left.ref, r)) {
            Release(right);
            *out = left;
            return true;
        }
    } else if (NumberOf(left, &l) && NumberOf(right, &r) && NumberOperator(code, l, r, out)) {
        Release(left);
        Release(right);
        return true;
    }
    return BinaryRules(node, left, right, out);
}

// The general rules, exactly as the walk applies them.
bool Runner::BinaryRules(Node* node, Val& left, Val& right, Val* out) {
    context_->currentToken = node->at;
    EvalStack operands;
    PushVal(&operands, left);
    PushToken(&operands, node->token);
    PushVal(&operands, right);
    bool ok = ApplyOperatorOnStack(context_, &operands);
    if (ok)
        *out = TakeVal(&operands);
    ClearStack(&operands);
    return ok;
}

bool Runner::Prefix(Node* node, Val* out) {
    Val operand;
    if (!Fetch(node->a, &operand))
        return false;
    int code = node->code;
    Number n{0, 0, 0.0};
    if (NumberOf(operand, &n)) {
        switch (code) {
        case TOK_MINUS:
            Release(operand);
            if (n.type == QEL_FLOAT)
                *out = FloatVal(-n.f);
            else if (n.type == QEL_BYTE)
                *out = ByteVal(static_cast<uint8_t>(0u - static_cast<uint8_t>(n.i)));
            else
                *out = IntVal(static_cast<int32_t>(0u - static_cast<uint32_t>(n.i)));
            return true;
        case TOK_NOT:
            Release(operand);
            *out = IntVal(n.type == QEL_FLOAT ? n.f == 0.0 : n.i == 0);
            return true;
        case TOK_INC:
        case TOK_DEC:
            if (operand.ref && n.type == QEL_INT && !operand.ref->isElement && IsLvalue(operand.ref)) {
                int32_t& value = operand.ref->block->data.intValue;
                value = static_cast<int32_t>(static_cast<uint32_t>(value) + (code == TOK_INC ? 1u : ~0u));
                *out = IntVal(value);
                Release(operand);
                return true;
            }
            break;
        default:
            break;
        }
    }
    context_->currentToken = node->at;
    EvalStack operands;
    PushToken(&operands, node->token);
    PushVal(&operands, operand);
    bool ok = ApplyOperatorOnStack(context_, &operands);
    if (ok)
        *out = TakeVal(&operands);
    ClearStack(&operands);
    return ok;
}

// i++ or i-- whose value is dropped, on an int variable: the step alone.
inline bool Runner::StepInPlace(Node* node) {
    if (node->kind != N_POSTFIX || !node->valueUnused)
        return false;
    Node* operand = node->a;
    if (!IsPlain(operand))
        return false;
    VarRef* ref = SimpleRef(operand);
    if (!ref || ref->isElement || !IsLvalue(ref) || ref->block->dimension != 0 || ref->block->type != QEL_INT)
        return false;
    int32_t& value = ref->block->data.intValue;
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + (node->code == TOK_INC ? 1u : ~0u));
    return true;
}

bool Runner::Postfix(Node* node, Val* out) {
    Val operand;
    if (!Fetch(node->a, &operand))
        return false;
    int32_t step = node->code == TOK_INC ? 1 : -1;
    VarRef* ref = operand.ref;
    if (ref && IsLvalue(ref) && !ref->isElement && ref->block->dimension == 0) {
        ValueBlock* block = ref->block;
        if (block->type == QEL_INT) {
            *out = IntVal(block->data.intValue);
            block->data.intValue = static_cast<int32_t>(static_cast<uint32_t>(block->data.intValue) +
                                                        static_cast<uint32_t>(step));
            Release(operand);
            return true;
        }
        if (block->type == QEL_FLOAT) {
            *out = FloatVal(block->data.floatValue);
            block->data.floatValue += step;
            Release(operand);
            return true;
        }
    }
    return PostfixRules(node, operand, step, out);
}

bool Runner::PostfixRules(Node* node, Val& operand, int32_t step, Val* out) {
    VarRef* ref = operand.ref;
    context_->currentToken = node->at;
    if (!ref || !IsLvalue(ref)) {
        Release(operand);
        ReportError(context_, MSG_1704);
        return false;
    }
    if (!CheckDefined(ref, context_)) {
        Release(operand);
        return false;
    }
    if (IsScalarLevel(ref) && ref->block->type == QEL_STRUCT) {
        Release(operand);
        ReportError(context_, MSG_1605);
        return false;
    }
    if (node->valueUnused) {
        bool ok = StepOperand(context_, ref, step);
        Release(operand);
        *out = IntVal(0);
        return ok;
    }
    VarRef* old = CopyOfValue(context_, ref);
    if (!old) {
        Release(operand);
        return false;
    }
    if (!StepOperand(context_, ref, step)) {
        ReleaseReference(old);
        Release(operand);
        return false;
    }
    Release(operand);
    *out = RefVal(old, HELD_TEMPORARY);
    return true;
}

// The number stored at position stored of a one-dimensional array; false when it holds none.
inline bool StoredNumber(const ValueBlock* block, int64_t stored, Val* out) {
    const uint8_t* element = block->data.bytes + stored * block->elementSize;
    switch (block->type) {
    case QEL_INT: {
        int32_t value = 0;
        std::memcpy(&value, element, sizeof value);
        *out = IntVal(value);
        return true;
    }
    case QEL_BYTE:
        *out = ByteVal(*element);
        return true;
    case QEL_FLOAT: {
        double value = 0.0;
        std::memcpy(&value, element, sizeof value);
        *out = FloatVal(value);
        return true;
    }
    default:
        return false;
    }
}

// The number of an element of a one-dimensional array inside its span, with the array and the
// index both constants or locals; false leaves the element to the general path.
bool Runner::ReadElement(Node* node, Val* out) {
    VarRef* source = SimpleRef(node->a);
    Number n{0, 0, 0.0};
    if (!source || source->isElement || !OperandNumber(node->b, &n) || n.type == QEL_FLOAT)
        return false;
    const ValueBlock* block = source->block;
    if (block->dimension != 1 || !block->data.storage)
        return false;
    int64_t position = static_cast<int64_t>(source->index) + n.i;
    int64_t stored = position - block->minIndex;
    if (position < INT32_MIN || position > INT32_MAX || stored < 0 || stored >= block->count)
        return false;
    return StoredNumber(block, stored, out);
}

// An assignment by the general rules, its value dropped.
bool Runner::DropGeneral(Node* node) {
    Val v;
    if (!GeneralBinary(node, &v))
        return false;
    Release(v);
    return true;
}

// The operator applied to operands evaluated already, its value dropped.
bool Runner::DropApplied(Node* node, Val& left, Val& right) {
    Val v;
    if (!ApplyBinary(node, left, right, &v))
        return false;
    Release(v);
    return true;
}

// An assignment to an element of a one-dimensional number array, named by constants or locals,
// whose value is dropped and whose right side is pure. Inside the span the element is found
// before the right side runs, as the walk finds it, and the number is stored in place; anything
// else takes the general path.
bool Runner::AssignElement(Node* node) {
    Node* target = node->a;
    VarRef* source = SimpleRef(target->a);
    Number index{0, 0, 0.0};
    ValueBlock* block = source ? source->block : nullptr;
    int64_t position = 0, stored = -1;
    if (block && !source->isElement && IsLvalue(source) && block->dimension == 1 && block->data.storage &&
        IsNumericType(block->type) && (!block->isText || block->type == QEL_BYTE) &&
        OperandNumber(target->b, &index) && index.type != QEL_FLOAT) {
        position = static_cast<int64_t>(source->index) + index.i;
        stored = position - block->minIndex;
        if (position < INT32_MIN || position > INT32_MAX || stored >= block->count)
            stored = -1;
    }
    if (stored < 0)
        return DropGeneral(node);
    Val right;
    if (!Fetch(node->b, &right))
        return false;
    context_->currentToken = node->at;
    Number r{0, 0, 0.0};
    if (NumberOf(right, &r) && StoreNumber(node->code, block->data.bytes + stored * block->elementSize,
                                           block->type, block->isText ? block : nullptr, r)) {
        Release(right);
        return true;
    }
    Val left = RefVal(NewElementReference(block, static_cast<int32_t>(position)), HELD_TEMPORARY);
    return DropApplied(node, left, right);
}

// An assignment to a constant or local, whose value is dropped. The variable of the left side
// is the same before and after the right side runs (a local's slot, once made, stays), so it is
// found only once the right side has its value, and a number goes in without the general path.
// The first assignment of the call to a local from a pure right side makes the local as the
// number's variable at once; the walk makes it before the right side runs, which nothing pure can
// tell apart.
bool Runner::AssignVariable(Node* node) {
    Node* target = node->a;
    VarRef* variable = SimpleRef(target);
    if (!variable) {
        if (node->store == STORE_PURE_VARIABLE && node->code == TOK_ASSIGN && target->kind == N_LOCAL &&
            target->slot >= 0 && target->slot < slotCount_)
            return AssignFresh(node);
        return DropGeneral(node);
    }
    Number r{0, 0, 0.0};
    if (IsPlain(node->b)) {
        // A plain right side: its number is read in place.
        if (OperandNumber(node->b, &r)) {
            context_->currentToken = node->at;
            if (ScalarStep(node->code, variable, r) || NumberAssign(node->code, variable, r))
                return true;
        }
        return DropGeneral(node);
    }
    Val right;
    if (!Fetch(node->b, &right))
        return false;
    context_->currentToken = node->at;
    if (NumberOf(right, &r) && NumberAssign(node->code, variable, r)) {
        Release(right);
        return true;
    }
    Val left = RefVal(variable, HELD_REFERENCE);
    return DropApplied(node, left, right);
}

// The first assignment of the call to a local, from a pure right side.
bool Runner::AssignFresh(Node* node) {
    int32_t index = node->a->slot;
    Val right;
    if (!Fetch(node->b, &right))
        return false;
    Number r{0, 0, 0.0};
    // Reading the right side can have made the local (local = local + 1 reports it undefined).
    if (!slots_[index] && NumberOf(right, &r)) {
        context_->currentToken = node->at;
        VarRef* local = NewNumberVariable(ArgumentNumber{r.type, r.i, r.f});
        local->useCount = 1;
        slots_[index] = local;
        Release(right);
        return true;
    }
    Val left;
    if (!Fetch(node->a, &left)) {
        Release(right);
        return false;
    }
    return DropApplied(node, left, right);
}

// The number of m[i][j], an element of a two-dimensional array with m, i and j constants or
// locals, inside the spans of the array and of its row: what the general path reads through a
// reference it makes for the row, read without one. False leaves it to the general path.
bool Runner::ReadRowElement(Node* node, Val* out) {
    Node* inner = node->a;
    VarRef* source = SimpleRef(inner->a);
    Number i{0, 0, 0.0}, j{0, 0, 0.0};
    if (!source || source->isElement || !IsLvalue(source) || !OperandNumber(inner->b, &i) ||
        i.type == QEL_FLOAT || !OperandNumber(node->b, &j) || j.type == QEL_FLOAT)
        return false;
    const ValueBlock* block = source->block;
    if (block->dimension != 2 || !block->data.storage)
        return false;
    int64_t rowAt = static_cast<int64_t>(source->index) + i.i;
    int64_t row = rowAt - block->minIndex;
    if (rowAt < INT32_MIN || rowAt > INT32_MAX || row < 0 || row >= block->count)
        return false;
    const RowSlot& slot = block->data.rows[row];
    const ValueBlock* rowBlock = slot.block;
    int64_t offset = static_cast<int64_t>(slot.offset) - rowBlock->minIndex;
    if (rowBlock->dimension != 1 || !rowBlock->data.storage || offset < 0 || offset >= rowBlock->count)
        return false;
    int64_t position = static_cast<int64_t>(slot.offset) + j.i;
    int64_t stored = position - rowBlock->minIndex;
    if (position < INT32_MIN || position > INT32_MAX || stored < 0 || stored >= rowBlock->count)
        return false;
    return StoredNumber(rowBlock, stored, out);
}

bool Runner::Index(Node* node, Val* out) {
    if (node->readsNumber && IsPlainElement(node) && ReadPlainElement(node, out))
        return true;
    Val array, index;
    if (!Fetch(node->a, &array))
        return false;
    if (!Fetch(node->b, &index)) {
        Release(array);
        return false;
    }
    int32_t at = 0;
    if (!IndexNumber(node, array, index, &at))
        return false;
    return Element(node, array, at, out);
}

// The index operand as the element number; on a failure both operands are released.
bool Runner::IndexNumber(Node* node, Val& array, Val& index, int32_t* out) {
    int32_t at = 0;
    Number n{0, 0, 0.0};
    if (!index.ref && index.type != QEL_FLOAT) {
        at = index.i;
    } else if (!index.ref) {
        Box(index);
        at = IntegerOf(index.ref);
    } else if (NumberOf(index, &n) && n.type != QEL_FLOAT) {
        at = n.i;
    } else {
        if (!IsScalarLevel(index.ref) || index.ref->block->type == QEL_UNKNOWN) {
            Release(index);
            Release(array);
            context_->currentToken = node->at;
            ReportErrorIfRunning(context_, MSG_1502);
            return false;
        }
        at = IntegerOf(index.ref);
    }
    Release(index);
    *out = at;
    return true;
}

// The element at of the array operand, which the result takes over.
bool Runner::Element(Node* node, Val& array, int32_t at, Val* out) {
    if (array.ref) {
        // The element inside the span of a one-dimensional array or of a row: nothing grows, so
        // the reference the general rules make is known here without them.
        VarRef* source = array.ref;
        ValueBlock* block = source->block;
        ValueBlock* holder = nullptr;
        int64_t position = 0;
        if (!source->isElement) {
            if (block->dimension >= 1 && block->data.storage) {
                holder = block;
                position = static_cast<int64_t>(source->index) + at;
            }
        } else if (block->dimension >= 2 && block->data.storage) {
            int64_t row = static_cast<int64_t>(source->index) - block->minIndex;
            if (row >= 0 && row < block->count) {
                const RowSlot& slot = block->data.rows[row];
                ValueBlock* rowBlock = slot.block;
                int64_t offset = static_cast<int64_t>(slot.offset) - rowBlock->minIndex;
                if (rowBlock->data.storage && offset >= 0 && offset < rowBlock->count) {
                    holder = rowBlock;
                    position = static_cast<int64_t>(slot.offset) + at;
                }
            }
        }
        if (holder && position >= INT32_MIN && position <= INT32_MAX) {
            int64_t stored = position - holder->minIndex;
            if (stored >= 0 && stored < holder->count) {
                if (node->readsNumber && holder->dimension == 1 && StoredNumber(holder, stored, out)) {
                    Release(array);
                    return true;
                }
                if (IsLvalue(source)) {
                    VarRef* element = NewElementReference(holder, static_cast<int32_t>(position));
                    Release(array);
                    *out = RefVal(element, HELD_TEMPORARY);
                    return true;
                }
            }
        }
    }
    context_->currentToken = node->at;
    if (!array.ref) {
        ReportError(context_, MSG_1601);
        return false;
    }
    VarRef* source = array.ref;
    if (source->block->type != QEL_UNKNOWN && IsScalarLevel(source)) {
        Release(array);
        ReportError(context_, MSG_1601);
        return false;
    }
    VarRef* element = ElementReference(source, at, true);
    if (!IsLvalue(source)) {
        VarRef* copy = CopyOfValue(context_, element);
        ReleaseReference(element);
        if (!copy) {
            Release(array);
            return false;
        }
        element = copy;
    }
    Release(array);
    *out = RefVal(element, HELD_TEMPORARY);
    return true;
}

bool Runner::Member(Node* node, Val* out) {
    Node* indexed = node->a;
    const char* name = node->token->operand.text;
    if (indexed->kind == N_INDEX && IsPlain(indexed->a) && name) {
        // A member of an element of a structure array named by a variable: the element's table
        // is read in place, without a reference made for the element.
        VarRef* source = SimpleRef(indexed->a);
        if (source && !source->isElement && source->block->dimension == 1 &&
            source->block->type == QEL_STRUCT && IsLvalue(source)) {
            Val array = RefVal(source, HELD_REFERENCE);
            int32_t at = 0;
            Number n{0, 0, 0.0};
            if (IsPlain(indexed->b) && OperandNumber(indexed->b, &n) && n.type != QEL_FLOAT) {
                at = n.i; // a whole number read in place, as IndexNumber takes it
            } else {
                Val index;
                if (!Fetch(indexed->b, &index))
                    return false;
                if (!IndexNumber(indexed, array, index, &at))
                    return false;
            }
            // The index may have run code that changed the array.
            ValueBlock* block = source->block;
            if (block->dimension == 1 && block->type == QEL_STRUCT && block->data.storage) {
                int64_t stored = static_cast<int64_t>(source->index) + at - block->minIndex;
                if (stored >= 0 && stored < block->count && block->data.tables[stored]) {
                    context_->currentToken = node->at;
                    VarRef* found = FoundMember(node, block->data.tables[stored], name);
                    if (node->readsNumber && ScalarNumber(found, out))
                        return true;
                    ++found->useCount;
                    *out = RefVal(found, HELD_USE);
                    return true;
                }
            }
            Val structure;
            if (!Element(indexed, array, at, &structure))
                return false;
            return MemberOf(node, structure, out);
        }
    }
    Val structure;
    if (!Fetch(node->a, &structure))
        return false;
    return MemberOf(node, structure, out);
}

// The member of the table the node names, remembered for the next run of the node.
VarRef* Runner::FoundMember(Node* node, MemberTable* members, const char* name) {
    if (node->memberTable == members && node->memberEpoch == memberClearings)
        return node->memberRef;
    VarRef* found = nullptr;
    if (node->memberKeyed) {
        const ::Member* member = members->first;
        for (uint32_t k = node->memberOrdinal; member && k; --k)
            member = member->next;
        if (member && member->key == node->memberKey)
            found = member->ref;
    }
    if (!found)
        found = FindMemberFrom(members, name, &node->memberOrdinal);
    node->memberTable = members;
    node->memberRef = found;
    node->memberEpoch = memberClearings;
    return found;
}

bool Runner::MemberOf(Node* node, Val& structure, Val* out) {
    context_->currentToken = node->at;
    const char* name = node->token->operand.text;
    if (!name) {
        Release(structure);
        ReportError(context_, MSG_1602);
        return false;
    }
    if (!structure.ref) {
        ReportError(context_, MSG_1603);
        return false;
    }
    VarRef* value = structure.ref;
    if (value->block->type == QEL_UNKNOWN && IsScalarLevel(value)) {
        if (!MakeVariable(value, context_, QEL_STRUCT, 0)) {
            Release(structure);
            return false;
        }
    }
    MemberTable* members = nullptr;
    ValueBlock* block = value->block;
    if (value->isElement && block->dimension == 1 && block->type == QEL_STRUCT && block->data.storage) {
        int64_t at = static_cast<int64_t>(value->index) - block->minIndex;
        members = at >= 0 && at < block->count ? block->data.tables[at] : StructureMembers(value);
    } else {
        members = StructureMembers(value);
    }
    if (!members) {
        Release(structure);
        ReportError(context_, MSG_1603);
        return false;
    }
    VarRef* found = FoundMember(node, members, name);
    if (node->readsNumber && ScalarNumber(found, out)) {
        Release(structure);
        return true;
    }
    if (IsLvalue(value)) {
        // Held before the structure goes: that may be the last holder of the structure.
        ++found->useCount;
        Release(structure);
        *out = RefVal(found, HELD_USE);
        return true;
    }
    VarRef* copy = CopyOfValue(context_, found);
    Release(structure);
    if (!copy)
        return false;
    *out = RefVal(copy, HELD_TEMPORARY);
    return true;
}

// The arguments of one call while it is made: held as the call site's evaluation left them.
struct CallArguments {
    static constexpr uint32_t kInline = 8;
    VarRef* inlineRefs[kInline];
    uint8_t inlineHeld[kInline];
    ArgumentNumber inlineNumbers[kInline];
    // A null entry of refs is a number held in numbers; the call may give it a VarRef, which is
    // then released with the others.
    VarRef** refs = inlineRefs;
    uint8_t* held = inlineHeld;
    ArgumentNumber* numbers = inlineNumbers;
    uint32_t count = 0;

    explicit CallArguments(std::size_t total) {
        if (total > kInline) [[unlikely]] {
            refs = new VarRef*[total];
            held = new uint8_t[total];
            numbers = new ArgumentNumber[total];
        }
    }
    ~CallArguments() {
        for (uint32_t k = 0; k < count; ++k) {
            if (held[k] == HELD_INLINE) {
                if (refs[k])
                    ReleaseReference(refs[k]);
                continue;
            }
            Val v = RefVal(refs[k], held[k]);
            Release(v);
        }
        if (refs != inlineRefs) [[unlikely]] {
            delete[] refs;
            delete[] held;
            delete[] numbers;
        }
    }
    // Argument k as a value on its own (an inline number stays inline).
    Val Take(uint32_t k) {
        if (refs[k] || held[k] != HELD_INLINE)
            return RefVal(refs[k], held[k]);
        const ArgumentNumber& number = numbers[k];
        return NumberVal(number.type, number.i, number.f);
    }
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;
};

bool Runner::Call(Node* node, Val* out) {
    TokenNode* call = node->token;
    if (call->code == TOK_CALL_NAME) {
        context_->currentToken = node->first;
        FunctionDef* function = FindFunction(context_->functions, context_, call->operand.text, true);
        if (!function)
            return false;
        FreeTokenOperand(call);
        call->code = TOK_CALL_FUNC;
        call->operand.function = function;
    }
    CallArguments arguments(node->arguments.size());
    for (const Node::Argument& argument : node->arguments) {
        Val v;
        if (!Fetch(argument.node, &v))
            return false;
        uint32_t k = arguments.count;
        bool byValue = argument.byValue;
        TokenNode* end = argument.end;
        if (v.ref) {
            VarRef* value = v.ref;
            // A temporary scalar that nothing else holds would only be copied into another one.
            bool ownTemporary = v.held == HELD_TEMPORARY && !value->isElement && !value->isLiteral &&
                                value->useCount == 0 && value->block->refCount == 1 &&
                                value->block->dimension == 0 && value->block->type != QEL_STRUCT;
            Number n{0, 0, 0.0};
            if ((byValue || !IsLvalue(value)) && !ownTemporary && NumberOf(v, &n)) {
                // A number's copy is a fresh scalar holding it.
                Release(v);
                v = NumberVal(n.type, n.i, n.f);
            } else if ((byValue || !IsLvalue(value)) && !ownTemporary) {
                context_->currentToken = end;
                VarRef* copy = CopyOfValue(context_, value);
                Release(v);
                if (!copy)
                    return false;
                v = RefVal(copy, HELD_TEMPORARY);
            }
        }
        if (!v.ref) {
            ArgumentNumber& number = arguments.numbers[k];
            number.type = v.type;
            number.i = v.i;
            number.f = v.f;
        }
        arguments.refs[k] = v.ref;
        arguments.held[k] = v.held;
        arguments.count = k + 1;
    }
    context_->currentToken = node->at;
    FunctionDef* function = call->operand.function;
    CallReturn returned;
    if (function->isScript) {
        ScriptCall(function, context_, arguments.refs, arguments.numbers, arguments.count, true, &returned);
    } else {
        // Library functions read their arguments from a stack.
        EvalStack stack;
        for (uint32_t k = 0; k < arguments.count; ++k) {
            Val v = arguments.Take(k);
            PushVal(&stack, v);
        }
        uint32_t count = arguments.count;
        arguments.count = 0;
        if (CallFunction(function, context_, &stack, count)) {
            uint8_t ownership = 0;
            returned.value = TakeTop(&stack, &ownership);
            returned.borrowed = ownership != STACK_TEMPORARY;
        }
        ClearStack(&stack);
    }
    if (returned.value) {
        Val result = RefVal(returned.value, returned.borrowed ? HELD_REFERENCE : HELD_TEMPORARY);
        if (context_->state != 0) {
            Release(result);
            return false;
        }
        *out = result;
        return true;
    }
    if (context_->state != 0)
        return false;
    if (returned.hasNumber) {
        // The callee made the number inline already: it is taken as it is.
        out->ref = nullptr;
        out->held = HELD_INLINE;
        out->type = returned.numberType;
        out->i = returned.i;
        out->f = returned.f;
        return true;
    }
    *out = RefVal(NewPlaceholder(), HELD_TEMPORARY);
    return true;
}

bool Runner::Eval(Node* node, Val* out) {
    switch (node->kind) {
    case N_CONST:
    case N_LOCAL:
        return Fetch(node, out);
    case N_BINARY:
        return Binary(node, out);
    case N_PREFIX:
        return Prefix(node, out);
    case N_POSTFIX:
        return Postfix(node, out);
    case N_INDEX:
        return Index(node, out);
    case N_MEMBER:
        return Member(node, out);
    case N_AND:
    case N_OR:
        return Logical(node, out);
    case N_COND:
        return Conditional(node, out);
    case N_CALL:
        return Call(node, out);
    case N_COMMA:
        return Comma(node, out);
    }
    return false;
}

bool Runner::Conditional(Node* node, Val* out) {
    bool truth = false;
    if (!Truth(node->a, node->first, &truth))
        return false;
    return Eval(truth ? node->b : node->c, out);
}

bool Runner::Comma(Node* node, Val* out) {
    Val first;
    if (!Eval(node->a, &first))
        return false;
    Release(first);
    return Eval(node->b, out);
}

bool Runner::Logical(Node* node, Val* out) {
    bool result = false;
    if (!LogicalTruth(node, &result))
        return false;
    *out = IntVal(result);
    return true;
}

uint16_t Runner::Return(Statement* statement) {
    if (!statement->expression)
        return STATUS_RETURN;
    Node* expression = statement->expression;
    if (acceptsNumber && IsPlain(expression) && !context_->returnValue) {
        // A plain number goes back inline, as a copy.
        Number n{0, 0, 0.0};
        if (OperandNumber(expression, &n)) {
            context_->currentToken = statement->at;
            context_->returnKind = RETURN_OWNED_COPY;
            number = NumberVal(n.type, n.i, n.f);
            returnedNumber = true;
            return STATUS_RETURN;
        }
    }
    Val v;
    // An operator of two values that are not plain operands, such as two calls, goes straight to
    // its general form.
    if (!(expression->kind == N_BINARY && !expression->simple ? GeneralBinary(expression, &v)
                                                              : Eval(expression, &v)))
        return State();
    context_->currentToken = statement->at;
    VarRef* result = nullptr;
    bool ok = false;
    Number n{0, 0, 0.0};
    if (NumberOf(v, &n)) {
        Val copy = NumberVal(n.type, n.i, n.f);
        if (acceptsNumber && !context_->returnValue) {
            Release(v);
            context_->returnKind = RETURN_OWNED_COPY;
            number = copy;
            returnedNumber = true;
            return STATUS_RETURN;
        }
        Box(copy);
        result = copy.ref;
        context_->returnKind = RETURN_OWNED_COPY;
        ok = true;
    } else {
        result = NewReference(QEL_UNKNOWN, 0);
        if (v.ref->isLiteral) {
            ok = AssignLiteral(result, context_, v.ref);
            context_->returnKind = RETURN_OWNED_TEMPORARY;
        } else if (CheckDefined(v.ref, context_)) {
            ok = AssignValue(result, context_, v.ref);
            context_->returnKind = RETURN_OWNED_COPY;
        }
    }
    Release(v);
    if (!ok) {
        ReleaseReference(result);
        return State();
    }
    ReleaseReference(context_->returnValue);
    context_->returnValue = result;
    return STATUS_RETURN;
}

uint16_t Runner::For(Statement* statement) {
    uint16_t permissions = statement->permissions;
    if (statement->expression) {
        Val v;
        if (!Eval(statement->expression, &v))
            return State();
        Release(v);
    }
    uint16_t status = 0;
    for (;;) {
        bool truth = true;
        if (statement->condition.expression &&
            !Truth(statement->condition.expression, statement->condition.at, &truth))
            return State();
        if (!truth) {
            status = 0;
            break;
        }
        status = Exec(statement->body);
        if (status == STATUS_BREAK) {
            status = 0;
            break;
        }
        if (status == STATUS_CONTINUE)
            status = STATUS_ONE_STATEMENT;
        if (status != STATUS_ONE_STATEMENT)
            break;
        if (statement->increment && !StepInPlace(statement->increment)) {
            Val v;
            if (!Eval(statement->increment, &v)) {
                status = State();
                break;
            }
            Release(v);
        }
        status = 0;
    }
    if (status & STATUS_ERROR_STATES)
        return State();
    status &= permissions;
    if (status == 0)
        status = STATUS_ONE_STATEMENT & permissions;
    return status;
}

uint16_t Runner::ExecList(const std::vector<Statement*>& list) {
    for (Statement* statement : list) {
        // A return runs without the executor's own frame; the break check comes first as there.
        uint16_t status = statement->kind == S_RETURN && !breakPending ? Return(statement) : Exec(statement);
        if (status)
            return status;
    }
    // The walk reaches the closing brace as a statement of its own.
    if (breakPending)
        return Interrupted();
    return 0;
}

uint16_t Runner::Exec(Statement* statement) {
    if (breakPending)
        return Interrupted();
    uint16_t permissions = statement->permissions;
    uint16_t normal = permissions & STATUS_ONE_STATEMENT;
    switch (statement->kind) {
    case S_EXPRESSION: {
        if (statement->expression->kind == N_POSTFIX && StepStatement(statement->expression))
            return normal;
        if (uint8_t store = statement->expression->store)
            return (store == STORE_ELEMENT ? AssignElement(statement->expression)
                                           : AssignVariable(statement->expression))
                       ? normal
                       : State();
        Val v;
        if (!Eval(statement->expression, &v))
            return State();
        Release(v);
        return normal;
    }
    case S_EMPTY:
        return normal;
    case S_BLOCK:
        if (uint16_t status = ExecList(statement->list))
            return status;
        return normal;
    case S_IF: {
        bool truth = false;
        if (!Truth(statement->condition.expression, statement->condition.at, &truth))
            return State();
        if (truth) {
            Statement* body = statement->body;
            uint16_t status = body->kind == S_RETURN && !breakPending ? Return(body) : Exec(body);
            if (status & ~STATUS_ONE_STATEMENT)
                return status & permissions;
            return normal;
        }
        if (statement->otherwise)
            return Exec(statement->otherwise) & permissions;
        return normal;
    }
    case S_WHILE:
    case S_DO:
        return Loop(statement);
    case S_FOR:
        return For(statement);
    case S_RETURN:
        return Return(statement);
    case S_BREAK:
        return STATUS_BREAK;
    case S_CONTINUE:
        return STATUS_CONTINUE;
    case S_WALK:
        return Walk(statement);
    }
    return State();
}

const bool kFreeInstalled = [] {
    InstallCompiledCodeFree(FreeCompiledCode);
    return true;
}();

[[gnu::noinline]] CompiledCode* Rederive(FunctionDef* function) {
    CompiledCode* code = function->compiled;
    if (code) {
        // The tokens changed since the form was derived: derive it again once no call runs in it.
        if (code->running)
            return nullptr;
        FreeCompiledCode(code);
    }
    function->compiled = code = Derive(function);
    return code->covered ? code : nullptr;
}

// The compiled form of the function, derived when missing or stale; null when it has none.
inline CompiledCode* Prepare(FunctionDef* function) {
    CompiledCode* code = function->compiled;
    if (!code || code->edits != tokenEdits) [[unlikely]]
        return Rederive(function);
    return code->covered ? code : nullptr;
}

void Runner::RunBody(CompiledCode* code) {
    FunctionDef* function = context_->function;
    slots_ = context_->localSlots;
    slotCount_ = slots_ ? function->localCount - function->paramCount : 0;
    if (StackRoomLeft() < kCallStackReserve) {
        // Reported where the walk reports it: at the first statement of the body.
        NextToken(function->code, context_);
        if (context_->state == 0)
            ReportErrorText(context_, MessageText(MSG_8000));
        return;
    }
    ++code->running;
    ExecList(code->body);
    if (walkStack.count)
        ClearStack(&walkStack);
    --code->running;
}

uint16_t Runner::Loop(Statement* statement) {
    uint16_t permissions = statement->permissions;
    uint16_t normal = permissions & STATUS_ONE_STATEMENT;
    if (statement->kind == S_WHILE) {
        for (;;) {
            bool truth = false;
            if (!Truth(statement->condition.expression, statement->condition.at, &truth))
                return State();
            if (!truth)
                return normal;
            uint16_t status = Exec(statement->body);
            if (status == STATUS_BREAK)
                return normal;
            if (status == STATUS_CONTINUE)
                status = STATUS_ONE_STATEMENT;
            if (status != STATUS_ONE_STATEMENT)
                return status & permissions;
        }
    }
    for (;;) {
        uint16_t status = Exec(statement->body);
        bool broken = status == STATUS_BREAK;
        if (status == STATUS_BREAK || status == STATUS_CONTINUE)
            status = STATUS_ONE_STATEMENT;
        if (status != STATUS_ONE_STATEMENT)
            return status & permissions;
        if (broken)
            return normal;
        bool truth = false;
        if (!Truth(statement->condition.expression, statement->condition.at, &truth))
            return State();
        if (!truth)
            return normal;
    }
}

uint16_t Runner::Walk(Statement* statement) {
    uint16_t permissions = statement->permissions;
    uint16_t normal = permissions & STATUS_ONE_STATEMENT;
    ++statistics.statementsWalked;
    TokenNode* position = statement->token;
    const char* label = nullptr;
    uint16_t status = RunOneStatement(context_, &position, &walkStack, permissions, &label);
    if (status == normal && position != statement->end && context_->state == 0) {
        // The walk ended the statement elsewhere than its braces: nothing after it can be
        // trusted to line up, so the error is the walk's own for a code it cannot place.
        ReportErrorIfRunning(context_, MSG_0002, position ? position->code : 0,
                             TokenText(position ? position->code : 0));
        return State();
    }
    return status;
}

CompiledCode* Derive(FunctionDef* function) {
    auto* code = new CompiledCode;
    code->edits = tokenEdits;
    Parser parser(code);
    code->covered = parser.Body(function);
    if (code->covered) {
        ++statistics.functionsCompiled;
    } else {
        ++statistics.functionsWalked;
        code->nodes.clear();
        code->statements.clear();
        code->body.clear();
    }
    return code;
}

} // namespace

bool TokenWalkOnly() { return walkOnly; }
void SetTokenWalkOnly(bool only) { walkOnly = only; }

void FreeCompiledCode(CompiledCode* code) { delete code; }

CompileStatistics CompiledStatistics() { return statistics; }

bool RunCompiledBody(ScriptContext* context) {
    if (walkOnly)
        return false;
    CompiledCode* code = Prepare(context->function);
    if (!code)
        return false;
    Runner runner(context);
    // Calls made by the walk hand their arguments over on a stack: read once into an array, the
    // parameters need no walk along it.
    constexpr uint32_t kArrayArguments = 8;
    VarRef* refs[kArrayArguments];
    uint32_t count = context->argumentCount;
    if (context->argumentRefs) {
        runner.argumentRefs = context->argumentRefs;
        runner.argumentNumbers = context->argumentNumbers;
        runner.argumentCount = count;
    } else if (context->arguments && count <= kArrayArguments && context->arguments->count >= count) {
        StackItem* item = context->arguments->top;
        for (uint32_t k = count; k-- > 0; item = item->next)
            refs[k] = item->value;
        runner.argumentRefs = refs;
        runner.argumentCount = count;
    }
    runner.RunBody(code);
    return true;
}

namespace {

// The call itself, built into the evaluator's own calls as well.
[[gnu::always_inline]] inline void ScriptCall(FunctionDef* function, ScriptContext* caller, VarRef** refs,
                                              const ArgumentNumber* numbers, uint32_t count,
                                              bool acceptsNumber, CallReturn* result) {
    // The call context lives only for the call, so it lives on the host stack.
    ScriptContext call(caller, function, nullptr, count);
    EnterCall(call, caller);
    call.argumentRefs = refs;
    call.argumentNumbers = numbers;
    for (uint32_t k = 0; k < count; ++k)
        if (refs[k])
            ++refs[k]->useCount;

    Runner callee(&call);
    callee.argumentRefs = refs;
    callee.argumentNumbers = numbers;
    callee.argumentCount = count;
    callee.acceptsNumber = acceptsNumber;
    if (!function->resolved && !ResolveNames(function, &call)) {
        ReportError(&call, 0);
    } else {
        LocalSlots slots(&call, function->localCount - function->paramCount);
        CompiledCode* code = walkOnly ? nullptr : Prepare(function);
        if (code)
            callee.RunBody(code);
        else
            RunFunctionBody(&call);
    }

    if (call.state == STATE_EXIT)
        RequestExit(caller, call.exitCode);
    caller->state = call.state & 3;
    for (uint32_t k = 0; k < count; ++k)
        if (refs[k])
            --refs[k]->useCount;
    caller->child = nullptr;
    if (call.returnValue) {
        result->value = call.returnValue;
        result->borrowed = call.returnKind == RETURN_BORROWED;
    } else if (callee.returnedNumber) {
        result->hasNumber = true;
        result->numberType = callee.number.type;
        result->i = callee.number.i;
        result->f = callee.number.f;
    }
}

} // namespace

void CallScriptFunction(FunctionDef* function, ScriptContext* caller, VarRef** refs,
                        const ArgumentNumber* numbers, uint32_t count, bool acceptsNumber,
                        CallReturn* result) {
    ScriptCall(function, caller, refs, numbers, count, acceptsNumber, result);
}
