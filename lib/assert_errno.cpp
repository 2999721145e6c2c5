#include "lib/assert_errno.h"

#include "base/errors.h"
#include "base/messages.h"
#include "lib/runtime_errno.h"
#include "value/value.h"

namespace {

// The condition is the argument's integer value, so 0.5 fails as 0 does; a value that has no
// integer value (an array, a structure, an undefined value) fails too.
void Assert(ScriptContext* call) {
    VarRef* condition = GetArgument(call, 0);
    if (!condition)
        return;
    if (!IsNumericScalar(condition) || GetScalarInt(condition) == 0)
        ReportErrorText(call, "%s", MessageText(MSG_5107));
}

void Errno(ScriptContext* call) { ReturnInteger(call, runtimeErrno); }

} // namespace

const BuiltinEntry kAssertErrnoFunctions[] = {
    {"assert", Assert, 1, 1},
    {"__errno", Errno, 0, 0},
    {nullptr, nullptr, 0, 0},
};

// Scripts read errno as a call of __errno.
void* AssertErrnoGroupCreate(ScriptContext* context, void* parentData) {
    DefineTextMacro(context, "errno", "__errno()");
    return nullptr;
}

void AssertErrnoGroupDestroy(ScriptContext* context, void* data) {}
