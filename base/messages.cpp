#include "base/messages.h"

#include <iterator>
#include <string_view>

#include "platform/edition.h"

// The banner and usage texts name this edition's program; building them from one literal keeps
// the two editions' texts identical apart from the name.
#if QEL_EDITION == 32
#define QEL_PROGRAM_NAME "TesraD32"
#else
// This has to be a macro, because only string literals written side by side are joined at compile
// time; a constexpr string_view could not be pasted into the banner and usage texts. An undefined
// QEL_EDITION counts as 0 in the test above and so selects this branch.
#define QEL_PROGRAM_NAME "TesraD"
#endif
// The name exists twice, as the macro and as kProgramName, and this stops the build when they
// differ. Wrapping the literal in a string_view makes the comparison go by characters, not by
// address.
static_assert(std::string_view(QEL_PROGRAM_NAME) == kProgramName);

namespace {

// In the order of MessageKey: a key is a position in this table.
constexpr const char* kMessages[] = {
    "Resource String Not Found.",

    // Banner and usage, shown when the shell starts.
    QEL_PROGRAM_NAME ": Qel interpreter version %d.%02d.%s\n",
    "\n\nSYNTAX: " QEL_PROGRAM_NAME
    " [/BIND=<Exe>] <Code> | <<QelFileSpec | BatchSpec> arg1 arg2 ...>\nWhere:\n",
    "   /BIND=Exe     - Turn your Qel code into an executable named <Exe>\n",
    "   Code          - Text code to be interpreted by " QEL_PROGRAM_NAME "\n",
    "   QelFileSpec   - Executable text file ending with the extension \"%s\"\n",
    "   BatchSpec     - File ending with extension \"%s\" will be executed between\n"
    "                   \"%s\" and \"%s\".\n",
    "   arg1 ...      - arguments passed to main(argc,argv) in the Exec or Batch\n\n",
    "Examples: " QEL_PROGRAM_NAME " hello.qel\n",
    "          " QEL_PROGRAM_NAME " printf(\"Hello World!\\n\")\n",

    // Bracket kinds, the first argument of message 1101.
    "block",
    "function call",
    "grouping",
    "array",
    "conditional",

    "Error near: File \"%s\", Line Number %u",

    "0001: Unable to open source file \"%s\" for reading.",
    "0002: Cannot evaluate code type %04X (\"%s\") here.",
    "0003: Insufficient Memory to continue operation.",
    "0004: Output to %s could not be written: %s.",
    "0100: Unable to open \"%s\" for reading.",
    "0101: Bound file \"%s\" already exists; cannot overwrite.",
    "0102: Unable to open \"%s\" for writing.",
    "0103: Error in source file \"%s\".",
    "0104: Error writing bound file \"%s\".",
    "1001: Unrecognized Preprocessor Directive \"%s\".",
    "1002: End comment (\"*/\") found, but no begin comment (\"/*\").",
    "1003: End-comment (\"*/\") never found.",
    "1004: Initial \"<\" not found for #INCLUDE directive.",
    "1005: Terminating \"%c\" not found for #INCLUDE directive.",
    "1006: Too many arguments to #include directive.",
    "1101: Unmatched %s \"%c\" in function \"%s\"; \"%c\" expected.",
    "1102: Mismatched \"}\" in function \"%s\".",
    "1103: No matching \"(\" for \")\" in function \"%s\".",
    "1104: No matching array \"[\" for \"]\" in function \"%s\".",
    "1105: No terminating <%c> for string %s.",
    "1106: Comma (,) expected between elements of array initialization.",
    "1107: Source file \"%s\" holds a NUL byte in line %u.",
    "1201: CASE statement without value in function \"%s\".",
    "1202: No matching conditional \"?\" or CASE for \":\" in function \"%s\".",
    "1203: Conditional missing \":\".",
    "1204: \"while\" not found after \"do\" statement.",
    "1205: for statement must meet format \"for(initialization;test;inc/dec-crement) statement\".",
    "1206: Need expression after switch statement.",
    "1207: \"{\" must follow switch statement.",
    "1208: Could not evaluate CASE expression.",
    "1209: Need Goto Label.",
    "1301: Could not interpret text as variable.",
    "1401: Invalid parameter %d declaration for function: %s.",
    "1402: Function %s is unfinished.",
    "1403: Could not locate function \"%s\".",
    "1404: Expected parameter %d has not been passed to function \"%s\".",
    "1405: Label \"%s\" not found to go to.",
    "1501: Error evaluating call argument %d.",
    "1502: Could not evaluate array index",
    "1503: Could not evaluate conditional expression.",
    "1504: Could not evaluate expression. Check variables and function return values.",
    "1505: Expression in parentheses did not evaluate.",
    "1506: Code following unary operator (\"%s\") did not evaluate.",
    "1507: Conditional expression did not evaluate.",
    "1508: AND (&&) or OR (||) expression did not evaluate.",
    "1509: Element in array initialization did not evaluate.",
    "1510: Recursive structure assign (e.g. foo.x = foo)",
    "1601: Variable is not an array.",
    "1602: Structure member name not provided.",
    "1603: Variable is not a structure.",
    "1604: Operation not valid on an array.",
    "1605: Operation not valid on a structure.",
    "1606: Cannot evaluate Boolean value of a structure.",
    "1607: Variable \"%s\" is undefined.",
    "1608: Function returned no value (void), or variable is undefined.",
    "1609: Cannot set Array to lower dimension.",
    "1610: Cannot change variable type if it is an element of array.",
    "1611: An element of an array has a different dimension than its first element.",
    "1612: Operation not valid with floating-point number.",
    "1701: Cannot add arrays.",
    "1702: Cannot divide by zero.",
    "1703: Array differences only allowed for offsets into the same array.",
    "1704: Variable must be an Lvalue.",
    "1705: Binary Op needs first operand.",
    "5001: Invalid parameter count %d passed to function \"%s\".",
    "5002: Error with parameter%s %sin function \"%s\": %s.",
    "5100: Array span Maximum index must be 0 or positive.",
    "5101: Array span Minimum index must be 0 or negative.",
    "5102: File variable is not valid",
    "5103: Unknown Format Type Specifier \"%c\" in ?printf string.",
    "5104: Zero width is invalid.",
    "5105: \"]\" character not found in scanf format string.",
    "5106: Unrecognized Type character \"%c\" in ?scanf format.",
    "5107: Assertion Failed:",
    "5108: Invalid VA_LIST.",
    "5109: variable not in va_xxx parameter list",
    "5110: Invalid fpos_t structure to fsetpos().",
    "5111: qsort compare function must return an integer.",
    "5112: qsort element count is bigger than array.",
    "5113: Unrecognized spawn() mode %d.",
    "5114: Cannot convert the %d spawn parameter to a string.",
    "5115: Parameter to pointer() must be numeric or 1-dimensional numeric array.",
    "5116: Data description variable is invalid for data conversion.",
    "5117: The BLOb is not big enough to contain data; offset too low or size too big.",
    "6090: Error parsing Environment Variable \"%s\".",
    "6400: The environment is not big enough to add new variables.",
    "8000: Stack space is too low to continue.",

    // Added after the original numbering, so they follow the last of them.
    "1007: Macro \"%s\" is nested in itself too deeply.",
    "0105: Bound program \"%s\" is damaged; its script cannot be loaded.",
    "0106: The script is too large to be bound into \"%s\".",
    "5201: Machine code executed an invalid instruction at %s.",
    "5202: Machine code caused processor exception %u at %s.",
    "5203: Machine code jumped to %s, where no memory is.",
    "5204: Machine code cannot be run: the processor emulator did not start.",
};
// Only the number of texts is checked. A text left out is caught, and so is a comma lost between
// two entries, since the neighbouring literals would then merge into one. Two texts in the wrong
// order pass unnoticed and would be reported for each other's keys. The number printed inside a
// text plays no part in the lookup: "1007" stands after "8000" in the table.
static_assert(std::size(kMessages) == MSG_COUNT, "one text for every MessageKey");

} // namespace

// The result points to a string literal that lives as long as the program, so callers keep it
// freely and must not release it. Nothing is allocated or formatted here, which lets FatalError
// fetch its text even after the heap has run out. A caller that prints a format must match its
// conversions in order: message 1101 takes a string, a character, a string and a character, just
// as CloseScope in the compiler passes them.
const char* MessageText(int key) {
    // MSG_COUNT itself is one past the last entry, hence the >= test. ReportError compares the key
    // before this replacement, so a key out of range prints the fallback text, while
    // MSG_RESOURCE_NOT_FOUND passed directly prints no message.
    if (key < 0 || key >= MSG_COUNT)
        key = MSG_RESOURCE_NOT_FOUND;
    return kMessages[key];
}
