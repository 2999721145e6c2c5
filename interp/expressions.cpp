/*
 * Evaluates expressions straight from the token list, with no tree in between. Evaluate sets up a
 * Walk, whose Expression reads one operand and then lets OperatorLoop apply the operators that
 * bind tighter than the one waiting beneath the top of the stack; right operands, groups,
 * arguments and branches recurse the same way. Every value passes through an EvalStack, so the
 * stack also tells which operator is pending. With execute false the same walk only finds where
 * the expression ends, pushing a shared placeholder in place of values. A false result makes the
 * callers unwind, and they clear the stacks they own.
 */
#include "interp/expressions.h"

#include <cstring>

#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/eval_stack.h"
#include "interp/library_interface.h"
#include "interp/names.h"
#include "platform/stack.h"
#include "value/operators.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

// Room kept below the deepest evaluation: library handlers and the host's own calls run in
// it after the last check.
constexpr std::size_t kStackReserve = std::size_t{256} << 10;

// Null counts as no operator, so the result of ItemFromTop can be passed directly even when the
// stack is too short.
bool IsOperatorItem(const StackItem* item) { return item && TokenGroup(item->code) >= 1; }

// Scalars of dimension-0 blocks are read in place; anything else goes through the value model.
inline bool IsPlainScalar(const VarRef* ref) { return !ref->isElement && ref->block->dimension == 0; }

int32_t ReadInt(VarRef* ref) { return IntegerOf(ref); }
VarRef* NewInt(int32_t value) { return NewIntScalar(value); }
VarRef* CopyOf(ScriptContext* context, VarRef* source) { return CopyOfValue(context, source); }
bool Step(ScriptContext* context, VarRef* operand, int32_t step) {
    return StepOperand(context, operand, step);
}

// The operators on two plain scalars that the number table takes, without the general checks
// (the results are the same). The operands are the left one on the stack with itemsAbove items
// over it (the operator and the right operand, or none when the right operand was read straight
// from the code). False when the general rules have to run.
inline bool ScalarOperator(EvalStack* stack, int code, VarRef* left, VarRef* right, uint32_t itemsAbove) {
    Number l{0, 0, 0.0}, r{0, 0, 0.0};
    // Every false return lies before the first write to the operand or the stack, so the caller
    // can fall back to the general rules with the same operands.
    if (!ScalarNumberOf(left, &l) || !ScalarNumberOf(right, &r))
        return false;
    Number result{0, 0, 0.0};
    if (TokenGroup(code) == 1) {
        // The left operand's type is passed as the wanted type, because the block's type field is
        // not changed below; only the data member matching the result is written.
        if (!IsLvalue(left) || !AssignedNumber(code, l.type, l, r, &result))
            return false;
        ValueBlock* block = left->block;
        if (result.type == QEL_FLOAT)
            block->data.floatValue = result.f;
        else if (result.type == QEL_INT)
            block->data.intValue = result.i;
        else
            block->data.byteValue = static_cast<uint8_t>(result.i);
        // Only what lies above the left operand goes. The left operand stays as the value of the
        // assignment, which lets an outer expression go on using it.
        RemoveItems(stack, itemsAbove);
        return true;
    }
    if (!NumberOperation(code, l, r, &result))
        return false;
    if (IsComparisonOperator(code)) {
        // A comparison's result is never changed in place (it is no lvalue), so the two truth
        // values can be shared, like the constants of the code.
        static VarRef* const truths[2] = {NewPermanentScalar(QEL_INT, 0), NewPermanentScalar(QEL_INT, 1)};
        // result.i serves as the array index, so a comparison has to yield exactly 0 or 1.
        // STACK_REFERENCE keeps FreeItem from releasing the shared scalar.
        PushValue(stack, truths[result.i], STACK_REFERENCE);
    } else if (result.type == QEL_FLOAT) {
        PushValue(stack, NewFloatScalar(result.f), STACK_TEMPORARY);
    } else if (result.type == QEL_BYTE) {
        VarRef* value = NewReference(QEL_BYTE, 0);
        value->block->data.byteValue = static_cast<uint8_t>(result.i);
        PushValue(stack, value, STACK_TEMPORARY);
    } else {
        PushValue(stack, NewInt(result.i), STACK_TEMPORARY);
    }
    // The result is already on top, so k = 2 steps over it. With the operator and right operand
    // stacked (itemsAbove 2) three items go from under it; with none stacked (0) only the left
    // operand goes.
    RemoveItems(stack, itemsAbove + 1, 2);
    return true;
}

// Applies the operator below the top of the stack to its operands.
bool ApplyOperator(ScriptContext* context, EvalStack* stack) {
    StackItem* rightItem = stack->top;
    StackItem* operatorItem = ItemFromTop(stack, 2);
    int code = operatorItem->code;
    // What lies under a prefix operator belongs to the surrounding expression, like the * in 2 *
    // -x, so group 13 is kept out of the two-operand shortcut.
    if (StackItem* leftItem = operatorItem->next;
        leftItem && leftItem->code == TOK_VALUE && TokenGroup(code) != 13) {
        if (ScalarOperator(stack, code, leftItem->value, rightItem->value, 2))
            return true;
    }
    bool prefix = TokenGroup(code) == 13;
    VarRef* left = nullptr;
    if (!prefix) {
        StackItem* leftItem = ItemFromTop(stack, 3);
        if (!leftItem || leftItem->code != TOK_VALUE) {
            ReportError(context, MSG_1705);
            return false;
        }
        left = leftItem->value;
    }
    VarRef* result = nullptr;
    if (!ApplyOperatorRules(context, code, left, rightItem->value, &result))
        return false;
    // Group 1 holds the assignments. Their effect is on the left operand itself, so the operator
    // and right operand are dropped, the left one remains as the value, and no result is pushed.
    if (TokenGroup(code) == 1) {
        RemoveItems(stack, 2);
        return true;
    }
    PushValue(stack, result, STACK_TEMPORARY);
    // Frees the operands from beneath the new result: operator and operand for a prefix operator,
    // or left operand, operator and right operand for a binary one.
    RemoveItems(stack, prefix ? 2 : 3, 2);
    return true;
}

// A value standing for code walked without execution; nothing ever changes it.
VarRef* SkipPlaceholder() {
    static VarRef* placeholder = NewPermanentScalar(QEL_UNKNOWN, 0);
    return placeholder;
}

// Folds a finished step into one value, so that the stack has the same shape whether or not the
// code ran. items is 2 for a prefix operator with its operand and 3 for a binary operator with
// both.
void ReplaceByPlaceholder(EvalStack* stack, uint32_t items, bool execute) {
    RemoveItems(stack, items);
    if (execute)
        PushValue(stack, NewPlaceholder(), STACK_TEMPORARY);
    else
        PushValue(stack, SkipPlaceholder(), STACK_REFERENCE);
}

// One pass over one expression. It borrows the stack and leaves clearing it after a failure to the
// caller. The normal end is a token that does not bind tighter than the pending operator, not
// stop_: stop_ is compared only where an operand is due, and meeting it there is an error.
class Walk {
public:
    Walk(ScriptContext* context, EvalStack* stack, TokenNode* position, TokenNode* stop, bool execute,
         bool valueUnused = false)
        : context_(context), stack_(stack), p_(position), stop_(stop), execute_(execute),
          valueUnused_(valueUnused) {}

    bool Expression(bool eatSemicolon, bool allowComma, bool* produced);
    TokenNode* Position() const { return p_; }

private:
    TokenNode* Next(TokenNode* token) { return NextToken(token, context_); }
    // The variable of a TOK_LOCAL token; a local that is in use already is the common case.
    VarRef* Local(TokenNode* token) {
        int32_t index = token->operand.slot;
        // Slots are read directly only within localCount - paramCount: with a localCount of 5 and
        // a paramCount of 2 those are slots 0 to 2. A negative or higher index, or a slot still
        // null, goes through LocalSlot, which may fail.
        if (index >= 0 && context_->localSlots &&
            index < context_->function->localCount - context_->function->paramCount)
            if (VarRef* slot = context_->localSlots[index])
                return slot;
        return LocalSlot(context_->function, context_, index);
    }
    bool SimpleBinary(TokenNode* op, bool* done);
    bool Operand(bool* consumed, bool* produced);
    bool OperatorLoop();
    bool Conditional();
    bool ShortCircuit(TokenNode* op);
    bool Index(TokenNode* open);
    bool Member(TokenNode* member);
    bool Postfix(TokenNode* op);
    bool Binary(TokenNode* op);
    bool Call(TokenNode* call);
    bool SubExpression(EvalStack* stack, TokenNode** position, TokenNode* stop, bool execute, bool allowComma,
                       bool* produced);

    ScriptContext* context_;
    EvalStack* stack_;
    TokenNode* p_;
    TokenNode* stop_;
    // False means no effects: no variable is looked up, no function is called and no operator is
    // applied. The position still has to advance exactly as in a real run.
    bool execute_;
    bool valueUnused_; // a statement whose value is dropped: a postfix step alone needs no old value
};

// Starts a separate Walk through Evaluate, so p_ of the outer walk stays where it is until the
// caller has accepted the inner result.
bool Walk::SubExpression(EvalStack* stack, TokenNode** position, TokenNode* stop, bool execute,
                         bool allowComma, bool* produced) {
    return Evaluate(context_, stack, position, stop, execute, false, allowComma, produced);
}

// Reads one operand and pushes its value. A null token, or one that cannot begin an operand, gives
// true with *consumed false: whether an empty expression is an error is left to the callers.
bool Walk::Operand(bool* consumed, bool* produced) {
    *consumed = false;
    *produced = false;
    TokenNode* token = p_;
    if (!token)
        return true;
    if (token == stop_) {
        ReportErrorIfRunning(context_, MSG_1504);
        return false;
    }
    switch (token->code) {
    case TOK_VALUE:
        if (execute_)
            PushToken(stack_, token);
        else
            PushValue(stack_, SkipPlaceholder(), STACK_REFERENCE);
        p_ = Next(token);
        break;
    case TOK_LOCAL:
        if (execute_) {
            VarRef* slot = Local(token);
            if (!slot)
                return false;
            PushValue(stack_, slot, STACK_REFERENCE);
        } else {
            PushValue(stack_, SkipPlaceholder(), STACK_REFERENCE);
        }
        p_ = Next(token);
        break;
    case TOK_GROUP_OPEN: {
        // The group gets a stack of its own so that operators outside cannot hold back those
        // inside. In 2 * (3 + 4) the * would otherwise be pending and stop the walk before the +;
        // on the empty stack the sum runs to 7, which is then moved over.
        EvalStack inner;
        TokenNode* position = Next(token);
        bool innerProduced = false;
        bool ok = SubExpression(&inner, &position, token->partner, execute_, true, &innerProduced);
        // The inner walk must end exactly on the closing token. In (a b) it stops successfully at
        // b, and that is an error as well.
        if (!ok || position != token->partner) {
            ClearStack(&inner);
            if (ok || context_->state == 0)
                ReportErrorIfRunning(context_, MSG_1505);
            return false;
        }
        if (innerProduced)
            MoveTop(&inner, stack_);
        ClearStack(&inner);
        p_ = Next(token->partner);
        *consumed = true;
        *produced = innerProduced;
        return true;
    }
    case TOK_CALL_NAME:
    case TOK_CALL_FUNC:
        if (!Call(token))
            return false;
        *consumed = true;
        *produced = true;
        return true;
    default:
        if (TokenGroup(token->code) == 13) {
            // The operator goes on the stack before its operand is read, so OperatorLoop sees it
            // as pending and takes only what binds tighter. In -a * b the minus is applied to a
            // alone, and the loop of the caller then handles the *.
            PushToken(stack_, token);
            p_ = Next(token);
            bool operandProduced = false;
            bool ok = Expression(false, true, &operandProduced);
            if (!ok || !operandProduced) {
                if (context_->state == 0)
                    ReportErrorIfRunning(context_, MSG_1506, TokenText(token->code));
                return false;
            }
            if (execute_) {
                if (!ApplyOperator(context_, stack_))
                    return false;
            } else {
                ReplaceByPlaceholder(stack_, 2, false);
            }
            *consumed = true;
            *produced = true;
            return true;
        }
        return true;
    }
    *consumed = true;
    *produced = true;
    return true;
}

bool Walk::Call(TokenNode* call) {
    // The name is looked up on the first executed call only. The token then becomes a
    // TOK_CALL_FUNC holding the function, so a call inside a loop skips the search from the second
    // round on. The name's text has to be freed before the operand is overwritten.
    if (execute_ && call->code == TOK_CALL_NAME) {
        FunctionDef* function = FindFunction(context_->functions, context_, call->operand.text, true);
        if (!function)
            return false;
        FreeTokenOperand(call);
        call->code = TOK_CALL_FUNC;
        call->operand.function = function;
    }
    TokenNode* close = call->partner;
    bool returned = false;
    if (execute_) {
        EvalStack arguments;
        uint32_t count = 0;
        // Text literals not copied yet: whether the function only reads them is known once every
        // argument has run (one of them may change what the name calls).
        uint32_t literals = 0;
        TokenNode* position = Next(call);
        while (position && position != close) {
            bool byValue = false;
            // A leading = asks for a copy. In f(=x, x) the first argument is a copy of x, while
            // the second is x itself, so the callee can change the caller's variable through it.
            if (position->code == TOK_ASSIGN) {
                byValue = true;
                position = Next(position);
            }
            bool produced = false;
            bool ok = Evaluate(context_, &arguments, &position, close, true, false, true, &produced);
            ++count;
            // Arguments are separated by TOK_ARG_COMMA, not TOK_COMMA, so each one may contain the
            // comma operator without swallowing the next argument. The message gives the
            // argument's number, counted from 1.
            if (!ok || !produced || (position != close && (!position || position->code != TOK_ARG_COMMA))) {
                ReportErrorIfRunning(context_, MSG_1501, static_cast<int>(count));
                ClearStack(&arguments);
                return false;
            }
            VarRef* value = arguments.top->value;
            // A temporary scalar that nothing else holds would only be copied into another one.
            bool ownTemporary = arguments.top->ownership == STACK_TEMPORARY && !value->isElement &&
                                !value->isLiteral && value->useCount == 0 && value->block->refCount == 1 &&
                                value->block->dimension == 0 && value->block->type != QEL_STRUCT;
            // Bit count - 1 marks the argument: in f("a", x, "b") bits 0 and 2 are set, which
            // makes 5. The mask has 32 bits, so a literal from the 33rd argument on is copied at
            // once by the branch below.
            if (!byValue && count <= 32 && value->isLiteral && value->block->isText && !value->isElement) {
                literals |= 1u << (count - 1);
            } else if ((byValue || !IsLvalue(value)) && !ownTemporary) {
                VarRef* copy = CopyOf(context_, value);
                if (!copy) {
                    ClearStack(&arguments);
                    return false;
                }
                RemoveItems(&arguments, 1);
                PushValue(&arguments, copy, STACK_TEMPORARY);
            }
            if (position != close) {
                position = Next(position);
                // A separator must be followed by an argument.
                if (position == close) {
                    ReportErrorIfRunning(context_, MSG_1501, static_cast<int>(count + 1));
                    ClearStack(&arguments);
                    return false;
                }
            }
        }
        FunctionDef* function = call->operand.function;
        for (uint32_t k = 0; literals >> k; ++k) {
            // A literal stays uncopied only for a library function whose handler just reads that
            // argument as text. isScript is tested first, so entry is consulted for library
            // functions alone.
            if (!((literals >> k) & 1) || (!function->isScript && ReadsTextOnly(function->entry, k)))
                continue;
            // The callee may write or keep what it is given: it gets its own copy.
            StackItem* item = ArgumentItem(&arguments, count, k);
            VarRef* copy = CopyOf(context_, item->value);
            if (!copy) {
                ClearStack(&arguments);
                return false;
            }
            // The copy replaces the value inside the same item, because a push would change the
            // order of the arguments. The old value is released only if the item held it; a
            // constant borrowed from the code stays.
            if (item->ownership >= STACK_TEMPORARY)
                eval_stack_detail::ReleaseItemValue(item);
            item->value = copy;
            item->ownership = STACK_TEMPORARY;
        }
        returned = CallFunction(function, context_, &arguments, count);
        // The result lies on top of the arguments and must be moved away before ClearStack frees
        // everything left there.
        if (returned)
            MoveTop(&arguments, stack_);
        ClearStack(&arguments);
        // The call may have ended the context. The result just moved is then dropped again, and
        // the false return unwinds the whole expression.
        if (context_->state != 0) {
            if (returned)
                RemoveItems(stack_, 1);
            return false;
        }
    }
    // A function that returns nothing still leaves one value, a fresh placeholder, so the
    // operators around the call find their operand. In a skipped call the arguments are not walked
    // at all: close leads straight past them.
    if (!returned) {
        if (execute_)
            PushValue(stack_, NewPlaceholder(), STACK_TEMPORARY);
        else
            PushValue(stack_, SkipPlaceholder(), STACK_REFERENCE);
    }
    p_ = Next(close);
    return true;
}

// Walks both branches, since only a walk tells where each one ends, but executes at most one. For
// x ? a : b with x true, a runs, b is walked with execute false, and the value of a is kept. Each
// branch starts on an empty stack, so no pending operator cuts it short.
bool Walk::Conditional() {
    TokenNode* question = p_;
    bool truth = false;
    if (execute_) {
        if (!TruthValue(stack_->top->value, context_, &truth))
            return false;
    }
    RemoveItems(stack_, 1);
    TokenNode* position = Next(question);
    EvalStack first;
    bool firstProduced = false;
    bool ok = Evaluate(context_, &first, &position, nullptr, execute_ && truth, false, true, &firstProduced);
    if (!ok || !firstProduced) {
        ClearStack(&first);
        ReportErrorIfRunning(context_, MSG_1507);
        return false;
    }
    if (!position || position->code != TOK_COND_COLON) {
        ClearStack(&first);
        ReportErrorIfRunning(context_, MSG_1203);
        return false;
    }
    position = Next(position);
    EvalStack second;
    bool secondProduced = false;
    ok = Evaluate(context_, &second, &position, nullptr, execute_ && !truth, false, true, &secondProduced);
    if (!ok || !secondProduced) {
        ClearStack(&first);
        ClearStack(&second);
        ReportErrorIfRunning(context_, MSG_1507);
        return false;
    }
    // When the whole conditional is skipped, truth is still false and both stacks hold
    // placeholders, so the second one is moved.
    MoveTop(truth ? &first : &second, stack_);
    ClearStack(&first);
    ClearStack(&second);
    p_ = position;
    return true;
}

bool Walk::ShortCircuit(TokenNode* op) {
    bool isAnd = op->code == TOK_LOGICAL_AND;
    bool left = false;
    if (execute_ && !TruthValue(stack_->top->value, context_, &left))
        return false;
    // The operator is pushed for the right side's sake: Evaluate works on the same stack and finds
    // it pending, so in a && b == c the right side is b == c, while an operator binding no tighter
    // is left to the caller's loop.
    PushToken(stack_, op);
    p_ = Next(op);
    bool runRight = execute_ && (isAnd ? left : !left);
    TokenNode* position = p_;
    bool produced = false;
    bool ok = Evaluate(context_, stack_, &position, nullptr, runRight, false, true, &produced);
    if (!ok || !produced) {
        ReportErrorIfRunning(context_, MSG_1508);
        return false;
    }
    p_ = position;
    if (!execute_) {
        ReplaceByPlaceholder(stack_, 3, false);
        return true;
    }
    // The preset is the result when the left side decides alone: 0 && f() gives 0 and 2 || f()
    // gives 1, with f() walked but not called. Otherwise the truth of the right side replaces it.
    // The value pushed is thus 0 or 1, not an operand.
    bool result = isAnd ? false : true;
    if (runRight && !TruthValue(stack_->top->value, context_, &result))
        return false;
    RemoveItems(stack_, 3);
    PushValue(stack_, NewInt(result), STACK_TEMPORARY);
    return true;
}

bool Walk::Index(TokenNode* open) {
    TokenNode* close = open->partner;
    if (execute_) {
        EvalStack inner;
        TokenNode* position = Next(open);
        bool produced = false;
        bool ok = Evaluate(context_, &inner, &position, close, true, false, true, &produced);
        // The index must use up everything between the brackets and be a single value that has
        // been assigned. Its stack is cleared only after the number has been read from it.
        if (!ok || !produced || position != close || !IsScalarLevel(inner.top->value) ||
            inner.top->value->block->type == QEL_UNKNOWN) {
            ClearStack(&inner);
            ReportErrorIfRunning(context_, MSG_1502);
            return false;
        }
        int32_t index = ReadInt(inner.top->value);
        ClearStack(&inner);
        VarRef* array = stack_->top->value;
        // A scalar that already has a value cannot be indexed. An unassigned one passes this test
        // and goes on to ElementReference.
        if (array->block->type != QEL_UNKNOWN && IsScalarLevel(array)) {
            ReportError(context_, MSG_1601);
            return false;
        }
        VarRef* element = ElementReference(array, index, true);
        // An array that is no lvalue, such as a function's result, may be freed with its item
        // below, so the element is copied first. For an lvalue the reference itself is pushed,
        // which is what lets a[2] = 5 reach the array.
        if (!IsLvalue(array)) {
            VarRef* copy = CopyOf(context_, element);
            ReleaseReference(element);
            if (!copy)
                return false;
            element = copy;
        }
        RemoveItems(stack_, 1);
        PushValue(stack_, element, STACK_TEMPORARY);
    }
    p_ = Next(close);
    return true;
}

bool Walk::Member(TokenNode* member) {
    if (execute_) {
        if (!member->operand.text) {
            ReportError(context_, MSG_1602);
            return false;
        }
        VarRef* value = stack_->top->value;
        // An unassigned value is made a structure on first use, so p.x = 1 can start one in a
        // variable that had no value.
        if (value->block->type == QEL_UNKNOWN && IsScalarLevel(value)) {
            if (!MakeVariable(value, context_, QEL_STRUCT, 0))
                return false;
        }
        MemberTable* members = StructureMembers(value);
        if (!members) {
            ReportError(context_, MSG_1603);
            return false;
        }
        VarRef* found = FindMember(members, member->operand.text, true, QEL_UNKNOWN, 0);
        if (IsLvalue(value)) {
            // Held before the structure's item goes: that may be the last holder of the structure.
            ++found->useCount;
            RemoveItems(stack_, 1);
            PushValue(stack_, found, STACK_HELD);
        } else {
            // The structure is not an lvalue here and may go with its item, so the member is
            // copied before the item is removed.
            VarRef* copy = CopyOf(context_, found);
            if (!copy)
                return false;
            RemoveItems(stack_, 1);
            PushValue(stack_, copy, STACK_TEMPORARY);
        }
    }
    p_ = Next(member);
    return true;
}

bool Walk::Postfix(TokenNode* op) {
    // Moved ahead first, because the test for an unused value below looks at the token after the
    // operator.
    p_ = Next(op);
    if (!execute_)
        return true;
    VarRef* operand = stack_->top->value;
    if (!IsLvalue(operand)) {
        ReportError(context_, MSG_1704);
        return false;
    }
    if (!CheckDefined(operand, context_))
        return false;
    // The step goes through the rules of "+=", which refuse a structure (it would become a number).
    if (IsScalarLevel(operand) && operand->block->type == QEL_STRUCT) {
        ReportError(context_, MSG_1605);
        return false;
    }
    // i++ as a statement of its own: the old value would be dropped at once.
    if (valueUnused_ && stack_->count == 1 && (!p_ || TokenGroup(p_->code) == 0))
        return Step(context_, operand, op->code == TOK_INC ? 1 : -1);
    // The old value must be taken before Step changes the operand in place: with i at 5, i++
    // leaves 5 on the stack and 6 in i. Until it is pushed no stack owns it, so a failed step has
    // to release it here.
    VarRef* old = nullptr;
    if (IsPlainScalar(operand) && operand->block->type == QEL_INT)
        old = NewInt(operand->block->data.intValue);
    else if (!(old = CopyOf(context_, operand)))
        return false;
    if (!Step(context_, operand, op->code == TOK_INC ? 1 : -1)) {
        ReleaseReference(old);
        return false;
    }
    RemoveItems(stack_, 1);
    PushValue(stack_, old, STACK_TEMPORARY);
    return true;
}

VarRef* Initializer(ScriptContext* context, TokenNode** position, int type, int dimension);

// A binary operator whose right operand is one constant, global or local (the next operator
// binds no tighter): applied without evaluating the right side as an expression of its own.
// *done is false when the general path must run; the result is false after an error.
bool Walk::SimpleBinary(TokenNode* op, bool* done) {
    *done = false;
    TokenNode* next = Next(op);
    if (!next || (next->code != TOK_VALUE && next->code != TOK_LOCAL))
        return true;
    TokenNode* after = Next(next);
    // Equal binding may be taken at once: in a - b - c this computes a - b and the caller's loop
    // subtracts c. In a + b * c the tighter * must run first, and a = b = c has to assign from the
    // right, so both use the general path.
    if (after && (TokenGroup(after->code) > TokenGroup(op->code) ||
                  (after->code == TOK_ASSIGN && op->code == TOK_ASSIGN)))
        return true;
    *done = true;
    VarRef* right = next->code == TOK_VALUE ? next->operand.value : Local(next);
    if (!right)
        return false;
    p_ = after;
    // The right operand is not on the stack, hence 0 items above the left one. If the shortcut
    // declines, operator and operand are pushed after all, since ApplyOperator expects to find
    // them there.
    if (ScalarOperator(stack_, op->code, stack_->top->value, right, 0))
        return true;
    PushToken(stack_, op);
    if (next->code == TOK_VALUE)
        PushToken(stack_, next);
    else
        PushValue(stack_, right, STACK_REFERENCE);
    return ApplyOperator(context_, stack_);
}

bool Walk::Binary(TokenNode* op) {
    if (execute_) {
        bool done = false;
        bool ok = SimpleBinary(op, &done);
        if (done)
            return ok;
    }
    PushToken(stack_, op);
    TokenNode* next = Next(op);
    // A block in braces is accepted as a right operand only directly after a plain assignment, as
    // in a = {1, 2}. When skipped, it is passed by way of its partner without looking inside.
    if (op->code == TOK_ASSIGN && next && next->code == TOK_BLOCK_OPEN) {
        if (execute_) {
            TokenNode* position = next;
            VarRef* array = Initializer(context_, &position, 0, 0);
            if (!array)
                return false;
            PushValue(stack_, array, STACK_TEMPORARY);
        } else {
            PushValue(stack_, SkipPlaceholder(), STACK_REFERENCE);
        }
        p_ = Next(next->partner);
    } else {
        p_ = next;
        bool produced = false;
        if (!Expression(false, true, &produced) || !produced) {
            ReportErrorIfRunning(context_, MSG_1504);
            return false;
        }
    }
    if (execute_)
        return ApplyOperator(context_, stack_);
    ReplaceByPlaceholder(stack_, 3, false);
    return true;
}

// Applies operators to the top value while they bind tighter than the item beneath it. In 2 + 3 *
// 4 the + stays pending while 3 * 4 becomes 12, then gives 14. A value in that place, such as an
// earlier argument, does not hold anything back. One look is enough, because each step replaces
// the top value and leaves what lies below as it was.
bool Walk::OperatorLoop() {
    StackItem* pending = ItemFromTop(stack_, 2);
    int pendingGroup = pending ? TokenGroup(pending->code) : 0;
    int pendingCode = pending ? pending->code : 0;
    while (p_) {
        int code = p_->code;
        int group = TokenGroup(code);
        // An assignment following an assignment is taken although it binds no tighter; this makes
        // a = b = c store c in b first and then in a.
        if (!(group > pendingGroup || (code == TOK_ASSIGN && pendingCode == TOK_ASSIGN)))
            break;
        TokenNode* op = p_;
        bool ok = true;
        switch (code) {
        case TOK_COND:
            ok = Conditional();
            break;
        case TOK_LOGICAL_AND:
        case TOK_LOGICAL_OR:
            ok = ShortCircuit(op);
            break;
        case TOK_INDEX_OPEN:
            ok = Index(op);
            break;
        case TOK_MEMBER:
            ok = Member(op);
            break;
        default:
            // Group 13 holds prefix operators too. Only TOK_INC and TOK_DEC may follow an operand;
            // any other one ends the expression without an error here.
            if (group == 13) {
                if (code != TOK_INC && code != TOK_DEC)
                    return true;
                ok = Postfix(op);
            } else {
                ok = Binary(op);
            }
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool Walk::Expression(bool eatSemicolon, bool allowComma, bool* produced) {
    *produced = false;
    // Nested groups, arguments and right operands all come back through here, so deep nesting ends
    // with a message while there is still room on the machine stack to report it.
    if (StackRoomLeft() < kStackReserve) {
        if (context_->state == 0)
            ReportErrorText(context_, MessageText(MSG_8000));
        return false;
    }
    TokenNode* start = p_;
    bool consumed = false;
    if (!Operand(&consumed, produced))
        return false;
    if (consumed && *produced && !OperatorLoop())
        return false;
    // A comma is left alone while an operator waits under the top value: in a = b + c, d it is
    // passed up until the assignment is done. Then the value on the left is dropped and the
    // expression to the right supplies the result.
    if (consumed && p_ && p_->code == TOK_COMMA && allowComma &&
        (stack_->count < 2 || !IsOperatorItem(ItemFromTop(stack_, 2)))) {
        if (*produced)
            RemoveItems(stack_, 1);
        p_ = Next(p_);
        if (!Expression(false, allowComma, produced))
            return false;
    }
    if (eatSemicolon && p_ && p_->code == TOK_SEMICOLON)
        p_ = Next(p_);
    // False without a message when no token was used, which is how an empty expression shows. A
    // lone semicolon that was eaten counts as progress, so the result can be true with *produced
    // false, and callers need to test both.
    return p_ != start && context_->state == 0;
}

// Builds an array from the block at *position, recursing for inner blocks. Type 0 means that the
// type is still open. On success *position is left on the closing token and the caller owns the
// returned reference; on failure the array is released and *position is unchanged. An empty block
// gives the array as first made.
VarRef* Initializer(ScriptContext* context, TokenNode** position, int type, int dimension) {
    TokenNode* open = *position;
    TokenNode* close = open->partner;
    VarRef* array = NewReference(static_cast<ValueType>(type), dimension);
    int arrayDimension = dimension;
    bool typed = type != 0;
    int32_t index = 0;
    TokenNode* p = NextToken(open, context);
    auto fail = [&]() -> VarRef* {
        ReleaseReference(array);
        return nullptr;
    };
    while (p && p != close) {
        VarRef* element = nullptr;
        EvalStack stack;
        if (p->code == TOK_BLOCK_OPEN) {
            TokenNode* inner = p;
            element = Initializer(context, &inner, typed ? array->block->type : 0,
                                  arrayDimension ? arrayDimension - 1 : 0);
            if (!element)
                return fail();
            PushValue(&stack, element, STACK_TEMPORARY);
            p = NextToken(p->partner, context);
        } else {
            bool produced = false;
            // The comma operator is switched off, because TOK_COMMA separates the elements here.
            bool ok = Evaluate(context, &stack, &p, close, true, false, false, &produced);
            if (!ok || !produced) {
                ClearStack(&stack);
                ReportErrorIfRunning(context, MSG_1509);
                return fail();
            }
            element = stack.top->value;
        }
        // typed and arrayDimension are passed by address, so an element can settle them for those
        // that follow: the next inner block is built with the array's type and one dimension less.
        // The stack owns the element and is cleared only after this call, whatever its outcome.
        bool ok = PutInitializerElement(context, array, &typed, &arrayDimension, index, element);
        ClearStack(&stack);
        if (!ok)
            return fail();
        ++index;
        if (p == close)
            break;
        if (!p || p->code != TOK_COMMA) {
            ReportError(context, MSG_1106);
            return fail();
        }
        // A comma before the closing token is accepted: in {1, 2,} this step lands on close and
        // the loop ends with two elements.
        p = NextToken(p, context);
    }
    *position = close;
    return array;
}

} // namespace

bool Evaluate(ScriptContext* context, EvalStack* stack, TokenNode** position, TokenNode* stop, bool execute,
              bool eatSemicolon, bool allowComma, bool* produced, bool valueUnused) {
    Walk walk(context, stack, *position, stop, execute, valueUnused);
    // The position is written back on failure as well, and items pushed before the failure remain
    // on the stack for the caller to clear.
    bool ok = walk.Expression(eatSemicolon, allowComma, produced);
    *position = walk.Position();
    return ok;
}

// Gives the truth of a condition and leaves no value of its own on the stack once one has been
// produced. False alone is ambiguous, so *failed tells an error from a condition that does not
// hold.
bool EvaluateCondition(ScriptContext* context, EvalStack* stack, TokenNode** position, bool execute,
                       bool* failed) {
    *failed = false;
    TokenNode* p = *position;
    bool produced = false;
    bool ok = false;
    if (p && p->code == TOK_GROUP_OPEN && p->partner && p->partner->next) {
        TokenNode* after = NextToken(p->partner, context);
        // In if (a) ++b the ++ belongs to the statement that follows, but the operator loop would
        // take it as a postfix step on (a). The group is therefore evaluated by itself, up to its
        // closing token, and the position is set to the ++.
        if (after && (after->code == TOK_INC || after->code == TOK_DEC)) {
            TokenNode* inside = NextToken(p, context);
            ok = Evaluate(context, stack, &inside, p->partner, execute, false, true, &produced);
            if (ok && inside != p->partner)
                ok = false;
            *position = after;
            goto evaluated;
        }
    }
    ok = Evaluate(context, stack, &p, nullptr, execute, false, true, &produced);
    *position = p;
evaluated:
    if (!ok || !produced) {
        if (ok && produced)
            RemoveItems(stack, 1);
        ReportErrorIfRunning(context, MSG_1503);
        *failed = true;
        return false;
    }
    bool truth = false;
    // In a skipped condition the placeholder is not tested: the result is false with *failed
    // false, and only the new position matters.
    if (execute && !TruthValue(stack->top->value, context, &truth)) {
        RemoveItems(stack, 1);
        *failed = true;
        return false;
    }
    RemoveItems(stack, 1);
    return truth;
}

// The stack must already hold the operator and, on top of it, the right operand, since
// ApplyOperator reads both without a null test; a missing left operand is reported as an error.
bool ApplyOperatorOnStack(ScriptContext* context, EvalStack* stack) { return ApplyOperator(context, stack); }
