#include "lib/math_functions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "lib/runtime_errno.h"
#include "platform/dos_stream.h"
#include "value/value.h"

namespace {

// The kinds of error the math library tells apart. Each sets the runtime errno and writes one
// line "<kind> in <function>" to standard error. The host reduces trigonometric arguments
// exactly, so the two losses of significance never occur here; they keep their texts so that
// every kind has one.
enum MathErrorKind {
    MATH_DOMAIN,
    MATH_SINGULARITY,
    MATH_OVERFLOW,
    MATH_UNDERFLOW,
    MATH_TOTAL_LOSS,
    MATH_PARTIAL_LOSS,
};

struct MathErrorInfo {
    const char* text;
    int runtimeError;
};

constexpr MathErrorInfo kMathErrors[] = {
    {"Domain error", RT_EDOM},
    {"Argument singularity", RT_ERANGE},
    {"Overflow range error", RT_ERANGE},
    {"Underflow range error", RT_ERANGE},
    {"Total loss of significance", RT_ERANGE},
    {"Partial loss of significance", RT_ERANGE},
};

void ReportMathError(MathErrorKind kind, const char* name) {
    runtimeErrno = kMathErrors[kind].runtimeError;
    std::fprintf(DosStderr(), "%s in %s\n", kMathErrors[kind].text, name);
}

// The host's math library reports its errors through errno: EDOM, or ERANGE for a pole, an
// overflow and an underflow to zero. A pole and an overflow both give an infinite result; of
// this library's functions only a pole (log(0), pow(0, y) with y below 0) has an exact zero
// among its arguments, since no zero argument can make an overflowing result.
void ReportHostMathError(const char* name, double result, bool zeroArgument) {
    if (errno == EDOM)
        ReportMathError(MATH_DOMAIN, name);
    else if (!std::isinf(result))
        ReportMathError(MATH_UNDERFLOW, name);
    else if (zeroArgument)
        ReportMathError(MATH_SINGULARITY, name);
    else
        ReportMathError(MATH_OVERFLOW, name);
}

// Calls the host function with errno cleared and passes on what it reported. On success the
// runtime errno keeps its value, as C's does.
template <typename Function, typename... Arguments>
double Checked(const char* name, Function function, Arguments... arguments) {
    errno = 0;
    double result = function(arguments...);
    if (errno != 0)
        ReportHostMathError(name, result, ((arguments == 0) || ...));
    return result;
}

template <typename Function>
void Unary(ScriptContext* call, const char* name, Function function) {
    double x = 0.0;
    if (GetFloatArgument(call, 0, &x))
        ReturnFloat(call, Checked(name, function, x));
}

template <typename Function>
void Binary(ScriptContext* call, const char* name, Function function) {
    double first = 0.0;
    double second = 0.0;
    if (GetFloatArgument(call, 0, &first) && GetFloatArgument(call, 1, &second))
        ReturnFloat(call, Checked(name, function, first, second));
}

void Acos(ScriptContext* call) {
    Unary(call, "acos", [](double x) { return std::acos(x); });
}
void Asin(ScriptContext* call) {
    Unary(call, "asin", [](double x) { return std::asin(x); });
}
void Atan(ScriptContext* call) {
    Unary(call, "atan", [](double x) { return std::atan(x); });
}
void Atan2(ScriptContext* call) {
    Binary(call, "atan2", [](double y, double x) { return std::atan2(y, x); });
}
void Cos(ScriptContext* call) {
    Unary(call, "cos", [](double x) { return std::cos(x); });
}
void Sin(ScriptContext* call) {
    Unary(call, "sin", [](double x) { return std::sin(x); });
}
void Tan(ScriptContext* call) {
    Unary(call, "tan", [](double x) { return std::tan(x); });
}
void Cosh(ScriptContext* call) {
    Unary(call, "cosh", [](double x) { return std::cosh(x); });
}
void Sinh(ScriptContext* call) {
    Unary(call, "sinh", [](double x) { return std::sinh(x); });
}
void Tanh(ScriptContext* call) {
    Unary(call, "tanh", [](double x) { return std::tanh(x); });
}
void Exp(ScriptContext* call) {
    Unary(call, "exp", [](double x) { return std::exp(x); });
}
void Log(ScriptContext* call) {
    Unary(call, "log", [](double x) { return std::log(x); });
}
void Log10(ScriptContext* call) {
    Unary(call, "log10", [](double x) { return std::log10(x); });
}
void Pow(ScriptContext* call) {
    Binary(call, "pow", [](double x, double y) { return std::pow(x, y); });
}
void Sqrt(ScriptContext* call) {
    Unary(call, "sqrt", [](double x) { return std::sqrt(x); });
}
void Ceil(ScriptContext* call) {
    Unary(call, "ceil", [](double x) { return std::ceil(x); });
}
void Floor(ScriptContext* call) {
    Unary(call, "floor", [](double x) { return std::floor(x); });
}
void Fabs(ScriptContext* call) {
    Unary(call, "fabs", [](double x) { return std::fabs(x); });
}
void Fmod(ScriptContext* call) {
    Binary(call, "fmod", [](double x, double y) { return std::fmod(x, y); });
}

// The exponent is the second argument's integer value: a float is truncated.
void Ldexp(ScriptContext* call) {
    double x = 0.0;
    int32_t n = 0;
    if (!GetFloatArgument(call, 0, &x) || !GetIntegerArgument(call, ARG_NUMERIC, 1, &n))
        return;
    auto function = [](double value, int exponent) { return std::ldexp(value, exponent); };
    ReturnFloat(call, Checked("ldexp", function, x, static_cast<int>(n)));
}

// The second argument receives the exponent: a numeric scalar in its own type, anything else
// becomes an int scalar first.
void Frexp(ScriptContext* call) {
    VarRef* x = GetArgument(call, ARG_NUMERIC, 0);
    VarRef* exponentVariable = x ? GetArgument(call, 1) : nullptr;
    if (!exponentVariable)
        return;
    int exponent = 0;
    ReturnFloat(call, std::frexp(GetScalarFloat(x), &exponent));
    if (!IsNumericScalar(exponentVariable) && !MakeVariable(exponentVariable, call, QEL_INT, 0))
        return;
    SetScalarInt(exponentVariable, exponent);
}

// The second argument receives the integral part: a numeric scalar in its own type, anything
// else becomes a float scalar first.
void Modf(ScriptContext* call) {
    VarRef* x = GetArgument(call, ARG_NUMERIC, 0);
    VarRef* integralVariable = x ? GetArgument(call, 1) : nullptr;
    if (!integralVariable)
        return;
    double integral = 0.0;
    ReturnFloat(call, std::modf(GetScalarFloat(x), &integral));
    if (!IsNumericScalar(integralVariable) && !MakeVariable(integralVariable, call, QEL_FLOAT, 0))
        return;
    SetScalarFloat(integralVariable, integral);
}

} // namespace

const BuiltinEntry kMathFunctions[] = {
    {"acos", Acos, 1, 1},   {"asin", Asin, 1, 1}, {"atan", Atan, 1, 1},     {"atan2", Atan2, 2, 2},
    {"cos", Cos, 1, 1},     {"sin", Sin, 1, 1},   {"tan", Tan, 1, 1},       {"cosh", Cosh, 1, 1},
    {"sinh", Sinh, 1, 1},   {"tanh", Tanh, 1, 1}, {"exp", Exp, 1, 1},       {"log", Log, 1, 1},
    {"log10", Log10, 1, 1}, {"pow", Pow, 2, 2},   {"sqrt", Sqrt, 1, 1},     {"ceil", Ceil, 1, 1},
    {"floor", Floor, 1, 1}, {"fabs", Fabs, 1, 1}, {"fmod", Fmod, 2, 2},     {"ldexp", Ldexp, 2, 2},
    {"frexp", Frexp, 2, 2}, {"modf", Modf, 2, 2}, {nullptr, nullptr, 0, 0},
};

void* MathGroupCreate(ScriptContext* context, void* parentData) { return nullptr; }

void MathGroupDestroy(ScriptContext* context, void* data) {}
