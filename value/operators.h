// The operators of the language, defined once for every evaluator.
//
// Two layers. The number table: an operator on two numbers (or one) that cannot fail, inline so
// that a caller that knows its operand kinds compiles down to the one instruction; it answers
// false where the general rules must decide (a zero divisor, a float where floats are refused).
// The general rules: the operator on values, with the operand checks, conversions, pointer
// arithmetic, comparisons of texts, arrays and structures, assignments and their messages. The
// token walk, the compiled form and their fast paths all reach an operator through these, so an
// operator means the same thing on every path.
//
// Operator codes are the codes of the operator tokens (compiler/tokens.h checks that they agree):
// the high byte is the precedence group, 1 for the assignments and 13 for the prefix operators.
#pragma once

#include <cstdint>

#include "value/value.h"

struct ScriptContext;

enum OperatorCode : int16_t {
    OP_ASSIGN = 0x0101,
    OP_MUL_ASSIGN = 0x0102,
    OP_DIV_ASSIGN = 0x0103,
    OP_MOD_ASSIGN = 0x0104,
    OP_ADD_ASSIGN = 0x0105,
    OP_SUB_ASSIGN = 0x0106,
    OP_AND_ASSIGN = 0x0107,
    OP_XOR_ASSIGN = 0x0108,
    OP_OR_ASSIGN = 0x0109,
    OP_SHL_ASSIGN = 0x010A,
    OP_SHR_ASSIGN = 0x010B,
    OP_BIT_OR = 0x0501,
    OP_BIT_XOR = 0x0601,
    OP_BIT_AND = 0x0701,
    OP_EQ = 0x0801,
    OP_NE = 0x0802,
    OP_LT = 0x0901,
    OP_LE = 0x0902,
    OP_GT = 0x0903,
    OP_GE = 0x0904,
    OP_SHL = 0x0A01,
    OP_SHR = 0x0A02,
    OP_ADD = 0x0B01,
    OP_SUB = 0x0B02,
    OP_MUL = 0x0C01,
    OP_DIV = 0x0C02,
    OP_MOD = 0x0C03,
    OP_NOT = 0x0D01,
    OP_BIT_NOT = 0x0D02,
    OP_PLUS = 0x0D03,
    OP_MINUS = 0x0D04,
    OP_INC = 0x0D05,
    OP_DEC = 0x0D06,
};

inline int OperatorGroup(int code) { return (code >> 8) & 0xFF; }
inline bool IsAssignment(int code) { return OperatorGroup(code) == 1; }
inline bool IsComparisonOperator(int code) {
    return code == OP_EQ || code == OP_NE || (code >= OP_LT && code <= OP_GE);
}
inline bool IsBitOperator(int code) {
    return code == OP_BIT_AND || code == OP_BIT_OR || code == OP_BIT_XOR || code == OP_SHL || code == OP_SHR;
}

// The operation behind a compound assignment (OP_ADD for OP_ADD_ASSIGN), or 0.
inline int CompoundOperation(int code) {
    switch (code) {
    case OP_MUL_ASSIGN:
        return OP_MUL;
    case OP_DIV_ASSIGN:
        return OP_DIV;
    case OP_MOD_ASSIGN:
        return OP_MOD;
    case OP_ADD_ASSIGN:
        return OP_ADD;
    case OP_SUB_ASSIGN:
        return OP_SUB;
    case OP_AND_ASSIGN:
        return OP_BIT_AND;
    case OP_XOR_ASSIGN:
        return OP_BIT_XOR;
    case OP_OR_ASSIGN:
        return OP_BIT_OR;
    case OP_SHL_ASSIGN:
        return OP_SHL;
    case OP_SHR_ASSIGN:
        return OP_SHR;
    default:
        return 0;
    }
}

// The truth of a comparison for an order: negative, 0 or positive as the left operand is below,
// equal to or above the right one.
inline bool ComparisonTruth(int code, int order) {
    switch (code) {
    case OP_EQ:
        return order == 0;
    case OP_NE:
        return order != 0;
    case OP_LT:
        return order < 0;
    case OP_LE:
        return order <= 0;
    case OP_GT:
        return order > 0;
    default:
        return order >= 0;
    }
}

// ---- The number table -------------------------------------------------------------------------

// A number as the operators see it: type QEL_BYTE (i holds 0 to 255), QEL_INT (i) or QEL_FLOAT (f).
struct Number {
    int type;
    int32_t i;
    double f;
};

inline Number IntNumber(int32_t value) { return Number{QEL_INT, value, 0.0}; }
inline Number ByteNumber(uint8_t value) { return Number{QEL_BYTE, value, 0.0}; }
inline Number FloatNumber(double value) { return Number{QEL_FLOAT, 0, value}; }
inline double AsFloat(const Number& n) { return n.type == QEL_FLOAT ? n.f : static_cast<double>(n.i); }

// A comparison of two whole numbers.
[[gnu::always_inline]] inline bool WholeComparison(int code, int32_t a, int32_t b) {
    switch (code) {
    case OP_EQ:
        return a == b;
    case OP_NE:
        return a != b;
    case OP_LT:
        return a < b;
    case OP_LE:
        return a <= b;
    case OP_GT:
        return a > b;
    default:
        return a >= b;
    }
}

// A comparison of two floats. A NaN is neither below nor above anything, so it stands level with
// every number: == and <= and >= hold, < > and != do not.
[[gnu::always_inline]] inline bool FloatComparison(int code, double a, double b) {
    switch (code) {
    case OP_EQ:
        return !(a < b) && !(a > b);
    case OP_NE:
        return a < b || a > b;
    case OP_LT:
        return a < b;
    case OP_LE:
        return !(a > b);
    case OP_GT:
        return a > b;
    default:
        return !(a < b);
    }
}

// The operator on two ints: arithmetic wraps at 32 bits, the most negative int divided by -1 is
// itself with remainder 0, a shift counts modulo 32, a comparison gives 0 or 1. False only for a
// zero divisor or a code that is no binary operator on numbers. A compound assignment's code
// (OP_ADD_ASSIGN) stands for its operation, as in every row of the table.
[[gnu::always_inline]] inline bool IntOperation(int code, int32_t a, int32_t b, int32_t* out) {
    auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (code) {
    case OP_ADD:
    case OP_ADD_ASSIGN:
        *out = static_cast<int32_t>(ua + ub);
        return true;
    case OP_SUB:
    case OP_SUB_ASSIGN:
        *out = static_cast<int32_t>(ua - ub);
        return true;
    case OP_MUL:
    case OP_MUL_ASSIGN:
        *out = static_cast<int32_t>(ua * ub);
        return true;
    case OP_DIV:
    case OP_DIV_ASSIGN:
        if (b == 0)
            return false;
        *out = b == -1 ? static_cast<int32_t>(0u - ua) : a / b;
        return true;
    case OP_MOD:
    case OP_MOD_ASSIGN:
        if (b == 0)
            return false;
        *out = b == -1 ? 0 : a % b;
        return true;
    case OP_BIT_AND:
    case OP_AND_ASSIGN:
        *out = static_cast<int32_t>(ua & ub);
        return true;
    case OP_BIT_OR:
    case OP_OR_ASSIGN:
        *out = static_cast<int32_t>(ua | ub);
        return true;
    case OP_BIT_XOR:
    case OP_XOR_ASSIGN:
        *out = static_cast<int32_t>(ua ^ ub);
        return true;
    case OP_SHL:
    case OP_SHL_ASSIGN:
        *out = static_cast<int32_t>(ua << (ub & 31));
        return true;
    case OP_SHR:
    case OP_SHR_ASSIGN:
        *out = static_cast<int32_t>(ua >> (ub & 31));
        return true;
    case OP_EQ:
    case OP_NE:
    case OP_LT:
    case OP_LE:
    case OP_GT:
    case OP_GE:
        *out = WholeComparison(code, a, b);
        return true;
    default:
        return false;
    }
}

// The arithmetic of two floats: false for a zero divisor and for % and the bit operators,
// which floats do not take.
[[gnu::always_inline]] inline bool FloatOperation(int code, double a, double b, double* out) {
    switch (code) {
    case OP_ADD:
    case OP_ADD_ASSIGN:
        *out = a + b;
        return true;
    case OP_SUB:
    case OP_SUB_ASSIGN:
        *out = a - b;
        return true;
    case OP_MUL:
    case OP_MUL_ASSIGN:
        *out = a * b;
        return true;
    case OP_DIV:
    case OP_DIV_ASSIGN:
        if (b == 0.0)
            return false;
        *out = a / b;
        return true;
    default:
        return false;
    }
}

// The operator on two numbers. The result has the larger type of the two (a byte only when both
// are bytes; bytes wrap at 8 bits); a comparison gives an int 0 or 1, comparing as floats when
// either is one. False for a zero divisor, a float operand of % or of a bit operator, or a code
// that is no binary operator on numbers: the general rules then decide and report.
[[gnu::always_inline]] inline bool NumberOperation(int code, const Number& l, const Number& r, Number* out) {
    int type = l.type > r.type ? l.type : r.type;
    if (type == QEL_INT) {
        out->type = QEL_INT;
        return IntOperation(code, l.i, r.i, &out->i);
    }
    if (type == QEL_FLOAT) {
        double a = AsFloat(l), b = AsFloat(r);
        if (IsComparisonOperator(code)) {
            *out = IntNumber(FloatComparison(code, a, b));
            return true;
        }
        out->type = QEL_FLOAT;
        return FloatOperation(code, a, b, &out->f);
    }
    // Two bytes.
    if (IsComparisonOperator(code)) {
        *out = IntNumber(WholeComparison(code, l.i, r.i));
        return true;
    }
    auto a = static_cast<uint8_t>(l.i), b = static_cast<uint8_t>(r.i);
    int32_t result = 0;
    if (!IntOperation(code, a, b, &result))
        return false;
    *out = ByteNumber(static_cast<uint8_t>(result));
    return true;
}

// The prefix operators - ! ~ on a number; false for ~ of a float (the general rules convert it)
// and for any other code.
inline bool NumberPrefix(int code, const Number& n, Number* out) {
    switch (code) {
    case OP_MINUS:
        if (n.type == QEL_FLOAT)
            *out = FloatNumber(-n.f);
        else if (n.type == QEL_BYTE)
            *out = ByteNumber(static_cast<uint8_t>(0u - static_cast<uint8_t>(n.i)));
        else
            *out = IntNumber(static_cast<int32_t>(0u - static_cast<uint32_t>(n.i)));
        return true;
    case OP_NOT:
        *out = IntNumber(n.type == QEL_FLOAT ? n.f == 0.0 : n.i == 0);
        return true;
    case OP_BIT_NOT:
        if (n.type == QEL_FLOAT)
            return false;
        if (n.type == QEL_BYTE)
            *out = ByteNumber(static_cast<uint8_t>(~static_cast<uint32_t>(n.i)));
        else
            *out = IntNumber(static_cast<int32_t>(~static_cast<uint32_t>(n.i)));
        return true;
    default:
        return false;
    }
}

// The number an assignment of code leaves in a number variable of type target that holds
// current, when no general rule is needed: a float target takes = += -= *= /=, an int or byte
// target takes every assignment of a whole number (a byte keeps the low 8 bits). False where the
// general rules decide: a float into an int or byte, % or a bit operator on a float, a zero
// divisor.
[[gnu::always_inline]] inline bool AssignedNumber(int code, int target, const Number& current,
                                                  const Number& r, Number* out) {
    if (target == QEL_FLOAT) {
        out->type = QEL_FLOAT;
        if (code == OP_ASSIGN) {
            out->f = AsFloat(r);
            return true;
        }
        return FloatOperation(code, current.f, AsFloat(r), &out->f);
    }
    if (r.type == QEL_FLOAT)
        return false;
    if (code == OP_ASSIGN) {
        out->type = target;
        out->i = target == QEL_BYTE ? static_cast<uint8_t>(r.i) : r.i;
        return true;
    }
    // The operation runs in the larger type of the two; a byte target takes the low 8 bits.
    Number left{target, current.i, 0.0};
    if (!NumberOperation(code, left, r, out))
        return false;
    if (target == QEL_BYTE)
        out->i = static_cast<uint8_t>(out->i);
    out->type = target;
    return true;
}

// ---- The general rules ------------------------------------------------------------------------

// The operator on values by the general rules, reporting its messages in the context: the checks
// of both operands (defined, lvalue, array, structure, float as the operator allows them, left
// first), then the operation. left is null for a prefix operator. For an assignment the result
// is left itself and *result stays null; otherwise *result is a new value the caller owns.
// False after a message.
bool ApplyOperatorRules(ScriptContext* context, int code, VarRef* left, VarRef* right, VarRef** result);

// left = right once both operands passed the checks of "=" (left an lvalue, right defined): a
// literal is copied, anything else assigned by the value model. False after a message.
bool AssignChecked(ScriptContext* context, VarRef* left, VarRef* right);

// left code right for + - * / % and the bit operators on values that passed the operand checks:
// pointer arithmetic of an array and an int, the difference of two pointers, and the number
// table; a zero divisor reports. A new value, or null after a message.
VarRef* ArithmeticRules(ScriptContext* context, int code, VarRef* left, VarRef* right);

// operand += step by the rules of "+=" (a pointer moves by elements).
bool StepOperand(ScriptContext* context, VarRef* operand, int32_t step);
// A new value holding a copy of the source (arrays stay shared); undefined gives undefined; null
// after an error.
VarRef* CopyOfValue(ScriptContext* context, VarRef* source);
// The integer value of a scalar.
int32_t IntegerOf(VarRef* ref);
// The number a plain scalar (no element, dimension 0) of a number type holds; false otherwise.
inline bool ScalarNumberOf(const VarRef* ref, Number* n) {
    const ValueBlock* block = ref->block;
    if (ref->isElement || block->dimension != 0)
        return false;
    switch (block->type) {
    case QEL_INT:
        *n = IntNumber(block->data.intValue);
        return true;
    case QEL_BYTE:
        *n = ByteNumber(block->data.byteValue);
        return true;
    case QEL_FLOAT:
        *n = FloatNumber(block->data.floatValue);
        return true;
    default:
        return false;
    }
}
