// The compiled form of a function: the tree of statements and expressions derived from its
// tokens (compiled_derive.cpp), run by compiled_run.cpp with the number paths of
// compiled_numbers.h.
//
// Every node keeps the token it came from and the token the walk would stand on when the node's
// operation reports, so messages and their positions are those of the token walk. The runner
// writes that token into the context only on a path that can report (the general rules and the
// checks before them, a call, whose callee starts from the caller's position): a number read or
// stored in place, a member found or an element moved records nothing, as a store that runs out
// of room ends the run with a message that names no position. The form belongs to its
// FunctionDef (function->compiled) and is derived again when the tokens change.
//
// The operations (a, b, c are the node's operands; "at" is where a message is reported):
//   N_CONST    value            the constant, global or environment variable of a TOK_VALUE token
//   N_LOCAL    slot             the local or parameter in the call's slot (parameters: -1 - k)
//   N_BINARY   a code b         a code b: arithmetic, comparison, bit operator or assignment
//   N_PREFIX   code a           code a: ! ~ unary + - and prefix ++ --
//   N_POSTFIX  a code           a++ or a--
//   N_INDEX    a b              a[b]
//   N_MEMBER   a name           a.name, the member found last remembered in the node
//   N_AND      chain            the operands of a run of &&, left first, stopping at the first false
//   N_OR       chain            the operands of a run of ||, left first, stopping at the first true
//   N_COND     a b c            a ? b : c
//   N_CALL     arguments        the function of the call token with its arguments in order
//   N_COMMA    a b              a, then b as the value
//   N_INIT     arguments        a new array of the values of the elements, each one a nested N_INIT
//                               or an expression
// The statements:
//   S_EXPRESSION expression     the expression, its value dropped
//   S_EMPTY                     nothing
//   S_BLOCK    list             the statements in order
//   S_IF       condition body otherwise
//   S_WHILE    condition body   S_DO body condition   S_FOR expression condition increment body
//   S_RETURN   expression       the value (none when null) handed to the caller
//   S_BREAK, S_CONTINUE         the loop's status
//   S_SWITCH   expression entries  the statements of entries from the first case equal to the
//                               value (else from default) up to a break
//   S_LABEL    label body       a place goto can reach; where one statement is expected, the
//                               statement after it (body) belongs to it
//   S_GOTO     label            the body is searched from its start for the first label of that
//                               name in any case, statements before it passed over; a search in
//                               vain reports at the body's closing brace
//
// A function whose body the tree does not take runs through the walk. The reasons:
//   - nesting of statements or expressions deeper than 200, which the walk checks at every level;
//   - code the walk itself rejects or that it does not read as one statement, which it reports
//     where it meets it (a break outside a loop or switch, an operator without its operand, ...);
//   - a label where one statement is expected (the body of an if, a loop or a switch entry)
//     followed directly by }, case, default or else, where the walk reads on past the statement.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/tokens.h"
#include "interp/compiled.h"
#include "value/value.h"

struct FunctionDef;

namespace compiled {

// How a node decides a condition.
enum TruthKind : uint8_t {
    TRUTH_VALUE,      // by its value
    TRUTH_WHOLE,      // a comparison of two constants or locals: whole numbers compared in place
    TRUTH_COMPARISON, // a comparison of an expression with a constant or local (ComparisonTruth)
    TRUTH_LOGICAL,    // && or || (LogicalTruth)
    TRUTH_NUMBER,     // a number tree (Node::numberTree): its number computed in place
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
    N_INIT,    // { ... }: an array made of the values of its elements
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
    bool valueUnused = false;     // the value is dropped (a statement, a for loop's increment)
    bool operandsInPlace = false; // N_BINARY: both operands are constants or locals, read in place
    bool comparison = false;      // N_BINARY: one of the six comparisons
    // The node's number follows from numbers alone (TreeNumber): constants, locals, elements read
    // in place and the operators of the number table on them. Cleared when it keeps failing.
    bool numberTree = false;
    uint8_t treeMisses = 0; // runs of TreeNumber on the node that left it to the general path
    uint8_t truth = TRUTH_VALUE;
    MemberSite memberSite;         // N_MEMBER: the layout and position of the member found last
    bool readsNumber = false;      // N_INDEX, N_LOCAL: the parent only reads the number of the value
    uint8_t store = STORE_GENERAL; // N_BINARY whose value is dropped: how it may store
    // N_BINARY whose value is dropped: "=" of a text literal to a constant, a local or a[i] of them,
    // which the general path stores by AssignTextLiteral.
    bool storesTextLiteral = false;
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
    // led by "=" (passed by value). N_INIT: the elements in order, the same way.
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
    S_SWITCH,
    S_LABEL,
    S_GOTO,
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
    TokenNode* at = nullptr;    // S_RETURN: where the walk stands after the value; S_GOTO: after it
    Statement* body = nullptr;  // S_IF then, loops, S_LABEL where one statement is expected
    Statement* otherwise = nullptr;
    std::vector<Statement*> list; // S_BLOCK
    // S_SWITCH: its body in order. A case holds its value and where the walk stands after it; a
    // default marks where the body runs from when no case matches; a statement runs once matched.
    struct SwitchEntry {
        enum : uint8_t { CASE, DEFAULT, STATEMENT } kind;
        Node* value = nullptr;
        Statement* statement = nullptr;
        TokenNode* at = nullptr;
    };
    std::vector<SwitchEntry> entries;

    // S_LABEL, S_GOTO: the name, borrowed from the token (a goto may have none).
    const char* label = nullptr;
    // The statement is a label or holds one: a search for a label enters it.
    bool holdsLabel = false;
};

} // namespace compiled

struct CompiledCode {
    std::vector<std::unique_ptr<compiled::Node>> nodes;
    std::vector<std::unique_ptr<compiled::Statement>> statements;
    std::vector<compiled::Statement*> body;
    bool covered = false; // false: the function runs through the walk
    uint32_t edits = 0;   // the function's tokenEdits when the form was derived
    int32_t running = 0;  // calls running in this form
};

namespace compiled {

// Whether the node is a constant or a local.
inline bool IsPlain(const Node* node) { return node->kind == N_CONST || node->kind == N_LOCAL; }

// Whether the code is one of the six comparisons.
inline bool IsComparison(int code) {
    return code == TOK_EQ || code == TOK_NE || (code >= TOK_LT && code <= TOK_GE);
}

// Whether the node's number can be computed from numbers alone, with nothing changed when an
// operand turns out to hold something else: constants and locals, elements of one- and
// two-dimensional arrays named by a constant or local, and the operators of the number table.
inline bool IsNumberTree(const Node* node) {
    switch (node->kind) {
    case N_CONST:
    case N_LOCAL:
        return true;
    case N_BINARY:
        return TokenGroup(node->code) != 1 && IsNumberTree(node->a) && IsNumberTree(node->b);
    case N_PREFIX:
        return (node->code == TOK_MINUS || node->code == TOK_NOT || node->code == TOK_BIT_NOT) &&
               IsNumberTree(node->a);
    case N_INDEX: {
        const Node* array = node->a;
        if (!IsNumberTree(node->b))
            return false;
        return IsPlain(array) || (array->kind == N_INDEX && IsPlain(array->a) && IsNumberTree(array->b));
    }
    default:
        return false;
    }
}

// The form of the function's body as its tokens now read; covered is false when the tree does
// not take the body and the walk runs it.
CompiledCode* Derive(FunctionDef* function);

} // namespace compiled
