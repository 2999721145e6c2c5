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
    STACK_REFERENCE = 1, // the VarRef lives elsewhere (a variable, a local or an argument)
    STACK_TEMPORARY = 2, // the VarRef is released with the item
    STACK_HELD = 3,      // a member: the item holds one use of it (useCount), so that clearing its
                         // structure meanwhile cannot free it under the expression
};

// The code of a run-time value item: TOK_VALUE (checked against the token codes where the
// stack is made).
inline constexpr int16_t kValueItemCode = 6;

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

namespace eval_stack_detail {
// Freed items are kept for reuse; the pool only grows to the deepest stack ever used.
extern StackItem* freeItems;
StackItem* NewPoolItem();
void ReleaseItemValue(StackItem* item);

inline StackItem* NewItem() {
    StackItem* item = freeItems;
    if (!item)
        return NewPoolItem();
    freeItems = item->next;
    return item;
}

inline void FreeItem(StackItem* item) {
    if (item->ownership >= STACK_TEMPORARY && item->value)
        ReleaseItemValue(item);
    // A pooled item keeps no pointer, so the leak checker does not take what it held for live.
    item->value = nullptr;
    item->next = freeItems;
    freeItems = item;
}

inline void Push(EvalStack* stack, StackItem* item) {
    item->next = stack->top;
    stack->top = item;
    ++stack->count;
}
} // namespace eval_stack_detail

// Pushes a token of the code, borrowed; a TOK_VALUE token carries its VarRef.
void PushToken(EvalStack* stack, TokenNode* token);

inline void PushValue(EvalStack* stack, VarRef* value, uint8_t ownership) {
    StackItem* item = eval_stack_detail::NewItem();
    item->code = kValueItemCode;
    item->ownership = ownership;
    item->token = nullptr;
    item->value = value;
    eval_stack_detail::Push(stack, item);
}

// The n-th item from the top (1 is the top), or null.
inline StackItem* ItemFromTop(const EvalStack* stack, uint32_t n) {
    StackItem* item = stack->top;
    while (item && --n)
        item = item->next;
    return n ? nullptr : item;
}

// Removes n items lying below the top k-1 items (k = 1 removes from the top), freeing each.
inline void RemoveItems(EvalStack* stack, uint32_t n, uint32_t k = 1) {
    StackItem** link = &stack->top;
    for (uint32_t i = 1; i < k && *link; ++i)
        link = &(*link)->next;
    for (; n && *link; --n) {
        StackItem* item = *link;
        *link = item->next;
        --stack->count;
        eval_stack_detail::FreeItem(item);
    }
}
// Takes the top item's value off the stack without releasing it; *ownership tells how it is
// held (STACK_BORROWED for a token of the code).
inline VarRef* TakeTop(EvalStack* stack, uint8_t* ownership) {
    StackItem* item = stack->top;
    stack->top = item->next;
    --stack->count;
    VarRef* value = item->value;
    *ownership = item->ownership;
    item->value = nullptr;
    item->next = eval_stack_detail::freeItems;
    eval_stack_detail::freeItems = item;
    return value;
}
// Moves the top item of one stack onto another.
void MoveTop(EvalStack* from, EvalStack* to);
void ClearStack(EvalStack* stack);

// Argument i (from 0) of a call with count arguments on the stack.
inline StackItem* ArgumentItem(const EvalStack* stack, uint32_t count, uint32_t i) {
    return ItemFromTop(stack, count - i);
}
