// The evaluator's operand stack, which is also the argument list of every call.
//
// An item is either a token of the compiled code itself (operators, and the constants and
// global variables of TOK_VALUE tokens), borrowed, or a value made at run time. Items come
// from a free list, so pushing and popping allocate nothing once the pool has warmed up.
#pragma once

#include <cstdint>

struct TokenNode;
struct VarRef;

enum StackOwnership : uint8_t {
    STACK_BORROWED = 0,  // a token of the code: nothing is freed
    STACK_REFERENCE = 1, // the VarRef lives elsewhere (a variable, member or element)
    STACK_TEMPORARY = 2, // the VarRef is released with the item
};

struct StackItem {
    StackItem* next;
    int16_t code; // the token's code, TOK_VALUE for run-time values
    uint8_t ownership;
    TokenNode* token; // the borrowed token, or null
    VarRef* value;    // the value of a TOK_VALUE item, or null for operators
};

struct EvalStack {
    uint32_t count = 0;
    StackItem* top = nullptr;
};

// Pushes a token of the code, borrowed; a TOK_VALUE token carries its VarRef.
void PushToken(EvalStack* stack, TokenNode* token);
void PushValue(EvalStack* stack, VarRef* value, uint8_t ownership);
// The n-th item from the top (1 is the top), or null.
StackItem* ItemFromTop(const EvalStack* stack, uint32_t n);
// Removes n items lying below the top k-1 items (k = 1 removes from the top), freeing each.
void RemoveItems(EvalStack* stack, uint32_t n, uint32_t k = 1);
// Moves the top item of one stack onto another.
void MoveTop(EvalStack* from, EvalStack* to);
void ClearStack(EvalStack* stack);

// Argument i (from 0) of a call with count arguments on the stack.
inline StackItem* ArgumentItem(const EvalStack* stack, uint32_t count, uint32_t i) {
    return ItemFromTop(stack, count - i);
}
