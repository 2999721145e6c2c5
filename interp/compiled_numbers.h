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
#include "value/operators.h"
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

// An inline value of a number of the table.
// A number of the table keeps its byte within 0 to 255, so its fields are taken as they are.
inline Val ValOf(const Number& n) {
    Val v;
    v.ref = nullptr;
    v.held = HELD_INLINE;
    v.type = static_cast<uint8_t>(n.type);
    v.i = n.i;
    v.f = n.f;
    return v;
}

// The operator of the number table on two numbers as an inline value; false leaves it to the
// general rules.
[[gnu::always_inline]] inline bool NumberOperator(int code, const Number& l, const Number& r, Val* out) {
    Number result{0, 0, 0.0};
    if (!NumberOperation(code, l, r, &result))
        return false;
    *out = ValOf(result);
    return true;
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
    Number current{type, 0, 0.0};
    if (type == QEL_FLOAT)
        std::memcpy(&current.f, store, sizeof current.f);
    else if (type == QEL_INT)
        std::memcpy(&current.i, store, sizeof current.i);
    else
        current.i = *store;
    Number result{0, 0, 0.0};
    if (!AssignedNumber(code, type, current, r, &result))
        return false;
    if (type == QEL_FLOAT) {
        std::memcpy(store, &result.f, sizeof result.f);
    } else if (type == QEL_INT) {
        std::memcpy(store, &result.i, sizeof result.i);
    } else {
        *store = static_cast<uint8_t>(result.i);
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
            block->hasOwners)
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
        Number result{0, 0, 0.0};
        if (!AssignedNumber(code, QEL_INT, IntNumber(block->data.intValue), r, &result))
            return false;
        block->data.intValue = result.i;
        return true;
    }
    if (block->type == QEL_FLOAT) {
        Number result{0, 0, 0.0};
        if (!AssignedNumber(code, QEL_FLOAT, FloatNumber(block->data.floatValue), r, &result))
            return false;
        block->data.floatValue = result.f;
        return true;
    }
    return false;
}

// The number of a plain scalar variable, as an inline value.
inline bool ScalarNumber(const VarRef* ref, Val* out) {
    Number n;
    if (!ScalarNumberOf(ref, &n))
        return false;
    *out = ValOf(n);
    return true;
}

// An operator other than an assignment on two ints, the pair that meets most often; false for a
// zero divisor or an operator it does not take, which then takes the general path.
[[gnu::always_inline]] inline bool IntPair(int code, int32_t a, int32_t b, Val* out) {
    int32_t result = 0;
    if (!IntOperation(code, a, b, &result))
        return false;
    *out = IntVal(result);
    return true;
}

// The number stored at position stored of a one-dimensional array; false when it holds none.
inline bool StoredNumberOf(const ValueBlock* block, int64_t stored, Number* out) {
    const uint8_t* element = block->data.bytes + stored * block->elementSize;
    switch (block->type) {
    case QEL_INT:
        out->type = QEL_INT;
        std::memcpy(&out->i, element, sizeof out->i);
        return true;
    case QEL_BYTE:
        out->type = QEL_BYTE;
        out->i = *element;
        return true;
    case QEL_FLOAT:
        out->type = QEL_FLOAT;
        std::memcpy(&out->f, element, sizeof out->f);
        return true;
    default:
        return false;
    }
}
inline bool StoredNumber(const ValueBlock* block, int64_t stored, Val* out) {
    Number n{0, 0, 0.0};
    if (!StoredNumberOf(block, stored, &n))
        return false;
    *out = ValOf(n);
    return true;
}

} // namespace compiled
