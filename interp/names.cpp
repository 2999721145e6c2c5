#include "interp/names.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command_words.h"
#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/eval_stack.h"
#include "value/environment.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

bool IsGlobalCode(const FunctionDef* function) { return std::strcmp(function->name, kGlobalCodeName) == 0; }

// localNames grows by doubling; its room is not stored but follows from the count (at least 4,
// else the next power of two), so the list needs no field of its own.
void AppendLocalName(FunctionDef* function, char* ownedName) {
    int32_t count = function->localCount;
    if (count == 0 || (count >= 4 && (count & (count - 1)) == 0)) {
        std::size_t room = count == 0 ? 4 : static_cast<std::size_t>(count) * 2;
        function->localNames =
            static_cast<char**>(CheckedRealloc(function->localNames, room * sizeof(char*)));
    }
    function->localNames[count] = ownedName;
    function->localCount = count + 1;
}

TokenNode* PreviousSignificant(TokenNode* token) {
    do
        token = token->prev;
    while (token && token->code < TOK_EMPTY);
    return token;
}

// The header of a script function stands before its body: the call token with the function's
// name, one TOK_NAME per parameter and the TOK_CALL_CLOSE. The names move into localNames, last
// parameter first, and the header goes; its file and line markers stay, so that positions in the
// body are still found. Without a header (already taken, or a bound program) nothing happens.
void TakeParameters(FunctionDef* function) {
    TokenNode* close = PreviousSignificant(function->code);
    if (!close || close->code != TOK_CALL_CLOSE)
        return;
    TokenNode* call = close->partner;
    if (!call || call->code != TOK_CALL_NAME)
        return;
    TokenNode* token = close->prev;
    while (token && token != call &&
           (token->code < TOK_EMPTY || token->code == TOK_NAME || token->code == TOK_ARG_COMMA))
        token = token->prev;
    if (token != call)
        return;
    for (token = close->prev; token != call;) {
        TokenNode* previous = token->prev;
        if (token->code == TOK_NAME) {
            AppendLocalName(function, token->operand.text);
            token->operand.text = nullptr;
            ++function->paramCount;
        }
        if (token->code >= TOK_EMPTY)
            RemoveToken(token);
        token = previous;
    }
    RemoveToken(close);
    RemoveToken(call);
    ++function->tokenEdits;
    // A header over several lines leaves line markers side by side; the last one holds the line
    // of the body's brace.
    for (TokenNode* line = function->code->prev; line && line->code == TOK_LINE_MARK;) {
        TokenNode* before = line->prev;
        if (!before || before->code != TOK_LINE_MARK)
            break;
        RemoveToken(before);
    }
}

void MakeLocal(TokenNode* token, int32_t slot) {
    token->code = TOK_LOCAL;
    token->operand.slot = slot;
}

void MakeValue(TokenNode* token, VarRef* ref) {
    std::free(token->operand.text);
    token->code = TOK_VALUE;
    token->operand.value = ref;
}

// Whether the functions linked in this context are freed with the interpretation running them,
// before the caller whose locals that interpretation shows: then they may refer to those locals.
// Functions compiled into a table the interpretation shares with its caller outlive it.
bool FunctionsEndWithInterpretation(const ScriptContext* context) {
    while (context && context->function)
        context = context->parent;
    return context && (context->ownedTables & OWN_FUNCTIONS);
}

bool ResolveName(FunctionDef* function, ScriptContext* context, TokenNode* token, bool globalCode,
                 bool seesAliases) {
    char* name = token->operand.text;
    if (!globalCode) {
        for (int32_t i = function->localCount; i-- > 0;)
            if (strcasecmp(function->localNames[i], name) == 0) {
                std::free(name);
                MakeLocal(token, i - function->paramCount);
                return true;
            }
    }
    if (!NamesEnvironmentVariable(name)) {
        VarRef* ref = FindVariable(context->globals, name, !seesAliases);
        if (!ref && !globalCode) {
            // The list takes the token's text instead of a copy of it.
            AppendLocalName(function, name);
            MakeLocal(token, function->localCount - 1 - function->paramCount);
            return true;
        }
        MakeValue(token, ref ? ref : CreateVariable(context->globals, name));
        return true;
    }
    // The position of the name, for the message when its entries cannot be read.
    context->currentToken = token;
    VarRef* ref = GetEnvironmentVariable(context, name);
    if (!ref)
        return false;
    MakeValue(token, ref);
    return true;
}

// Writes text at name[length]; false when it does not fit the room.
bool PutName(char* name, std::size_t length, std::size_t room, const char* text, std::size_t* end) {
    std::size_t size = std::strlen(text);
    if (length + size > room)
        return false;
    std::memcpy(name + length, text, size);
    name[length + size] = '\0';
    *end = length + size;
    return true;
}

// Is the sought reference this variable, or a member (at any depth) of it? The name is built in
// place; a branch whose name does not fit is not searched.
bool SearchVariable(VarRef* variable, const char* variableName, const VarRef* sought, char* name,
                    std::size_t length, std::size_t room) {
    std::size_t end = 0;
    // The locals of a bound program's functions have no names.
    if (!variableName || !PutName(name, length, room, variableName, &end))
        return false;
    if (variable == sought)
        return true;
    if (variable->block->type != QEL_STRUCT || end + 1 > room)
        return false;
    MemberTable* members = StructureMembers(variable);
    if (!members)
        return false;
    name[end] = '.';
    for (uint32_t k = 0; k < MemberCount(members); ++k)
        if (SearchVariable(MemberAt(members, k), MemberNameAt(members, k), sought, name, end + 1, room))
            return true;
    name[length] = '\0';
    return false;
}

bool SearchTable(const VarTable* table, const VarRef* sought, char* name, std::size_t room) {
    if (!table)
        return false;
    for (VarEntry* entry = table->first; entry; entry = entry->next)
        if (SearchVariable(entry->ref, entry->name, sought, name, 0, room))
            return true;
    return false;
}

// The variables of a running call of a script function that exist already: the passed
// parameters and the local slots used so far.
bool SearchCall(ScriptContext* call, const VarRef* sought, char* name, std::size_t room) {
    FunctionDef* function = call->function;
    uint32_t passed = call->argumentCount;
    if (passed > static_cast<uint32_t>(function->paramCount))
        passed = static_cast<uint32_t>(function->paramCount);
    for (uint32_t k = 0; k < passed; ++k) {
        // A number passed inline is no variable anything could refer to yet.
        VarRef* value = call->argumentRefs && !call->argumentRefs[k] ? nullptr : ArgumentValue(call, k);
        if (value &&
            SearchVariable(value, function->localNames[function->paramCount - 1 - k], sought, name, 0, room))
            return true;
    }
    if (!call->localSlots)
        return false;
    for (int32_t j = 0; j < function->localCount - function->paramCount; ++j) {
        VarRef* slot = call->localSlots[j];
        if (slot &&
            SearchVariable(slot, function->localNames[function->paramCount + j], sought, name, 0, room))
            return true;
    }
    return false;
}

} // namespace

bool ResolveNames(FunctionDef* function, ScriptContext* context) {
    if (function->resolved)
        return true;
    bool globalCode = IsGlobalCode(function);
    if (!globalCode)
        TakeParameters(function);
    // A caller's locals shown to interpreted code are seen by its top-level code, and by its
    // functions only when these cannot outlive the call that owns the locals.
    bool seesAliases = globalCode || FunctionsEndWithInterpretation(context);
    TokenNode* position = context->currentToken;
    for (TokenNode* token = function->code; token; token = token->next) {
        if (token->code != TOK_NAME || !token->operand.text)
            continue;
        if (!ResolveName(function, context, token, globalCode, seesAliases)) {
            context->currentToken = position;
            ReportError(context, MSG_RESOURCE_NOT_FOUND);
            return false;
        }
    }
    context->currentToken = position;
    function->resolved = 1;
    return true;
}

VarRef* LocalSlot(FunctionDef* function, ScriptContext* call, int32_t slot) {
    if (slot < 0) {
        uint32_t argument = static_cast<uint32_t>(-(static_cast<int64_t>(slot) + 1));
        if (argument >= call->argumentCount) {
            ReportError(call, MSG_1404, static_cast<int>(argument + 1), function->name);
            return nullptr;
        }
        return ArgumentValue(call, argument);
    }
    // A slot outside the call's array would be code linked for another function; refuse it
    // rather than touch memory that is not the call's.
    if (!call->localSlots || slot >= function->localCount - function->paramCount) {
        ReportError(call, MSG_0002, TOK_LOCAL, TokenText(TOK_LOCAL));
        return nullptr;
    }
    VarRef*& ref = call->localSlots[slot];
    if (!ref) {
        ref = NewReference(QEL_UNKNOWN, 0);
        ref->useCount = 1;
    }
    return ref;
}

VarRef* VariableOfCall(FunctionDef* function, ScriptContext* call, int position, const char** name) {
    if (position < 0 || !function->isScript)
        return nullptr;
    int32_t passed = function->paramCount;
    if (call->argumentCount < static_cast<uint32_t>(passed))
        passed = static_cast<int32_t>(call->argumentCount);
    if (position < passed) {
        *name = function->localNames[function->paramCount - 1 - position];
        return LocalSlot(function, call, -1 - position);
    }
    int32_t local = position - passed;
    if (local >= function->localCount - function->paramCount || !call->localSlots)
        return nullptr;
    *name = function->localNames[function->paramCount + local];
    return LocalSlot(function, call, local);
}

bool FindVariableName(ScriptContext* context, const VarRef* ref, char* name, std::size_t room) {
    name[0] = '\0';
    // Library calls in between are passed over; an interpretation context ends the search.
    for (ScriptContext* call = context; call && call->function; call = call->parent) {
        if (!call->function->isScript)
            continue;
        if (!IsGlobalCode(call->function) && SearchCall(call, ref, name, room))
            return true;
        break;
    }
    if (SearchTable(context->globals, ref, name, room) || SearchTable(context->environment, ref, name, room))
        return true;
    name[0] = '\0';
    return false;
}

VarRef* BoxArgument(const ScriptContext* call, uint32_t i) {
    VarRef* value = NewNumberVariable(call->argumentNumbers[i]);
    // The call's own use, which it drops when it ends; the caller then releases the value.
    value->useCount = 1;
    call->argumentRefs[i] = value;
    return value;
}

void ReleaseLocalSlots(VarRef** slots, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        if (VarRef* slot = slots[k]) {
            --slot->useCount;
            ReleaseReference(slot);
        }
}
