// The string group's per-context strtok state: each context with library instances of its own
// splits its own text, and the text held is released when the context ends.
#include "lib/string_functions.h"

#include <gtest/gtest.h>

#include <string>

#include "base/command_words.h"
#include "interp/interpret.h"
#include "root_context.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

class StrtokStateTest : public RootContextTest {
protected:
    // Runs code in the root context's own tables.
    void Load(const char* code) {
        int32_t status = 0;
        EXPECT_TRUE(Interpret(context, code, false, INTERP_TEXT, nullptr, &status)) << code;
    }
    // Runs code as a program: a child context with tables and library instances of its own.
    int32_t RunProgram(const char* code) {
        int32_t status = 0;
        EXPECT_TRUE(Interpret(context, code, true, INTERP_TEXT, nullptr, &status)) << code;
        return status;
    }
    std::string Global(const char* name) {
        VarRef* value = FindVariableByName(context, name);
        if (!value || IsScalarLevel(value))
            return "(not a text)";
        return static_cast<const char*>(DataAddress(value, 0));
    }
};

TEST_F(StrtokStateTest, AChildProgramSplitsIndependentlyOfItsParent) {
    Load("t = \"a b c\"; w = strtok(t, \" \");");
    EXPECT_EQ(Global("w"), "a");
    // Nothing is held in the child at first; its own text does not disturb the parent's.
    EXPECT_EQ(
        RunProgram("main() { before = strtok(0, \" \"); s = \"x y\"; strtok(s, \" \");"
                   " second = strcmp(strtok(0, \" \"), \"y\"); return before * 100 + second * 10 + 3; }"),
        3);
    Load("w = strtok(0, \" \");");
    EXPECT_EQ(Global("w"), "b");
}

TEST_F(StrtokStateTest, TheHeldTextIsReleasedWithTheContext) {
    // Only the state keeps the text alive here; the leak check of TearDown sees it go.
    Load("strtok(\"one two\", \" \"); w = strtok(0, \" \");");
    EXPECT_EQ(Global("w"), "two");
    EXPECT_EQ(RunProgram("main() { s = \"x y\"; strtok(s, \" \"); return 7; }"), 7);
}

} // namespace
