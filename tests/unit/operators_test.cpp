// The number table and the general operator rules must give the same result wherever the table
// answers, and the table must leave to the rules exactly the cases that report.
#include "value/operators.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "error_capture.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// Wraps a number in a new reference, writing the value into the union member its type selects. Any
// type other than float or int is stored as a byte. The caller releases the reference.
VarRef* ScalarOf(const Number& n) {
    VarRef* ref = NewReference(static_cast<ValueType>(n.type), 0);
    if (n.type == QEL_FLOAT)
        ref->block->data.floatValue = n.f;
    else if (n.type == QEL_INT)
        ref->block->data.intValue = n.i;
    else
        ref->block->data.byteValue = static_cast<uint8_t>(n.i);
    return ref;
}

// The number a scalar holds, with its type.
Number NumberIn(const VarRef* ref) {
    // A failed read is reported but does not stop the test, so the number starts out zeroed rather
    // than indeterminate.
    Number n{0, 0, 0.0};
    EXPECT_TRUE(ScalarNumberOf(ref, &n));
    return n;
}

// Labels a failure with both operands and the operator code in hex, as in "int 7 <code> byte 3".
// The prefix test passes its one operand twice.
std::string Describe(int code, const Number& l, const Number& r) {
    auto one = [](const Number& n) {
        return n.type == QEL_FLOAT ? "float " + std::to_string(n.f)
                                   : (n.type == QEL_BYTE ? "byte " : "int ") + std::to_string(n.i);
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", code);
    return one(l) + " " + hex + " " + one(r);
}

// NaN never equals itself, so two NaNs are accepted as agreement. The float comparison does not
// tell 0.0 from -0.0. When the types differ, that has already been reported and the integer fields
// are compared as well.
void ExpectSame(const Number& table, const Number& rules, const std::string& what) {
    EXPECT_EQ(table.type, rules.type) << what;
    if (table.type == QEL_FLOAT && rules.type == QEL_FLOAT)
        EXPECT_TRUE(table.f == rules.f || (std::isnan(table.f) && std::isnan(rules.f))) << what;
    else
        EXPECT_EQ(table.i, rules.i) << what;
}

// Paired with itself this gives 256 combinations per operator, among them zero divisors of each
// type, INT32_MIN with -1, a shift count of 33 and a float far outside the int range.
const std::vector<Number> kOperands = {
    IntNumber(0),     IntNumber(1),         IntNumber(-1),        IntNumber(7),
    IntNumber(-13),   IntNumber(INT32_MAX), IntNumber(INT32_MIN), IntNumber(33),
    ByteNumber(0),    ByteNumber(3),        ByteNumber(200),      ByteNumber(255),
    FloatNumber(0.0), FloatNumber(2.5),     FloatNumber(-7.25),   FloatNumber(1e300),
};

const int kBinary[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_BIT_AND, OP_BIT_OR, OP_BIT_XOR,
                       OP_SHL, OP_SHR, OP_EQ,  OP_NE,  OP_LT,  OP_LE,      OP_GT,     OP_GE};
const int kAssignments[] = {OP_ASSIGN,     OP_ADD_ASSIGN, OP_SUB_ASSIGN, OP_MUL_ASSIGN,
                            OP_DIV_ASSIGN, OP_MOD_ASSIGN, OP_AND_ASSIGN, OP_OR_ASSIGN,
                            OP_XOR_ASSIGN, OP_SHL_ASSIGN, OP_SHR_ASSIGN};

TEST(Operators, TheNumberTableAgreesWithTheGeneralRules) {
    ScriptContext context{};
    for (int code : kBinary)
        for (const Number& l : kOperands)
            for (const Number& r : kOperands) {
                std::string what = Describe(code, l, r);
                Number table{0, 0, 0.0};
                bool answered = NumberOperation(code, l, r, &table);
                VarRef* left = ScalarOf(l);
                VarRef* right = ScalarOf(r);
                VarRef* result = nullptr;
                ErrorCapture errors;
                bool ok = ApplyOperatorRules(&context, code, left, right, &result);
                // One context serves every combination, so whatever state this call left must not
                // reach the next one.
                context.state = 0;
                // What the table leaves aside is what the rules refuse with a message.
                EXPECT_EQ(answered, ok) << what << " " << errors.Text();
                // A disagreement has already been reported above; without success from both sides
                // there may be no result to read.
                if (answered && ok)
                    ExpectSame(table, NumberIn(result), what);
                if (result)
                    ReleaseReference(result);
                ReleaseReference(left);
                ReleaseReference(right);
            }
}

TEST(Operators, AnAssignedNumberIsWhatTheGeneralAssignmentStores) {
    ScriptContext context{};
    for (int code : kAssignments)
        for (const Number& l : kOperands)
            for (const Number& r : kOperands) {
                std::string what = Describe(code, l, r);
                Number table{0, 0, 0.0};
                // This checks one direction only: combinations the table declines are skipped,
                // without asking what the rules do with them.
                if (!AssignedNumber(code, l.type, l, r, &table))
                    continue;
                VarRef* left = ScalarOf(l);
                left->useCount = 1; // a variable
                VarRef* right = ScalarOf(r);
                VarRef* result = nullptr;
                ErrorCapture errors;
                EXPECT_TRUE(ApplyOperatorRules(&context, code, left, right, &result))
                    << what << " " << errors.Text();
                context.state = 0;
                // An assignment hands back no result reference; the new value is read from the
                // left operand instead.
                EXPECT_EQ(result, nullptr) << what;
                ExpectSame(table, NumberIn(left), what);
                // The count of 1 only stood in for a variable, so it is taken back before the
                // reference is released.
                left->useCount = 0;
                ReleaseReference(left);
                ReleaseReference(right);
            }
}

TEST(Operators, PrefixOperatorsOfTheTableAgreeWithTheGeneralRules) {
    ScriptContext context{};
    for (int code : {OP_MINUS, OP_NOT, OP_BIT_NOT})
        for (const Number& n : kOperands) {
            Number table{0, 0, 0.0};
            if (!NumberPrefix(code, n, &table))
                continue;
            VarRef* operand = ScalarOf(n);
            VarRef* result = nullptr;
            // The null left operand makes this a prefix call, with the operand on the right. The
            // assertion is fatal because the next line reads the result.
            ASSERT_TRUE(ApplyOperatorRules(&context, code, nullptr, operand, &result));
            ExpectSame(table, NumberIn(result), Describe(code, n, n));
            ReleaseReference(result);
            ReleaseReference(operand);
        }
}

} // namespace
