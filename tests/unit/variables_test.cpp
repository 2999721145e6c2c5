// Variable tables, linking of names, local slots and the names of variables in messages.
#include "interp/names.h"
#include "value/variables.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/command_words.h"
#include "compiler/compiler.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/context.h"
#include "interp/eval_stack.h"
#include "interp/library_interface.h"
#include "lib/environment_functions.h"
#include "lib/library_groups.h"
#include "platform/dos_stream.h"
#include "tests/unit/error_capture.h"
#include "value/environment.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// Links compiled functions with ResolveNames and checks what each name becomes: a local slot, a
// global or an environment variable. VariablesTest gives a case its own root context with an
// emptied environment, and compares the counts of live value records before and after, so a
// reference or block left over fails the case. CallTest adds a hand-built call of f, to reach its
// slots, its parameters and the names that messages show. The remaining cases work on chains of
// variable tables and on the creation of globals, without compiled code.
class VariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before the context exists, so whatever the context makes has to be gone again
        // when TearDown counts.
        before_ = LiveValueRecords();
        context = CreateRootContext();
        CreateEnvironment(context);
        SetEntries({});
    }
    void TearDown() override {
        DestroyEnvironment(context);
        DestroyContext(context);
        ValueRecordCounts after = LiveValueRecords();
        EXPECT_EQ(after.references, before_.references);
        EXPECT_EQ(after.blocks, before_.blocks);
    }

    // The environment strings of the run, in place of the host's.
    void SetEntries(const std::vector<const char*>& entries) {
        EnvironmentList* list = context->environmentList;
        FindEnvironmentEntries(list, "", 0);
        while (NextEnvironmentEntry(list))
            RemoveEnvironmentEntry(list);
        // The order given is kept, so a test can check an entry by its index, as list->entries[0].
        for (const char* entry : entries)
            AppendEnvironmentString(list, entry);
    }

    FunctionDef* Compile(const std::string& text, const char* name) {
        std::string source = text;
        // With false the string is the code itself; the header test passes true and a file name
        // instead.
        EXPECT_TRUE(CompileSource(context, source, false)) << text;
        return FindFunction(context->functions, context, name, false);
    }

    // The significant tokens of a function's code.
    static std::vector<TokenNode*> Tokens(FunctionDef* function) {
        // Codes below TOK_EMPTY are skipped. In a linked function the body's opening brace is
        // therefore index 0, and the tests count from there.
        std::vector<TokenNode*> tokens;
        for (TokenNode* token = function->code; token; token = token->next)
            if (token->code >= TOK_EMPTY)
                tokens.push_back(token);
        return tokens;
    }
    static std::vector<std::string> LocalNames(FunctionDef* function) {
        // localCount takes in the parameters: f(a, b, c) with the locals x and y has 5 names.
        return {function->localNames, function->localNames + function->localCount};
    }

    ScriptContext* context = nullptr;

private:
    ValueRecordCounts before_{};
};

TEST_F(VariablesTest, ParametersComeFirstLastOneFirstThenLocalsInOrderMet) {
    FunctionDef* f = Compile("f(a, b, c) { x = a; y = c + x; }", "f");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ResolveNames(f, context));
    EXPECT_EQ(f->resolved, 1);
    EXPECT_EQ(f->paramCount, 3);
    EXPECT_EQ(LocalNames(f), (std::vector<std::string>{"c", "b", "a", "x", "y"}));

    std::vector<TokenNode*> tokens = Tokens(f);
    std::vector<int> codes;
    for (TokenNode* token : tokens)
        codes.push_back(token->code);
    EXPECT_EQ(codes,
              (std::vector<int>{TOK_BLOCK_OPEN, TOK_LOCAL, TOK_ASSIGN, TOK_LOCAL, TOK_SEMICOLON, TOK_LOCAL,
                                TOK_ASSIGN, TOK_LOCAL, TOK_ADD, TOK_LOCAL, TOK_SEMICOLON, TOK_BLOCK_CLOSE}));
    // A slot is the index in localNames less paramCount: x stands at 3, so 3 - 3 = 0, while a at 2
    // gives -1 and c at 0 gives -3.
    EXPECT_EQ(tokens[1]->operand.slot, 0);  // x
    EXPECT_EQ(tokens[3]->operand.slot, -1); // a, the first parameter
    EXPECT_EQ(tokens[5]->operand.slot, 1);  // y
    EXPECT_EQ(tokens[7]->operand.slot, -3); // c, the last parameter
    EXPECT_EQ(tokens[9]->operand.slot, 0);  // x again
    // The header went: nothing stands before the body's brace of a code text.
    EXPECT_EQ(f->code->prev, nullptr);
}

TEST_F(VariablesTest, TheHeaderGoesButTheMarkersOfTheBodyStay) {
    {
        // The inner scope closes the stream, so the text is in the file before CompileSource reads
        // it.
        std::ofstream file("header.qel");
        file << "f(a,\n  b)\n{\n  return b;\n}\n";
    }
    std::string source = "header.qel";
    ASSERT_TRUE(CompileSource(context, source, true));
    FunctionDef* f = FindFunction(context->functions, context, "f", false);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ResolveNames(f, context));
    EXPECT_EQ(LocalNames(f), (std::vector<std::string>{"b", "a"}));
    // code points at the brace, but the marks still hang before it: file mark, line mark, brace.
    // The brace is on the third line of the text, hence the 3.
    TokenNode* line = f->code->prev;
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->code, TOK_LINE_MARK);
    EXPECT_EQ(line->operand.line, 3u);
    ASSERT_NE(line->prev, nullptr);
    EXPECT_EQ(line->prev->code, TOK_FILE_MARK);
    EXPECT_EQ(line->prev->prev, nullptr);
    std::remove("header.qel");
}

TEST_F(VariablesTest, NamesWithALowercaseLetterAreGlobalsOthersTheEnvironment) {
    SetEntries({"COUNT=5"});
    FunctionDef* global = Compile("Count = 1; count = 2; COUNT = 3;", kGlobalCodeName);
    ASSERT_TRUE(ResolveNames(global, context));
    std::vector<TokenNode*> values;
    // The use count separates variables from constants: three tokens must remain, one for each
    // name assigned to, and the numbers 1, 2 and 3 are not among them.
    for (TokenNode* token : Tokens(global))
        if (token->code == TOK_VALUE && token->operand.value->useCount)
            values.push_back(token);
    ASSERT_EQ(values.size(), 3u);
    // Lookup ignores case, so COUNT finds the global that Count made. It is the spelling in the
    // code, without a lowercase letter, that sends the third statement to the environment.
    VarRef* count = FindVariable(context->globals, "COUNT");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(values[0]->operand.value, count);
    EXPECT_EQ(values[1]->operand.value, count);
    const VarEntry* entry = context->globals->first;
    while (entry && entry->ref != count)
        entry = entry->next;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, std::string("Count")); // stored as written
    VarRef* environment = FindVariable(context->environment, "count");
    ASSERT_NE(environment, nullptr);
    EXPECT_EQ(values[2]->operand.value, environment);
    EXPECT_NE(environment, count);
    EXPECT_EQ(environment->block->type, QEL_INT);
    // ResolveNames only links and runs nothing, so the value is still the 5 of the entry, read as
    // an int, and not the 3 that the code would assign.
    EXPECT_EQ(GetScalarInt(environment), 5);
}

TEST_F(VariablesTest, AFunctionSeesOnlyTheGlobalsThatExistWhenItIsLinked) {
    FunctionDef* global = Compile("g = 0; f() { g = 1; h = 2; PATHX = 3; } h2 = 0;", kGlobalCodeName);
    // This has to come first: linking the global code creates g, which f can then find. The h in f
    // has no global by then and becomes local slot 0.
    ASSERT_TRUE(ResolveNames(global, context));
    VarRef* g = FindVariable(context->globals, "g");
    FunctionDef* f = FindFunction(context->functions, context, "f", false);
    ASSERT_TRUE(ResolveNames(f, context));
    std::vector<TokenNode*> tokens = Tokens(f);
    ASSERT_GE(tokens.size(), 10u);
    // After the brace at 0 each statement takes four tokens (name, =, number, semicolon), which
    // puts the three names at 1, 5 and 9.
    EXPECT_EQ(tokens[1]->code, TOK_VALUE);
    EXPECT_EQ(tokens[1]->operand.value, g);
    EXPECT_EQ(tokens[5]->code, TOK_LOCAL);
    EXPECT_EQ(tokens[5]->operand.slot, 0);
    EXPECT_EQ(tokens[9]->code, TOK_VALUE);
    EXPECT_EQ(tokens[9]->operand.value, FindVariable(context->environment, "PATHX"));
    EXPECT_EQ(FindVariable(context->globals, "h"), nullptr);

    // Linking is done once: a global made later does not reach the function.
    CreateVariable(context->globals, "h");
    EXPECT_TRUE(ResolveNames(f, context));
    EXPECT_EQ(tokens[5]->code, TOK_LOCAL);
}

TEST_F(VariablesTest, AnEnvironmentEntryThatCannotBeReadFailsTheLinkAndStaysInTheEnvironment) {
    SetEntries({"Q.=1", "OTHER=1"});
    FunctionDef* f = Compile("f() { x = Q; }", "f");
    ErrorCapture capture;
    EXPECT_FALSE(ResolveNames(f, context));
    std::string errors = capture.Text();
    EXPECT_NE(errors.find("6090: Error parsing Environment Variable \"Q.=1\"."), std::string::npos) << errors;
    EXPECT_EQ(context->state, STATE_ERROR);
    EXPECT_EQ(f->resolved, 0);
    EXPECT_EQ(FindVariable(context->environment, "Q"), nullptr);

    // Takes back the error state that the failed link left. Writing back must then keep both
    // strings, with the unreadable one still first and unchanged, although no variable was made
    // from it.
    context->state = STATE_RUNNING;
    WriteBackEnvironment(context);
    EnvironmentList* list = context->environmentList;
    ASSERT_EQ(list->count, 2u);
    EXPECT_STREQ(list->entries[0], "Q.=1");
}

class CallTest : public VariablesTest {
protected:
    void SetUp() override {
        VariablesTest::SetUp();
        // Linked but never run: call is filled in by hand as if f had been called with one
        // argument out of three.
        f = Compile("f(a, b, c) { x = a; }", "f");
        ASSERT_TRUE(ResolveNames(f, context));
        argument = NewReference(QEL_INT, 0);
        // This count is the fixture's own hold on the argument, given back in TearDown.
        argument->useCount = 1;
        arguments[0] = argument;
        call.parent = context;
        call.globals = context->globals;
        call.environment = context->environment;
        call.function = f;
        call.argumentRefs = arguments;
        call.argumentCount = 1;
        call.localSlots = slots;
    }
    void TearDown() override {
        // The argument and the local in slots[0] belong to the fixture, not to the context. They
        // must go before the base TearDown counts the records.
        ReleaseReference(argument);
        ReleaseReference(slots[0]);
        VariablesTest::TearDown();
    }

    FunctionDef* f = nullptr;
    VarRef* argument = nullptr;
    VarRef* arguments[1] = {};
    VarRef* slots[1] = {};
    ScriptContext call;
};

TEST_F(CallTest, SlotsAreArgumentsOrLocalsMadeOnFirstUse) {
    EXPECT_EQ(LocalSlot(f, &call, -1), argument);
    VarRef* x = LocalSlot(f, &call, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->useCount, 1);
    EXPECT_EQ(x->block->type, QEL_UNKNOWN);
    EXPECT_EQ(LocalSlot(f, &call, 0), x);

    ErrorCapture capture;
    // Slot -n is parameter n, so -2 is b. With an argumentCount of 1 it was not passed: the lookup
    // gives null and the error lands in the state of the call itself.
    EXPECT_EQ(LocalSlot(f, &call, -2), nullptr);
    EXPECT_NE(capture.Text().find("1404: Expected parameter 2 has not been passed to function \"f\"."),
              std::string::npos);
    EXPECT_EQ(call.state, STATE_ERROR);
}

TEST_F(CallTest, TheVariablesOfACallAreThePassedParametersThenTheLocals) {
    const char* name = nullptr;
    // Positions run only over what the call has: 0 is a, the unpassed b and c are skipped, 1 is x,
    // and 2 is past the end.
    EXPECT_EQ(VariableOfCall(f, &call, 0, &name), argument);
    EXPECT_STREQ(name, "a");
    VarRef* x = VariableOfCall(f, &call, 1, &name);
    EXPECT_STREQ(name, "x");
    EXPECT_EQ(x, slots[0]);
    EXPECT_EQ(VariableOfCall(f, &call, 2, &name), nullptr);
}

TEST_F(CallTest, VariableNamesComeFromTheNearestScriptCallThenGlobalsThenEnvironment) {
    VarRef* g = CreateVariable(context->globals, "g");
    ASSERT_TRUE(MakeVariable(g, context, QEL_STRUCT, 0));
    // Named like f's local x, so the search below has to go by the reference and not by the name.
    // The member stays undefined, which CheckDefined needs at the end.
    VarRef* member = FindMember(StructureMembers(g), "x", true, QEL_UNKNOWN, 0);
    VarRef* path = CreateVariable(context->environment, "PATH");
    VarRef* x = LocalSlot(f, &call, 0);

    // A library function called from f looks through f's variables.
    FunctionDef* library = NewLibraryFunction(context, &kEnvironmentFunctions[0], nullptr);
    ScriptContext libraryCall;
    libraryCall.parent = &call;
    libraryCall.function = library;
    libraryCall.globals = context->globals;
    libraryCall.environment = context->environment;

    // One more than the room of 100 passed below, since the room leaves out the terminating zero:
    // "g.x" fits a room of 3 but not of 2.
    char name[101];
    ASSERT_TRUE(FindVariableName(&libraryCall, x, name, 100));
    EXPECT_STREQ(name, "x");
    ASSERT_TRUE(FindVariableName(&libraryCall, argument, name, 100));
    EXPECT_STREQ(name, "a");
    ASSERT_TRUE(FindVariableName(&libraryCall, member, name, 100));
    EXPECT_STREQ(name, "g.x");
    ASSERT_TRUE(FindVariableName(&libraryCall, path, name, 100));
    EXPECT_STREQ(name, "PATH");
    // The name must fit the room, dots included.
    EXPECT_TRUE(FindVariableName(context, member, name, 3));
    EXPECT_FALSE(FindVariableName(context, member, name, 2));
    // Outside the call its locals have no name.
    EXPECT_FALSE(FindVariableName(context, x, name, 100));

    ErrorCapture capture;
    // The root context is enough here, because g is a global. Had no name been found, message 1608
    // would come instead of 1607.
    EXPECT_FALSE(CheckDefined(member, context));
    EXPECT_NE(capture.Text().find("1607: Variable \"g.x\" is undefined."), std::string::npos);
}

TEST_F(VariablesTest, TablesFindOwnEntriesFirstThenParentsIgnoringCase) {
    VarTable* parent = NewVarTable(nullptr);
    VarTable* child = NewVarTable(parent);
    VarRef* outer = CreateVariable(parent, "Name");
    VarRef* other = CreateVariable(parent, "other");
    EXPECT_EQ(FindVariable(child, "NAME"), outer);
    VarRef* inner = CreateVariable(child, "name");
    EXPECT_EQ(FindVariable(child, "nAmE"), inner);
    EXPECT_EQ(FindVariable(parent, "name"), outer);
    EXPECT_EQ(FindVariable(child, "missing"), nullptr);

    // An alias only borrows: destroying its table leaves the variable alone.
    VarTable* aliases = NewVarTable(child);
    AddAlias(aliases, other, "seen");
    EXPECT_EQ(FindVariable(aliases, "SEEN"), other);
    DestroyVarTable(aliases);
    EXPECT_EQ(other->useCount, 1);
    EXPECT_EQ(FindVariable(child, "other"), other);
    // Neither table belongs to the context, so both are destroyed here for the record counts to
    // match, the child before the parent it searches.
    DestroyVarTable(child);
    DestroyVarTable(parent);
}

TEST_F(VariablesTest, GetOrCreateGlobalAppendsUnlessTheProgramIsBound) {
    VarRef* first = GetOrCreateGlobal(context, "_argc");
    VarRef* second = GetOrCreateGlobal(context, "_argc");
    // The second call adds another entry of the same name; lookup keeps returning the earlier one.
    EXPECT_NE(first, second);
    EXPECT_EQ(FindVariable(context->globals, "_argc"), first);
    // driverState is not part of the context, so the flag has to be cleared again for later tests.
    // The check in between is an EXPECT, which does not leave the test, so that line is reached.
    driverState.hasBoundScript = true;
    EXPECT_EQ(GetOrCreateGlobal(context, "_argc"), first);
    driverState.hasBoundScript = false;
}

} // namespace

// Lookups through nested tables remember what they found in the parents; a parent that changes
// while a child lives must still be seen as it is now.
TEST(NestedTables, SeeParentsAsTheyAreAfterAChange) {
    VarTable* outer = NewVarTable(nullptr);
    VarTable* middle = NewVarTable(outer);
    VarTable* inner = NewVarTable(middle);
    // The miss comes first on purpose: a remembered "not found" must not survive the creation of x
    // in outer.
    EXPECT_EQ(FindVariable(inner, "x"), nullptr);
    VarRef* outerX = CreateVariable(outer, "x");
    EXPECT_EQ(FindVariable(inner, "X"), outerX);
    VarRef* middleX = CreateVariable(middle, "x");
    EXPECT_EQ(FindVariable(inner, "x"), middleX);
    // middleX is gone after this and must not be used; a lookup that still remembered it would
    // return it here instead of outerX.
    DiscardNewVariable(middle, middleX);
    EXPECT_EQ(FindVariable(inner, "x"), outerX);
    VarRef* innerX = CreateVariable(inner, "x");
    EXPECT_EQ(FindVariable(inner, "x"), innerX);
    // Lookup goes only from child to parent, so the x of inner stays invisible to middle.
    EXPECT_EQ(FindVariable(middle, "x"), outerX);
    DestroyVarTable(inner);
    DestroyVarTable(middle);
    DestroyVarTable(outer);
}
