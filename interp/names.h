// Linking names: the step that decides once per function what each name of its code denotes,
// the local slots of a call, and the names of variables for messages.
//
// A name is resolved the first time its function runs: a parameter or local of the function
// becomes a TOK_LOCAL slot; any other name with a lowercase letter a global (found along the
// global table chain; in top-level code created when missing, in a function made a new local);
// a name without lowercase letters the environment variable of that name. The tokens are
// rewritten in place, so later runs go straight to the variable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "value/script_context.h"

struct VarRef;
struct FunctionDef;

// Links the function's names (see the top of this file); for a script function other than the
// top-level code, first moves its parameter names from the header into localNames and removes
// the header. False when an environment variable cannot be read (its message is out, and the
// context's state is set).
bool ResolveNames(FunctionDef* function, ScriptContext* context);

// The variable of a TOK_LOCAL slot in a call: slot -1-k is argument k (message 1404 and null
// when it was not passed), slot n >= 0 local n, made on its first use.
VarRef* LocalSlot(FunctionDef* function, ScriptContext* call, int32_t slot);
// The variables of a call by position: the parameters that were passed, in declaration order,
// then the locals (made when not used yet). Null past the last; *name borrows the name.
VarRef* VariableOfCall(FunctionDef* function, ScriptContext* call, int position, const char** name);

// The name of a variable for messages: a variable of the nearest script function call, else of
// the context's own global table, else of the environment; members of structures are named with
// dots (g.x). The name has at most room characters; the buffer holds room + 1. False when none.
bool FindVariableName(ScriptContext* context, const VarRef* ref, char* name, std::size_t room);

// Argument i (from 0, below the count) of a call, from its array: a number passed inline gets
// its variable the first time something needs one.
VarRef* BoxArgument(const ScriptContext* call, uint32_t i);
inline VarRef* ArgumentValue(const ScriptContext* call, uint32_t i) {
    VarRef* value = call->argumentRefs[i];
    return value ? value : BoxArgument(call, i);
}

// The local slots of one call of a script function, empty at the start and released at its end;
// small frames live on the host stack, larger ones on the heap. Installed in the call's context.
class LocalSlots {
public:
    LocalSlots(ScriptContext* call, int32_t count);
    ~LocalSlots();
    LocalSlots(const LocalSlots&) = delete;
    LocalSlots& operator=(const LocalSlots&) = delete;

private:
    static constexpr int32_t kInline = 16;
    ScriptContext* call_;
    int32_t count_;
    VarRef** slots_;
    VarRef* inline_[kInline];
};

inline LocalSlots::LocalSlots(ScriptContext* call, int32_t count)
    : call_(call), count_(count), slots_(inline_) {
    if (count > kInline)
        slots_ = static_cast<VarRef**>(std::calloc(static_cast<std::size_t>(count), sizeof(VarRef*)));
    else
        for (int32_t k = 0; k < count; ++k)
            slots_[k] = nullptr;
    call->localSlots = slots_;
}

void ReleaseLocalSlots(VarRef** slots, int32_t count);

inline LocalSlots::~LocalSlots() {
    if (count_ > 0)
        ReleaseLocalSlots(slots_, count_);
    if (slots_ != inline_)
        std::free(slots_);
    call_->localSlots = nullptr;
}
