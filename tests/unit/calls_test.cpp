// Calls and the compiled form: code that Interpret compiles is a token list of its own, so the
// forms already derived for other functions stay valid across it.
#include "interp/calls.h"

#include <gtest/gtest.h>

#include <string>

#include "base/command_words.h"
#include "interp/compiled.h"
#include "interp/context.h"
#include "interp/interpret.h"
#include "lib/library_groups.h"

namespace {

// How many forms a run derives when its loop interprets a text on each of its rounds.
uint64_t FormsDerived(int rounds) {
    bool walkOnly = TokenWalkOnly();
    SetTokenWalkOnly(false);
    std::string code = "f(x) { return x + 1; }\n"
                       "main() { n = 0; for (i = 0; i < " +
                       std::to_string(rounds) + "; i++) { Interpret(\"y = 1;\"); n = f(n); } return n; }\n";
    CompileStatistics before = CompiledStatistics();
    ScriptContext* context = CreateRootContext();
    int32_t status = 0;
    EXPECT_TRUE(Interpret(context, code, true, INTERP_TEXT, nullptr, &status));
    EXPECT_EQ(status, rounds);
    DestroyContext(context);
    SetTokenWalkOnly(walkOnly);
    CompileStatistics after = CompiledStatistics();
    return after.functionsCompiled + after.functionsWalked - before.functionsCompiled -
           before.functionsWalked;
}

TEST(CallsTest, AnInterpretationInALoopDerivesOnlyItsOwnCode) {
    // Each round derives the interpreted text's own top-level code and nothing else: f keeps its
    // form from the first round on.
    EXPECT_EQ(FormsDerived(20) - FormsDerived(10), 10u);
}

} // namespace
