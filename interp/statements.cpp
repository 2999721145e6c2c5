#include "interp/statements.h"

#include <cstdio>
#include <strings.h>

#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/compiled.h"
#include "interp/eval_stack.h"
#include "interp/expressions.h"
#include "platform/dos_stream.h"
#include "platform/signals.h"
#include "platform/stack.h"
#include "value/script_context.h"
#include "value/value.h"

namespace {

// Room that must be left before a statement runs; it holds the deepest evaluation of one
// statement, library handlers and the host's own calls.
constexpr std::size_t kStatementStackReserve = std::size_t{512} << 10;

// What a loop grants its body: break and continue become legal, and STATUS_ONE_STATEMENT makes
// Statements return after a single statement, which may be a block.
constexpr uint16_t kLoopPermissions = STATUS_ONE_STATEMENT | STATUS_CONTINUE | STATUS_BREAK;

// The nested methods work on the same context, operand stack and pending label, so a label cleared
// deep inside a block is seen at once by the constructs around it. The executor owns none of the
// three.
struct Executor {
    ScriptContext* context;
    EvalStack* stack;
    const char** label;

    TokenNode* Next(TokenNode* token) { return NextToken(token, context); }
    uint16_t State() { return static_cast<uint16_t>(context->state); }
    // The status of a normal end. Where STATUS_ONE_STATEMENT was granted it is that bit, which
    // ends the loop in Statements; otherwise it is 0 and the loop takes the next statement.
    uint16_t Normal(uint16_t permissions) { return permissions & STATUS_ONE_STATEMENT; }
    // The two reasons for not evaluating differ: with execute false only the end of the code is
    // wanted, while a pending label must still be looked for inside bodies. Constructs therefore
    // pass execute on to their bodies and use this test for expressions and jumps.
    bool Executing(bool execute) { return execute && !*label; }

    uint16_t CannotEvaluate(TokenNode* token) {
        if (token)
            ReportErrorIfRunning(context, MSG_0002, token->code, TokenText(token->code));
        else
            ReportErrorIfRunning(context, MSG_0002, 0, TokenText(0));
        return State();
    }

    // After a normal end *position is behind the construct. After a break, a continue or an error
    // it may be inside it or unmoved, so callers look at the status before they use it.
    uint16_t Statements(TokenNode** position, uint16_t permissions, bool execute);
    uint16_t Statement(TokenNode** position, uint16_t permissions, bool execute);
    uint16_t Block(TokenNode** position, uint16_t permissions, bool execute);
    uint16_t Return(TokenNode** position, uint16_t permissions, bool execute);
    uint16_t If(TokenNode** position, uint16_t permissions, bool execute);
    uint16_t While(TokenNode** position, uint16_t permissions, bool execute);
    uint16_t Do(TokenNode** position, uint16_t permissions, bool execute);
    uint16_t For(TokenNode** position, uint16_t permissions, bool execute);
    uint16_t Switch(TokenNode** position, uint16_t permissions, bool execute);
    // Walks one statement without executing it, to find where it ends.
    TokenNode* SkipStatement(TokenNode* start, uint16_t permissions) {
        TokenNode* position = start;
        Statements(&position, permissions | STATUS_ONE_STATEMENT, false);
        return position;
    }
};

uint16_t Executor::Statements(TokenNode** position, uint16_t permissions, bool execute) {
    uint16_t status = 0;
    while (status == 0) {
        if (execute) {
            // Script calls and nested blocks recurse on the host stack. A script that calls itself
            // without end is stopped here with message 8000, while there is still room to report
            // it.
            if (StackRoomLeft() < kStatementStackReserve) {
                if (context->state == 0)
                    ReportErrorText(context, MessageText(MSG_8000));
                return State();
            }
            // The flag is acted on between statements, so a simple statement already running is
            // completed first. It is cleared before the exit is requested, so one interrupt is
            // handled once.
            if (breakPending) {
                breakPending = 0;
                FILE* out = DosStdout();
                std::fputs("\n^C\n", out);
                std::fflush(out);
                RequestExit(context, 0);
                return State();
            }
        }
        status = Statement(position, permissions, execute);
    }
    return status;
}

uint16_t Executor::Statement(TokenNode** position, uint16_t permissions, bool execute) {
    TokenNode* token = *position;
    if (!token)
        return CannotEvaluate(token);
    switch (token->code) {
    case TOK_BLOCK_OPEN:
        return Block(position, permissions, execute);
    case TOK_BLOCK_CLOSE:
        // The brace is not consumed; Block takes the end from the partner of its opening brace.
        return STATUS_BLOCK_END;
    // A label gives 0 even where one statement was asked for, so the statement behind it still
    // belongs to the construct: in if (x) again: n = 1; the assignment is the then-statement.
    // Clearing *label ends the search, and execution goes on from here.
    case TOK_LABEL:
        if (*label && strcasecmp(*label, token->operand.text) == 0)
            *label = nullptr;
        *position = Next(token);
        return 0;
    case TOK_BREAK:
    case TOK_CONTINUE: {
        uint16_t needed = token->code == TOK_BREAK ? STATUS_BREAK : STATUS_CONTINUE;
        // The permission is tested even when the token is only walked over, so a stray break is
        // refused there too.
        if (!(permissions & needed))
            return CannotEvaluate(token);
        TokenNode* next = Next(token);
        if (next && next->code == TOK_SEMICOLON)
            next = Next(next);
        *position = next;
        return Executing(execute) ? needed : Normal(permissions);
    }
    // The pending label borrows the goto token's text, so the tokens must stay in place until the
    // search ends. STATUS_GOTO leaves the nested constructs one by one up to RunFunctionBody.
    case TOK_GOTO: {
        TokenNode* next = Next(token);
        if (next && next->code == TOK_SEMICOLON)
            next = Next(next);
        *position = next;
        if (!Executing(execute))
            return Normal(permissions);
        if (!token->operand.text) {
            ReportErrorIfRunning(context, MSG_1209);
            return 1;
        }
        *label = token->operand.text;
        return STATUS_GOTO;
    }
    case TOK_RETURN:
        return Return(position, permissions, execute);
    case TOK_IF:
        return If(position, permissions, execute);
    case TOK_WHILE:
        return While(position, permissions, execute);
    case TOK_DO:
        return Do(position, permissions, execute);
    case TOK_FOR:
        return For(position, permissions, execute);
    case TOK_SWITCH:
        return Switch(position, permissions, execute);
    default: {
        bool produced = false;
        TokenNode* p = token;
        bool ok = Evaluate(context, stack, &p, nullptr, Executing(execute), true, true, &produced, true);
        // The value of an expression used as a statement is dropped, which keeps the operand stack
        // level from one statement to the next.
        if (produced)
            RemoveItems(stack, 1);
        if (!ok) {
            // If p has not moved, no expression starts here and the token itself is reported.
            // Otherwise the state set by the evaluation is returned, with message 0002 as the
            // fallback when there is none.
            if (p == token)
                return CannotEvaluate(token);
            return State() ? State() : CannotEvaluate(token);
        }
        *position = p;
        return Normal(permissions);
    }
    }
}

uint16_t Executor::Block(TokenNode** position, uint16_t permissions, bool execute) {
    TokenNode* open = *position;
    uint16_t status = Normal(permissions);
    // Without execute the block is not walked at all, since the partner link gives its end. During
    // a label search execute is true, so the inside is searched.
    if (execute) {
        TokenNode* inner = Next(open);
        // STATUS_ONE_STATEMENT is taken away, or the block would end after its first statement.
        // The closing brace's status becomes the normal one; break, return, goto and errors are
        // passed on as they are.
        status = Statements(&inner, permissions & ~STATUS_ONE_STATEMENT, execute);
        if (status == STATUS_BLOCK_END)
            status = Normal(permissions);
    }
    *position = Next(open->partner);
    return status;
}

// The value is copied into a fresh variable held by the context, since the operand may be a local
// that ends with the call. A return without a value leaves returnValue as it was.
uint16_t Executor::Return(TokenNode** position, uint16_t permissions, bool execute) {
    TokenNode* p = Next(*position);
    bool produced = false;
    bool executing = Executing(execute);
    Evaluate(context, stack, &p, nullptr, executing, true, true, &produced);
    *position = p;
    if (context->state) {
        if (produced)
            RemoveItems(stack, 1);
        return State();
    }
    if (!executing) {
        if (produced)
            RemoveItems(stack, 1);
        return Normal(permissions);
    }
    if (produced) {
        VarRef* value = stack->top->value;
        VarRef* result = NewReference(QEL_UNKNOWN, 0);
        bool ok = false;
        // An undefined variable leaves ok false; the new variable is then released and an earlier
        // returnValue stays in place.
        if (value->isLiteral) {
            ok = AssignLiteral(result, context, value);
            context->returnKind = RETURN_OWNED_TEMPORARY;
        } else if (CheckDefined(value, context)) {
            ok = AssignValue(result, context, value);
            context->returnKind = RETURN_OWNED_COPY;
        }
        // The operand goes only after the copy is made, because value still refers to it.
        RemoveItems(stack, 1);
        if (!ok) {
            ReleaseReference(result);
            return State();
        }
        ReleaseReference(context->returnValue);
        context->returnValue = result;
    }
    return STATUS_RETURN;
}

uint16_t Executor::If(TokenNode** position, uint16_t permissions, bool execute) {
    TokenNode* p = Next(*position);
    // Remembered now, because finding the label in the then-statement clears *label, and the else
    // part must still know that a search was on.
    bool searching = *label != nullptr;
    bool failed = false;
    bool truth = EvaluateCondition(context, stack, &p, Executing(execute), &failed);
    if (failed)
        return State();
    // The then-statement is walked even when the condition is false, to find its end. A pending
    // label has it entered whatever the condition gave.
    uint16_t status =
        Statements(&p, permissions | STATUS_ONE_STATEMENT, execute && (truth || *label != nullptr));
    if (status & ~STATUS_ONE_STATEMENT) {
        *position = p;
        return status & permissions;
    }
    if (p && p->code == TOK_ELSE) {
        p = Next(p);
        // After a label found in the then-statement, the else-statement is passed over.
        bool elseExecutes = searching ? *label != nullptr : !truth;
        status = Statements(&p, permissions | STATUS_ONE_STATEMENT, execute && elseExecutes);
    }
    *position = p;
    // Where the surrounding code did not ask for one statement, the mask turns a normal end into 0
    // and the sequence goes on behind the if.
    return status & permissions;
}

// With n at 0, while (n < 2) n++; runs its body twice. In the third round the condition is false
// and the body is walked unexecuted, which brings p to the token behind the loop.
uint16_t Executor::While(TokenNode** position, uint16_t permissions, bool execute) {
    TokenNode* condition = Next(*position);
    uint16_t bodyPermissions = permissions | kLoopPermissions;
    for (;;) {
        TokenNode* p = condition;
        bool failed = false;
        bool truth = EvaluateCondition(context, stack, &p, Executing(execute), &failed);
        if (failed)
            return State();
        TokenNode* body = p;
        bool searching = *label != nullptr;
        bool runs = execute && (truth || searching);
        uint16_t status = Statements(&p, bodyPermissions, runs);
        bool foundInBody = searching && !*label;
        // A break leaves p inside the body, so the end is found by walking the body again from its
        // start.
        if (status == STATUS_BREAK) {
            *position = SkipStatement(body, bodyPermissions);
            return Normal(permissions);
        }
        // A continue counts as a normal end of the body, but p is still inside it; null marks the
        // end as unknown.
        if (status == STATUS_CONTINUE) {
            status = STATUS_ONE_STATEMENT;
            p = nullptr;
        }
        if (status != STATUS_ONE_STATEMENT) {
            *position = p;
            return status & permissions;
        }
        // Another round needs a body that really ran: either the condition held or a goto landed
        // inside. In the second case the condition was passed over in this round and is first
        // tested in the next.
        if (!(runs && (truth || foundInBody))) {
            *position = p ? p : SkipStatement(body, bodyPermissions);
            return Normal(permissions);
        }
    }
}

uint16_t Executor::Do(TokenNode** position, uint16_t permissions, bool execute) {
    TokenNode* body = Next(*position);
    uint16_t bodyPermissions = permissions | kLoopPermissions;
    TokenNode* bodyEnd = nullptr;
    for (;;) {
        TokenNode* p = body;
        uint16_t status = Statements(&p, bodyPermissions, execute);
        bool broken = status == STATUS_BREAK;
        if (status == STATUS_BREAK || status == STATUS_CONTINUE) {
            // The end of the body is looked up once and kept, so repeated continues do not walk it
            // again.
            if (!bodyEnd)
                bodyEnd = SkipStatement(body, bodyPermissions);
            p = bodyEnd;
            status = STATUS_ONE_STATEMENT;
        } else if (status == STATUS_ONE_STATEMENT) {
            bodyEnd = p;
        }
        if (status != STATUS_ONE_STATEMENT) {
            *position = p;
            return status & permissions;
        }
        if (!p || p->code != TOK_WHILE) {
            ReportErrorIfRunning(context, MSG_1204);
            return 1;
        }
        p = Next(p);
        bool failed = false;
        // After a break the condition is only passed over, to reach the token behind it; after a
        // continue it is evaluated. If a label is still being sought it is passed over too, and
        // the loop ends after this one pass.
        bool runCondition = Executing(execute) && !broken;
        bool truth = EvaluateCondition(context, stack, &p, runCondition, &failed);
        if (failed)
            return State();
        if (!runCondition || !truth) {
            if (p && p->code == TOK_SEMICOLON)
                p = Next(p);
            *position = p;
            return Normal(permissions);
        }
    }
}

uint16_t Executor::For(TokenNode** position, uint16_t permissions, bool execute) {
    TokenNode* open = Next(*position);
    if (!open || open->code != TOK_GROUP_OPEN) {
        ReportErrorIfRunning(context, MSG_1205);
        return 1;
    }
    // The partner link gives the end of the header at once, so the body is known before the three
    // header parts are read.
    TokenNode* close = open->partner;
    TokenNode* body = Next(close);
    uint16_t bodyPermissions = permissions | kLoopPermissions;
    auto formatError = [this]() -> uint16_t {
        ReportErrorIfRunning(context, MSG_1205);
        return 1;
    };
    uint16_t status = 0;
    TokenNode* after = nullptr;
    if (execute) {
        TokenNode* p = Next(open);
        bool produced = false;
        if (p && p->code != TOK_SEMICOLON) {
            // Executing(true) is false while a label is pending, so a goto into the loop skips the
            // initialisation and the first condition. Once the label is found in the body,
            // increment and condition are evaluated as usual.
            bool ok = Evaluate(context, stack, &p, close, Executing(true), false, true, &produced);
            if (produced)
                RemoveItems(stack, 1);
            if (!ok)
                return State() ? State() : formatError();
        }
        if (!p || p->code != TOK_SEMICOLON)
            return formatError();
        TokenNode* condition = Next(p);
        TokenNode* increment = nullptr;
        // In for (i = 0; i < 2; i++) the body runs with i at 0 and 1; at 2 the condition fails and
        // the loop is left with status 0.
        for (;;) {
            p = condition;
            bool truth = true;
            if (p && p->code != TOK_SEMICOLON) {
                bool failed = false;
                bool value = EvaluateCondition(context, stack, &p, Executing(true), &failed);
                if (failed)
                    return State();
                // A pending label forces the way into the body so that it can be searched.
                truth = value || *label;
            }
            if (!p || p->code != TOK_SEMICOLON)
                return formatError();
            increment = Next(p);
            if (!truth) {
                status = 0;
                break;
            }
            TokenNode* q = body;
            status = Statements(&q, bodyPermissions, true);
            after = q;
            if (status == STATUS_BREAK) {
                status = 0;
                after = nullptr;
                break;
            }
            // Unlike break, continue goes on to the increment. Only the end of the body is
            // unknown, so after is cleared.
            if (status == STATUS_CONTINUE) {
                status = STATUS_ONE_STATEMENT;
                after = nullptr;
            }
            if (status != STATUS_ONE_STATEMENT)
                break;
            if (increment && increment != close) {
                TokenNode* r = increment;
                bool incProduced = false;
                bool ok =
                    Evaluate(context, stack, &r, close, Executing(true), false, true, &incProduced, true);
                if (incProduced)
                    RemoveItems(stack, 1);
                if (!ok) {
                    status = State() ? State() : CannotEvaluate(increment);
                    break;
                }
            }
            status = 0;
            // The label is not in this body, so one pass is enough and the search goes on behind
            // the loop.
            if (*label)
                break;
        }
        if (status & STATUS_ERROR_STATES)
            return State();
        status &= permissions;
        if (status == 0)
            status = STATUS_ONE_STATEMENT & permissions;
        // Here the walk leaves from a known place: for a label still sought, after is the end of
        // the body just searched. Other endings find the end of the loop with SkipStatement below.
        if (status & (STATUS_RETURN | STATUS_GOTO) || *label) {
            *position = after ? after : body;
            return status;
        }
    } else {
        status = Normal(permissions);
    }
    *position = SkipStatement(body, bodyPermissions);
    return status;
}

uint16_t Executor::Switch(TokenNode** position, uint16_t permissions, bool execute) {
    TokenNode* p = Next(*position);
    bool produced = false;
    Evaluate(context, stack, &p, nullptr, Executing(execute), false, true, &produced);
    if (context->state) {
        if (produced)
            RemoveItems(stack, 1);
        return State();
    }
    if (!produced) {
        ReportErrorIfRunning(context, MSG_1206);
        return State();
    }
    if (!p || p->code != TOK_BLOCK_OPEN) {
        RemoveItems(stack, 1);
        ReportErrorIfRunning(context, MSG_1207);
        return 1;
    }
    TokenNode* open = p;
    TokenNode* close = open->partner;
    if (!execute) {
        RemoveItems(stack, 1);
        *position = Next(close);
        return Normal(permissions);
    }
    // The switch value stays on the operand stack, below anything the body pushes.
    VarRef* value = stack->top->value;
    uint16_t result = Normal(permissions);
    // During a label search the switch expression was not evaluated, so its value is not checked.
    if (!*label && !CheckDefined(value, context)) {
        RemoveItems(stack, 1);
        return 1;
    }
    // Statements run one at a time, so that control comes back to this loop at each case and
    // default. Break is granted here, but continue is legal only if a surrounding loop granted it.
    uint16_t bodyPermissions = permissions | STATUS_ONE_STATEMENT | STATUS_BREAK;
    bool matched = false;
    TokenNode* defaultPosition = nullptr;
    p = Next(open);
    while (p) {
        // Default is taken only when the brace is reached without a match, wherever it stands.
        // With x at 3 in switch (x) { default: a; case 1: b; }, case 1 is compared first and
        // fails; the walk then returns to default, runs a and falls into b, because matched is now
        // true.
        if (p == close) {
            if (!matched && defaultPosition) {
                matched = true;
                p = defaultPosition;
                continue;
            }
            break;
        }
        if (p->code == TOK_CASE) {
            TokenNode* q = Next(p);
            bool caseProduced = false;
            // After a match the case expressions are passed over without being compared, which
            // gives the fall-through into later cases.
            bool evaluates = !matched && !*label;
            bool ok = Evaluate(context, stack, &q, nullptr, evaluates, false, true, &caseProduced);
            if (!ok || !caseProduced) {
                if (caseProduced)
                    RemoveItems(stack, 1);
                if (context->state == 0)
                    ReportErrorIfRunning(context, MSG_1208);
                result = State();
                break;
            }
            if (evaluates) {
                VarRef* caseValue = stack->top->value;
                if (!CheckDefined(caseValue, context)) {
                    RemoveItems(stack, 1);
                    result = 1;
                    break;
                }
                matched = CompareValues(value, caseValue) == 0;
            }
            // Only the case value goes; the switch value below it is needed for the next
            // comparison.
            RemoveItems(stack, 1);
            if (q && (q->code == TOK_CASE_COLON || q->code == TOK_COND_COLON))
                q = Next(q);
            p = q;
            continue;
        }
        if (p->code == TOK_DEFAULT) {
            p = Next(p);
            if (p && p->code == TOK_CASE_COLON)
                p = Next(p);
            // Only the place is noted. Until there is a match, the statements behind default are
            // walked unexecuted.
            defaultPosition = p;
            continue;
        }
        bool searching = *label != nullptr;
        uint16_t status = Statements(&p, bodyPermissions, matched || searching);
        // A goto into the switch counts as a match, so the statements behind the label run on
        // through later cases.
        if (searching && !*label)
            matched = true;
        // The break ends here and is not passed on; result still holds the normal status.
        if (status == STATUS_BREAK)
            break;
        if (status != STATUS_ONE_STATEMENT) {
            result = status & permissions;
            break;
        }
    }
    RemoveItems(stack, 1);
    *position = Next(close);
    return result;
}

} // namespace

uint16_t RunStatements(ScriptContext* context, TokenNode** position, EvalStack* stack, uint16_t permissions,
                       bool execute, const char** pendingLabel) {
    Executor executor{context, stack, pendingLabel};
    return executor.Statements(position, permissions, execute);
}

// Goes straight to Statement, so the stack and interrupt checks are made only for bodies nested in
// it. A label counts as a whole statement here.
uint16_t RunOneStatement(ScriptContext* context, TokenNode** position, EvalStack* stack, uint16_t permissions,
                         const char** pendingLabel) {
    Executor executor{context, stack, pendingLabel};
    return executor.Statement(position, permissions, true);
}

void RunFunctionBody(ScriptContext* context) {
    constexpr uint16_t kBodyPermissions = STATUS_RETURN | STATUS_GOTO | STATUS_BLOCK_END | 0x03;
    EvalStack stack;
    const char* label = nullptr;
    uint16_t status = 0;
    do {
        TokenNode* position = NextToken(context->function->code, context);
        status = RunStatements(context, &position, &stack, kBodyPermissions, true, &label);
        if (status & STATUS_ERROR_STATES)
            break;
        if (label && status != STATUS_GOTO) {
            ReportErrorIfRunning(context, MSG_1405, label);
            break;
        }
    } while (label && context->state == 0);
    ClearStack(&stack);
}
