// The operations on numbers that the compiled form takes in place of the general operator
// rules: values held while an expression runs (a number inline or a reference with how it is
// held), reading a number out of a value without any effect on it, and the operators and stores
// on numbers that cannot fail. Each returns false where the general rules must decide.
#pragma once

#include <cstdint>
#include <cstring>

#include "compiler/tokens.h"
#include "interp/eval_stack.h"
#include "interp/expressions.h"
#include "value/value.h"

namespace compiled {

enum : uint8_t {
    HELD_INLINE = 0,    // a number held in the Val itself: a temporary nothing else refers to
    HELD_REFERENCE = 1, // the VarRef lives elsewhere
    HELD_TEMPORARY = 2, // the VarRef is released with the Val
    HELD_USE = 3,       // the Val holds one use of a member (DropUse)
};

// Left uninitialised where it is declared: the hot paths set only what they use.
struct Val {
    VarRef* ref;
    uint8_t held;
    uint8_t type; // inline numbers: QEL_BYTE, QEL_INT or QEL_FLOAT
    int32_t i;
    double f;
};

inline Val IntVal(int32_t value) {
    Val v;
    v.ref = nullptr;
    v.held = HELD_INLINE;
    v.type = QEL_INT;
    v.i = value;
    return v;
}
inline Val ByteVal(uint8_t value) {
    Val v;
    v.ref = nullptr;
    v.held = HELD_INLINE;
    v.type = QEL_BYTE;
    v.i = value;
    return v;
}
inline Val FloatVal(double value) {
    Val v;
    v.ref = nullptr;
    v.held = HELD_INLINE;
    v.type = QEL_FLOAT;
    v.f = value;
    return v;
}
// An inline number of the type, from the field the type uses.
inline Val NumberVal(int type, int32_t i, double f) {
    return type == QEL_FLOAT ? FloatVal(f) : type == QEL_BYTE ? ByteVal(static_cast<uint8_t>(i)) : IntVal(i);
}
inline Val RefVal(VarRef* ref, uint8_t held) {
    Val v;
    v.ref = ref;
    v.held = held;
    return v;
}

[[gnu::always_inline]] inline void Release(Val& v) {
    if (v.ref) {
        if (v.held == HELD_TEMPORARY)
            ReleaseReference(v.ref);
        else if (v.held == HELD_USE)
            DropUse(v.ref);
        v.ref = nullptr;
    }
}

// A block for an inline number: the fresh temporary the walk would have made.
inline void Box(Val& v) {
    if (v.ref)
        return;
    if (v.type == QEL_FLOAT) {
        v.ref = NewFloatScalar(v.f);
    } else if (v.type == QEL_BYTE) {
        v.ref = NewReference(QEL_BYTE, 0);
        v.ref->block->data.byteValue = static_cast<uint8_t>(v.i);
    } else {
        v.ref = NewIntScalar(v.i);
    }
    v.held = HELD_TEMPORARY;
}

// Hands the value to a stack, which then owns it.
inline void PushVal(EvalStack* stack, Val& v) {
    Box(v);
    uint8_t ownership = v.held == HELD_TEMPORARY ? STACK_TEMPORARY
                        : v.held == HELD_USE     ? STACK_HELD
                                                 : STACK_REFERENCE;
    PushValue(stack, v.ref, ownership);
    v.ref = nullptr;
}

inline Val TakeVal(EvalStack* stack) {
    uint8_t ownership = 0;
    VarRef* ref = TakeTop(stack, &ownership);
    return RefVal(ref, ownership == STACK_TEMPORARY ? HELD_TEMPORARY
                       : ownership == STACK_HELD    ? HELD_USE
                                                    : HELD_REFERENCE);
}

// A number read without any effect on the value: inline numbers, scalars and elements of
// one-dimensional arrays already inside their span.
struct Number {
    int type;
    int32_t i;
    double f;
};

inline bool NumberOf(const Val& v, Number* n) {
    if (!v.ref) {
        n->type = v.type;
        n->i = v.i;
        n->f = v.f;
        return true;
    }
    const VarRef* ref = v.ref;
    const ValueBlock* block = ref->block;
    if (!ref->isElement) {
        if (block->dimension != 0)
            return false;
        switch (block->type) {
        case QEL_INT:
            n->type = QEL_INT;
            n->i = block->data.intValue;
            return true;
        case QEL_BYTE:
            n->type = QEL_BYTE;
            n->i = block->data.byteValue;
            return true;
        case QEL_FLOAT:
            n->type = QEL_FLOAT;
            n->f = block->data.floatValue;
            return true;
        default:
            return false;
        }
    }
    if (block->dimension != 1 || !block->data.bytes)
        return false;
    int64_t at = static_cast<int64_t>(ref->index) - block->minIndex;
    if (at < 0 || at >= block->count)
        return false;
    const uint8_t* element = block->data.bytes + at * block->elementSize;
    switch (block->type) {
    case QEL_INT:
        n->type = QEL_INT;
        std::memcpy(&n->i, element, sizeof n->i);
        return true;
    case QEL_BYTE:
        n->type = QEL_BYTE;
        n->i = *element;
        return true;
    case QEL_FLOAT:
        n->type = QEL_FLOAT;
        std::memcpy(&n->f, element, sizeof n->f);
        return true;
    default:
        return false;
    }
}

inline double AsFloat(const Number& n) { return n.type == QEL_FLOAT ? n.f : static_cast<double>(n.i); }

inline bool CompareWhole(int code, int32_t a, int32_t b) {
    switch (code) {
    case TOK_EQ:
        return a == b;
    case TOK_NE:
        return a != b;
    case TOK_LT:
        return a < b;
    case TOK_LE:
        return a <= b;
    case TOK_GT:
        return a > b;
    default:
        return a >= b;
    }
}

// The operators on two numbers that cannot fail, with the results the general rules give;
// false leaves the operator to them (a zero divisor, a float where floats are refused).
inline bool NumberOperator(int code, const Number& l, const Number& r, Val* out) {
    int type = l.type > r.type ? l.type : r.type;
    switch (code) {
    case TOK_EQ:
    case TOK_NE:
    case TOK_LT:
    case TOK_LE:
    case TOK_GT:
    case TOK_GE: {
        int order = 0;
        if (type == QEL_FLOAT) {
            double a = AsFloat(l), b = AsFloat(r);
            order = a > b ? 1 : (a < b ? -1 : 0);
        } else {
            order = (l.i > r.i) - (l.i < r.i);
        }
        *out = IntVal(OrderTruth(code, order));
        return true;
    }
    case TOK_BIT_AND:
    case TOK_BIT_OR:
    case TOK_BIT_XOR:
    case TOK_SHL:
    case TOK_SHR: {
        if (type == QEL_FLOAT)
            return false;
        uint32_t a = static_cast<uint32_t>(l.i), b = static_cast<uint32_t>(r.i);
        uint32_t result = code == TOK_BIT_AND   ? a & b
                          : code == TOK_BIT_OR  ? a | b
                          : code == TOK_BIT_XOR ? a ^ b
                          : code == TOK_SHL     ? a << (b & 31)
                                                : a >> (b & 31);
        *out =
            type == QEL_BYTE ? ByteVal(static_cast<uint8_t>(result)) : IntVal(static_cast<int32_t>(result));
        return true;
    }
    case TOK_ADD:
    case TOK_SUB:
    case TOK_MUL:
    case TOK_DIV:
    case TOK_MOD:
        break;
    default:
        return false;
    }
    if (type == QEL_FLOAT) {
        double a = AsFloat(l), b = AsFloat(r);
        switch (code) {
        case TOK_ADD:
            *out = FloatVal(a + b);
            return true;
        case TOK_SUB:
            *out = FloatVal(a - b);
            return true;
        case TOK_MUL:
            *out = FloatVal(a * b);
            return true;
        case TOK_DIV:
            if (b == 0.0)
                return false;
            *out = FloatVal(a / b);
            return true;
        default:
            return false;
        }
    }
    if (type == QEL_BYTE) {
        auto a = static_cast<uint8_t>(l.i), b = static_cast<uint8_t>(r.i);
        switch (code) {
        case TOK_ADD:
            *out = ByteVal(static_cast<uint8_t>(a + b));
            return true;
        case TOK_SUB:
            *out = ByteVal(static_cast<uint8_t>(a - b));
            return true;
        case TOK_MUL:
            *out = ByteVal(static_cast<uint8_t>(a * b));
            return true;
        default:
            if (b == 0)
                return false;
            *out = ByteVal(static_cast<uint8_t>(code == TOK_DIV ? a / b : a % b));
            return true;
        }
    }
    uint32_t ua = static_cast<uint32_t>(l.i), ub = static_cast<uint32_t>(r.i);
    switch (code) {
    case TOK_ADD:
        *out = IntVal(static_cast<int32_t>(ua + ub));
        return true;
    case TOK_SUB:
        *out = IntVal(static_cast<int32_t>(ua - ub));
        return true;
    case TOK_MUL:
        *out = IntVal(static_cast<int32_t>(ua * ub));
        return true;
    default:
        if (r.i == 0 || r.i == -1)
            return false;
        *out = IntVal(code == TOK_DIV ? l.i / r.i : l.i % r.i);
        return true;
    }
}

// Where a number of an int or float variable, or of an element of a one-dimensional int, float
// or byte array that is no text, is stored; null when the general rules must run.
inline uint8_t* NumberStore(VarRef* ref, int* type, bool* text) {
    *text = false;
    ValueBlock* block = ref->block;
    if (!ref->isElement) {
        if (block->dimension != 0 || !IsNumericType(block->type))
            return nullptr;
        *type = block->type;
        return block->type == QEL_INT     ? reinterpret_cast<uint8_t*>(&block->data.intValue)
               : block->type == QEL_FLOAT ? reinterpret_cast<uint8_t*>(&block->data.floatValue)
                                          : &block->data.byteValue;
    }
    if (block->dimension != 1 || !block->data.bytes || !IsNumericType(block->type))
        return nullptr;
    if (block->isText && block->type != QEL_BYTE)
        return nullptr;
    int64_t at = static_cast<int64_t>(ref->index) - block->minIndex;
    if (at < 0 || at >= block->count)
        return nullptr;
    *text = block->isText != 0;
    *type = block->type;
    return block->data.bytes + at * block->elementSize;
}

// The assignment of a number into a number stored at store, of the type given, when it needs none
// of the general rules (no conversion that could differ, no growth); text is the block of a text
// the store is in, which keeps its terminator, else null.
inline bool StoreNumber(int code, uint8_t* store, int type, ValueBlock* text, const Number& r) {
    if (type == QEL_FLOAT) {
        double value = 0.0;
        std::memcpy(&value, store, sizeof value);
        double b = AsFloat(r);
        switch (code) {
        case TOK_ASSIGN:
            value = b;
            break;
        case TOK_ADD_ASSIGN:
            value += b;
            break;
        case TOK_SUB_ASSIGN:
            value -= b;
            break;
        case TOK_MUL_ASSIGN:
            value *= b;
            break;
        case TOK_DIV_ASSIGN:
            if (b == 0.0)
                return false;
            value /= b;
            break;
        default:
            return false;
        }
        std::memcpy(store, &value, sizeof value);
        return true;
    }
    if (r.type == QEL_FLOAT)
        return false;
    int32_t current = 0;
    if (type == QEL_INT)
        std::memcpy(&current, store, sizeof current);
    else
        current = *store;
    int32_t result = r.i;
    if (code != TOK_ASSIGN) {
        // The operation runs in the larger type of the two; a byte target takes the low 8 bits.
        Number left{type, current, 0.0};
        Val value;
        if (!NumberOperator(BaseOperator(code), left, r, &value))
            return false;
        result = value.i;
    }
    if (type == QEL_INT) {
        std::memcpy(store, &result, sizeof result);
    } else {
        *store = static_cast<uint8_t>(result);
        if (text)
            KeepTerminator(text);
    }
    return true;
}

// An assignment of a number into a number variable or element that needs none of the general
// rules (no conversion that could differ, no growth, no text terminator).
inline bool NumberAssign(int code, VarRef* target, const Number& r) {
    if (!IsLvalue(target))
        return false;
    int type = 0;
    bool text = false;
    uint8_t* store = NumberStore(target, &type, &text);
    if (!store) {
        // A fresh variable's first assignment gives it the number's type.
        ValueBlock* block = target->block;
        if (code != TOK_ASSIGN || target->isElement || block->dimension != 0 || block->type != QEL_UNKNOWN ||
            block->owners)
            return false;
        block->type = static_cast<uint8_t>(r.type);
        block->elementSize = r.type == QEL_FLOAT ? 8 : r.type == QEL_INT ? 4 : 1;
        block->data.storage = nullptr;
        if (r.type == QEL_FLOAT)
            block->data.floatValue = r.f;
        else if (r.type == QEL_INT)
            block->data.intValue = r.i;
        else
            block->data.byteValue = static_cast<uint8_t>(r.i);
        return true;
    }
    return StoreNumber(code, store, type, text ? target->block : nullptr, r);
}

// =, += and -= of a number into an int or float scalar variable in place, as NumberAssign makes
// them; false for anything else.
[[gnu::always_inline]] inline bool ScalarStep(int code, VarRef* target, const Number& r) {
    ValueBlock* block = target->block;
    if (target->isElement || block->dimension != 0 || !IsLvalue(target) ||
        (code != TOK_ASSIGN && code != TOK_ADD_ASSIGN && code != TOK_SUB_ASSIGN))
        return false;
    if (block->type == QEL_INT && r.type == QEL_INT) {
        auto a = static_cast<uint32_t>(block->data.intValue), b = static_cast<uint32_t>(r.i);
        block->data.intValue = static_cast<int32_t>(code == TOK_ASSIGN       ? b
                                                    : code == TOK_ADD_ASSIGN ? a + b
                                                                             : a - b);
        return true;
    }
    if (block->type == QEL_FLOAT) {
        double b = AsFloat(r);
        double& value = block->data.floatValue;
        value = code == TOK_ASSIGN ? b : code == TOK_ADD_ASSIGN ? value + b : value - b;
        return true;
    }
    return false;
}

// The number of a plain scalar variable, as an inline value.
inline bool ScalarNumber(const VarRef* ref, Val* out) {
    const ValueBlock* block = ref->block;
    if (ref->isElement || block->dimension != 0)
        return false;
    switch (block->type) {
    case QEL_INT:
        *out = IntVal(block->data.intValue);
        return true;
    case QEL_FLOAT:
        *out = FloatVal(block->data.floatValue);
        return true;
    case QEL_BYTE:
        *out = ByteVal(block->data.byteValue);
        return true;
    default:
        return false;
    }
}

// An operator other than an assignment on two ints, the pair that meets most often; false for a
// zero divisor or an operator it does not take, which then takes the general path.
[[gnu::always_inline]] inline bool IntPair(int code, int32_t a, int32_t b, Val* out) {
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (code) {
    case TOK_ADD:
        *out = IntVal(static_cast<int32_t>(ua + ub));
        return true;
    case TOK_SUB:
        *out = IntVal(static_cast<int32_t>(ua - ub));
        return true;
    case TOK_MUL:
        *out = IntVal(static_cast<int32_t>(ua * ub));
        return true;
    case TOK_DIV:
    case TOK_MOD:
        if (b == 0 || b == -1)
            return false;
        *out = IntVal(code == TOK_DIV ? a / b : a % b);
        return true;
    case TOK_LT:
        *out = IntVal(a < b);
        return true;
    case TOK_LE:
        *out = IntVal(a <= b);
        return true;
    case TOK_GT:
        *out = IntVal(a > b);
        return true;
    case TOK_GE:
        *out = IntVal(a >= b);
        return true;
    case TOK_EQ:
        *out = IntVal(a == b);
        return true;
    case TOK_NE:
        *out = IntVal(a != b);
        return true;
    default:
        return false;
    }
}

// The number stored at position stored of a one-dimensional array; false when it holds none.
inline bool StoredNumber(const ValueBlock* block, int64_t stored, Val* out) {
    const uint8_t* element = block->data.bytes + stored * block->elementSize;
    switch (block->type) {
    case QEL_INT: {
        int32_t value = 0;
        std::memcpy(&value, element, sizeof value);
        *out = IntVal(value);
        return true;
    }
    case QEL_BYTE:
        *out = ByteVal(*element);
        return true;
    case QEL_FLOAT: {
        double value = 0.0;
        std::memcpy(&value, element, sizeof value);
        *out = FloatVal(value);
        return true;
    }
    default:
        return false;
    }
}

} // namespace compiled
