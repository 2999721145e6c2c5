// The compiler's token lists, macros and function table, read back from the context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/defines.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/context.h"
#include "lib/library_groups.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// Compiles small source texts into a fresh root context and walks the linked token lists left
// there, comparing codes, partners and operands; nothing is run. Compile files each function in
// the context's table, with the code outside functions under kGlobalCodeName, where Function finds
// it. BodyCodes flattens one list to its codes, and Global chains these steps, then removes its
// entry so that many texts can share one context. DefineTest uses the same fixture to look at the
// macro table, while the last test links two bare tables without a context.
class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override { context = CreateRootContext(); }
    void TearDown() override { DestroyContext(context); }

    // Works on a copy, so the caller's text stays as it was whatever the compiler does with its
    // argument.
    bool Compile(const std::string& text) {
        std::string source = text;
        return CompileSource(context, source, false);
    }

    // Matches without regard to case, so "main" and "MAIN" give the same function; null when there
    // is none.
    FunctionDef* Function(const char* name) { return FindFunction(context->functions, context, name, false); }

    // The significant codes of a function's body, from its opening brace to its closing one.
    std::vector<int> BodyCodes(const char* name) {
        // An unknown function gives an empty list, so the caller's comparison fails instead of a
        // null pointer being followed.
        std::vector<int> codes;
        FunctionDef* function = Function(name);
        if (!function)
            return codes;
        // File and line marks have codes below TOK_EMPTY and drop out here; tests about marks must
        // walk the list themselves.
        for (TokenNode* token = function->code; token; token = token->next)
            if (token->code >= TOK_EMPTY)
                codes.push_back(token->code);
        return codes;
    }

    // The codes of the top-level code between its two compiler-made braces.
    std::vector<int> Global(const std::string& text) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper
        // returns one.
        EXPECT_TRUE(Compile(text)) << text;
        std::vector<int> codes = BodyCodes(kGlobalCodeName);
        // Cuts off the outer braces. Without the size check an empty list would give a range whose
        // start lies past its end.
        if (codes.size() >= 2)
            codes = std::vector<int>(codes.begin() + 1, codes.end() - 1);
        // Top-level entries pile up under one name, so this one goes before the next text is
        // compiled. Macros the text defined are not removed and still hold for later calls in the
        // same test.
        RemoveFunction(context->functions, kGlobalCodeName);
        return codes;
    }

    ScriptContext* context = nullptr;
};

using Codes = std::vector<int>;

// Even an empty text yields a full list: opening brace, file mark, line mark, closing brace. Each
// ASSERT on a code comes before the step that relies on that node.
TEST_F(CompilerTest, EmptySourceIsBracesWithMarkers) {
    ASSERT_TRUE(Compile(""));
    FunctionDef* global = Function(kGlobalCodeName);
    ASSERT_NE(global, nullptr);
    TokenNode* open = global->code;
    ASSERT_EQ(open->code, TOK_BLOCK_OPEN);
    ASSERT_EQ(open->next->code, TOK_FILE_MARK);
    EXPECT_EQ(open->next->operand.text, nullptr);
    ASSERT_EQ(open->next->next->code, TOK_LINE_MARK);
    TokenNode* close = open->next->next->next;
    ASSERT_EQ(close->code, TOK_BLOCK_CLOSE);
    EXPECT_EQ(close->next, nullptr);
    // Braces are linked both ways, so either end leads straight to the other.
    EXPECT_EQ(open->partner, close);
    EXPECT_EQ(close->partner, open);
}

// What stands before a sign decides its meaning: after a name, value, closing bracket, member or
// postfix step it is binary, otherwise unary. The longest known operator is taken first, so "!=="
// splits into "!=" and "=", and "&&=" into "&&" and "=".
TEST_F(CompilerTest, OperatorsByPosition) {
    struct Case {
        const char* text;
        Codes codes;
    } cases[] = {
        // After a postfix step the sign is the binary operator, as in C: (a++) + b.
        {"a+++b", {TOK_NAME, TOK_INC, TOK_ADD, TOK_NAME}},
        {"a = ++ +b", {TOK_NAME, TOK_ASSIGN, TOK_INC, TOK_PLUS, TOK_NAME}},
        {"x-1", {TOK_NAME, TOK_SUB, TOK_VALUE}},
        {"f()-1", {TOK_CALL_NAME, TOK_CALL_CLOSE, TOK_SUB, TOK_VALUE}},
        {"a[1]-1", {TOK_NAME, TOK_INDEX_OPEN, TOK_VALUE, TOK_INDEX_CLOSE, TOK_SUB, TOK_VALUE}},
        {"(a)-1", {TOK_GROUP_OPEN, TOK_NAME, TOK_GROUP_CLOSE, TOK_SUB, TOK_VALUE}},
        {"s.m-1", {TOK_NAME, TOK_MEMBER, TOK_SUB, TOK_VALUE}},
        {"5-1", {TOK_VALUE, TOK_SUB, TOK_VALUE}},
        {"x=-1", {TOK_NAME, TOK_ASSIGN, TOK_MINUS, TOK_VALUE}},
        {"f(-1)", {TOK_CALL_NAME, TOK_MINUS, TOK_VALUE, TOK_CALL_CLOSE}},
        {"x =- 1", {TOK_NAME, TOK_ASSIGN, TOK_MINUS, TOK_VALUE}},
        {"a <<= b >>= c", {TOK_NAME, TOK_SHL_ASSIGN, TOK_NAME, TOK_SHR_ASSIGN, TOK_NAME}},
        {"a != = b", {TOK_NAME, TOK_NE, TOK_ASSIGN, TOK_NAME}},
        {"a !== b", {TOK_NAME, TOK_NE, TOK_ASSIGN, TOK_NAME}},
        {"a &&= b", {TOK_NAME, TOK_LOGICAL_AND, TOK_ASSIGN, TOK_NAME}},
        {"a += b -= c", {TOK_NAME, TOK_ADD_ASSIGN, TOK_NAME, TOK_SUB_ASSIGN, TOK_NAME}},
        {"a<=b>=c==d", {TOK_NAME, TOK_LE, TOK_NAME, TOK_GE, TOK_NAME, TOK_EQ, TOK_NAME}},
        {"a % b %= c", {TOK_NAME, TOK_MOD, TOK_NAME, TOK_MOD_ASSIGN, TOK_NAME}},
        {"~a | b ^ c & d || e",
         {TOK_BIT_NOT, TOK_NAME, TOK_BIT_OR, TOK_NAME, TOK_BIT_XOR, TOK_NAME, TOK_BIT_AND, TOK_NAME,
          TOK_LOGICAL_OR, TOK_NAME}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Global(c.text), c.codes) << c.text;
}

// The innermost open bracket decides what a comma is: in f(a, (b, c)) the first separates
// arguments and the second, inside a group, is a plain TOK_COMMA. Colons likewise differ after a
// label, a case and a conditional. A label is one token with its colon, and a keyword after a
// member dot stays a keyword.
TEST_F(CompilerTest, KeywordsCallsAndCommas) {
    struct Case {
        const char* text;
        Codes codes;
    } cases[] = {
        {"IF (x) While (y) RETURN;",
         {TOK_IF, TOK_GROUP_OPEN, TOK_NAME, TOK_GROUP_CLOSE, TOK_WHILE, TOK_GROUP_OPEN, TOK_NAME,
          TOK_GROUP_CLOSE, TOK_RETURN, TOK_SEMICOLON}},
        {"f (x)", {TOK_CALL_NAME, TOK_NAME, TOK_CALL_CLOSE}},
        {"f(a, (b, c))",
         {TOK_CALL_NAME, TOK_NAME, TOK_ARG_COMMA, TOK_GROUP_OPEN, TOK_NAME, TOK_COMMA, TOK_NAME,
          TOK_GROUP_CLOSE, TOK_CALL_CLOSE}},
        {"f({1, 2}, 3)",
         {TOK_CALL_NAME, TOK_BLOCK_OPEN, TOK_VALUE, TOK_COMMA, TOK_VALUE, TOK_BLOCK_CLOSE, TOK_ARG_COMMA,
          TOK_VALUE, TOK_CALL_CLOSE}},
        {"end: return;", {TOK_LABEL, TOK_RETURN, TOK_SEMICOLON}},
        {"x = y ? 1 : 2;",
         {TOK_NAME, TOK_ASSIGN, TOK_NAME, TOK_COND, TOK_VALUE, TOK_COND_COLON, TOK_VALUE, TOK_SEMICOLON}},
        {"switch (x) { case 1: default: }",
         {TOK_SWITCH, TOK_GROUP_OPEN, TOK_NAME, TOK_GROUP_CLOSE, TOK_BLOCK_OPEN, TOK_CASE, TOK_VALUE,
          TOK_CASE_COLON, TOK_DEFAULT, TOK_CASE_COLON, TOK_BLOCK_CLOSE}},
        {"goto ; s.if", {TOK_GOTO, TOK_SEMICOLON, TOK_NAME, TOK_MEMBER, TOK_IF}},
        {"\"abc\"\n\"def\"", {TOK_VALUE}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Global(c.text), c.codes) << c.text;
}

// The codes alone cannot show which colon belongs to which question mark. In a ? b ? c : d : e the
// first colon closes the second, inner question mark and the last colon the outer one.
TEST_F(CompilerTest, NestedConditionalsPairInside) {
    ASSERT_TRUE(Compile("a ? b ? c : d : e"));
    TokenNode* token = Function(kGlobalCodeName)->code;
    std::vector<TokenNode*> conds, colons;
    for (; token; token = token->next) {
        if (token->code == TOK_COND)
            conds.push_back(token);
        if (token->code == TOK_COND_COLON)
            colons.push_back(token);
    }
    // The counts must hold before the vectors are indexed below.
    ASSERT_EQ(conds.size(), 2u);
    ASSERT_EQ(colons.size(), 2u);
    EXPECT_EQ(conds[1]->partner, colons[0]);
    EXPECT_EQ(conds[0]->partner, colons[1]);
}

// The name moves into the operand of the goto or member token, with its case kept, instead of
// following as a TOK_NAME.
TEST_F(CompilerTest, GotoAndMemberTakeTheFollowingName) {
    ASSERT_TRUE(Compile("goto done; s.Count = 1;"));
    std::vector<std::string> names;
    for (TokenNode* token = Function(kGlobalCodeName)->code; token; token = token->next)
        if (token->code == TOK_GOTO || token->code == TOK_MEMBER)
            names.push_back(token->operand.text);
    EXPECT_EQ(names, (std::vector<std::string>{"done", "Count"}));
}

// Marks are counted on the raw list since BodyCodes leaves them out. The statement stands on the
// fifth line, yet four blank lines before it add no marks of their own.
TEST_F(CompilerTest, BlankLinesLeaveOneLineMarker) {
    std::string source = "\n\n\n\nx = 1;";
    ASSERT_TRUE(CompileSource(context, source, false));
    int markers = 0;
    for (TokenNode* token = Function(kGlobalCodeName)->code; token; token = token->next)
        markers += token->code == TOK_LINE_MARK;
    EXPECT_EQ(markers, 1);
}

// A trailing comma in a parameter list, as in f(a,), is accepted.
TEST_F(CompilerTest, FunctionDefinitionsAndParameters) {
    ASSERT_TRUE(Compile("int main() { }\nf(a,) { }\ng(a, b, c) { x = a; }"));
    for (const char* name : {"main", "MAIN", "f", "g"})
        EXPECT_NE(Function(name), nullptr) << name;
    // The name before the function name stays in the top-level code.
    EXPECT_EQ(BodyCodes(kGlobalCodeName), (Codes{TOK_BLOCK_OPEN, TOK_NAME, TOK_BLOCK_CLOSE}));
    // A function's list starts with its header; its code is the body's brace.
    FunctionDef* g = Function("g");
    EXPECT_EQ(g->code->code, TOK_BLOCK_OPEN);
    // The code pointer lands in the middle of the list, so the header is reached only by going
    // backwards. Starting at the brace keeps the body's x and a out of the count.
    TokenNode* head = g->code;
    int names = 0;
    while (head->prev) {
        head = head->prev;
        names += head->code == TOK_NAME;
    }
    // Code text has no file name, so no file and line markers stand before the header.
    EXPECT_EQ(head->code, TOK_CALL_NAME);
    // These are a, b and c; the function's own name is a TOK_CALL_NAME and does not count.
    EXPECT_EQ(names, 3);
    EXPECT_EQ(BodyCodes("g"),
              (Codes{TOK_BLOCK_OPEN, TOK_NAME, TOK_ASSIGN, TOK_NAME, TOK_SEMICOLON, TOK_BLOCK_CLOSE}));
}

TEST_F(CompilerTest, RedefinitionReplacesAndKeepsTheNameWritten) {
    ASSERT_TRUE(Compile("f() { a; }\nF() { b; c; }"));
    FunctionDef* f = Function("f");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "F");
    // Two braces, two names and two semicolons; the replaced body would give four.
    EXPECT_EQ(BodyCodes("f").size(), 6u);
    int entries = 0;
    for (FunctionEntry* entry = context->functions->first; entry; entry = entry->next)
        entries += strcasecmp(entry->function->name, "f") == 0;
    EXPECT_EQ(entries, 1);
}

// Unlike a named function, top-level code does not replace an earlier entry of the same name.
TEST_F(CompilerTest, EveryCompilationAddsItsOwnTopLevelCode) {
    ASSERT_TRUE(Compile("a;"));
    ASSERT_TRUE(Compile("b;"));
    int globals = 0;
    for (FunctionEntry* entry = context->functions->first; entry; entry = entry->next)
        globals += std::string(entry->function->name) == kGlobalCodeName;
    EXPECT_EQ(globals, 2);
}

TEST_F(CompilerTest, LiteralsJoin) {
    ASSERT_TRUE(Compile("x = 'a' \"bc\" \"d\";"));
    TokenNode* token = Function(kGlobalCodeName)->code;
    while (token && token->code != TOK_VALUE)
        token = token->next;
    ASSERT_NE(token, nullptr);
    ValueBlock* block = token->operand.value->block;
    ASSERT_EQ(block->type, QEL_BYTE);
    EXPECT_TRUE(block->isText);
    EXPECT_TRUE(token->operand.value->isLiteral);
    // Four characters and the closing zero, which the conversion to a string below needs to find
    // its end.
    ASSERT_EQ(block->count, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block->data.bytes)), "abcd");
}

class DefineTest : public CompilerTest {};

TEST_F(DefineTest, DefinitionsAndTheirComments) {
    struct Case {
        const char* line;
        const char* name;
        const char* text;
    } cases[] = {
        {"#define MAX 10", "max", "10"},
        {"#define EMPTY", "EMPTY", " "},
        {"#define S \"a//b\"", "S", "\"a//b\""},
        {"#define T 5 // five", "T", "5"},
        {"#define U 1 /* one */ + 2", "U", "1   + 2"},
        {"#define V 7 /* open\n still a comment */", "V", "7"},
        {"#define   W   spaced   out  ", "W", "spaced   out"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Compile(c.line)) << c.line;
        const char* text = FindDefine(context->defines, c.name);
        ASSERT_NE(text, nullptr) << c.line;
        EXPECT_STREQ(text, c.text) << c.line;
    }
    // The whole name must match; the MAX defined above is not enough.
    EXPECT_EQ(FindDefine(context->defines, "MAX2"), nullptr);
}

// Macro text is expanded again where it is used: A becomes B + 1 and then 2 + 1, although B is
// defined after A. A macro named like a keyword can be defined but has no effect on the keyword.
TEST_F(DefineTest, MacrosExpandButNeverReplaceKeywords) {
    EXPECT_EQ(Global("#define N 10\nx = n + Max;"),
              (Codes{TOK_NAME, TOK_ASSIGN, TOK_VALUE, TOK_ADD, TOK_NAME, TOK_SEMICOLON}));
    EXPECT_EQ(Global("#define EMPTY\nx EMPTY;"), (Codes{TOK_NAME, TOK_SEMICOLON}));
    EXPECT_EQ(Global("#define if while\nif (x) ;"),
              (Codes{TOK_IF, TOK_GROUP_OPEN, TOK_NAME, TOK_GROUP_CLOSE, TOK_SEMICOLON}));
    EXPECT_EQ(Global("#define A B + 1\n#define B 2\nA"), (Codes{TOK_VALUE, TOK_ADD, TOK_VALUE}));
    EXPECT_EQ(Global("/* #define Z 1 */ Z"), (Codes{TOK_NAME}));
}

TEST_F(DefineTest, ChildTableHidesWithoutChangingTheParent) {
    DefineText(context->defines, "K", "1");
    ScriptContext* child = CreateChildContext(context, nullptr, OWN_ALL_TABLES);
    EXPECT_STREQ(FindDefine(child->defines, "k"), "1");
    // The new definition goes into the child's own table and is found there before the parent is
    // asked.
    DefineText(child->defines, "K", "2");
    EXPECT_STREQ(FindDefine(child->defines, "K"), "2");
    EXPECT_STREQ(FindDefine(context->defines, "K"), "1");
    // The child looks into its parent's table, so it goes before TearDown destroys the parent.
    DestroyContext(child);
}

// The platform macro is there before anything is compiled. Numbers are kept as text, floats with
// six decimals.
TEST_F(DefineTest, PlatformMacroAndNumbers) {
    EXPECT_STREQ(FindDefine(context->defines, "_DOS32_"), "1");
    DefineNumber(context->defines, "N", -42);
    DefineFloat(context->defines, "F", 1.5);
    EXPECT_STREQ(FindDefine(context->defines, "n"), "-42");
    EXPECT_STREQ(FindDefine(context->defines, "f"), "1.500000");
}

} // namespace

// Macro lookups through nested tables remember what they found in the parents; a macro defined
// or replaced in a parent afterwards is still seen.
TEST(NestedDefines, SeeParentsAsTheyAreAfterAChange) {
    // The outer table is declared first so that it outlives the inner one pointing to it.
    DefineTable outer;
    DefineTable inner;
    inner.parent = &outer;
    // This miss comes first on purpose: a remembered "not found" must not hide the definition that
    // follows.
    EXPECT_EQ(FindDefine(&inner, "LIMIT"), nullptr);
    DefineText(&outer, "LIMIT", "10");
    ASSERT_NE(FindDefine(&inner, "limit"), nullptr);
    EXPECT_STREQ(FindDefine(&inner, "LIMIT"), "10");
    // The inner table has already answered "10" by now, so an outdated remembered text would show
    // here.
    DefineText(&outer, "LIMIT", "20");
    EXPECT_STREQ(FindDefine(&inner, "LIMIT"), "20");
    // Clearing the parent must count as a change too, or the inner table would still answer with a
    // text that is gone.
    ClearDefines(&outer);
    EXPECT_EQ(FindDefine(&inner, "LIMIT"), nullptr);
    ClearDefines(&inner);
}
