// Running the compiled form: the evaluator of the tree, the statements, calls of script functions.
#include "interp/compiled.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "base/errors.h"
#include "base/messages.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/compiled_form.h"
#include "interp/compiled_numbers.h"
#include "interp/eval_stack.h"
#include "interp/library_interface.h"
#include "interp/names.h"
#include "interp/statements.h"
#include "platform/dos_stream.h"
#include "platform/signals.h"
#include "platform/stack.h"
#include "value/script_context.h"
#include "value/value.h"

using namespace compiled;

namespace {

// The same room the walk keeps before a statement; checked once per call here.
constexpr std::size_t kCallStackReserve = std::size_t{512} << 10;

bool walkOnly = [] {
    const char* value = std::getenv("QEL_TOKEN_WALK");
    return value && value[0] == '1';
}();

CompileStatistics statistics{};

// The families of operations that have a path of their own beside the general rules: a hit is an
// operation its own path took, a miss one that fell to the general rules.
enum Family : uint8_t {
    // The three families of arithmetic stand in the order of the types of their results.
    FAMILY_BYTE,        // arithmetic and bit operators of two bytes
    FAMILY_INT,         // arithmetic and bit operators of whole numbers, ints or an int and a byte
    FAMILY_FLOAT,       // arithmetic with a float
    FAMILY_COMPARE,     // comparisons, as values and as conditions
    FAMILY_PREFIX,      // - ! ~ ++ -- and postfix ++ --
    FAMILY_POINTER,     // an array and a whole number added or subtracted
    FAMILY_STORE,       // assignments into number variables and elements
    FAMILY_CALL_RESULT, // assignments of the result of a call
    FAMILY_ELEMENT,     // element reads
    FAMILY_MEMBER,      // member reads (a miss searches the table)
    FAMILY_OTHER,       // operators on texts, arrays and structures
    kFamilies
};
constexpr const char* kFamilyNames[kFamilies] = {"byte",    "int",     "float", "compare",
                                                 "prefix",  "pointer", "store", "call result",
                                                 "element", "member",  "other"};
uint64_t familyHits[kFamilies];
uint64_t familyMisses[kFamilies];
// Counted only in builds made with QEL_FAMILY_STATS (the CMake option of that name): a count on
// every hit costs the release build a few percent.
#ifdef QEL_FAMILY_STATS
constexpr bool kCountFamilies = true;
#else
constexpr bool kCountFamilies = false;
#endif
[[gnu::always_inline]] inline void Hit(Family family) {
    if constexpr (kCountFamilies)
        ++familyHits[family];
}
[[gnu::always_inline]] inline void Miss(Family family) {
    if constexpr (kCountFamilies)
        ++familyMisses[family];
}

static_assert(FAMILY_INT - FAMILY_BYTE == QEL_INT - QEL_BYTE &&
              FAMILY_FLOAT - FAMILY_BYTE == QEL_FLOAT - QEL_BYTE);

// An operator of the number table that answered with a result of the type given: known from the
// node and the type without a test of the code on the hot path.
[[gnu::always_inline]] inline void HitNumber(const Node* node, int resultType) {
    if constexpr (kCountFamilies)
        ++familyHits[node->comparison ? FAMILY_COMPARE : resultType - QEL_BYTE + FAMILY_BYTE];
}

// The family of an operator on numbers of the larger type given.
inline Family NumberFamily(int code, int type) {
    if (TokenGroup(code) == 1)
        return FAMILY_STORE;
    if (IsComparison(code))
        return FAMILY_COMPARE;
    return type == QEL_FLOAT ? FAMILY_FLOAT : type == QEL_BYTE ? FAMILY_BYTE : FAMILY_INT;
}

struct StatisticsReport {
    ~StatisticsReport() {
        const char* value = std::getenv("QEL_COMPILE_STATS");
        if (!value || value[0] != '1')
            return;
        std::fprintf(stderr, "compiled functions %llu, walked functions %llu, walked statements %llu\n",
                     static_cast<unsigned long long>(statistics.functionsCompiled),
                     static_cast<unsigned long long>(statistics.functionsWalked),
                     static_cast<unsigned long long>(statistics.statementsWalked));
        for (int family = 0; family < kFamilies; ++family)
            if (familyHits[family] || familyMisses[family])
                std::fprintf(stderr, "  %-12s hits %llu, misses %llu\n", kFamilyNames[family],
                             static_cast<unsigned long long>(familyHits[family]),
                             static_cast<unsigned long long>(familyMisses[family]));
    }
} statisticsReport;

CompiledCode* Prepare(FunctionDef* function);

struct CallArguments;

class Runner {
public:
    explicit Runner(ScriptContext* context) : context_(context) {}
    // A runner for a call whose span and slots the caller has in hand already.
    Runner(ScriptContext* call, VarRef** refs, const ArgumentNumber* numbers, uint32_t count, VarRef** slots,
           int32_t slotCount, std::uintptr_t stackFloor)
        : argumentRefs(refs), argumentNumbers(numbers), argumentCount(count), context_(call), slots_(slots),
          slotCount_(slotCount), stackFloor_(stackFloor) {}
    // Runs a body; the call's context, slots and arguments are set up.
    void RunBody(CompiledCode* code);
    // RunBody once the runner holds the call's span and slots.
    void RunStatements(CompiledCode* code);

    bool Eval(Node* node, Val* out);
    // Eval with the operands that need no call of their own read in place.
    [[gnu::always_inline]] bool Fetch(Node* node, Val* out) {
        if (node->kind == N_CONST) {
            out->ref = node->value;
            out->held = HELD_REFERENCE;
            return true;
        }
        if (node->kind == N_LOCAL) {
            int32_t index = node->slot;
            if (index >= 0 && index < slotCount_)
                if (VarRef* slot = slots_[index]) {
                    out->ref = slot;
                    out->held = HELD_REFERENCE;
                    return true;
                }
            if (index < 0 && argumentRefs) {
                auto argument = static_cast<uint32_t>(-1 - static_cast<int64_t>(index));
                if (argument < argumentCount) {
                    if (VarRef* value = argumentRefs[argument]) {
                        out->ref = value;
                        out->held = HELD_REFERENCE;
                        return true;
                    }
                    if (node->readsNumber) {
                        const ArgumentNumber& number = argumentNumbers[argument];
                        out->ref = nullptr;
                        out->held = HELD_INLINE;
                        out->type = static_cast<uint8_t>(number.type);
                        out->i = number.i;
                        out->f = number.f;
                        return true;
                    }
                }
            }
            return Local(node, out);
        }
        return Eval(node, out);
    }
    bool Truth(Node* node, TokenNode* at, bool* truth);
    // Both operands of a binary node, left first; on a failure nothing is left held.
    bool FetchOperands(Node* node, Val* left, Val* right) {
        if (!Fetch(node->a, left))
            return false;
        if (!Fetch(node->b, right)) {
            Release(*left);
            return false;
        }
        return true;
    }
    [[gnu::noinline]] bool OtherTruth(Node* node, TokenNode* at, bool* truth);
    [[gnu::noinline]] bool LogicalTruth(Node* node, bool* truth);
    [[gnu::noinline]] bool ComparisonTruth(Node* node, TokenNode* at, bool* truth);
    uint16_t Exec(Statement* statement);
    uint16_t ExecList(const std::vector<Statement*>& list);
    // The arguments of the call in order (the call's span), or null for an interpretation.
    VarRef** argumentRefs = nullptr;
    const ArgumentNumber* argumentNumbers = nullptr; // where argumentRefs has null entries
    uint32_t argumentCount = 0;                      // of argumentRefs

private:
    uint16_t State() const { return static_cast<uint16_t>(context_->state); }
    uint16_t Interrupted() {
        breakPending = 0;
        FILE* out = DosStdout();
        std::fputs("\n^C\n", out);
        std::fflush(out);
        RequestExit(context_, 0);
        return State();
    }
    [[gnu::noinline]] bool Local(Node* node, Val* out);
    // The number of a number tree (Node::numberTree) from numbers alone; false, with nothing
    // changed and nothing reported, leaves the node to the general path.
    bool TreeNumber(const Node* node, Number* out);
    [[gnu::always_inline]] bool OperandTreeNumber(const Node* node, Number* out) {
        return IsPlain(node) ? OperandNumber(node, out) : TreeNumber(node, out);
    }
    bool ElementNumber(const Node* node, Number* out);
    [[gnu::noinline]] bool Binary(Node* node, Val* out);
    bool InPlaceBinary(Node* node, Val* out);
    bool OperandNumber(const Node* node, Number* n) const;
    [[gnu::noinline]] bool GeneralBinary(Node* node, Val* out);
    bool ApplyBinary(Node* node, Val& left, Val& right, Val* out);
    // The variable of a constant or local operand when it needs no call; else null.
    VarRef* OperandVariable(const Node* node) const;
    [[gnu::noinline]] bool BinaryRules(Node* node, Val& left, Val& right, Val* out);
    [[gnu::noinline]] bool Prefix(Node* node, Val* out);
    [[gnu::noinline]] bool Postfix(Node* node, Val* out);
    bool StepInPlace(Node* node);
    [[gnu::noinline]] bool StepStatement(Node* node) { return StepInPlace(node); }
    [[gnu::noinline]] bool PostfixRules(Node* node, Val& operand, int32_t step, Val* out);
    [[gnu::noinline]] bool Index(Node* node, Val* out);
    [[gnu::noinline]] bool AssignElement(Node* node);
    [[gnu::noinline]] bool AssignVariable(Node* node);
    [[gnu::noinline]] bool AssignFresh(Node* node);
    [[gnu::noinline]] bool AssignTextLiteral(Node* node);
    bool DropGeneral(Node* node);
    [[gnu::noinline]] bool DropApplied(Node* node, Val& left, Val& right);
    bool IndexNumber(Node* node, Val& array, Val& index, int32_t* at);
    bool Element(Node* node, Val& array, int32_t at, Val* out);
    [[gnu::noinline]] bool Member(Node* node, Val* out);
    [[gnu::noinline]] bool NestedMember(Node* node, Val* out);
    [[gnu::noinline]] bool MemberGeneral(Node* node, Val* out);
    MemberTable* ElementTable(const Node* node) const;
    bool TakeMember(Node* node, MemberTable* members, bool lvalue, Val* out);
    bool HandMember(Node* node, VarRef* found, bool lvalue, Val* out);
    [[gnu::noinline]] bool MakeMember(Node* node, MemberTable* members, bool lvalue, Val* out);
    [[gnu::noinline]] bool MemberOf(Node* node, Val& structure, Val* out);
    VarRef* FoundMember(Node* node, MemberTable* members, const char* name);
    [[gnu::noinline]] bool Call(Node* node, Val* out);
    // The two kinds of callee, once the arguments are held.
    bool CallScript(Node* node, FunctionDef* function, CallArguments& arguments, Val* out);
    bool NothingReturned(Node* node, Val* out);
    void CallLibrary(FunctionDef* function, CallArguments& arguments, CallReturn* returned,
                     bool resultUnused);
    bool ValTruth(Val& v, TokenNode* at, bool* truth);
    [[gnu::noinline]] uint16_t Return(Statement* statement);
    bool ReturnsOwnLocal(const Node* expression, const Val& value) const;
    uint16_t ReturnStatement(Statement* statement);
    [[gnu::noinline]] uint16_t For(Statement* statement);
    uint16_t ForFromCondition(Statement* statement);
    uint16_t ForEnd(uint16_t status, uint16_t permissions) const;
    [[gnu::noinline]] uint16_t Loop(Statement* statement);
    [[gnu::noinline]] uint16_t Switch(Statement* statement);
    // While a goto searches for label_: statements before the label are passed over unevaluated,
    // as the walk passes over them, and from the label on everything runs.
    [[gnu::noinline]] uint16_t Seek(Statement* statement);
    uint16_t SeekList(const std::vector<Statement*>& list);
    uint16_t SeekLoop(Statement* statement);
    uint16_t SeekFor(Statement* statement);
    uint16_t SeekSwitch(Statement* statement);
    [[gnu::noinline]] uint16_t Goto(Statement* statement);
    // The searches of the body after gotos, until one finds no label or the run stops.
    [[gnu::noinline]] void SeekLabels(CompiledCode* code);
    uint16_t CaseMatches(Val& value, const Statement::SwitchEntry& entry, bool* matched);
    [[gnu::noinline]] bool Logical(Node* node, Val* out);
    [[gnu::noinline]] bool Conditional(Node* node, Val* out);
    [[gnu::noinline]] bool Comma(Node* node, Val* out);
    [[gnu::noinline]] bool Initializer(Node* node, int type, int dimension, Val* out);

    ScriptContext* context_;
    const char* label_ = nullptr; // borrowed from a goto's token: the label a search is for
    VarRef** slots_ = nullptr;    // the call's local slots (fixed while it runs)
    int32_t slotCount_ = 0;
    // The lowest frame address at which a body may start with kCallStackReserve left below it (0
    // on a stack of unknown bounds): found once where the compiled form is entered, so that a
    // call compares one address.
    std::uintptr_t stackFloor_ = 0;
};

bool Runner::Local(Node* node, Val* out) {
    int32_t index = node->slot;
    FunctionDef* function = context_->function;
    context_->currentToken = node->at;
    VarRef* slot = LocalSlot(function, context_, index);
    if (!slot)
        return false;
    *out = RefVal(slot, HELD_REFERENCE);
    return true;
}

bool Runner::ValTruth(Val& v, TokenNode* at, bool* truth) {
    if (!v.ref) {
        *truth = v.type == QEL_FLOAT ? v.f != 0.0 : v.i != 0;
        return true;
    }
    Number n{0, 0, 0.0};
    if (NumberOf(v, &n)) {
        *truth = n.type == QEL_FLOAT ? n.f != 0.0 : n.i != 0;
        Release(v);
        return true;
    }
    context_->currentToken = at;
    bool ok = TruthValue(v.ref, context_, truth);
    Release(v);
    return ok;
}

// The truth of && and || is the truth of the operand that decides it.
bool Runner::LogicalTruth(Node* node, bool* truth) {
    bool decides = node->kind == N_OR;
    for (const Node::Link& link : node->chain) {
        if (!Truth(link.operand, link.at, truth))
            return false;
        if (*truth == decides)
            return true;
    }
    return true;
}

// A comparison of an expression with a constant or local, as a condition.
bool Runner::ComparisonTruth(Node* node, TokenNode* at, bool* truth) {
    Val left, right;
    if (!FetchOperands(node, &left, &right))
        return false;
    Number l{0, 0, 0.0}, r{0, 0, 0.0};
    if (NumberOf(left, &l) && NumberOf(right, &r)) {
        Release(left);
        Release(right);
        Hit(FAMILY_COMPARE);
        if (l.type != QEL_FLOAT && r.type != QEL_FLOAT) {
            *truth = WholeComparison(node->code, l.i, r.i);
        } else {
            Val v = IntVal(0);
            NumberOperator(node->code, l, r, &v); // a comparison of numbers cannot fail
            *truth = v.i != 0;
        }
        return true;
    }
    Val v;
    if (!ApplyBinary(node, left, right, &v))
        return false;
    return ValTruth(v, at, truth);
}

// A number tree that keeps failing stops being tried: the general path then runs at once.
constexpr uint8_t kTreeMissLimit = 32;
inline void MissedTree(Node* node) {
    if (++node->treeMisses >= kTreeMissLimit)
        node->numberTree = false;
}

[[gnu::always_inline]] inline bool Runner::Truth(Node* node, TokenNode* at, bool* truth) {
    switch (node->truth) {
    case TRUTH_NUMBER:
        if (node->numberTree) {
            Number n{0, 0, 0.0};
            if (TreeNumber(node, &n)) {
                *truth = n.type == QEL_FLOAT ? n.f != 0.0 : n.i != 0;
                return true;
            }
            MissedTree(node);
        }
        return OtherTruth(node, at, truth);
    case TRUTH_WHOLE: {
        // A comparison of two whole numbers decides a condition without a value made for it.
        Number l{0, 0, 0.0}, r{0, 0, 0.0};
        if (OperandNumber(node->a, &l) && OperandNumber(node->b, &r) && l.type != QEL_FLOAT &&
            r.type != QEL_FLOAT) {
            Hit(FAMILY_COMPARE);
            *truth = WholeComparison(node->code, l.i, r.i);
            return true;
        }
        return OtherTruth(node, at, truth);
    }
    case TRUTH_COMPARISON:
        return ComparisonTruth(node, at, truth);
    case TRUTH_LOGICAL:
        return LogicalTruth(node, truth);
    default:
        return OtherTruth(node, at, truth);
    }
}

bool Runner::OtherTruth(Node* node, TokenNode* at, bool* truth) {
    Val v = IntVal(0);
    if (!Fetch(node, &v))
        return false;
    return ValTruth(v, at, truth);
}

VarRef* Runner::OperandVariable(const Node* node) const {
    if (node->kind == N_CONST)
        return node->value;
    int32_t index = node->slot;
    if (index >= 0)
        return index < slotCount_ ? slots_[index] : nullptr;
    auto argument = static_cast<uint32_t>(-1 - static_cast<int64_t>(index));
    return argumentRefs && argument < argumentCount ? argumentRefs[argument] : nullptr;
}

// The number a constant or local operand holds when it is a plain scalar or a number passed
// inline; false for anything else.
[[gnu::always_inline]] inline bool Runner::OperandNumber(const Node* node, Number* n) const {
    const VarRef* ref = nullptr;
    if (node->kind == N_CONST) {
        if (node->literalType) {
            n->type = node->literalType;
            n->i = node->literalValue;
            return true;
        }
        ref = node->value;
    } else if (int32_t index = node->slot; index >= 0) {
        if (index >= slotCount_ || !(ref = slots_[index]))
            return false;
    } else {
        auto argument = static_cast<uint32_t>(-1 - static_cast<int64_t>(index));
        if (!argumentRefs || argument >= argumentCount)
            return false;
        ref = argumentRefs[argument];
        if (!ref) {
            const ArgumentNumber& number = argumentNumbers[argument];
            n->type = number.type;
            n->i = number.i;
            n->f = number.f;
            return true;
        }
    }
    const ValueBlock* block = ref->block;
    if (ref->isElement || block->dimension != 0)
        return false;
    int type = block->type;
    n->type = type;
    if (type == QEL_INT)
        n->i = block->data.intValue;
    else if (type == QEL_FLOAT)
        n->f = block->data.floatValue;
    else if (type == QEL_BYTE)
        n->i = block->data.byteValue;
    else
        return false;
    return true;
}

// Two plain numbers read straight from their variables, constants or inline arguments; false
// leaves the operator to the general path.
inline bool Runner::InPlaceBinary(Node* node, Val* out) {
    int code = node->code;
    Number l{0, 0, 0.0}, r{0, 0, 0.0};
    if (TokenGroup(code) != 1) {
        if (!OperandNumber(node->a, &l) || !OperandNumber(node->b, &r) || !NumberOperator(code, l, r, out))
            return false;
        HitNumber(node, out->type);
        return true;
    }
    VarRef* target = OperandVariable(node->a);
    if (!target || !OperandNumber(node->b, &r) || !ScalarStep(code, target, r))
        return false;
    Hit(FAMILY_STORE);
    *out = RefVal(target, HELD_REFERENCE);
    return true;
}

bool Runner::TreeNumber(const Node* node, Number* out) {
    switch (node->kind) {
    case N_CONST:
    case N_LOCAL:
        return OperandNumber(node, out);
    case N_BINARY: {
        Number l{0, 0, 0.0}, r{0, 0, 0.0};
        if (!OperandTreeNumber(node->a, &l) || !OperandTreeNumber(node->b, &r) ||
            !NumberOperation(node->code, l, r, out))
            return false;
        HitNumber(node, out->type);
        return true;
    }
    case N_PREFIX: {
        Number n{0, 0, 0.0};
        if (!OperandTreeNumber(node->a, &n) || !NumberPrefix(node->code, n, out))
            return false;
        Hit(FAMILY_PREFIX);
        return true;
    }
    case N_INDEX:
        if (!ElementNumber(node, out))
            return false;
        Hit(FAMILY_ELEMENT);
        return true;
    default:
        return false;
    }
}

// The number of a[i], an element of a one-dimensional array, or of m[i][j], an element of a
// two-dimensional one, with a and m constants or locals, inside the spans: what the general path
// reads through the references it makes, read without them.
bool Runner::ElementNumber(const Node* node, Number* out) {
    const Node* array = node->a;
    Number j{0, 0, 0.0};
    if (IsPlain(array)) {
        const VarRef* source = OperandVariable(array);
        if (!source || source->isElement || !OperandTreeNumber(node->b, &j) || j.type == QEL_FLOAT)
            return false;
        const ValueBlock* block = source->block;
        if (block->dimension != 1 || !block->data.storage)
            return false;
        int64_t position = static_cast<int64_t>(source->index) + j.i;
        int64_t stored = position - block->minIndex;
        if (position < INT32_MIN || position > INT32_MAX || stored < 0 || stored >= block->count)
            return false;
        return StoredNumberOf(block, stored, out);
    }
    const VarRef* source = OperandVariable(array->a);
    Number i{0, 0, 0.0};
    if (!source || source->isElement || !IsLvalue(source) || !OperandTreeNumber(array->b, &i) ||
        i.type == QEL_FLOAT || !OperandTreeNumber(node->b, &j) || j.type == QEL_FLOAT)
        return false;
    const ValueBlock* block = source->block;
    if (block->dimension != 2 || !block->data.storage)
        return false;
    int64_t rowAt = static_cast<int64_t>(source->index) + i.i;
    int64_t row = rowAt - block->minIndex;
    if (rowAt < INT32_MIN || rowAt > INT32_MAX || row < 0 || row >= block->count)
        return false;
    const RowSlot& slot = block->data.rows[row];
    const ValueBlock* rowBlock = slot.block;
    int64_t offset = static_cast<int64_t>(slot.offset) - rowBlock->minIndex;
    if (rowBlock->dimension != 1 || !rowBlock->data.storage || offset < 0 || offset >= rowBlock->count)
        return false;
    int64_t position = static_cast<int64_t>(slot.offset) + j.i;
    int64_t stored = position - rowBlock->minIndex;
    if (position < INT32_MIN || position > INT32_MAX || stored < 0 || stored >= rowBlock->count)
        return false;
    return StoredNumberOf(rowBlock, stored, out);
}

bool Runner::Binary(Node* node, Val* out) {
    if (node->operandsInPlace && InPlaceBinary(node, out))
        return true;
    if (node->numberTree && !node->operandsInPlace) {
        Number n{0, 0, 0.0};
        if (TreeNumber(node, &n)) {
            *out = ValOf(n);
            return true;
        }
        MissedTree(node);
    }
    return GeneralBinary(node, out);
}

bool Runner::GeneralBinary(Node* node, Val* out) {
    Val left, right;
    if (!FetchOperands(node, &left, &right))
        return false;
    return ApplyBinary(node, left, right, out);
}

// The operator on its two evaluated operands, which the result takes over.
[[gnu::always_inline]] inline bool Runner::ApplyBinary(Node* node, Val& left, Val& right, Val* out) {
    int code = node->code;
    if (!left.ref && !right.ref && left.type == QEL_INT && right.type == QEL_INT && TokenGroup(code) != 1 &&
        IntPair(code, left.i, right.i, out)) {
        HitNumber(node, QEL_INT);
        return true; // two int temporaries, as results of calls are
    }
    Number l{0, 0, 0.0}, r{0, 0, 0.0};
    if (TokenGroup(code) == 1) {
        // Only the general rules report; a store that runs out of room ends the run without a
        // position, so no position is recorded for it.
        if (left.ref && NumberOf(right, &r) && NumberAssign(code, left.ref, r)) {
            Hit(node->b->kind == N_CALL ? FAMILY_CALL_RESULT : FAMILY_STORE);
            Release(right);
            *out = left;
            return true;
        }
    } else if (NumberOf(left, &l)) {
        if (NumberOf(right, &r) && NumberOperator(code, l, r, out)) {
            HitNumber(node, out->type);
            Release(left);
            Release(right);
            return true;
        }
    } else if ((code == TOK_ADD || code == TOK_SUB) && left.ref && !IsScalarLevel(left.ref) &&
               left.ref->block->type != QEL_UNKNOWN && NumberOf(right, &r) && r.type != QEL_FLOAT) {
        // An array moved by a whole number: what the general rules make of it once its checks
        // have passed, which a defined array and a number always do.
        int32_t delta = code == TOK_ADD ? r.i : static_cast<int32_t>(0u - static_cast<uint32_t>(r.i));
        VarRef* moved = ElementReference(left.ref, delta, false);
        Hit(FAMILY_POINTER);
        Release(left);
        Release(right);
        *out = RefVal(moved, HELD_TEMPORARY);
        return true;
    }
    return BinaryRules(node, left, right, out);
}

// The family an operator that falls to the general rules belongs to.
Family FamilyOfRules(const Node* node, const VarRef* left, const VarRef* right) {
    int code = node->code;
    if (TokenGroup(code) == 1)
        return node->b->kind == N_CALL ? FAMILY_CALL_RESULT : FAMILY_STORE;
    bool numbers = IsNumericScalar(left) && IsNumericScalar(right);
    if ((code == TOK_ADD || code == TOK_SUB) && (!IsScalarLevel(left) || !IsScalarLevel(right)))
        return FAMILY_POINTER;
    if (!numbers)
        return IsComparison(code) ? FAMILY_COMPARE : FAMILY_OTHER;
    int type = left->block->type > right->block->type ? left->block->type : right->block->type;
    return NumberFamily(code, type);
}

// Whether "=" may take the structure a call gave back instead of copying it: the evaluation alone
// holds that temporary and drops it after the assignment, so nobody can tell.
bool TakesResult(const Node* node, const VarRef* target, const Val& right) {
    // Most results assigned are texts and arrays of library calls: those leave at the first test.
    return right.ref->block->type == QEL_STRUCT && node->b->kind == N_CALL && right.held == HELD_TEMPORARY &&
           CanHandOver(right.ref, 0, target);
}

// The general rules, exactly as the walk applies them.
bool Runner::BinaryRules(Node* node, Val& left, Val& right, Val* out) {
    context_->currentToken = node->at;
    if (node->code == TOK_ASSIGN && left.ref && right.ref && IsLvalue(left.ref) &&
        right.ref->block->type != QEL_UNKNOWN) {
        // The checks of "=" pass (an lvalue on the left, a defined value on the right): what
        // remains of the general rules is the assignment itself.
        Hit(node->b->kind == N_CALL ? FAMILY_CALL_RESULT : FAMILY_STORE);
        bool ok = TakesResult(node, left.ref, right) ? HandOverValue(left.ref, context_, right.ref)
                                                     : AssignChecked(context_, left.ref, right.ref);
        Release(right);
        if (!ok) {
            Release(left);
            return false;
        }
        *out = left;
        return true;
    }
    Box(left);
    Box(right);
    Miss(FamilyOfRules(node, left.ref, right.ref));
    VarRef* result = nullptr;
    bool ok = ApplyOperatorRules(context_, node->code, left.ref, right.ref, &result);
    Release(right);
    if (ok && !result) {
        *out = left; // an assignment: its value is the left operand
        return true;
    }
    Release(left);
    if (ok)
        *out = RefVal(result, HELD_TEMPORARY);
    return ok;
}

bool Runner::Prefix(Node* node, Val* out) {
    Val operand;
    if (!Fetch(node->a, &operand))
        return false;
    int code = node->code;
    Number n{0, 0, 0.0};
    if (NumberOf(operand, &n)) {
        Number result{0, 0, 0.0};
        if (NumberPrefix(code, n, &result)) {
            Hit(FAMILY_PREFIX);
            Release(operand);
            *out = ValOf(result);
            return true;
        }
        switch (code) {
        case TOK_INC:
        case TOK_DEC:
            if (operand.ref && n.type == QEL_INT && !operand.ref->isElement && IsLvalue(operand.ref)) {
                int32_t& value = operand.ref->block->data.intValue;
                value = static_cast<int32_t>(static_cast<uint32_t>(value) + (code == TOK_INC ? 1u : ~0u));
                Hit(FAMILY_PREFIX);
                *out = IntVal(value);
                Release(operand);
                return true;
            }
            break;
        default:
            break;
        }
    }
    context_->currentToken = node->at;
    Box(operand);
    Miss(FAMILY_PREFIX);
    VarRef* result = nullptr;
    bool ok = ApplyOperatorRules(context_, code, nullptr, operand.ref, &result);
    Release(operand);
    if (ok)
        *out = RefVal(result, HELD_TEMPORARY);
    return ok;
}

// i++ or i-- whose value is dropped, on an int variable: the step alone.
inline bool Runner::StepInPlace(Node* node) {
    if (node->kind != N_POSTFIX || !node->valueUnused)
        return false;
    Node* operand = node->a;
    if (!IsPlain(operand))
        return false;
    VarRef* ref = OperandVariable(operand);
    if (!ref || ref->isElement || !IsLvalue(ref) || ref->block->dimension != 0 || ref->block->type != QEL_INT)
        return false;
    int32_t& value = ref->block->data.intValue;
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + (node->code == TOK_INC ? 1u : ~0u));
    Hit(FAMILY_PREFIX);
    return true;
}

bool Runner::Postfix(Node* node, Val* out) {
    Val operand;
    if (!Fetch(node->a, &operand))
        return false;
    int32_t step = node->code == TOK_INC ? 1 : -1;
    VarRef* ref = operand.ref;
    if (ref && IsLvalue(ref) && !ref->isElement && ref->block->dimension == 0) {
        ValueBlock* block = ref->block;
        if (block->type == QEL_INT) {
            Hit(FAMILY_PREFIX);
            *out = IntVal(block->data.intValue);
            block->data.intValue = static_cast<int32_t>(static_cast<uint32_t>(block->data.intValue) +
                                                        static_cast<uint32_t>(step));
            Release(operand);
            return true;
        }
        if (block->type == QEL_FLOAT) {
            Hit(FAMILY_PREFIX);
            *out = FloatVal(block->data.floatValue);
            block->data.floatValue += step;
            Release(operand);
            return true;
        }
    }
    return PostfixRules(node, operand, step, out);
}

bool Runner::PostfixRules(Node* node, Val& operand, int32_t step, Val* out) {
    VarRef* ref = operand.ref;
    if constexpr (kCountFamilies) {
        // A pointer variable stepped for its effect alone moves in place (StepOperand).
        bool moves = node->valueUnused && ref && IsLvalue(ref) && !ref->isElement &&
                     ref->block->dimension >= 1 && ref->block->type != QEL_UNKNOWN;
        moves ? Hit(FAMILY_POINTER) : Miss(FAMILY_PREFIX);
    }
    context_->currentToken = node->at;
    if (!ref || !IsLvalue(ref)) {
        Release(operand);
        ReportError(context_, MSG_1704);
        return false;
    }
    if (!CheckDefined(ref, context_)) {
        Release(operand);
        return false;
    }
    if (IsScalarLevel(ref) && ref->block->type == QEL_STRUCT) {
        Release(operand);
        ReportError(context_, MSG_1605);
        return false;
    }
    if (node->valueUnused) {
        bool ok = StepOperand(context_, ref, step);
        Release(operand);
        *out = IntVal(0);
        return ok;
    }
    VarRef* old = CopyOfValue(context_, ref);
    if (!old) {
        Release(operand);
        return false;
    }
    if (!StepOperand(context_, ref, step)) {
        ReleaseReference(old);
        Release(operand);
        return false;
    }
    Release(operand);
    *out = RefVal(old, HELD_TEMPORARY);
    return true;
}

// An assignment by the general rules, its value dropped.
bool Runner::DropGeneral(Node* node) {
    if (node->storesTextLiteral)
        return AssignTextLiteral(node);
    Val v;
    if (!GeneralBinary(node, &v))
        return false;
    Release(v);
    return true;
}

// The operator applied to operands evaluated already, its value dropped.
bool Runner::DropApplied(Node* node, Val& left, Val& right) {
    Val v;
    if (!ApplyBinary(node, left, right, &v))
        return false;
    Release(v);
    return true;
}

// An assignment to an element of a one-dimensional number array, named by constants or locals,
// whose value is dropped and whose right side is pure. Inside the span the element is found
// before the right side runs, as the walk finds it, and the number is stored in place; anything
// else takes the general path.
bool Runner::AssignElement(Node* node) {
    Node* target = node->a;
    VarRef* source = OperandVariable(target->a);
    Number index{0, 0, 0.0};
    ValueBlock* block = source ? source->block : nullptr;
    int64_t position = 0, stored = -1;
    if (block && !source->isElement && IsLvalue(source) && block->dimension == 1 && block->data.storage &&
        IsNumericType(block->type) && (!block->isText || block->type == QEL_BYTE) &&
        OperandNumber(target->b, &index) && index.type != QEL_FLOAT) {
        position = static_cast<int64_t>(source->index) + index.i;
        stored = position - block->minIndex;
        if (position < INT32_MIN || position > INT32_MAX || stored >= block->count)
            stored = -1;
    }
    if (stored < 0)
        return DropGeneral(node);
    Val right;
    Number computed{0, 0, 0.0};
    bool inPlace = node->b->numberTree && OperandTreeNumber(node->b, &computed);
    if (inPlace) {
        right = ValOf(computed);
    } else {
        if (node->b->numberTree)
            MissedTree(node->b);
        if (!Fetch(node->b, &right))
            return false;
    }
    Number r{0, 0, 0.0};
    if (NumberOf(right, &r) && StoreNumber(node->code, block->data.bytes + stored * block->elementSize,
                                           block->type, block->isText ? block : nullptr, r)) {
        Hit(FAMILY_STORE);
        Release(right);
        return true;
    }
    Val left = RefVal(NewElementReference(block, static_cast<int32_t>(position)), HELD_TEMPORARY);
    return DropApplied(node, left, right);
}

// An assignment to a constant or local, whose value is dropped. The variable of the left side
// is the same before and after the right side runs (a local's slot, once made, stays), so it is
// found only once the right side has its value, and a number goes in without the general path.
// The first assignment of the call to a local from a pure right side makes the local as the
// number's variable at once; the walk makes it before the right side runs, which nothing pure can
// tell apart.
bool Runner::AssignVariable(Node* node) {
    Node* target = node->a;
    VarRef* variable = OperandVariable(target);
    if (!variable) {
        if (node->store == STORE_PURE_VARIABLE && node->code == TOK_ASSIGN && target->kind == N_LOCAL &&
            target->slot >= 0 && target->slot < slotCount_)
            return AssignFresh(node);
        return DropGeneral(node);
    }
    Number r{0, 0, 0.0};
    Node* source = node->b;
    if (source->numberTree) {
        // The right side's number computed in place.
        bool computed = OperandTreeNumber(source, &r);
        if (computed) {
            if (ScalarStep(node->code, variable, r) || NumberAssign(node->code, variable, r)) {
                Hit(FAMILY_STORE);
                return true;
            }
        } else {
            MissedTree(source);
        }
        if (IsPlain(source))
            return DropGeneral(node);
        if (computed) {
            Val left = RefVal(variable, HELD_REFERENCE);
            Val right = ValOf(r);
            return DropApplied(node, left, right);
        }
    } else if (IsPlain(source)) {
        return DropGeneral(node);
    }
    Val right;
    if (!Fetch(node->b, &right))
        return false;
    if (NumberOf(right, &r) && NumberAssign(node->code, variable, r)) {
        Hit(node->b->kind == N_CALL ? FAMILY_CALL_RESULT : FAMILY_STORE);
        Release(right);
        return true;
    }
    Val left = RefVal(variable, HELD_REFERENCE);
    return DropApplied(node, left, right);
}

// The first assignment of the call to a local, from a pure right side.
bool Runner::AssignFresh(Node* node) {
    int32_t index = node->a->slot;
    Val right;
    if (!Fetch(node->b, &right))
        return false;
    Number r{0, 0, 0.0};
    // Reading the right side can have made the local (local = local + 1 reports it undefined).
    if (!slots_[index] && NumberOf(right, &r)) {
        Hit(FAMILY_STORE);
        VarRef* local = NewNumberVariable(ArgumentNumber{r.type, r.i, r.f});
        local->useCount = 1;
        slots_[index] = local;
        Release(right);
        return true;
    }
    Val left;
    if (!Fetch(node->a, &left)) {
        Release(right);
        return false;
    }
    return DropApplied(node, left, right);
}

// A text literal assigned to a constant, a local or an element, its value dropped, that the
// general path would store: what the general rules do once their checks pass, without the
// operator tests a text fails. Nothing has been fetched yet.
bool Runner::AssignTextLiteral(Node* node) {
    Node* target = node->a;
    Val left;
    if (!Fetch(target, &left))
        return false;
    VarRef* literal = node->b->value;
    if (!left.ref || !IsLvalue(left.ref) || !literal->block->isText) {
        Val right = RefVal(literal, HELD_REFERENCE);
        return DropApplied(node, left, right);
    }
    context_->currentToken = node->at;
    Hit(FAMILY_STORE);
    bool ok = CopyText(left.ref, context_, literal);
    Release(left);
    return ok;
}

bool Runner::Index(Node* node, Val* out) {
    if (node->readsNumber && node->numberTree) {
        Number n{0, 0, 0.0};
        if (TreeNumber(node, &n)) {
            *out = ValOf(n);
            return true;
        }
        MissedTree(node);
    }
    Val array, index;
    if (!Fetch(node->a, &array))
        return false;
    if (!Fetch(node->b, &index)) {
        Release(array);
        return false;
    }
    int32_t at = 0;
    if (!IndexNumber(node, array, index, &at))
        return false;
    return Element(node, array, at, out);
}

// The index operand as the element number; on a failure both operands are released.
bool Runner::IndexNumber(Node* node, Val& array, Val& index, int32_t* out) {
    int32_t at = 0;
    Number n{0, 0, 0.0};
    if (!index.ref && index.type != QEL_FLOAT) {
        at = index.i;
    } else if (!index.ref) {
        Box(index);
        at = IntegerOf(index.ref);
    } else if (NumberOf(index, &n) && n.type != QEL_FLOAT) {
        at = n.i;
    } else {
        if (!IsScalarLevel(index.ref) || index.ref->block->type == QEL_UNKNOWN) {
            Release(index);
            Release(array);
            context_->currentToken = node->at;
            ReportErrorIfRunning(context_, MSG_1502);
            return false;
        }
        at = IntegerOf(index.ref);
    }
    Release(index);
    *out = at;
    return true;
}

// The element at of the array operand, which the result takes over.
bool Runner::Element(Node* node, Val& array, int32_t at, Val* out) {
    if (array.ref) {
        // The element inside the span of a one-dimensional array or of a row: nothing grows, so
        // the reference the general rules make is known here without them.
        VarRef* source = array.ref;
        ValueBlock* block = source->block;
        ValueBlock* holder = nullptr;
        int64_t position = 0;
        if (!source->isElement) {
            if (block->dimension >= 1 && block->data.storage) {
                holder = block;
                position = static_cast<int64_t>(source->index) + at;
            }
        } else if (block->dimension >= 2 && block->data.storage) {
            int64_t row = static_cast<int64_t>(source->index) - block->minIndex;
            if (row >= 0 && row < block->count) {
                const RowSlot& slot = block->data.rows[row];
                ValueBlock* rowBlock = slot.block;
                int64_t offset = static_cast<int64_t>(slot.offset) - rowBlock->minIndex;
                if (rowBlock->data.storage && offset >= 0 && offset < rowBlock->count) {
                    holder = rowBlock;
                    position = static_cast<int64_t>(slot.offset) + at;
                }
            }
        }
        if (holder && position >= INT32_MIN && position <= INT32_MAX) {
            int64_t stored = position - holder->minIndex;
            if (stored >= 0 && stored < holder->count) {
                if (node->readsNumber && holder->dimension == 1 && StoredNumber(holder, stored, out)) {
                    Hit(FAMILY_ELEMENT);
                    Release(array);
                    return true;
                }
                if (IsLvalue(source)) {
                    Hit(FAMILY_ELEMENT);
                    VarRef* element = NewElementReference(holder, static_cast<int32_t>(position));
                    Release(array);
                    *out = RefVal(element, HELD_TEMPORARY);
                    return true;
                }
            }
        }
    }
    context_->currentToken = node->at;
    Miss(FAMILY_ELEMENT);
    if (!array.ref) {
        ReportError(context_, MSG_1601);
        return false;
    }
    VarRef* source = array.ref;
    if (source->block->type != QEL_UNKNOWN && IsScalarLevel(source)) {
        Release(array);
        ReportError(context_, MSG_1601);
        return false;
    }
    VarRef* element = ElementReference(source, at, true);
    if (!IsLvalue(source)) {
        VarRef* copy = CopyOfValue(context_, element);
        ReleaseReference(element);
        if (!copy) {
            Release(array);
            return false;
        }
        element = copy;
    }
    Release(array);
    *out = RefVal(element, HELD_TEMPORARY);
    return true;
}

// The members of a structure variable or of an element inside the span of a one-dimensional
// structure array, read without growing anything; else null.
[[gnu::always_inline]] inline MemberTable* TableOf(const VarRef* value) {
    const ValueBlock* block = value->block;
    if (block->type != QEL_STRUCT)
        return nullptr;
    if (!value->isElement)
        return block->dimension == 0 ? block->data.members : nullptr;
    auto stored = static_cast<uint64_t>(static_cast<int64_t>(value->index) - block->minIndex);
    return block->dimension == 1 && block->data.storage && stored < block->count ? block->data.tables[stored]
                                                                                 : nullptr;
}

// The members of an element inside the span of a one-dimensional structure array, with the array
// and the index both constants or locals, read without growing anything; else null.
[[gnu::always_inline]] inline MemberTable* Runner::ElementTable(const Node* node) const {
    if (!IsPlain(node->a) || !IsPlain(node->b))
        return nullptr;
    const VarRef* source = OperandVariable(node->a);
    Number n{0, 0, 0.0};
    if (!source || source->isElement || !IsLvalue(source) || !OperandNumber(node->b, &n) ||
        n.type == QEL_FLOAT)
        return nullptr;
    const ValueBlock* block = source->block;
    auto stored = static_cast<uint64_t>(static_cast<int64_t>(source->index) + n.i - block->minIndex);
    if (block->dimension != 1 || block->type != QEL_STRUCT || !block->data.storage || stored >= block->count)
        return nullptr;
    return block->data.tables[stored];
}

// The member found in place, given to the expression as the general path gives it.
[[gnu::always_inline]] inline bool Runner::HandMember(Node* node, VarRef* found, bool lvalue, Val* out) {
    if (node->readsNumber && ScalarNumber(found, out)) {
        Hit(FAMILY_MEMBER);
        return true;
    }
    if (!lvalue)
        return MemberGeneral(node, out); // a copy is made there
    Hit(FAMILY_MEMBER);
    ++found->useCount;
    *out = RefVal(found, HELD_USE);
    return true;
}

// The member of a table reached in place, from the layout the site remembers; the rest takes the
// general path.
[[gnu::always_inline]] inline bool Runner::TakeMember(Node* node, MemberTable* members, bool lvalue,
                                                      Val* out) {
    if (VarRef* found = node->memberSite.Remembered(members))
        return HandMember(node, found, lvalue, out);
    return MakeMember(node, members, lvalue, out);
}

// A site that makes the member in each new structure knows where it goes: made here without the
// general path's search.
bool Runner::MakeMember(Node* node, MemberTable* members, bool lvalue, Val* out) {
    if (!node->memberSite.MakesIn(members))
        return MemberGeneral(node, out);
    return HandMember(node, node->memberSite.Find(members, node->token->operand.text), lvalue, out);
}

// A member of a structure reached in place at a layout the site remembers: no reference is made
// or let go of for the structure. The rest takes the general path.
bool Runner::Member(Node* node, Val* out) {
    Node* of = node->a;
    if (!IsPlain(of))
        return NestedMember(node, out);
    VarRef* value = OperandVariable(of);
    if (value) {
        if (MemberTable* members = TableOf(value))
            return TakeMember(node, members, IsLvalue(value), out);
        // Not yet a structure (a fresh variable or parameter is made one there), or no structure.
        Val structure = RefVal(value, HELD_REFERENCE);
        return MemberOf(node, structure, out);
    }
    return MemberGeneral(node, out);
}

// The same for a structure that is itself a member (at a layout its site remembers) or an element,
// reached without running code or making anything; no use of the members between is held.
bool Runner::NestedMember(Node* node, Val* out) {
    constexpr int kChain = 4; // members of members followed; a longer chain takes the general path
    const Node* chain[kChain];
    int depth = 0;
    const Node* base = node->a;
    for (; base->kind == N_MEMBER; base = base->a) {
        if (depth == kChain)
            return MemberGeneral(node, out);
        chain[depth++] = base;
    }
    MemberTable* members = nullptr;
    bool lvalue = true;
    if (IsPlain(base)) {
        const VarRef* value = OperandVariable(base);
        if (!value)
            return MemberGeneral(node, out);
        lvalue = IsLvalue(value);
        members = TableOf(value);
    } else if (base->kind == N_INDEX) {
        members = ElementTable(base);
    }
    while (members && depth > 0) {
        const VarRef* value = chain[--depth]->memberSite.Remembered(members);
        members = value ? TableOf(value) : nullptr;
    }
    if (members)
        return TakeMember(node, members, lvalue, out);
    return MemberGeneral(node, out);
}

bool Runner::MemberGeneral(Node* node, Val* out) {
    Node* indexed = node->a;
    const char* name = node->token->operand.text;
    if (indexed->kind == N_INDEX && IsPlain(indexed->a) && name) {
        // A member of an element of a structure array named by a variable: the element's table
        // is read in place, without a reference made for the element.
        VarRef* source = OperandVariable(indexed->a);
        if (source && !source->isElement && source->block->dimension == 1 &&
            source->block->type == QEL_STRUCT && IsLvalue(source)) {
            Val array = RefVal(source, HELD_REFERENCE);
            int32_t at = 0;
            Number n{0, 0, 0.0};
            if (IsPlain(indexed->b) && OperandNumber(indexed->b, &n) && n.type != QEL_FLOAT) {
                at = n.i; // a whole number read in place, as IndexNumber takes it
            } else {
                Val index;
                if (!Fetch(indexed->b, &index))
                    return false;
                if (!IndexNumber(indexed, array, index, &at))
                    return false;
            }
            // The index may have run code that changed the array.
            ValueBlock* block = source->block;
            if (block->dimension == 1 && block->type == QEL_STRUCT && block->data.storage) {
                int64_t stored = static_cast<int64_t>(source->index) + at - block->minIndex;
                if (stored >= 0 && stored < block->count && block->data.tables[stored]) {
                    VarRef* found = FoundMember(node, block->data.tables[stored], name);
                    if (node->readsNumber && ScalarNumber(found, out))
                        return true;
                    ++found->useCount;
                    *out = RefVal(found, HELD_USE);
                    return true;
                }
            }
            Val structure;
            if (!Element(indexed, array, at, &structure))
                return false;
            return MemberOf(node, structure, out);
        }
    }
    Val structure;
    if (!Fetch(node->a, &structure))
        return false;
    return MemberOf(node, structure, out);
}

// The member of the table the node names, remembered for the next run of the node.
VarRef* Runner::FoundMember(Node* node, MemberTable* members, const char* name) {
    if constexpr (kCountFamilies)
        node->memberSite.Remembers(members) ? Hit(FAMILY_MEMBER) : Miss(FAMILY_MEMBER);
    return node->memberSite.Find(members, name);
}

bool Runner::MemberOf(Node* node, Val& structure, Val* out) {
    context_->currentToken = node->at;
    const char* name = node->token->operand.text;
    if (!name) {
        Release(structure);
        ReportError(context_, MSG_1602);
        return false;
    }
    if (!structure.ref) {
        ReportError(context_, MSG_1603);
        return false;
    }
    VarRef* value = structure.ref;
    if (value->block->type == QEL_UNKNOWN && IsScalarLevel(value)) {
        if (!MakeVariable(value, context_, QEL_STRUCT, 0)) {
            Release(structure);
            return false;
        }
    }
    MemberTable* members = nullptr;
    ValueBlock* block = value->block;
    if (value->isElement && block->dimension == 1 && block->type == QEL_STRUCT && block->data.storage) {
        int64_t at = static_cast<int64_t>(value->index) - block->minIndex;
        members = at >= 0 && at < block->count ? block->data.tables[at] : StructureMembers(value);
    } else {
        members = StructureMembers(value);
    }
    if (!members) {
        Release(structure);
        ReportError(context_, MSG_1603);
        return false;
    }
    VarRef* found = FoundMember(node, members, name);
    if (node->readsNumber && ScalarNumber(found, out)) {
        Release(structure);
        return true;
    }
    if (IsLvalue(value)) {
        // Held before the structure goes: that may be the last holder of the structure.
        ++found->useCount;
        Release(structure);
        *out = RefVal(found, HELD_USE);
        return true;
    }
    VarRef* copy = CopyOfValue(context_, found);
    Release(structure);
    if (!copy)
        return false;
    *out = RefVal(copy, HELD_TEMPORARY);
    return true;
}

// The arguments of one call while it is made: held as the call site's evaluation left them.
struct CallArguments {
    static constexpr uint32_t kInline = 8;
    VarRef* inlineRefs[kInline];
    uint8_t inlineHeld[kInline];
    ArgumentNumber inlineNumbers[kInline];
    // A null entry of refs is a number held in numbers; the call may give it a VarRef, which is
    // then released with the others.
    VarRef** refs = inlineRefs;
    uint8_t* held = inlineHeld;
    ArgumentNumber* numbers = inlineNumbers;
    uint32_t count = 0;
    // Bit k: argument k is a value only the call holds (ArgumentIsTemporary).
    uint32_t temporaries = 0;
    // Bit k: argument k may have something to give back after the call (its temporary, its use,
    // or the box a number got); variables held by reference have none. Kept for the first 32.
    uint32_t toRelease = 0;

    explicit CallArguments(std::size_t total) {
        if (total > kInline) [[unlikely]] {
            refs = new VarRef*[total];
            held = new uint8_t[total];
            numbers = new ArgumentNumber[total];
        }
    }
    void Hold(uint32_t k, const Val& v) {
        refs[k] = v.ref;
        held[k] = v.held;
        if (v.held != HELD_REFERENCE && k < 32) {
            toRelease |= 1u << k;
            if (v.held == HELD_TEMPORARY)
                temporaries |= 1u << k;
        }
    }
    void ReleaseAt(uint32_t k) {
        if (held[k] == HELD_INLINE) {
            if (refs[k])
                ReleaseReference(refs[k]);
            return;
        }
        Val v = RefVal(refs[k], held[k]);
        Release(v);
    }
    ~CallArguments() {
        if (count <= 32) {
            for (uint32_t bits = toRelease; bits; bits &= bits - 1)
                ReleaseAt(static_cast<uint32_t>(__builtin_ctz(bits)));
        } else {
            for (uint32_t k = 0; k < count; ++k)
                ReleaseAt(k);
        }
        if (refs != inlineRefs) [[unlikely]] {
            delete[] refs;
            delete[] held;
            delete[] numbers;
        }
    }
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;
};

// Takes what the callee gave back straight from its context into out.
bool Runner::CallScript(Node* node, FunctionDef* function, CallArguments& arguments, Val* out) {
    // The calls room's convention, with the callee's runner built in where it has a form.
    ScriptContext callee(context_, function, arguments.count);
    StartCall(callee, context_, arguments.refs, arguments.numbers, arguments.count);
    callee.acceptsNumber = 1;
    if (!function->resolved && !ResolveNames(function, &callee)) {
        ReportError(&callee, 0);
    } else {
        int32_t locals = function->localCount - function->paramCount;
        LocalSlots slots(&callee, locals);
        CompiledCode* code = walkOnly ? nullptr : Prepare(function);
        if (code) {
            Runner runner(&callee, arguments.refs, arguments.numbers, arguments.count, callee.localSlots,
                          locals, stackFloor_);
            runner.RunStatements(code);
        } else {
            RunScriptBody(&callee);
        }
    }
    EndCallUses(callee, context_, arguments.refs, arguments.count);
    if (VarRef* value = callee.returnValue) {
        Val result = RefVal(value, callee.returnKind == RETURN_BORROWED ? HELD_REFERENCE : HELD_TEMPORARY);
        if (context_->state != 0) {
            Release(result);
            return false;
        }
        *out = result;
        return true;
    }
    if (context_->state != 0)
        return false;
    if (callee.returnsNumber) {
        out->ref = nullptr;
        out->held = HELD_INLINE;
        out->type = static_cast<uint8_t>(callee.returnNumber.type);
        out->i = callee.returnNumber.i;
        out->f = callee.returnNumber.f;
        return true;
    }
    return NothingReturned(node, out);
}

// The value of a call that gave nothing back.
bool Runner::NothingReturned(Node* node, Val* out) {
    if (node->valueUnused) {
        // Nothing reads what a call made as a statement gives back: no placeholder is made for it.
        *out = IntVal(0);
        return true;
    }
    *out = RefVal(NewPlaceholder(), HELD_TEMPORARY);
    return true;
}

void Runner::CallLibrary(FunctionDef* function, CallArguments& arguments, CallReturn* returned,
                         bool resultUnused) {
    CallLibraryFunction(function, context_, arguments.refs, arguments.numbers, arguments.count,
                        arguments.temporaries, returned, resultUnused);
}

bool Runner::Call(Node* node, Val* out) {
    TokenNode* call = node->token;
    if (call->code == TOK_CALL_NAME) {
        context_->currentToken = node->first;
        FunctionDef* function = FindFunction(context_->functions, context_, call->operand.text, true);
        if (!function)
            return false;
        FreeTokenOperand(call);
        call->code = TOK_CALL_FUNC;
        call->operand.function = function;
    }
    CallArguments arguments(node->arguments.size());
    // Text literals not copied yet: whether the function only reads them is known once every
    // argument has run (one of them may change what the name calls).
    uint32_t literals = 0;
    for (const Node::Argument& argument : node->arguments) {
        Val v;
        if (!Fetch(argument.node, &v))
            return false;
        uint32_t k = arguments.count;
        bool byValue = argument.byValue;
        TokenNode* end = argument.end;
        if (v.ref && !byValue && k < 32 && v.ref->isLiteral && v.ref->block->isText && !v.ref->isElement &&
            v.ref->block->dimension != 0) {
            // A text literal, which holds no number: copied below unless the callee only reads it.
            literals |= 1u << k;
        } else if (v.ref && (byValue || !IsLvalue(v.ref) || v.ref->isLiteral)) {
            // A variable passed as itself needs none of this.
            VarRef* value = v.ref;
            // A temporary scalar that nothing else holds would only be copied into another one.
            bool ownTemporary = v.held == HELD_TEMPORARY && !value->isElement && !value->isLiteral &&
                                value->useCount == 0 && value->block->refCount == 1 &&
                                value->block->dimension == 0 && value->block->type != QEL_STRUCT;
            // So would a pointer made for the call (p + 1, a function's result): its copy is a
            // reference to the same block at the same index. The copy would grow the span to
            // hold the index first, which the pointer does here.
            if (v.held == HELD_TEMPORARY && !value->isElement && !value->isLiteral && value->useCount == 0 &&
                value->block->dimension != 0 && value->block->type != QEL_UNKNOWN) {
                const ValueBlock* block = value->block;
                int64_t position = static_cast<int64_t>(value->index) - block->minIndex;
                if (block->data.storage && (position < 0 || position >= int64_t{block->count}))
                    ResolveRef(value);
                ownTemporary = true;
            }
            Number n{0, 0, 0.0};
            if ((byValue || !IsLvalue(value)) && !ownTemporary && NumberOf(v, &n)) {
                // A number's copy is a fresh scalar holding it.
                Release(v);
                v = NumberVal(n.type, n.i, n.f);
            } else if (!byValue && k < 32 && value->isLiteral && value->block->isText && !value->isElement) {
                literals |= 1u << k;
            } else if ((byValue || !IsLvalue(value)) && !ownTemporary) {
                context_->currentToken = end;
                VarRef* copy = CopyOfValue(context_, value);
                Release(v);
                if (!copy)
                    return false;
                v = RefVal(copy, HELD_TEMPORARY);
            }
        }
        if (!v.ref) {
            ArgumentNumber& number = arguments.numbers[k];
            number.type = v.type;
            number.i = v.i;
            number.f = v.f;
        }
        arguments.Hold(k, v);
        arguments.count = k + 1;
    }
    FunctionDef* function = call->operand.function;
    for (uint32_t k = 0; literals >> k; ++k) {
        if (!((literals >> k) & 1) || (!function->isScript && ReadsTextOnly(function->entry, k)))
            continue;
        // The callee may write or keep what it is given: it gets its own copy.
        context_->currentToken = node->arguments[k].end;
        VarRef* copy = CopyOfValue(context_, arguments.refs[k]);
        if (!copy)
            return false;
        arguments.ReleaseAt(k);
        arguments.Hold(k, RefVal(copy, HELD_TEMPORARY));
    }
    context_->currentToken = node->at;
    if (function->isScript)
        return CallScript(node, function, arguments, out);
    CallReturn returned;
    CallLibrary(function, arguments, &returned, node->valueUnused);
    if (returned.value) {
        Val result = RefVal(returned.value, returned.borrowed ? HELD_REFERENCE : HELD_TEMPORARY);
        if (context_->state != 0) {
            Release(result);
            return false;
        }
        *out = result;
        return true;
    }
    if (context_->state != 0)
        return false;
    if (returned.hasNumber) {
        // The callee made the number inline already: it is taken as it is.
        out->ref = nullptr;
        out->held = HELD_INLINE;
        out->type = returned.numberType;
        out->i = returned.i;
        out->f = returned.f;
        return true;
    }
    return NothingReturned(node, out);
}

bool Runner::Eval(Node* node, Val* out) {
    switch (node->kind) {
    case N_CONST:
    case N_LOCAL:
        return Fetch(node, out);
    case N_BINARY:
        return Binary(node, out);
    case N_PREFIX:
        return Prefix(node, out);
    case N_POSTFIX:
        return Postfix(node, out);
    case N_INDEX:
        return Index(node, out);
    case N_MEMBER:
        return Member(node, out);
    case N_AND:
    case N_OR:
        return Logical(node, out);
    case N_COND:
        return Conditional(node, out);
    case N_CALL:
        return Call(node, out);
    case N_COMMA:
        return Comma(node, out);
    case N_INIT:
        return Initializer(node, 0, 0, out);
    }
    return false;
}

bool Runner::Conditional(Node* node, Val* out) {
    bool truth = false;
    if (!Truth(node->a, node->first, &truth))
        return false;
    return Eval(truth ? node->b : node->c, out);
}

// A new array of the values of the elements; a nested initialiser takes the type the array has
// by then and one dimension less.
bool Runner::Initializer(Node* node, int type, int dimension, Val* out) {
    VarRef* array = NewReference(static_cast<ValueType>(type), dimension);
    int arrayDimension = dimension;
    bool typed = type != 0;
    int32_t index = 0;
    for (const Node::Argument& element : node->arguments) {
        Val v;
        bool ok = element.node->kind == N_INIT ? Initializer(element.node, typed ? array->block->type : 0,
                                                             arrayDimension ? arrayDimension - 1 : 0, &v)
                                               : Eval(element.node, &v);
        if (!ok) {
            if (element.node->kind != N_INIT)
                ReportErrorIfRunning(context_, MSG_1509);
            ReleaseReference(array);
            return false;
        }
        Box(v);
        context_->currentToken = element.end;
        ok = PutInitializerElement(context_, array, &typed, &arrayDimension, index, v.ref);
        Release(v);
        if (!ok) {
            ReleaseReference(array);
            return false;
        }
        ++index;
    }
    *out = RefVal(array, HELD_TEMPORARY);
    return true;
}

bool Runner::Comma(Node* node, Val* out) {
    Val first;
    if (!Eval(node->a, &first))
        return false;
    Release(first);
    return Eval(node->b, out);
}

bool Runner::Logical(Node* node, Val* out) {
    bool result = false;
    if (!LogicalTruth(node, &result))
        return false;
    *out = IntVal(result);
    return true;
}

// The return of a constant or local holding a number to a caller that takes it inline, without
// the frame of the general return.
[[gnu::always_inline]] inline uint16_t Runner::ReturnStatement(Statement* statement) {
    Node* expression = statement->expression;
    Number n{0, 0, 0.0};
    if (expression && IsPlain(expression) && context_->acceptsNumber && !context_->returnValue &&
        OperandNumber(expression, &n)) {
        context_->returnKind = RETURN_OWNED_COPY;
        context_->returnNumber = {n.type, n.i, n.f};
        context_->returnsNumber = 1;
        return STATUS_RETURN;
    }
    return Return(statement);
}

// Whether a return may hand the structure of one of the call's own locals, or of a call's result,
// to the caller instead of copying it: either dies with the return, and nothing else holds it or
// anything in it. Parameters are left to the copy, since a library callback may pass one
// temporary twice.
bool Runner::ReturnsOwnLocal(const Node* expression, const Val& value) const {
    if (expression->kind == N_CALL)
        return value.held == HELD_TEMPORARY && CanHandOver(value.ref, 0, nullptr);
    return expression->kind == N_LOCAL && value.held == HELD_REFERENCE && expression->slot >= 0 &&
           expression->slot < slotCount_ && slots_[expression->slot] == value.ref &&
           CanHandOver(value.ref, 1, nullptr);
}

uint16_t Runner::Return(Statement* statement) {
    if (!statement->expression)
        return STATUS_RETURN;
    Node* expression = statement->expression;
    if (expression->kind == N_BINARY && expression->operandsInPlace && TokenGroup(expression->code) != 1 &&
        context_->acceptsNumber && !context_->returnValue) {
        // An operator of two numbers read in place; what it cannot decide, the general path below
        // computes again from the same operands, which reading has not changed.
        Number l{0, 0, 0.0}, r{0, 0, 0.0};
        Val v;
        if (OperandNumber(expression->a, &l) && OperandNumber(expression->b, &r) &&
            NumberOperator(expression->code, l, r, &v)) {
            HitNumber(expression, v.type);
            context_->returnKind = RETURN_OWNED_COPY;
            context_->returnNumber = {v.type, v.i, v.f};
            context_->returnsNumber = 1;
            return STATUS_RETURN;
        }
    }
    // A caller that takes a returned number inline leaves returnValue empty for it.
    if (context_->acceptsNumber && IsPlain(expression) && !context_->returnValue) {
        // A plain number goes back inline, as a copy.
        Number n{0, 0, 0.0};
        if (OperandNumber(expression, &n)) {
            context_->currentToken = statement->at;
            context_->returnKind = RETURN_OWNED_COPY;
            context_->returnNumber = {n.type, n.i, n.f};
            context_->returnsNumber = 1;
            return STATUS_RETURN;
        }
    }
    Val v;
    // An operator of two values that are not plain operands, such as two calls, goes straight to
    // its general form.
    if (!(expression->kind == N_BINARY && !expression->operandsInPlace ? GeneralBinary(expression, &v)
                                                                       : Eval(expression, &v)))
        return State();
    context_->currentToken = statement->at;
    VarRef* result = nullptr;
    bool ok = false;
    Number n{0, 0, 0.0};
    if (NumberOf(v, &n)) {
        Val copy = NumberVal(n.type, n.i, n.f);
        if (context_->acceptsNumber && !context_->returnValue) {
            Release(v);
            context_->returnKind = RETURN_OWNED_COPY;
            context_->returnNumber = {n.type, n.i, n.f};
            context_->returnsNumber = 1;
            return STATUS_RETURN;
        }
        Box(copy);
        result = copy.ref;
        context_->returnKind = RETURN_OWNED_COPY;
        ok = true;
    } else {
        result = NewReference(QEL_UNKNOWN, 0);
        if (v.ref->isLiteral) {
            ok = AssignLiteral(result, context_, v.ref);
            context_->returnKind = RETURN_OWNED_TEMPORARY;
        } else if (CheckDefined(v.ref, context_)) {
            ok = ReturnsOwnLocal(expression, v) ? HandOverResult(result, context_, v.ref)
                                                : AssignValue(result, context_, v.ref);
            context_->returnKind = RETURN_OWNED_COPY;
        }
    }
    Release(v);
    if (!ok) {
        ReleaseReference(result);
        return State();
    }
    ReleaseReference(context_->returnValue);
    context_->returnValue = result;
    return STATUS_RETURN;
}

uint16_t Runner::For(Statement* statement) {
    if (statement->expression) {
        Val v;
        if (!Eval(statement->expression, &v))
            return State();
        Release(v);
    }
    return ForFromCondition(statement);
}

uint16_t Runner::ForFromCondition(Statement* statement) {
    uint16_t status = 0;
    for (;;) {
        bool truth = true;
        if (statement->condition.expression &&
            !Truth(statement->condition.expression, statement->condition.at, &truth))
            return State();
        if (!truth) {
            status = 0;
            break;
        }
        status = Exec(statement->body);
        if (status == STATUS_BREAK) {
            status = 0;
            break;
        }
        if (status == STATUS_CONTINUE)
            status = STATUS_ONE_STATEMENT;
        if (status != STATUS_ONE_STATEMENT)
            break;
        if (statement->increment && !StepInPlace(statement->increment)) {
            Val v;
            if (!Eval(statement->increment, &v)) {
                status = State();
                break;
            }
            Release(v);
        }
        status = 0;
    }
    return ForEnd(status, statement->permissions);
}

// The status a for statement ends with, from the status its loop stopped with.
uint16_t Runner::ForEnd(uint16_t status, uint16_t permissions) const {
    if (status & STATUS_ERROR_STATES)
        return State();
    status &= permissions;
    if (status == 0)
        status = STATUS_ONE_STATEMENT & permissions;
    return status;
}

uint16_t Runner::ExecList(const std::vector<Statement*>& list) {
    for (Statement* statement : list) {
        // A return runs without the executor's own frame; the break check comes first as there.
        uint16_t status =
            statement->kind == S_RETURN && !breakPending ? ReturnStatement(statement) : Exec(statement);
        if (status)
            return status;
    }
    // The walk reaches the closing brace as a statement of its own.
    if (breakPending)
        return Interrupted();
    return 0;
}

uint16_t Runner::Exec(Statement* statement) {
    if (breakPending)
        return Interrupted();
    uint16_t permissions = statement->permissions;
    uint16_t normal = permissions & STATUS_ONE_STATEMENT;
    switch (statement->kind) {
    case S_EXPRESSION: {
        if (statement->expression->kind == N_POSTFIX && StepStatement(statement->expression))
            return normal;
        if (uint8_t store = statement->expression->store)
            return (store == STORE_ELEMENT ? AssignElement(statement->expression)
                                           : AssignVariable(statement->expression))
                       ? normal
                       : State();
        Val v;
        if (!Eval(statement->expression, &v))
            return State();
        Release(v);
        return normal;
    }
    case S_EMPTY:
        return normal;
    case S_BLOCK:
        if (uint16_t status = ExecList(statement->list))
            return status;
        return normal;
    case S_IF: {
        bool truth = false;
        if (!Truth(statement->condition.expression, statement->condition.at, &truth))
            return State();
        if (truth) {
            Statement* body = statement->body;
            uint16_t status = body->kind == S_RETURN && !breakPending ? ReturnStatement(body) : Exec(body);
            if (status & ~STATUS_ONE_STATEMENT)
                return status & permissions;
            return normal;
        }
        if (statement->otherwise)
            return Exec(statement->otherwise) & permissions;
        return normal;
    }
    case S_WHILE:
    case S_DO:
        return Loop(statement);
    case S_FOR:
        return For(statement);
    case S_RETURN:
        return Return(statement);
    case S_BREAK:
        return STATUS_BREAK;
    case S_CONTINUE:
        return STATUS_CONTINUE;
    case S_SWITCH:
        return Switch(statement);
    case S_LABEL:
        return statement->body ? Exec(statement->body) : normal;
    case S_GOTO:
        return Goto(statement);
    }
    return State();
}

uint16_t Runner::Goto(Statement* statement) {
    if (!statement->label) {
        context_->currentToken = statement->at;
        ReportErrorIfRunning(context_, MSG_1209);
        return 1;
    }
    label_ = statement->label;
    return STATUS_GOTO;
}

uint16_t Runner::Seek(Statement* statement) {
    if (breakPending)
        return Interrupted();
    uint16_t permissions = statement->permissions;
    uint16_t normal = permissions & STATUS_ONE_STATEMENT;
    if (!statement->holdsLabel)
        return normal;
    switch (statement->kind) {
    case S_LABEL:
        if (statement->label && strcasecmp(label_, statement->label) == 0)
            label_ = nullptr;
        if (!statement->body)
            return normal;
        return label_ ? Seek(statement->body) : Exec(statement->body);
    case S_BLOCK:
        if (uint16_t status = SeekList(statement->list))
            return status;
        return normal;
    case S_IF: {
        uint16_t status = Seek(statement->body);
        if (status & ~STATUS_ONE_STATEMENT)
            return status & permissions;
        // After a label found in the then-statement, the else-statement is passed over.
        if (label_ && statement->otherwise)
            return Seek(statement->otherwise) & permissions;
        return normal;
    }
    case S_WHILE:
    case S_DO:
        return SeekLoop(statement);
    case S_FOR:
        return SeekFor(statement);
    case S_SWITCH:
        return SeekSwitch(statement);
    default:
        return normal;
    }
}

uint16_t Runner::SeekList(const std::vector<Statement*>& list) {
    for (Statement* statement : list) {
        uint16_t status = label_                                         ? Seek(statement)
                          : statement->kind == S_RETURN && !breakPending ? Return(statement)
                                                                         : Exec(statement);
        if (status)
            return status;
    }
    if (breakPending)
        return Interrupted();
    return 0;
}

// A loop entered by a search: its condition is first taken after a body in which the label was
// found.
uint16_t Runner::SeekLoop(Statement* statement) {
    uint16_t permissions = statement->permissions;
    uint16_t normal = permissions & STATUS_ONE_STATEMENT;
    uint16_t status = Seek(statement->body);
    if (label_)
        return status == STATUS_ONE_STATEMENT ? normal : status & permissions;
    bool broken = status == STATUS_BREAK;
    if (broken || status == STATUS_CONTINUE)
        status = STATUS_ONE_STATEMENT;
    if (status != STATUS_ONE_STATEMENT)
        return status & permissions;
    if (broken)
        return normal;
    if (statement->kind == S_DO) {
        bool truth = false;
        if (!Truth(statement->condition.expression, statement->condition.at, &truth))
            return State();
        if (!truth)
            return normal;
    }
    return Loop(statement);
}

// A for statement entered by a search: neither its initialisation nor its first condition runs.
uint16_t Runner::SeekFor(Statement* statement) {
    uint16_t permissions = statement->permissions;
    uint16_t status = Seek(statement->body);
    if (label_)
        return ForEnd(status == STATUS_ONE_STATEMENT ? 0 : status, permissions);
    if (status == STATUS_BREAK)
        return ForEnd(0, permissions);
    if (status == STATUS_CONTINUE)
        status = STATUS_ONE_STATEMENT;
    if (status != STATUS_ONE_STATEMENT)
        return ForEnd(status, permissions);
    if (statement->increment && !StepInPlace(statement->increment)) {
        Val v;
        if (!Eval(statement->increment, &v))
            return ForEnd(State(), permissions);
        Release(v);
    }
    return ForFromCondition(statement);
}

// A switch entered by a search: its value and cases are not evaluated; from the label on its
// statements run up to a break.
uint16_t Runner::SeekSwitch(Statement* statement) {
    uint16_t result = statement->permissions & STATUS_ONE_STATEMENT;
    for (const Statement::SwitchEntry& entry : statement->entries) {
        if (entry.kind != Statement::SwitchEntry::STATEMENT)
            continue;
        uint16_t status = label_ ? Seek(entry.statement) : Exec(entry.statement);
        if (status == STATUS_BREAK)
            break;
        if (status != STATUS_ONE_STATEMENT) {
            result = status & statement->permissions;
            break;
        }
    }
    return result;
}

const bool kFreeInstalled = [] {
    InstallCompiledCodeFree(FreeCompiledCode);
    return true;
}();

[[gnu::noinline]] CompiledCode* Rederive(FunctionDef* function) {
    CompiledCode* code = function->compiled;
    if (code) {
        // The tokens changed since the form was derived: derive it again once no call runs in it.
        if (code->running)
            return nullptr;
        FreeCompiledCode(code);
    }
    function->compiled = code = Derive(function);
    ++(code->covered ? statistics.functionsCompiled : statistics.functionsWalked);
    return code->covered ? code : nullptr;
}

// The compiled form of the function, derived when missing or stale; null when it has none.
inline CompiledCode* Prepare(FunctionDef* function) {
    CompiledCode* code = function->compiled;
    if (!code || code->edits != function->tokenEdits) [[unlikely]]
        return Rederive(function);
    return code->covered ? code : nullptr;
}

void Runner::RunBody(CompiledCode* code) {
    FunctionDef* function = context_->function;
    argumentRefs = context_->argumentRefs;
    argumentNumbers = context_->argumentNumbers;
    argumentCount = argumentRefs ? context_->argumentCount : 0;
    slots_ = context_->localSlots;
    slotCount_ = slots_ ? function->localCount - function->paramCount : 0;
    std::size_t room = StackRoomLeft();
    auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    stackFloor_ = room == SIZE_MAX ? 0 : frame - room + kCallStackReserve;
    RunStatements(code);
}

[[gnu::always_inline]] inline void Runner::RunStatements(CompiledCode* code) {
    FunctionDef* function = context_->function;
    if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stackFloor_) {
        // Reported where the walk reports it: at the first statement of the body.
        NextToken(function->code, context_);
        if (context_->state == 0)
            ReportErrorText(context_, MessageText(MSG_8000));
        return;
    }
    ++code->running;
    // A goto ends the run of the body, which is then searched from its start for the label.
    if (ExecList(code->body) == STATUS_GOTO) [[unlikely]]
        SeekLabels(code);
    --code->running;
}

void Runner::SeekLabels(CompiledCode* code) {
    while (label_ && context_->state == 0) {
        uint16_t status = SeekList(code->body);
        if (status & STATUS_ERROR_STATES)
            break;
        if (label_ && status != STATUS_GOTO) {
            // The walk has read the whole body: it stands on the closing brace.
            context_->currentToken = context_->function->code->partner;
            ReportErrorIfRunning(context_, MSG_1405, label_);
            break;
        }
    }
    label_ = nullptr;
}

uint16_t Runner::Loop(Statement* statement) {
    uint16_t permissions = statement->permissions;
    uint16_t normal = permissions & STATUS_ONE_STATEMENT;
    if (statement->kind == S_WHILE) {
        for (;;) {
            bool truth = false;
            if (!Truth(statement->condition.expression, statement->condition.at, &truth))
                return State();
            if (!truth)
                return normal;
            uint16_t status = Exec(statement->body);
            if (status == STATUS_BREAK)
                return normal;
            if (status == STATUS_CONTINUE)
                status = STATUS_ONE_STATEMENT;
            if (status != STATUS_ONE_STATEMENT)
                return status & permissions;
        }
    }
    for (;;) {
        uint16_t status = Exec(statement->body);
        bool broken = status == STATUS_BREAK;
        if (status == STATUS_BREAK || status == STATUS_CONTINUE)
            status = STATUS_ONE_STATEMENT;
        if (status != STATUS_ONE_STATEMENT)
            return status & permissions;
        if (broken)
            return normal;
        bool truth = false;
        if (!Truth(statement->condition.expression, statement->condition.at, &truth))
            return State();
        if (!truth)
            return normal;
    }
}

uint16_t Runner::Switch(Statement* statement) {
    uint16_t permissions = statement->permissions;
    Val value;
    if (!Eval(statement->expression, &value))
        return State();
    context_->currentToken = statement->at;
    if (value.ref && !CheckDefined(value.ref, context_)) {
        Release(value);
        return 1;
    }
    uint16_t result = permissions & STATUS_ONE_STATEMENT;
    const std::vector<Statement::SwitchEntry>& entries = statement->entries;
    bool matched = false;
    std::size_t from = entries.size(); // after the default, when there is one
    for (std::size_t k = 0;; ++k) {
        if (k == entries.size()) {
            if (matched || from == entries.size())
                break;
            matched = true;
            k = from;
            if (k == entries.size())
                break;
        }
        const Statement::SwitchEntry& entry = entries[k];
        if (entry.kind == Statement::SwitchEntry::CASE) {
            // Once a case has matched, the later ones are passed over unevaluated.
            if (!matched)
                if (uint16_t failed = CaseMatches(value, entry, &matched)) {
                    result = failed;
                    break;
                }
            continue;
        }
        if (entry.kind == Statement::SwitchEntry::DEFAULT) {
            from = k + 1;
            continue;
        }
        if (!matched)
            continue;
        uint16_t status = Exec(entry.statement);
        if (status == STATUS_BREAK)
            break;
        if (status != STATUS_ONE_STATEMENT) {
            result = status & permissions;
            break;
        }
    }
    Release(value);
    return result;
}

// Whether the case's value equals the switch value, by the rules of ==; 0, or the status the
// switch ends with after a message.
uint16_t Runner::CaseMatches(Val& value, const Statement::SwitchEntry& entry, bool* matched) {
    Val caseValue;
    if (!Eval(entry.value, &caseValue)) {
        if (context_->state == 0)
            ReportErrorIfRunning(context_, MSG_1208);
        return State();
    }
    context_->currentToken = entry.at;
    Number a{0, 0, 0.0}, b{0, 0, 0.0};
    if (NumberOf(value, &a) && NumberOf(caseValue, &b)) {
        Number equal{0, 0, 0.0};
        NumberOperation(TOK_EQ, a, b, &equal); // a comparison of numbers cannot fail
        *matched = equal.i != 0;
        Release(caseValue);
        return 0;
    }
    Box(value);
    Box(caseValue);
    if (!CheckDefined(caseValue.ref, context_)) {
        Release(caseValue);
        return 1;
    }
    *matched = CompareValues(value.ref, caseValue.ref) == 0;
    Release(caseValue);
    return 0;
}

} // namespace

bool TokenWalkOnly() { return walkOnly; }
void SetTokenWalkOnly(bool only) { walkOnly = only; }

void FreeCompiledCode(CompiledCode* code) { delete code; }

CompileStatistics CompiledStatistics() { return statistics; }

bool RunCompiledBody(ScriptContext* context) {
    if (walkOnly)
        return false;
    CompiledCode* code = Prepare(context->function);
    if (!code)
        return false;
    Runner runner(context);
    runner.RunBody(code);
    return true;
}
