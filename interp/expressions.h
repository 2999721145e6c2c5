// The expression evaluator: a recursive operator-precedence evaluator that walks the token
// list directly, with an operand stack.
//
// An operator's precedence is the high byte of its token code; partner links let the
// evaluator jump over groups, calls and index brackets. The same walk runs without executing
// anything to skip code (branches not taken, the other side of a short-circuit operator).
#pragma once

#include <cstdint>

struct ScriptContext;
struct EvalStack;
struct TokenNode;
struct VarRef;

// Evaluates one expression at *position (moved past it). stop: a token the expression must
// not start at (null for none). Returns success; *produced tells whether a value was left on
// the stack. valueUnused: the caller drops the value (an expression statement), which spares
// the copy of the old value of a lone postfix ++ or --.
bool Evaluate(ScriptContext* context, EvalStack* stack, TokenNode** position, TokenNode* stop, bool execute,
              bool eatSemicolon, bool allowComma, bool* produced, bool valueUnused = false);

// The truth of the condition of if, while, do and for (0 when not executed). *failed is set
// when the condition could not be evaluated.
bool EvaluateCondition(ScriptContext* context, EvalStack* stack, TokenNode** position, bool execute,
                       bool* failed);

// The pieces of the walk that the compiled form shares, so that both apply the same rules.
// Applies the operator below the top of the stack to its operands (the operands, with the
// operator between them for a binary one, are the top items).
bool ApplyOperatorOnStack(ScriptContext* context, EvalStack* stack);
