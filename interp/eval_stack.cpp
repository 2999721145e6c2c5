#include "interp/eval_stack.h"

#include "compiler/tokens.h"
#include "interp/value.h"

namespace {

// Freed items are kept for reuse; the pool only grows to the deepest stack ever used.
StackItem* freeItems = nullptr;

StackItem* NewItem() {
    StackItem* item = freeItems;
    if (item)
        freeItems = item->next;
    else
        item = new StackItem;
    return item;
}

void FreeItem(StackItem* item) {
    if (item->ownership == STACK_TEMPORARY && item->value)
        ReleaseReference(item->value);
    item->next = freeItems;
    freeItems = item;
}

void Push(EvalStack* stack, StackItem* item) {
    item->next = stack->top;
    stack->top = item;
    ++stack->count;
}

} // namespace

void PushToken(EvalStack* stack, TokenNode* token) {
    StackItem* item = NewItem();
    item->code = token->code;
    item->ownership = STACK_BORROWED;
    item->token = token;
    item->value = token->code == TOK_VALUE ? token->operand.value : nullptr;
    Push(stack, item);
}

void PushValue(EvalStack* stack, VarRef* value, uint8_t ownership) {
    StackItem* item = NewItem();
    item->code = TOK_VALUE;
    item->ownership = ownership;
    item->token = nullptr;
    item->value = value;
    Push(stack, item);
}

StackItem* ItemFromTop(const EvalStack* stack, uint32_t n) {
    StackItem* item = stack->top;
    while (item && --n)
        item = item->next;
    return n ? nullptr : item;
}

void RemoveItems(EvalStack* stack, uint32_t n, uint32_t k) {
    StackItem** link = &stack->top;
    for (uint32_t i = 1; i < k && *link; ++i)
        link = &(*link)->next;
    for (; n && *link; --n) {
        StackItem* item = *link;
        *link = item->next;
        --stack->count;
        FreeItem(item);
    }
}

void MoveTop(EvalStack* from, EvalStack* to) {
    StackItem* item = from->top;
    if (!item)
        return;
    from->top = item->next;
    --from->count;
    Push(to, item);
}

void ClearStack(EvalStack* stack) { RemoveItems(stack, stack->count); }
