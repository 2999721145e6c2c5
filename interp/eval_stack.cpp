/*
 * Holds the shared item pool and the less frequent stack operations, which move or release items
 * without allocating when the pool has one to reuse.
 */
#include "interp/eval_stack.h"

#include "compiler/tokens.h"
#include "value/value.h"

namespace eval_stack_detail {

StackItem* freeItems = nullptr;

StackItem* NewPoolItem() { return new StackItem; }

// A held member gives back its one use; a temporary is released outright. FreeItem filters out
// borrowed and referenced values first.
void ReleaseItemValue(StackItem* item) {
    if (item->ownership == STACK_HELD)
        DropUse(item->value);
    else
        ReleaseReference(item->value);
}

} // namespace eval_stack_detail

using namespace eval_stack_detail;

static_assert(kValueItemCode == TOK_VALUE);

void PushToken(EvalStack* stack, TokenNode* token) {
    StackItem* item = NewItem();
    item->code = token->code;
    item->ownership = STACK_BORROWED;
    item->token = token;
    item->value = token->code == TOK_VALUE ? token->operand.value : nullptr;
    Push(stack, item);
}

void MoveTop(EvalStack* from, EvalStack* to) {
    // The item itself changes stacks, so its ownership goes with it.
    StackItem* item = from->top;
    if (!item)
        return;
    from->top = item->next;
    --from->count;
    Push(to, item);
}

void ClearStack(EvalStack* stack) { RemoveItems(stack, stack->count); }
