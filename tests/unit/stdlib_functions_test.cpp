// The stdlib group's handlers keep the reference counts balanced on every way out (sorting with
// copies of the elements, end references, new structures, errors half-way through a sort), and
// atexit registers into the list of the context that owns it.
#include "lib/stdlib_functions.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/command_words.h"
#include "error_capture.h"
#include "interp/interpret.h"
#include "root_context.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

class StdlibTest : public RootContextTest {
protected:
    // Runs code as a program in a child context and gives its status; messages are kept out of
    // the test's own output.
    int32_t Run(const char* code) {
        ErrorCapture capture;
        int32_t status = 0;
        Interpret(context, code, true, INTERP_TEXT, nullptr, &status);
        return status;
    }
};

struct ProgramCase {
    const char* code;
    int32_t status;
};

TEST_F(StdlibTest, EveryWayOutReleasesWhatTheCallMade) {
    const char* compare = "byValue(a, b) { return a - b; } byKey(a, b) { return a.k - b.k; } ";
    const ProgramCase cases[] = {
        {"main() { a[0] = 3; a[1] = 1; a[2] = 2; qsort(a, \"byValue\"); return a[0] * 100 + a[1] * 10 + "
         "a[2]; }",
         123},
        {"main() { t[0] = \"b\"; t[1] = \"a\"; qsort(t, \"byFirst\"); return t[0][0]; }"
         " byFirst(a, b) { return (a[0] > b[0]) - (a[0] < b[0]); }",
         'a'},
        {"main() { s[0].k = 2; s[1].k = 1; qsort(s, \"byKey\"); return s[0].k; }", 1},
        {"main() { a[0] = 1; a[1] = 3; p = bsearch(3, a, \"byValue\"); return p - a; }", 1},
        {"main() { a[0] = 1; a[1] = 3; return bsearch(2, a, \"byValue\"); }", 0},
        {"main() { strtod(\"1.5x\", e); strtol(\"0x1fz\", f); return e[0] == 'x' && f[0] == 'z'; }", 1},
        {"main() { d = div(7, 2); return d.quot * 10 + d.rem; }", 31},
        {"main() { a[0] = 1; b = max(a, a + 1); return b - a; }", 1},
        // Errors before, during and after the comparisons.
        {"main() { a[0] = 2; a[1] = 1; qsort(a, 3, \"byValue\"); }", 255},
        {"main() { a[0] = 2; a[1] = 1; qsort(a, \"none\"); } none(a, b) { }", 255},
        {"main() { a[0] = 2; a[1] = 1; qsort(a, \"crash\"); } crash(a, b) { return a / 0; }", 255},
        {"main() { a[0] = 2; a[1] = 1; qsort(a, \"leave\"); } leave(a, b) { exit(6); }", 6},
        {"main() { a[0] = 2; a[1] = 1; bsearch(1, a, \"none\"); } none(a, b) { }", 255},
        {"main() { s[0].k = 2; s[1].k = 1; qsort(s, \"noSuchFunction\"); }", 255},
        {"main() { d = div(1, 0); }", 255},
    };
    for (const ProgramCase& c : cases) {
        std::string code = std::string(compare) + c.code;
        SCOPED_TRACE(code);
        EXPECT_EQ(Run(code.c_str()), c.status);
    }
}

TEST_F(StdlibTest, AtexitInCodeSharingItsParentsTablesRegistersInTheParent) {
    ErrorCapture capture;
    int32_t status = 0;
    ASSERT_TRUE(Interpret(context, "later() { } inner() { atexit(\"later\"); } inner();", false, INTERP_TEXT,
                          nullptr, &status));
    // The root owns the list the shared code used; the entry runs when the root ends.
    ASSERT_NE(context->exitFunctions, nullptr);
    EXPECT_EQ(context->exitFunctions->next, nullptr);
}

} // namespace
