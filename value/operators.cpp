#include "value/operators.h"

#include "base/errors.h"
#include "base/messages.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/value_internal.h"

namespace {

// What the operand checks allow: U left may be undefined, L/RL left/right must be an lvalue,
// A/RA left/right may be an array, S/RS left/right may be a structure, F no floats.
enum : uint16_t {
    PERM_U = 1,
    PERM_L = 2,
    PERM_RL = 4,
    PERM_A = 8,
    PERM_RA = 16,
    PERM_S = 32,
    PERM_RS = 64,
    PERM_F = 128,
};

uint16_t Permissions(int code) {
    switch (code) {
    case OP_ASSIGN:
        return PERM_U | PERM_L | PERM_A | PERM_RA | PERM_S | PERM_RS;
    case OP_MUL_ASSIGN:
    case OP_DIV_ASSIGN:
        return PERM_L;
    case OP_ADD_ASSIGN:
    case OP_SUB_ASSIGN:
        return PERM_L | PERM_A;
    case OP_MOD_ASSIGN:
    case OP_AND_ASSIGN:
    case OP_XOR_ASSIGN:
    case OP_OR_ASSIGN:
    case OP_SHL_ASSIGN:
    case OP_SHR_ASSIGN:
        return PERM_L | PERM_F;
    case OP_BIT_OR:
    case OP_BIT_XOR:
    case OP_BIT_AND:
    case OP_SHL:
    case OP_SHR:
    case OP_MOD:
        return PERM_F;
    case OP_EQ:
    case OP_NE:
        return PERM_A | PERM_RA | PERM_S | PERM_RS;
    case OP_LT:
    case OP_LE:
    case OP_GT:
    case OP_GE:
    case OP_ADD:
    case OP_SUB:
        return PERM_A | PERM_RA;
    case OP_NOT:
        return PERM_RA;
    case OP_INC:
    case OP_DEC:
        return PERM_RL | PERM_RA;
    default:
        return 0;
    }
}

// Scalars of dimension-0 blocks are read in place; anything else goes through the value model.
inline bool IsPlainScalar(const VarRef* ref) { return !ref->isElement && ref->block->dimension == 0; }

int32_t ReadInt(VarRef* ref) {
    if (IsPlainScalar(ref)) {
        const ValueBlock* block = ref->block;
        if (block->type == QEL_INT)
            return block->data.intValue;
        if (block->type == QEL_BYTE)
            return block->data.byteValue;
    }
    return GetScalarInt(ref);
}

double ReadFloat(VarRef* ref) {
    if (IsPlainScalar(ref) && ref->block->type == QEL_FLOAT)
        return ref->block->data.floatValue;
    return GetScalarFloat(ref);
}

// A new scalar holding the number.
VarRef* NewOfNumber(const Number& n) {
    if (n.type == QEL_FLOAT)
        return NewFloatScalar(n.f);
    if (n.type == QEL_BYTE) {
        VarRef* ref = NewReference(QEL_BYTE, 0);
        ref->block->data.byteValue = static_cast<uint8_t>(n.i);
        return ref;
    }
    return NewIntScalar(n.i);
}

// A new scalar of the type holding the integer value (converted).
VarRef* NewOfType(int type, int32_t value) {
    switch (type) {
    case QEL_BYTE:
        return NewOfNumber(ByteNumber(static_cast<uint8_t>(value)));
    case QEL_FLOAT:
        return NewFloatScalar(static_cast<double>(value));
    default:
        return NewIntScalar(value);
    }
}

bool CheckOperand(ScriptContext* context, VarRef* value, uint16_t permissions, bool left) {
    if (!(left && (permissions & PERM_U)) && !CheckDefined(value, context))
        return false;
    if ((permissions & (left ? PERM_L : PERM_RL)) && !IsLvalue(value)) {
        ReportError(context, MSG_1704);
        return false;
    }
    bool scalar = IsScalarLevel(value);
    if (!scalar && !(permissions & (left ? PERM_A : PERM_RA))) {
        ReportError(context, MSG_1604);
        return false;
    }
    if (scalar && value->block->type == QEL_STRUCT && !(permissions & (left ? PERM_S : PERM_RS))) {
        ReportError(context, MSG_1605);
        return false;
    }
    if ((permissions & PERM_F) && scalar && value->block->type == QEL_FLOAT) {
        ReportError(context, MSG_1612);
        return false;
    }
    return true;
}

} // namespace

VarRef* ArithmeticRules(ScriptContext* context, int code, VarRef* left, VarRef* right) {
    bool leftArray = !IsScalarLevel(left);
    bool rightArray = !IsScalarLevel(right);
    if (code == OP_ADD || code == OP_SUB) {
        if (leftArray && rightArray) {
            if (code == OP_ADD) {
                ReportError(context, MSG_1701);
                return nullptr;
            }
            int32_t difference = 0;
            if (!PointerDifference(context, left, right, &difference))
                return nullptr;
            return NewIntScalar(difference);
        }
        if (leftArray || rightArray) {
            VarRef* array = leftArray ? left : right;
            int32_t delta = ReadInt(leftArray ? right : left);
            if (code == OP_SUB)
                delta = static_cast<int32_t>(0u - static_cast<uint32_t>(delta));
            return ElementReference(array, delta, false);
        }
    }
    int leftType = left->block->type, rightType = right->block->type;
    Number l{0, 0, 0.0}, r{0, 0, 0.0};
    if (IsBitOperator(code)) {
        // Read as whole numbers: a byte result only from two bytes.
        l = leftType == QEL_BYTE ? ByteNumber(static_cast<uint8_t>(ReadInt(left))) : IntNumber(ReadInt(left));
        r = rightType == QEL_BYTE ? ByteNumber(static_cast<uint8_t>(ReadInt(right)))
                                  : IntNumber(ReadInt(right));
    } else if (leftType == QEL_FLOAT || rightType == QEL_FLOAT) {
        l = FloatNumber(ReadFloat(left));
        r = FloatNumber(ReadFloat(right));
    } else if (leftType == QEL_BYTE && rightType == QEL_BYTE) {
        l = ByteNumber(static_cast<uint8_t>(ReadInt(left)));
        r = ByteNumber(static_cast<uint8_t>(ReadInt(right)));
    } else {
        l = IntNumber(ReadInt(left));
        r = IntNumber(ReadInt(right));
    }
    Number result{0, 0, 0.0};
    if (!NumberOperation(code, l, r, &result)) {
        ReportError(context, MSG_1702);
        return nullptr;
    }
    return NewOfNumber(result);
}

bool StepOperand(ScriptContext* context, VarRef* operand, int32_t step) {
    if (IsPlainScalar(operand) && operand->block->type == QEL_INT) {
        operand->block->data.intValue = static_cast<int32_t>(
            static_cast<uint32_t>(operand->block->data.intValue) + static_cast<uint32_t>(step));
        return true;
    }
    ValueBlock* block = operand->block;
    if (!operand->isElement && block->dimension >= 1 && block->type != QEL_UNKNOWN) {
        // A pointer variable moved by elements: the sum is a reference into the same array that
        // the assignment then shares, so only the index moves, and the array takes the element
        // in its span as the sum's reference makes it.
        operand->index = WrapAdd(operand->index, step);
        EnsureSpan(block, operand->index, 1, false);
        return true;
    }
    VarRef* one = NewIntScalar(step);
    VarRef* sum = ArithmeticRules(context, OP_ADD, operand, one);
    ReleaseReference(one);
    if (!sum)
        return false;
    bool ok = AssignValue(operand, context, sum);
    ReleaseReference(sum);
    return ok;
}

VarRef* CopyOfValue(ScriptContext* context, VarRef* source) {
    VarRef* copy = NewReference(QEL_UNKNOWN, 0);
    if (source->block->type == QEL_UNKNOWN && IsScalarLevel(source))
        return copy;
    bool ok = source->isLiteral ? AssignLiteral(copy, context, source) : AssignValue(copy, context, source);
    if (!ok) {
        ReleaseReference(copy);
        return nullptr;
    }
    return copy;
}

int32_t IntegerOf(VarRef* ref) { return ReadInt(ref); }

bool AssignChecked(ScriptContext* context, VarRef* left, VarRef* right) {
    return right->isLiteral ? AssignLiteral(left, context, right) : AssignValue(left, context, right);
}

bool ApplyOperatorRules(ScriptContext* context, int code, VarRef* left, VarRef* right, VarRef** result) {
    *result = nullptr;
    uint16_t permissions = Permissions(code);
    if (left && !CheckOperand(context, left, permissions, true))
        return false;
    if (!CheckOperand(context, right, permissions, false))
        return false;

    switch (code) {
    case OP_ASSIGN:
        return AssignChecked(context, left, right);
    case OP_MUL_ASSIGN:
    case OP_DIV_ASSIGN:
    case OP_MOD_ASSIGN:
    case OP_ADD_ASSIGN:
    case OP_SUB_ASSIGN:
    case OP_AND_ASSIGN:
    case OP_XOR_ASSIGN:
    case OP_OR_ASSIGN:
    case OP_SHL_ASSIGN:
    case OP_SHR_ASSIGN: {
        VarRef* value = ArithmeticRules(context, CompoundOperation(code), left, right);
        if (!value)
            return false;
        bool ok = AssignValue(left, context, value);
        ReleaseReference(value);
        return ok;
    }
    case OP_EQ:
    case OP_NE:
    case OP_LT:
    case OP_LE:
    case OP_GT:
    case OP_GE:
        *result = NewIntScalar(ComparisonTruth(code, CompareValues(left, right)));
        return true;
    case OP_NOT: {
        bool truth = false;
        if (!TruthValue(right, context, &truth))
            return false;
        *result = NewIntScalar(!truth);
        return true;
    }
    case OP_BIT_NOT:
        *result = NewOfType(right->block->type, static_cast<int32_t>(~static_cast<uint32_t>(ReadInt(right))));
        return true;
    case OP_MINUS: {
        int type = right->block->type;
        Number n = type == QEL_FLOAT  ? FloatNumber(ReadFloat(right))
                   : type == QEL_BYTE ? ByteNumber(static_cast<uint8_t>(ReadInt(right)))
                                      : IntNumber(ReadInt(right));
        Number negated{0, 0, 0.0};
        NumberPrefix(OP_MINUS, n, &negated);
        *result = NewOfNumber(negated);
        return true;
    }
    case OP_PLUS:
        *result = CopyOfValue(context, right);
        return *result != nullptr;
    case OP_INC:
    case OP_DEC:
        if (!StepOperand(context, right, code == OP_INC ? 1 : -1))
            return false;
        *result = CopyOfValue(context, right);
        return *result != nullptr;
    default:
        *result = ArithmeticRules(context, code, left, right);
        return *result != nullptr;
    }
}
