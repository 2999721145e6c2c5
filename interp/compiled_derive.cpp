// Deriving the compiled form from a function's tokens.
#include <memory>
#include <vector>

#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/compiled_form.h"
#include "interp/statements.h"
#include "value/script_context.h"
#include "value/value.h"

namespace compiled {

namespace {

// Deeper nesting than this is left to the walk, which checks the stack at every level.
constexpr int kMaxNesting = 200;
// Added to what the surrounding statement allows: a loop body is a single statement in which break
// and continue are accepted, whatever was allowed outside.
constexpr uint16_t kLoopPermissions = STATUS_ONE_STATEMENT | STATUS_CONTINUE | STATUS_BREAK;
// The rights a body's top statements start with. Nested statements add bits to them, and a block
// takes STATUS_ONE_STATEMENT away again.
constexpr uint16_t kBodyPermissions = STATUS_RETURN | STATUS_GOTO | STATUS_BLOCK_END | 0x03;

// How a node decides a condition (Runner::Truth), known once the node is complete.
uint8_t TruthOf(const Node* node) {
    // The order of the tests matters, because a comparison can also be a number tree. With x and y
    // locals, x < y has operandsInPlace set, so it passes the number test and ends as TRUTH_WHOLE.
    if (node->kind == N_AND || node->kind == N_OR)
        return TRUTH_LOGICAL;
    if (node->numberTree && !node->operandsInPlace)
        return TRUTH_NUMBER;
    if (node->kind != N_BINARY || !IsComparison(node->code))
        return TRUTH_VALUE;
    if (node->operandsInPlace)
        return TRUTH_WHOLE;
    // The left side may be any expression here, but a right side that is not plain sends the
    // comparison to the general TRUTH_VALUE.
    return IsPlain(node->b) ? TRUTH_COMPARISON : TRUTH_VALUE;
}
//
// The parser follows the walk step by step, so that it ends every expression and statement where
// the walk ends it and knows which token the walk has reached at every point that can report.

class Parser {
public:
    explicit Parser(CompiledCode* code) : code_(code) {}

    // Fills code_ from the function's tokens. On false, code_ may hold half-built nodes and
    // statements, which Derive throws away.
    bool Body(FunctionDef* function);

private:
    // Steps to the next token whose code is at least TOK_EMPTY and moves reached_ over each token
    // passed, skipped ones included. At the end of the list it returns null and reached_ stays on
    // the last token. Since every call moves reached_, whether a node's at is taken before or
    // after a Next call decides which token it records.
    TokenNode* Next(TokenNode* token) {
        for (TokenNode* t = token->next; t; t = t->next) {
            reached_ = t;
            if (t->code >= TOK_EMPTY)
                return t;
        }
        return nullptr;
    }
    // The node belongs to code_->nodes. The vector holds pointers, so the raw Node pointers in the
    // tree stay valid while it grows.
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
    // Null alone is ambiguous, since Expression also returns it for an empty statement. The flag
    // tells the two apart and is not reset during a parse.
    Node* Fail() {
        failed_ = true;
        return nullptr;
    }

    // Parses from *p and leaves *p on the first token not used. stop is a closing token at which
    // no operand may start; pending is the operator whose right operand is being read, or null. A
    // null result means failure if failed_ is set, an eaten semicolon if *empty is set, and
    // otherwise that nothing here starts an expression.
    Node* Expression(TokenNode** p, TokenNode* stop, TokenNode* pending, bool allowComma, bool eatSemicolon,
                     bool* empty);
    Node* Operand(TokenNode** p, TokenNode* stop);
    Node* OperatorLoop(Node* node, TokenNode** p, TokenNode* stop, TokenNode* pending);
    Node* Call(TokenNode** p);
    Node* Initializer(TokenNode** p);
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
    // Shared by expressions, initializers and statements, so kMaxNesting bounds their combined
    // recursion.
    int depth_ = 0;
    bool failed_ = false;
};

// The parent of the node only reads its number: an element can be read in place.
void ReadsNumber(Node* node) {
    // Null is accepted because a bare return has no expression to mark.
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
        // Group 1 holds the assignments, which change a variable. x + y * 2 on locals is pure; x +
        // a[0] is not, since an index falls to the default case.
        return TokenGroup(node->code) != 1 && Pure(node->a) && Pure(node->b);
    case N_PREFIX:
        return node->code != TOK_INC && node->code != TOK_DEC && Pure(node->a);
    default:
        return false;
    }
}

// A text literal token ("cd"), which an assignment copies into its target.
bool IsTextLiteral(const Node* node) {
    const VarRef* value = node->kind == N_CONST ? node->value : nullptr;
    return value && value->isLiteral && !value->isElement && value->block->isText &&
           value->block->dimension != 0;
}

// An expression whose value is dropped; an assignment to a variable, or of a pure value to an
// element named by constants or locals, can then store in place (AssignVariable, AssignElement).
void ValueUnused(Node* node) {
    node->valueUnused = true;
    if (node->kind != N_BINARY || TokenGroup(node->code) != 1)
        return;
    // With x, y and i locals: x = y + 1 becomes STORE_PURE_VARIABLE, x = f() STORE_VARIABLE and
    // a[i] = y + 1 STORE_ELEMENT. a[i] = f() and a[i + 1] = y keep the default, because the call
    // is not pure and i + 1 is not plain.
    const Node* target = node->a;
    bool plainElement = target->kind == N_INDEX && IsPlain(target->a) && IsPlain(target->b);
    node->storesTextLiteral =
        node->code == TOK_ASSIGN && IsTextLiteral(node->b) && (IsPlain(target) || plainElement);
    bool pure = Pure(node->b);
    if (IsPlain(target))
        node->store = pure ? STORE_PURE_VARIABLE : STORE_VARIABLE;
    else if (pure && plainElement)
        node->store = STORE_ELEMENT;
}

// Marks the statements that are labels or hold one, so that a search for a label passes over the
// others at once. The depth is bounded by kMaxNesting.
bool MarkLabels(Statement* statement) {
    bool holds = statement->kind == S_LABEL;
    // The loops do not stop at the first label found: each inner statement needs its own
    // holdsLabel set, and that happens only when it is visited.
    for (Statement* inner : {statement->body, statement->otherwise})
        if (inner && MarkLabels(inner))
            holds = true;
    for (Statement* inner : statement->list)
        if (MarkLabels(inner))
            holds = true;
    for (const Statement::SwitchEntry& entry : statement->entries)
        if (entry.statement && MarkLabels(entry.statement))
            holds = true;
    statement->holdsLabel = holds;
    return holds;
}

// Undoes the count on every way out of a function, including the many early failure returns.
struct Nesting {
    explicit Nesting(int* depth) : depth_(depth) { ++*depth_; }
    ~Nesting() { --*depth_; }
    int* depth_;
};

Node* Parser::Expression(TokenNode** p, TokenNode* stop, TokenNode* pending, bool allowComma,
                         bool eatSemicolon, bool* empty) {
    // Each parenthesis, operand and comma part comes back through here, so ((x)) uses three
    // levels. Level 200 is still accepted and 201 fails.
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
    // The right operand of an operator stops before a comma. In a = 1, b = 2 the inner call reads
    // 1 with = pending and returns; the outer call, with nothing pending, then joins both
    // assignments. The rest is read recursively, so x, y, z becomes x, (y, z).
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
    // Reaching the closing token where an operand is due means the operand is missing, as in an
    // empty pair of parentheses.
    if (token == stop)
        return Fail();
    switch (token->code) {
    case TOK_VALUE: {
        Node* node = NewNode(N_CONST, token);
        node->value = token->operand.value;
        // A single int or byte constant is copied into the node, so its value is at hand without
        // the block. Arrays, text literals, references and other types leave these fields at their
        // defaults.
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
        // No operator is pending inside the parentheses, so precedence starts afresh. Anything
        // left before the closing token fails the parse. The group gets no node of its own: the
        // inner node is returned with its own token.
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
            // With a group 13 operator pending, only tighter operators join the operand. In -x++
            // the ++ is also group 13, so it is left to the caller's loop and wraps the whole
            // prefix node.
            node->a = Value(&q, stop, token);
            if (!node->a)
                return nullptr;
            // ++ and -- write to their operand, so they need the variable itself and not just its
            // number.
            if (token->code != TOK_INC && token->code != TOK_DEC)
                ReadsNumber(node->a);
            node->at = reached_;
            *p = q;
            return node;
        }
        // Not a failure yet: a lone semicolon also ends up here, and Expression may accept it as
        // an empty statement. Value turns the null into a failure.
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
    // The call token itself is paired with the closing token, so the first argument starts right
    // after it. f() skips the loop and has no arguments.
    TokenNode* q = Next(call);
    while (q && q != close) {
        bool byValue = false;
        // An = in front of an argument, as in f(=x), marks it as passed by value.
        if (q->code == TOK_ASSIGN) {
            byValue = true;
            q = Next(q);
        }
        // Arguments are separated by TOK_ARG_COMMA; a TOK_COMMA inside one is still the comma
        // operator.
        Node* argument = Value(&q, close, nullptr);
        if (!argument || (q != close && (!q || q->code != TOK_ARG_COMMA)))
            return Fail();
        node->arguments.push_back({argument, reached_, byValue});
        if (q != close) {
            q = Next(q);
            // A comma directly before the closing token, as in f(a,), is rejected.
            if (q == close)
                return Fail();
        }
    }
    if (!q)
        return Fail();
    // Taken before stepping past the closing token, so reports stand on the last token reached
    // inside the call.
    node->at = reached_;
    *p = Next(close);
    return node;
}

// { elements }, as the walk reads it; the walk reports what it cannot read (an element missing, a
// comma missing).
Node* Parser::Initializer(TokenNode** p) {
    Nesting nesting(&depth_);
    TokenNode* open = *p;
    TokenNode* close = open->partner;
    if (depth_ > kMaxNesting || !close)
        return Fail();
    Node* node = NewNode(N_INIT, open);
    TokenNode* q = Next(open);
    while (q && q != close) {
        Node* element = nullptr;
        if (q->code == TOK_BLOCK_OPEN) {
            element = Initializer(&q);
        } else {
            bool empty = false;
            // Commas are not allowed in the element expression, because here TOK_COMMA separates
            // the elements. Expression can return null without setting failed_, hence the Fail
            // below.
            element = Expression(&q, close, nullptr, false, false, &empty);
        }
        if (!element)
            return Fail();
        node->arguments.push_back({element, reached_, false});
        if (q == close)
            break;
        if (!q || q->code != TOK_COMMA)
            return Fail();
        // Unlike in a call, a trailing comma is accepted: after {1, 2,} q is the closing token and
        // the loop ends with two elements.
        q = Next(q);
    }
    if (!q)
        return Fail();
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
        // Only a strictly higher group than the pending one goes on, so equal groups join to the
        // left: in a - b - c the right operand of the first minus is just b, giving (a - b) - c.
        // Plain assignment is the exception and joins to the right: a = b = c becomes a = (b = c).
        // Tokens of group 0 end the loop.
        if (!(group > pendingGroup || (code == TOK_ASSIGN && pendingCode == TOK_ASSIGN)))
            break;
        switch (code) {
        case TOK_COND: {
            Node* conditional = NewNode(N_COND, op);
            conditional->first = op;
            TokenNode* q = Next(op);
            // Both branches are read with nothing pending, so the second one takes in everything
            // that follows, commas too: in a ? b : c, d it is c, d.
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
            // Flattens a run of the same operator. For a && b && c the first node has the chain a,
            // b; the second takes that over and appends c, while its a and b still form the
            // two-way tree. With different kinds, as in a && b || c, a new chain starts from the
            // left node.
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
            // Only the index is read as a number; the left side must stay a reference to index
            // into. The loop then repeats, so a[i][j] becomes an index on the index a[i].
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
            member->a = node;
            // Recorded before stepping on, whereas the postfix case below records it after its
            // Next call. Swapping either order would move the reported position.
            member->at = reached_;
            *p = Next(op);
            node = member;
            break;
        }
        default: {
            if (group == 13) {
                // Another group 13 operator cannot follow a complete operand. It is left unread,
                // and the caller decides whether it may stand there.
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
            if (!q)
                return Fail();
            // Compared below to recognise a bare local: in x + (y) this is the parenthesis, not
            // the token of y, so y keeps its own position.
            TokenNode* rightToken = q;
            binary->a = node;
            // A brace is read as an initializer only directly after a plain assignment; after any
            // other operator it fails as an operand.
            binary->b =
                code == TOK_ASSIGN && q->code == TOK_BLOCK_OPEN ? Initializer(&q) : Value(&q, stop, op);
            if (!binary->b)
                return nullptr;
            binary->at = reached_;
            binary->operandsInPlace = IsPlain(binary->a) && IsPlain(binary->b);
            binary->comparison = IsComparison(code);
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
        // In if (x) ++y; the operator loop would take ++ as a postfix on (x). When ++ or --
        // follows the group, only its inside is parsed as the condition and the statement starts
        // at the operator.
        if (after && (after->code == TOK_INC || after->code == TOK_DEC)) {
            // The look past the group moved reached_ forward; stepping again from the opening
            // token brings it back.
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
    // Parsing does not stop at a closing parenthesis, so in if (a) == b the whole comparison is
    // the condition.
    TokenNode* q = token;
    condition->expression = Value(&q, nullptr, nullptr);
    if (!condition->expression)
        return false;
    condition->at = reached_;
    ReadsNumber(condition->expression);
    *p = q;
    return true;
}

// Ends at the exact close token, compared by address, and leaves it for the caller to step over.
// Running out of tokens first is a failure.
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

// Returns null when the statement is not covered, and moves *p only on success. Null may come
// without failed_ being set, so callers must test the result.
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
        // A block holds any number of statements, so the one-statement bit is dropped, which
        // changes how a label inside is read. The break and continue bits pass through.
        if (!List(&q, close, permissions & ~STATUS_ONE_STATEMENT, &block->list))
            return nullptr;
        *p = Next(close);
        return block;
    }
    case TOK_BREAK:
    case TOK_CONTINUE: {
        uint16_t needed = token->code == TOK_BREAK ? STATUS_BREAK : STATUS_CONTINUE;
        // A break or continue with no enclosing statement that allows it makes the whole function
        // uncovered. The semicolon after either is optional.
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
        // return; yields no expression but sets empty. A return followed by something that starts
        // no expression, such as a closing brace, sets neither and is rejected.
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
        // An inner if has already taken the first else by now, so in if (a) if (b) x; else y; the
        // else belongs to if (b).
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
        // Each of the three parts may be missing: for (;;) leaves expression, condition.expression
        // and increment unset.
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
            // Done once the increment is complete, so that i = i + 1 on a local gets
            // STORE_PURE_VARIABLE.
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
        Statement* statement = NewStatement(S_SWITCH, token, permissions);
        TokenNode* q = Next(token);
        statement->expression = Value(&q, nullptr, nullptr);
        if (!statement->expression || !q || q->code != TOK_BLOCK_OPEN || !q->partner)
            return nullptr;
        statement->at = reached_;
        TokenNode* close = q->partner;
        // A switch adds break but not continue; continue works inside it only if an enclosing loop
        // passed that bit down.
        uint16_t bodyPermissions = permissions | STATUS_ONE_STATEMENT | STATUS_BREAK;
        q = Next(q);
        // Cases, defaults and statements go into one flat list in source order. case 1: f();
        // break; default: g(); gives five entries: CASE, STATEMENT, STATEMENT, DEFAULT, STATEMENT.
        while (q != close) {
            if (!q)
                return nullptr;
            Statement::SwitchEntry entry;
            if (q->code == TOK_CASE) {
                q = Next(q);
                entry.kind = Statement::SwitchEntry::CASE;
                entry.value = Value(&q, nullptr, nullptr);
                // The colon after a case value may arrive as either token kind, so both are
                // accepted.
                if (!entry.value || !q || (q->code != TOK_CASE_COLON && q->code != TOK_COND_COLON))
                    return nullptr;
                entry.at = reached_;
                q = Next(q);
            } else if (q->code == TOK_DEFAULT) {
                entry.kind = Statement::SwitchEntry::DEFAULT;
                q = Next(q);
                if (q && q->code == TOK_CASE_COLON)
                    q = Next(q);
            } else {
                entry.kind = Statement::SwitchEntry::STATEMENT;
                entry.statement = StatementAt(&q, bodyPermissions);
                if (!entry.statement)
                    return nullptr;
            }
            statement->entries.push_back(entry);
        }
        *p = Next(close);
        return statement;
    }
    case TOK_LABEL: {
        Statement* statement = NewStatement(S_LABEL, token, permissions);
        statement->label = token->operand.text;
        TokenNode* q = Next(token);
        // Where one statement is expected the walk runs the label and the statement after it
        // as that one statement.
        if (permissions & STATUS_ONE_STATEMENT) {
            // Permissions are passed on unchanged, so two labels in a row nest, the second as the
            // body of the first. In a plain block the label stands alone and the next statement is
            // its sibling.
            statement->body = StatementAt(&q, permissions);
            if (!statement->body)
                return nullptr;
        }
        *p = q;
        return statement;
    }
    case TOK_GOTO: {
        Statement* statement = NewStatement(S_GOTO, token, permissions);
        // The target is not looked up here, so a goto to a label that does not exist still
        // derives.
        statement->label = token->operand.text;
        TokenNode* next = Next(token);
        if (next && next->code == TOK_SEMICOLON)
            next = Next(next);
        statement->at = reached_;
        *p = next;
        return statement;
    }
    // These tokens belong to an enclosing construct and cannot start a statement.
    case TOK_BLOCK_CLOSE:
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
            // Neither an expression nor a lone semicolon: the token starts no statement the tree
            // covers.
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
    TokenNode* q = Next(open);
    // The opening brace's partner ends the body; tokens after it are not read.
    if (!List(&q, open->partner, kBodyPermissions, &code_->body) || failed_)
        return false;
    for (Statement* statement : code_->body)
        MarkLabels(statement);
    // Runs once the whole tree exists, because both answers depend on finished operands.
    // numberTree must be set before truth, since TruthOf reads it.
    for (const std::unique_ptr<Node>& node : code_->nodes) {
        node->numberTree = IsNumberTree(node.get());
        node->truth = TruthOf(node.get());
    }
    return true;
}

} // namespace

// Returns a new object that the caller owns, even when the function is not covered, so the failed
// attempt can be remembered through covered.
CompiledCode* Derive(FunctionDef* function) {
    auto* code = new CompiledCode;
    // Notes the token edit count the tree was derived from, so that a later change to the tokens
    // can be told.
    code->edits = function->tokenEdits;
    Parser parser(code);
    code->covered = parser.Body(function);
    if (!code->covered) {
        code->nodes.clear();
        code->statements.clear();
        // The body holds plain pointers into statements, so it must be emptied along with them.
        code->body.clear();
    }
    return code;
}

} // namespace compiled
