// The environment functions of the stdlib group: getenv and putenv over the environment
// variables of the run.
#include "lib/environment_functions.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>

#include "interp/library_interface.h"
#include "value/environment.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

// Changes ASCII letters only; bytes from 128 up pass through unchanged.
char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Clears a variable so that it reads as undefined; a structure would keep its type through
// Undefine.
void MakeUndefined(VarRef* ref) {
    Undefine(ref);
    // The swap below replaces the reference's whole block, so an element stops at what Undefine
    // did.
    if (ref->block->type == QEL_UNKNOWN || ref->isElement)
        return;
    // The old block moves into the temporary reference, which gives it up at the end of the scope.
    // The indexes are exchanged too, so that each stays with the block it belongs to, and the
    // caller's VarRef pointer stays valid.
    OwnedRef fresh(NewReference(QEL_UNKNOWN, 0));
    std::swap(ref->block, fresh->block);
    int32_t index = ref->index;
    ref->index = fresh->index;
    fresh->index = index;
}

// --- Library functions -----------------------------------------------------------------------

void Getenv(ScriptContext* call) {
    // Variables the script has changed must reach the entry list before it is read, or the lookup
    // would see old values.
    WriteBackEnvironment(call);
    EnvironmentList* list = EnvironmentOf(call);
    std::size_t count = list ? list->count : 0;
    if (ArgumentCount(call) == 1) {
        VarRef* nameArgument = GetArgument(call, ARG_TEXT, 0);
        if (!nameArgument)
            return;
        std::string name = TextOfValue(nameArgument);
        for (std::size_t i = 0; i < count; ++i) {
            const char* entry = list->entries[i];
            // The comparison covers only the length of the name, so the "=" test is what stops
            // "PAT" from matching "PATH=...": there the character at index 3 is "H".
            if (strncasecmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') {
                const char* text = entry + name.size() + 1;
                SetResult(call,
                          NewByteArray(reinterpret_cast<const uint8_t*>(text),
                                       static_cast<uint32_t>(std::strlen(text) + 1), true),
                          RESULT_NEW);
                return;
            }
        }
        // An unknown name gives the integer 0, while a variable with an empty value gives a text.
        ReturnInteger(call, 0);
        return;
    }
    // The names, then an empty array that ends the list for the script.
    VarRef* names = NewReference(QEL_UNKNOWN, 0);
    MakeVariable(names, call, QEL_BYTE, 2);
    MarkText(names->block);
    int32_t row = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char* entry = list->entries[i];
        const char* equals = std::strchr(entry, '=');
        // Entries with no "=" or with nothing before it have no name to list. The row number
        // advances only for accepted entries, so skipped ones leave no gap.
        if (!equals || equals == entry)
            continue;
        OwnedRef element(ElementReference(names, row++, true));
        std::string name(entry, static_cast<std::size_t>(equals - entry));
        CopyBytesIn(element.get(), name.c_str(), 0, static_cast<uint32_t>(name.size() + 1));
    }
    // With two names, rows 0 and 1 hold them and row 2 is the end mark; with none, row 0 is the
    // mark.
    OwnedRef end(ElementReference(names, row, true));
    ReleaseStorage(end.get());
    SetResult(call, names, RESULT_NEW);
}

void Putenv(ScriptContext* call) {
    VarRef* nameArgument = GetArgument(call, ARG_TEXT, 0);
    VarRef* valueArgument = nameArgument ? GetArgument(call, 1) : nullptr;
    if (!valueArgument)
        return;
    // The value is fetched without a required kind first, so that a null one is accepted; only a
    // value that is not null must be a text.
    bool hasValue = !IsNullValue(valueArgument);
    if (hasValue && !(valueArgument = GetArgument(call, ARG_TEXT, 1)))
        return;
    std::string name = TextOfValue(nameArgument);
    if (name.empty()) {
        WriteBackEnvironment(call);
        ReturnInteger(call, -1);
        return;
    }
    // Variables are looked up under their upper-case name, so "path" and "PATH" set the same one.
    for (char& c : name)
        c = UpperCase(c);
    std::string value = hasValue ? TextOfValue(valueArgument) : std::string();
    VarRef* variable = FindVariable(call->environment, name.c_str());
    if (!variable)
        variable = CreateVariable(call->environment, name.c_str());
    // Clearing comes first, so the new text does not meet the old type. A null or empty value
    // stops here and leaves the variable undefined.
    MakeUndefined(variable);
    if (!value.empty()) {
        OwnedRef text(NewByteArray(reinterpret_cast<const uint8_t*>(value.c_str()),
                                   static_cast<uint32_t>(value.size() + 1), true));
        // On failure the call ends without a result or a write-back, with the old value already
        // gone.
        if (!AssignValue(variable, call, text.get()))
            return;
    }
    WriteBackEnvironment(call);
    ReturnInteger(call, 0);
}

} // namespace

// The last number has one bit for each argument read as text, the lowest for the first: 0b11
// covers putenv's name and value.
const BuiltinEntry kEnvironmentFunctions[] = {
    {"getenv", Getenv, 0, 1, 0b1},
    {"putenv", Putenv, 2, 2, 0b11},
    {nullptr, nullptr, 0, 0},
};
