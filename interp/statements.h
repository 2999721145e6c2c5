// The statement executor: runs a function body straight from its token list.
//
// Statements are run with a permission word and end with a status word, which carry breaks,
// continues, returns, gotos, block ends and errors upwards. While a goto's label is pending,
// statements are walked in search mode: nothing runs until the label is found.
#pragma once

#include <cstdint>

struct ScriptContext;
struct EvalStack;
struct TokenNode;

enum : uint16_t {
    STATUS_ERROR_STATES = 0x00FF, // the context's state when execution stopped
    STATUS_RETURN = 0x0100,
    STATUS_GOTO = 0x0200,
    STATUS_BLOCK_END = 0x0400,
    STATUS_ONE_STATEMENT = 0x0800, // as permission: run one statement; as status: it completed
    STATUS_CONTINUE = 0x1000,
    STATUS_BREAK = 0x2000,
};

uint16_t RunStatements(ScriptContext* context, TokenNode** position, EvalStack* stack, uint16_t permissions,
                       bool execute, const char** pendingLabel);

// Runs the one statement at *position, executing, without the checks made before each statement
// of a list; the compiled form hands it the statements it leaves to the walk.
uint16_t RunOneStatement(ScriptContext* context, TokenNode** position, EvalStack* stack, uint16_t permissions,
                         const char** pendingLabel);

// Runs the body of the context's function by walking its tokens; the final status becomes the
// context's state.
void RunFunctionBody(ScriptContext* context);
