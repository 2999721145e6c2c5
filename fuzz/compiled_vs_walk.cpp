// Differential fuzz target: a random program of expressions and statements runs once through the
// compiled form and once through the token walk; output, status and messages must be the same.
//
// The input bytes drive a small grammar (locals, an array, a structure and a structure array, a
// text moved by numbers, initialisers, a helper function, every operator and compound assignment,
// if, while, do, for, switch, break, continue, return, labels and goto, library calls given
// numbers, variables and text literals, callbacks into script functions), so that nearly every
// input is a program that compiles, and the errors it meets at run time (undefined values,
// division by zero, wrong operand kinds) are reported by both paths. Loops, and gotos that jump
// back, are bounded by counters the generated code never assigns otherwise; a goto reaches only
// labels of the statement it was made with, each named after that statement's counter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/command_words.h"
#include "interp/compiled.h"
#include "interp/context.h"
#include "interp/interpret.h"
#include "lib/library_groups.h"
#include "platform/dos_stream.h"
#include "platform/machine.h"

namespace {

class Generator {
public:
    Generator(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::string Program() {
        std::string text = "h(p, q)\n{\n    if (p > q)\n        return p - q;\n    return q * 2 + p;\n}\n";
        // A compare function for the library's callbacks, and one that writes its parameter.
        text += "cmp(p, q)\n{\n    return p - q;\n}\nmark(r)\n{\n    r[0] = 'K';\n    return r;\n}\n";
        text += "main()\n{\n    a = 1; b = 2; c = 3.5; d = 'x'; s = \"text\";\n    t.m = 4; m[1][2] = 6;\n";
        text += "    r[0].m = 1; r[0].n = 2.5; r[1].m = 3; r[1].n = 4;\n";
        text += "    v[0] = 3; v[1] = 1; v[2] = 2; u = \"\";\n";
        for (int i = 0; i < 8 && More(); ++i)
            text += Statement(1);
        text += "    printf(\"%d %d %f %d %s %d\\n\", a, b, c, d, s, t.m);\n";
        text += "    printf(\"%d %d %d %s %s\\n\", v[0], v[1], v[2], u, strchr(\"abc\", 'b'));\n    return "
                "a;\n}\n";
        return text;
    }

private:
    bool More() const { return at_ < size_; }
    unsigned Pick(unsigned n) { return More() ? data_[at_++] % n : 0; }

    std::string Variable() {
        static const char* const names[] = {"a",        "b",   "c",   "d",    "e",       "x[1]",
                                            "x[b % 4]", "t.m", "t.n", "s[1]", "m[1][2]", "m[2][0]"};
        return names[Pick(12)];
    }

    std::string Expression(int depth) {
        if (depth > 4)
            return Pick(2) ? Variable() : std::to_string(Pick(7));
        static const char* const binary[] = {" + ",  " - ", " * ",  " / ",  " % ",  " < ",
                                             " <= ", " > ", " >= ", " == ", " != ", " & ",
                                             " | ",  " ^ ", " << ", " >> ", " && ", " || "};
        static const char* const assign[] = {
            " = ", " += ", " -= ", " *= ", " /= ", " %= ", " &= ", " |= ", " ^= ", " <<= ", " >>= "};
        switch (Pick(16)) {
        case 0:
            return std::to_string(Pick(300));
        case 1:
            return std::to_string(Pick(50)) + "." + std::to_string(Pick(10));
        case 2:
        case 3:
            return Variable();
        case 4:
        case 5:
            return "(" + Expression(depth + 1) + binary[Pick(18)] + Expression(depth + 1) + ")";
        case 6:
            return Variable() + assign[Pick(11)] + Expression(depth + 1);
        case 7: {
            static const char* const unary[] = {"-", "!", "~", "+", "++", "--"};
            unsigned op = Pick(6);
            return unary[op] + (op >= 4 ? Variable() : "(" + Expression(depth + 1) + ")");
        }
        case 8:
            return Variable() + (Pick(2) ? "++" : "--");
        case 9:
            return "(" + Expression(depth + 1) + " ? " + Expression(depth + 1) + " : " +
                   Expression(depth + 1) + ")";
        case 10:
            return "h(" + Expression(depth + 1) + ", " + Expression(depth + 1) + ")";
        case 11:
            return "(" + Expression(depth + 1) + ", " + Expression(depth + 1) + ")";
        case 12:
            // A text moved by a number, read through and measured.
            return Pick(2) ? "(s + " + Expression(depth + 1) + " % 4)[0]" : "strlen(s + b % 3)";
        case 13:
            // A member of an element of a structure array.
            return Pick(2) ? "r[b % 2].m" : "r[a % 2].n";
        case 14:
            return LibraryCall(depth);
        default:
            return "strlen(s)";
        }
    }

    // Library calls with numbers computed, variables and text literals as arguments, callbacks
    // into script functions, and results that are numbers, texts or references into a literal.
    std::string LibraryCall(int depth) {
        switch (Pick(12)) {
        case 0:
            return "abs(" + Expression(depth + 1) + ")";
        case 1:
            return "fmod(" + Expression(depth + 1) + ", 3.5)";
        case 2:
            return "sqrt(" + Expression(depth + 1) + ")";
        case 3:
            return "strcmp(s, \"te\")";
        case 4:
            return "atoi(\"42\") + strlen(\"lit\")";
        case 5:
            return "function(\"h\", " + Expression(depth + 1) + ", " + Expression(depth + 1) + ")";
        case 6:
            return "sprintf(u, \"%d-%s\", " + Expression(depth + 1) + ", \"z\")";
        case 7:
            return "qsort(v, \"cmp\")";
        case 8:
            return "(strchr(\"abc\", 'b')[0] = 'X')";
        case 9:
            return "mark(\"lit\")[0]";
        case 10:
            return "toupper(" + Expression(depth + 1) + ")";
        default:
            return "function(\"strlen\", \"four\")";
        }
    }

    std::string Indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 4, ' '); }

    // A body in braces: an unbraced body that starts with "(" or "-" would continue the
    // condition before it, and a loop that never ends would hide what the run is for.
    std::string Body(int depth) {
        std::string in = Indent(depth - 1);
        return in + "{\n" + Statement(depth) + in + "}\n";
    }

    std::string Statement(int depth) {
        std::string in = Indent(depth);
        if (depth > 3)
            return in + Expression(2) + ";\n";
        ++counter_;
        std::string k = "k" + std::to_string(counter_);
        std::string g = "g" + std::to_string(counter_);
        switch (Pick(12)) {
        case 0:
            return in + "if (" + Expression(1) + ")\n" + Body(depth + 1) + in + "else\n" + Body(depth + 1);
        case 1:
            return in + k + " = 0;\n" + in + "while (" + k + "++ < 3 && " + Expression(2) + ")\n" +
                   Body(depth + 1);
        case 2:
            return in + "for (" + k + " = 0; " + k + " < " + std::to_string(Pick(5)) + "; " + k + "++) {\n" +
                   Statement(depth + 1) + (Pick(3) == 0 ? Indent(depth + 1) + "if (b) break;\n" : "") +
                   (Pick(3) == 0 ? Indent(depth + 1) + "if (a) continue;\n" : "") + Statement(depth + 1) +
                   in + "}\n";
        case 3:
            // Braces keep a while loop in the body from taking the do's condition as its own.
            return in + k + " = 0;\n" + in + "do {\n" + Statement(depth + 1) + in + "} while (++" + k +
                   " < 2);\n";
        case 4:
            return in + "switch (" + Expression(2) + ") {\n" + in + "case 1:\n" + Statement(depth + 1) + in +
                   "    break;\n" + in + "default:\n" + Statement(depth + 1) + in + "}\n";
        case 5:
            return in + "printf(\"%d\\n\", " + Expression(1) + ");\n";
        case 6:
            return in + "{\n" + Statement(depth + 1) + Statement(depth + 1) + in + "}\n";
        case 7:
            return in + "if (" + Expression(2) + ") {\n" + in + "    return " + Expression(2) + ";\n" + in +
                   "}\n";
        case 8:
            return in + "u = {{" + Expression(2) + ", " + Expression(2) + "}, {1, 2}};\n" + in +
                   "printf(\"%d\\n\", u[0][1] + u[1][0]);\n";
        case 9:
            return Goto(depth, k, g);
        default:
            return in + Expression(1) + ";\n";
        }
    }

    // A goto and its label g: forwards over a statement, backwards a bounded number of times,
    // into the body of an if, a loop or a switch (past the condition, initialisation or cases
    // before it), out of a loop, or to a label that is itself the one statement of an if.
    std::string Goto(int depth, const std::string& k, const std::string& g) {
        std::string in = Indent(depth);
        std::string more = Indent(depth + 1);
        std::string jump = "goto " + g + ";\n";
        std::string upper = g;
        upper[0] = 'G'; // labels are found in any case
        switch (Pick(7)) {
        case 0:
            return in + jump + Statement(depth + 1) + g + ":\n" + Statement(depth + 1);
        case 1:
            return in + k + " = 0;\n" + g + ":\n" + Statement(depth + 1) + in + "if (++" + k + " < 3)\n" +
                   more + "goto " + upper + ";\n";
        case 2:
            return in + jump + in + "if (" + Expression(2) + ") {\n" + Statement(depth + 1) + more + g +
                   ":\n" + Statement(depth + 1) + in + "} else {\n" + Statement(depth + 1) + in + "}\n";
        case 3:
            return in + k + " = 0;\n" + in + jump + in + "while (" + k + "++ < 3 && " + Expression(2) +
                   ") {\n" + Statement(depth + 1) + more + g + ":\n" + Statement(depth + 1) + in + "}\n";
        case 4:
            return in + k + " = 1;\n" + in + jump + in + "for (" + k + " = 0; " + k + " < 3; " + k +
                   "++) {\n" + Statement(depth + 1) + more + g + ":\n" + Statement(depth + 1) + in + "}\n";
        case 5:
            return in + jump + in + "switch (" + Expression(2) + ") {\n" + in + "case 1:\n" +
                   Statement(depth + 1) + more + g + ":\n" + Statement(depth + 1) + in + "case 2:\n" +
                   Statement(depth + 1) + more + "break;\n" + in + "default:\n" + Statement(depth + 1) + in +
                   "}\n";
        default:
            return in + "for (" + k + " = 0; " + k + " < 3; " + k + "++) {\n" + Statement(depth + 1) + more +
                   "if (" + Expression(2) + ")\n" + more + "    goto " + g + ";\n" + in + "}\n" + in +
                   "if (" + Expression(2) + ")\n" + more + g + ": " + Expression(2) + ";\n";
        }
    }

    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    int counter_ = 0;
};

// Runs the program with standard output and standard error sent to one temporary file; gives
// what was written and the status.
std::string Run(const std::string& program, bool walk, int32_t* status) {
    SetTokenWalkOnly(walk);
    std::fflush(nullptr);
    FILE* capture = std::tmpfile();
    if (!capture)
        std::abort();
    int savedOut = dup(1), savedErr = dup(2);
    dup2(fileno(capture), 1);
    dup2(fileno(capture), 2);
    ScriptContext* root = CreateRootContext();
    *status = 0;
    Interpret(root, program, true, INTERP_TEXT, nullptr, status);
    DestroyContext(root);
    DosFlushAll();
    std::fflush(nullptr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    std::string output;
    std::rewind(capture);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, capture)) > 0)
        output.append(buffer, got);
    std::fclose(capture);
    return output;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitializeMachine("", environ);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string program = Generator(data, size).Program();
    // QEL_FUZZ_SHOW=1 prints each program first, to read the one an artifact holds.
    if (const char* show = std::getenv("QEL_FUZZ_SHOW"); show && show[0] == '1')
        std::fprintf(stderr, "%s", program.c_str());
    int32_t compiledStatus = 0, walkStatus = 0;
    std::string compiled = Run(program, false, &compiledStatus);
    std::string walked = Run(program, true, &walkStatus);
    if (compiled != walked || compiledStatus != walkStatus) {
        std::fprintf(stderr,
                     "compiled form and token walk differ\n--- program\n%s--- compiled (status %d)\n%s"
                     "--- walk (status %d)\n%s",
                     program.c_str(), compiledStatus, compiled.c_str(), walkStatus, walked.c_str());
        std::abort();
    }
    return 0;
}
