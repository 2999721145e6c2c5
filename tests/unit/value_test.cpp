/*
 * Exercises script values through small GoogleTest cases: how arrays grow, share storage and
 * change type, how structures copy and compare, how literals are read and how everything is
 * released. The fixture supplies a running ScriptContext, builds values from literal text and
 * keeps the references it hands out until the test is over. Tests act through those helpers, then
 * look straight into the ValueBlock fields (type, dimension, span, bytes) to see what happened.
 * Error reports collect in the context's state, which has to be read and reset between two
 * expected failures. Later tests work on a structure prepared by a derived fixture, or run random
 * and very deep data.
 */
#include "value/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "value/script_context.h"
#include "value/variables.h"

namespace {

// Every test ends with as many live records as it started with: a reference count leaked or
// dropped twice anywhere in a test shows up here, even though pooled records hide it from the
// leak checker.
class ValueTest : public ::testing::Test {
protected:
    // The counts are taken as a baseline and not expected to be zero, since records from outside
    // the test may be alive already.
    void SetUp() override {
        before_ = LiveValueRecords();
        context.globals = &globals_;
        context.environment = &environment_;
    }

    // The kept references must go before the second count, otherwise each one still held would
    // look like a leak. The baseline comparison then works in both directions: too many records
    // means a missed release, too few means one release too many.
    void TearDown() override {
        owned_.clear();
        ValueRecordCounts after = LiveValueRecords();
        EXPECT_EQ(after.references, before_.references);
        EXPECT_EQ(after.blocks, before_.blocks);
    }

    // Takes over the reference passed in, so callers must hand over one they own. The returned
    // pointer stays usable until TearDown; growth of the vector moves the owners, not the
    // references they point to. Members returned by FindMember belong to their structure and must
    // not be passed here.
    VarRef* Keep(VarRef* ref) {
        owned_.emplace_back(ref);
        return ref;
    }
    VarRef* Var() { return Keep(NewReference(QEL_UNKNOWN, 0)); }
    // The last argument separates the two kinds of reference. True selects the element at the
    // index, one dimension lower; false stays in the same array and only shifts the position, as
    // pointer arithmetic does.
    VarRef* Element(VarRef* ref, int32_t index) { return Keep(ElementReference(ref, index, true)); }
    VarRef* Offset(VarRef* ref, int32_t delta) { return Keep(ElementReference(ref, delta, false)); }

    // A constant as the compiler makes it.
    VarRef* Literal(const char* text) {
        VarRef* value = Var();
        bool assigned = false;
        const char* end = nullptr;
        // The fourth argument demands that the literal fill the whole string, so a typing slip in
        // a test's literal fails here and not in some later check.
        EXPECT_TRUE(ValueFromLiteral(value, &context, text, true, &assigned, &end));
        EXPECT_TRUE(assigned) << text;
        // Only texts get the literal mark. CompareValues looks at contents when a text literal
        // takes part, and at identity when both sides are text variables, so leaving the mark out
        // would change what the comparison tests measure.
        value->isLiteral = value->block->isText;
        return value;
    }
    // Copies the characters instead of assigning them, because assignment would share the
    // literal's block. The result is a byte array of its own that a test can write to.
    VarRef* TextVar(const char* text) {
        VarRef* var = Var();
        EXPECT_TRUE(CopyText(var, &context, Literal(text)));
        return var;
    }
    VarRef* Struct() {
        VarRef* var = Var();
        EXPECT_TRUE(MakeVariable(var, &context, QEL_STRUCT, 0));
        return var;
    }
    // Creates the member, undefined, when the name is missing. Using this as a lookup therefore
    // changes the structure; tests that must not add anything call FindMember with false.
    VarRef* Member(VarRef* structure, const char* name) {
        return FindMember(StructureMembers(structure), name, true, QEL_UNKNOWN, 0);
    }

    bool Assign(VarRef* dst, VarRef* src) { return AssignValue(dst, &context, src); }
    // Whether an error was reported since the last call; the context runs again afterwards.
    bool Failed() {
        // Reading the state also resets it, so two failures in a row each need their own call.
        // Without the reset the first error would make the second check pass by itself.
        bool failed = context.state == STATE_ERROR;
        context.state = STATE_RUNNING;
        return failed;
    }

    // The zero-terminated text at a reference, read within its span.
    static std::string Text(VarRef* ref) {
        std::string text;
        EndDistances ends = DistanceToEnds(ref);
        // The distance counts steps to the last element, so the bound is inclusive: a reference to
        // the last element has distance 0 and still has one byte to read. The bound also stops the
        // loop in a text that has no terminator.
        for (int32_t k = 0; k <= ends.after; ++k) {
            uint8_t byte = GetElementByte(ref, k);
            if (!byte)
                break;
            text.push_back(static_cast<char>(byte));
        }
        return text;
    }
    // Returns the raw storage from the lowest index on, terminator included. Since count is in
    // elements, this fits one-dimensional byte arrays only.
    static std::vector<uint8_t> Bytes(const ValueBlock* block) {
        return {block->data.bytes, block->data.bytes + block->count};
    }

    ScriptContext context{};

private:
    VarTable globals_;
    VarTable environment_;
    std::vector<OwnedRef> owned_;
    ValueRecordCounts before_{};
};

using ByteList = std::vector<uint8_t>;

// --- Spans and dimensions ----------------------------------------------------------------------

TEST_F(ValueTest, ReadingFarElementsGrowsTheSpanWithZeros) {
    VarRef* a = Literal("{1,2,3}");
    // Reading is enough to extend the array. Index 1000 stretches the span to 0..1000, which is
    // 1001 elements, and index -2 later adds two in front for 1003. The old values keep their
    // indices although their place in the storage has shifted.
    EXPECT_EQ(GetScalarInt(Element(a, 1000)), 0);
    EXPECT_EQ(a->block->minIndex, 0);
    EXPECT_EQ(a->block->count, 1001u);
    EXPECT_EQ(GetScalarInt(Element(a, -2)), 0);
    EXPECT_EQ(a->block->minIndex, -2);
    EXPECT_EQ(a->block->count, 1003u);
    EXPECT_EQ(GetElementInt(a, -1), 0);
    EXPECT_EQ(GetElementInt(a, 0), 1);
    EXPECT_EQ(GetElementInt(a, 2), 3);
    EXPECT_EQ(GetElementInt(a, 999), 0);
}

TEST_F(ValueTest, ExactSpanReleasesElementsOnBothSides) {
    VarRef* a = Literal("{1,2,3,4,5}");
    // The arguments are the first index and the number of elements, not the last index. With 1 and
    // 3 the indices 1 to 3 survive, holding 2, 3 and 4; the final true makes the span exact, so it
    // may shrink as well as grow.
    EnsureSpan(a->block, 1, 3, true);
    EXPECT_EQ(a->block->minIndex, 1);
    ASSERT_EQ(a->block->count, 3u);
    EXPECT_EQ(GetElementInt(a, 1), 2);
    EXPECT_EQ(GetElementInt(a, 3), 4);

    // A text cut to an exact span keeps no terminator: readers stop at the end of the storage.
    VarRef* text = TextVar("\"hello\"");
    // The two remaining bytes are exactly h and e. TextOfValue has to take its limit from the
    // element count here, because no zero follows.
    EnsureSpan(text->block, 0, 2, true);
    EXPECT_EQ(Bytes(text->block), (ByteList{'h', 'e'}));
    EXPECT_EQ(TextOfValue(text), "he");

    // Dropped rows give back their blocks (the fixture checks the counts at the end).
    VarRef* m = Keep(NewReference(QEL_INT, 2));
    EnsureSpan(m->block, 0, 3, false);
    ASSERT_EQ(m->block->count, 3u);
    std::size_t blocks = LiveValueRecords().blocks;
    // Three rows are three blocks besides the array's own. Keeping only row 1 must release rows 0
    // and 2 at once, hence two blocks fewer.
    EnsureSpan(m->block, 1, 1, true);
    EXPECT_EQ(m->block->count, 1u);
    EXPECT_EQ(LiveValueRecords().blocks, blocks - 2);
}

TEST_F(ValueTest, IndexingAnUntypedVariableMakesAnArrayTheFirstAssignmentTypes) {
    VarRef* x = Var();
    // Indexing alone turns x into a one-dimensional array over 0..3, but its type stays open. That
    // is why the element is reported as undefined on the next lines even though it has a place.
    VarRef* last = Element(x, 3);
    EXPECT_EQ(x->block->dimension, 1);
    EXPECT_FALSE(CheckDefined(last, nullptr));
    // A single element decides the type for the whole array. The 2.5 makes it QEL_FLOAT, and the
    // other three slots of the existing span must then read as 0.0.
    ASSERT_TRUE(Assign(Element(x, 1), Literal("2.5")));
    EXPECT_EQ(x->block->type, QEL_FLOAT);
    ASSERT_EQ(x->block->count, 4u);
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(GetElementFloat(x, k), k == 1 ? 2.5 : 0.0);
}

TEST_F(ValueTest, TypingARowRetypesAndClearsTheWholeArray) {
    VarRef* m = Var();
    // Two nested element references address m[0][1]. The first assignment raises m to two
    // dimensions and types it, and the second one fills a different row of the same array.
    ASSERT_TRUE(Assign(Keep(ElementReference(Element(m, 0), 1, true)), Literal("5")));
    ASSERT_TRUE(Assign(Keep(ElementReference(Element(m, 1), 0, true)), Literal("7")));
    ASSERT_EQ(m->block->type, QEL_INT);
    ValueBlock* row = ResolveRef(Element(m, 1)).block;
    // The change starts at one row, climbs to the array that holds it and comes down to the
    // sibling row. Converting the numbers is not part of it: the stored 5 and 7 both read as 0.0
    // afterwards.
    SetBlockType(row, QEL_FLOAT);
    EXPECT_EQ(m->block->type, QEL_FLOAT);
    ValueBlock* other = ResolveRef(Element(m, 0)).block;
    EXPECT_EQ(other->type, QEL_FLOAT);
    EXPECT_EQ(GetScalarFloat(Keep(ElementReference(Element(m, 0), 1, true))), 0.0);
    EXPECT_EQ(GetScalarFloat(Keep(ElementReference(Element(m, 1), 0, true))), 0.0);
}

TEST_F(ValueTest, RaisingARowRaisesTheWholeArray) {
    VarRef* m = Var();
    // Called for its side effect only: taking element 0 of m[1] raises the untyped m to two
    // dimensions.
    Element(Element(m, 1), 0);
    ASSERT_EQ(m->block->dimension, 2);
    VarRef* cell = Keep(ElementReference(Element(m, 0), 0, true));
    // The cell lies in row 0, yet row 1 has to follow, because all rows of an array have one
    // dimension less than the array itself. Here m goes from 2 to 3 and both rows from 1 to 2.
    Element(cell, 0); // indexing a scalar-level element raises its row
    EXPECT_EQ(m->block->dimension, 3);
    EXPECT_EQ(ResolveRef(Element(m, 0)).block->dimension, 2);
    EXPECT_EQ(ResolveRef(Element(m, 1)).block->dimension, 2);
}

TEST_F(ValueTest, AnUntypedArrayCannotBecomeAScalar) {
    VarRef* x = Var();
    Element(x, 0);
    // Having been indexed, x counts as an array even without a type. The scalar is refused and the
    // dimension stays at 1, so a reference already taken to x[0] keeps its meaning.
    EXPECT_FALSE(Assign(x, Literal("1")));
    EXPECT_TRUE(Failed());
    EXPECT_EQ(x->block->dimension, 1);
}

// --- Assignment --------------------------------------------------------------------------------

TEST_F(ValueTest, ArraysAndTextsAreSharedByAssignment) {
    VarRef* first = TextVar("\"abc\"");
    VarRef* second = Var();
    ASSERT_TRUE(Assign(second, first));
    // Both variables hold the same block after the assignment, so the write through one must be
    // visible through the other.
    EXPECT_EQ(second->block, first->block);
    SetElementByte(second, 0, 'x');
    EXPECT_EQ(Text(first), "xbc");

    VarRef* third = Var();
    // A shifted source shares the same block as well; only the index differs. Character 0 of the
    // third variable is character 1 of the first, and it already shows the earlier write.
    ASSERT_TRUE(Assign(third, Offset(first, 1)));
    EXPECT_EQ(third->block, first->block);
    EXPECT_EQ(third->index, 1);
    EXPECT_EQ(Text(third), "bc");
}

TEST_F(ValueTest, CopyTextWritesIntoTheByteArrayAlreadyThere) {
    VarRef* word = TextVar("\"hello\"");
    VarRef* alias = Var();
    ASSERT_TRUE(Assign(alias, word));
    // The block is kept and overwritten, which is how the alias sees the new text. Only three
    // bytes are written, h, i and the terminator; the l, o and zero of the old word remain behind
    // them.
    ASSERT_TRUE(CopyText(word, &context, Literal("\"hi\"")));
    EXPECT_EQ(Bytes(word->block), (ByteList{'h', 'i', 0, 'l', 'o', 0}));
    EXPECT_EQ(Text(alias), "hi");

    // From an offset, growing past the old end.
    ASSERT_TRUE(CopyText(Offset(word, 4), &context, Literal("\"xyz\"")));
    EXPECT_EQ(Bytes(word->block), (ByteList{'h', 'i', 0, 'l', 'x', 'y', 'z', 0}));
}

TEST_F(ValueTest, NumericAssignmentKeepsTheDestinationType) {
    // Fractions are cut toward zero, so -2.9 gives -2. A byte keeps the low eight bits: 300 - 256
    // = 44, and -1 becomes 255. Bytes read as unsigned, so C8 is 200 and not -56. Values beyond
    // the int range stop at its ends; 1e10 into a byte gives 255, the low byte of INT32_MAX, where
    // plain wrapping would give 0.
    struct Case {
        ValueType type;
        const char* source;
        double expected;
    } cases[] = {
        {QEL_INT, "2.9", 2},           {QEL_INT, "-2.9", -2},   {QEL_BYTE, "300", 44},
        {QEL_BYTE, "-1", 255},         {QEL_BYTE, "300.7", 44}, {QEL_INT, "'\\xC8'", 200},
        {QEL_FLOAT, "'\\xC8'", 200},   {QEL_FLOAT, "-7", -7},   {QEL_INT, "1e10", INT32_MAX},
        {QEL_INT, "-1e10", INT32_MIN}, {QEL_BYTE, "1e10", 255},
    };
    for (const Case& c : cases) {
        VarRef* dst = Keep(NewReference(c.type, 0));
        ASSERT_TRUE(Assign(dst, Literal(c.source)));
        EXPECT_EQ(dst->block->type, c.type) << c.source;
        EXPECT_EQ(GetScalarFloat(dst), c.expected) << c.source;
    }
    VarRef* n = Keep(NewReference(QEL_INT, 0));
    // NaN has no integer value and no nearest limit, so the result is fixed at 0.
    SetScalarFloat(n, std::nan(""));
    EXPECT_EQ(GetScalarInt(n), 0);
}

TEST_F(ValueTest, TextIntoAnIntTakesAFreshBlockButAnElementRefuses) {
    VarRef* n = Keep(NewReference(QEL_INT, 0));
    SetScalarInt(n, 5);
    // A second reference to the same block, kept to show that the assignment gives n another block
    // and does not turn the shared one into a text under its other holders.
    VarRef* oldHolder = Offset(n, 0);
    ASSERT_TRUE(Assign(n, Literal("\"ab\"")));
    EXPECT_NE(n->block, oldHolder->block);
    EXPECT_EQ(n->block->type, QEL_BYTE);
    EXPECT_EQ(Text(n), "ab");
    EXPECT_EQ(GetScalarInt(oldHolder), 5);

    VarRef* a = Literal("{1,2}");
    // An element cannot take a block of its own type, since its array has one type for all
    // elements. Both ways of storing a text must therefore fail and leave the array's type,
    // dimension and values as they were.
    EXPECT_FALSE(Assign(Element(a, 0), Literal("\"ab\"")));
    EXPECT_TRUE(Failed());
    EXPECT_FALSE(CopyText(Element(a, 0), &context, Literal("\"ab\"")));
    EXPECT_TRUE(Failed());
    EXPECT_EQ(a->block->type, QEL_INT);
    EXPECT_EQ(a->block->dimension, 1);
    EXPECT_EQ(GetElementInt(a, 0), 1);
}

TEST_F(ValueTest, AssigningZeroToARowEmptiesIt) {
    VarRef* m = Var();
    // Writing m[1][2] creates the rows 0 and 1, so the checks below can tell the emptied row from
    // the untouched one.
    ASSERT_TRUE(Assign(Keep(ElementReference(Element(m, 1), 2, true)), Literal("7")));
    ASSERT_EQ(m->block->type, QEL_INT);
    VarRef* row = Element(m, 1);
    // Zero assigned to an array means no storage, not a first element of zero. The row loses its
    // elements but keeps its slot, so m still has two rows and two dimensions.
    ASSERT_TRUE(Assign(row, Literal("0")));
    EXPECT_TRUE(IsNullValue(row));
    EXPECT_EQ(ResolveRef(row).block->count, 0u);
    EXPECT_EQ(m->block->count, 2u);
    EXPECT_EQ(m->block->dimension, 2);
    EXPECT_FALSE(IsNullValue(Element(m, 0)));
}

TEST_F(ValueTest, AnArrayGoesIntoARowSlotAndTheRowTakesItsShape) {
    VarRef* m = Var();
    // m has no type yet, so the stored text decides everything: m becomes a two-dimensional byte
    // array marked as text. Row 0, which only exists because row 1 was indexed, becomes an empty
    // text made of one terminator.
    ASSERT_TRUE(Assign(Element(m, 1), Literal("\"ab\"")));
    EXPECT_EQ(m->block->dimension, 2);
    EXPECT_EQ(m->block->type, QEL_BYTE);
    EXPECT_TRUE(m->block->isText);
    VarRef* row = Element(m, 1);
    EXPECT_EQ(Text(row), "ab");
    EXPECT_EQ(Bytes(ResolveRef(Element(m, 0)).block), ByteList{0});

    // The row is shared: a later write through the matrix shows in the text.
    VarRef* text = TextVar("\"xyz\"");
    // The source starts one character into the text, so element 0 of the row is character 1 of the
    // text and the write below turns y into Y.
    ASSERT_TRUE(Assign(Element(m, 0), Offset(text, 1)));
    SetScalarByte(Keep(ElementReference(Element(m, 0), 0, true)), 'Y');
    EXPECT_EQ(Text(text), "xYz");
}

// A row keeps a single holder in its storage's header and more in a list, and the owner map while
// it has no storage: every holder must see the row's changes whichever of these it is in.
TEST_F(ValueTest, ARowHeldBySeveralSlotsReachesEveryHolderThroughGrowthAndEmptying) {
    VarRef* text = TextVar("\"ab\"");
    VarRef* m = Var();
    VarRef* n = Var();
    // From here the text's block sits in three slots of two different arrays, besides the variable
    // itself.
    ASSERT_TRUE(Assign(Element(m, 0), text));
    ASSERT_TRUE(Assign(Element(m, 2), text));
    ASSERT_TRUE(Assign(Element(n, 1), text));

    // Far past the smallest storage, then emptied (no storage at all), then written again.
    SetScalarByte(Keep(ElementReference(text, 40, true)), 'z');
    EXPECT_EQ(GetElementByte(Element(n, 1), 40), 'z');
    ASSERT_TRUE(Assign(Element(m, 2), Literal("0")));
    EXPECT_EQ(ResolveRef(text).block->count, 0u);
    SetScalarByte(Keep(ElementReference(text, 1, true)), 'q');
    EXPECT_EQ(GetElementByte(Element(m, 0), 1), 'q');

    // Raising the row raises both arrays that hold it.
    Element(Keep(ElementReference(Element(m, 0), 0, true)), 0);
    EXPECT_EQ(m->block->dimension, 3);
    EXPECT_EQ(n->block->dimension, 3);

    // Holders let go one by one; the last one left still reaches the row.
    ASSERT_TRUE(Assign(Element(m, 0), Element(m, 1)));
    ASSERT_TRUE(Assign(Element(n, 1), Element(n, 0)));
    Element(Keep(ElementReference(Keep(ElementReference(Element(m, 2), 0, true)), 0, true)), 0);
    EXPECT_EQ(m->block->dimension, 4);
    EXPECT_EQ(n->block->dimension, 3);

    // A row held once, in the header, moved out of and back into storage.
    VarRef* single = Var();
    ASSERT_TRUE(Assign(Element(single, 1), TextVar("\"cd\"")));
    VarRef* row = Element(single, 1);
    ASSERT_TRUE(Assign(row, Literal("0")));
    SetScalarByte(Keep(ElementReference(row, 30, true)), 'w');
    // The raise begins in row 0, goes up to the array and down into row 1. Row 1 was emptied and
    // refilled before, so its dimension of 2 shows that it still belongs to the array.
    Element(Keep(ElementReference(Element(single, 0), 0, true)), 0);
    EXPECT_EQ(single->block->dimension, 3);
    EXPECT_EQ(ResolveRef(Element(single, 1)).block->dimension, 2);
}

TEST_F(ValueTest, AnArrayIsNotStoredIntoItsOwnRows) {
    VarRef* a = Var();
    Element(a, 0);
    // An array must have one dimension more than its rows, which nothing can fulfil for itself.
    // Accepting the assignment would also make the block its own holder, so it is refused with an
    // error and the dimension stays.
    EXPECT_FALSE(Assign(Element(a, 0), a));
    EXPECT_TRUE(Failed());
    EXPECT_EQ(a->block->dimension, 1);

    VarRef* m = Var();
    Element(Element(m, 1), 0);
    // The same conflict two levels down: the target is an element of a row, and the source is the
    // array around that row.
    EXPECT_FALSE(Assign(Keep(ElementReference(Element(m, 0), 0, true)), m));
    EXPECT_TRUE(Failed());
    EXPECT_EQ(m->block->dimension, 2);

    // A row of the array put one level deeper in the same array cannot keep the rows uniform.
    EXPECT_FALSE(Assign(Keep(ElementReference(Element(m, 0), 0, true)), Element(m, 1)));
    EXPECT_TRUE(Failed());
    // The depth is read back and not fixed to a number. What counts after the refusal is that both
    // rows are still exactly one dimension below the array, whatever depth it has by then.
    int depth = m->block->dimension;
    EXPECT_EQ(ResolveRef(Element(m, 0)).block->dimension, depth - 1);
    EXPECT_EQ(ResolveRef(Element(m, 1)).block->dimension, depth - 1);
}

TEST_F(ValueTest, ReplacingAnArrayDoesNotMarkTheArraysItShared) {
    VarRef* chars = Literal("'ab'");
    VarRef* b = Var();
    // b first shares the character array, which has no terminator and no text mark.
    ASSERT_TRUE(Assign(b, chars));
    // The text must replace b's block before anything is marked as text. If the mark went to the
    // old block, chars would gain a terminator and grow from two to three bytes.
    ASSERT_TRUE(Assign(b, TextVar("\"xy\"")));
    EXPECT_EQ(Text(b), "xy");
    EXPECT_FALSE(chars->block->isText);
    EXPECT_EQ(Bytes(chars->block), (ByteList{'a', 'b'}));
}

// --- Structures --------------------------------------------------------------------------------

class StructureTest : public ValueTest {
protected:
    // s = {n: 1, inner: {list: {1,2}}}
    void SetUp() override {
        // The base set-up has to come first: it takes the record counts before this structure
        // exists and fills the context that the assignments below report to.
        ValueTest::SetUp();
        s = Struct();
        ASSERT_TRUE(Assign(Member(s, "n"), Literal("1")));
        // Created as a structure right away, since a member made by Member would be undefined and
        // have no member table to put the list in.
        inner = FindMember(StructureMembers(s), "inner", true, QEL_STRUCT, 0);
        ASSERT_TRUE(Assign(Member(inner, "list"), Literal("{1,2}")));
    }
    // Both pointers are borrowed from other owners: s from the fixture's list, inner from the
    // member table of s. A test that replaces the members of s must not use inner afterwards.
    VarRef* s = nullptr;
    VarRef* inner = nullptr;
};

TEST_F(StructureTest, AssignmentCopiesMembersAndSharesTheirArrays) {
    VarRef* copy = Var();
    ASSERT_TRUE(Assign(copy, s));
    // Structures are copied at each level, so both the outer and the inner table differ, while the
    // array inside is shared by block. A write to the copy's n stays in the copy; a write into the
    // list would reach both.
    EXPECT_NE(StructureMembers(copy), StructureMembers(s));
    EXPECT_EQ(CompareValues(copy, s), 0);
    VarRef* copiedInner = Member(copy, "INNER");
    EXPECT_NE(StructureMembers(copiedInner), StructureMembers(inner));
    EXPECT_EQ(Member(copiedInner, "list")->block, Member(inner, "list")->block);

    SetScalarInt(Member(copy, "N"), 9);
    EXPECT_EQ(GetScalarInt(Member(s, "n")), 1);
    EXPECT_NE(CompareValues(copy, s), 0);
}

TEST_F(StructureTest, AStructureIsNotAssignedIntoItself) {
    // The member is created while the arguments are evaluated, before the assignment is refused.
    // It therefore remains in the structure, undefined, which the checks on its type below
    // confirm.
    EXPECT_FALSE(Assign(Member(s, "self"), s));
    EXPECT_TRUE(Failed());
    EXPECT_FALSE(Assign(Member(inner, "loop"), s));
    EXPECT_TRUE(Failed());
    EXPECT_EQ(Member(s, "self")->block->type, QEL_UNKNOWN);
    EXPECT_EQ(Member(inner, "loop")->block->type, QEL_UNKNOWN);

    ValueBlock* block = s->block;
    // Assigning a structure to itself must be harmless: clearing the destination before copying
    // would destroy the source too. The block stays and n keeps its value.
    ASSERT_TRUE(Assign(s, s));
    EXPECT_EQ(s->block, block);
    EXPECT_EQ(GetScalarInt(Member(s, "n")), 1);
}

TEST_F(StructureTest, AStructureTakesACopyOfItsOwnMember) {
    VarRef* list = Member(inner, "list");
    // Read in advance, because the assignment replaces the members of s, and both list and inner
    // belong to them.
    ValueBlock* listBlock = list->block;
    // The source lives inside the destination. Its contents must outlast the removal of the old
    // members; afterwards s has the single member list, still with the same array block.
    ASSERT_TRUE(Assign(s, inner));
    const char* name = nullptr;
    VarRef* only = NextMember(StructureMembers(s), nullptr, &name);
    ASSERT_NE(only, nullptr);
    EXPECT_STREQ(name, "list");
    EXPECT_EQ(only->block, listBlock);
    EXPECT_EQ(NextMember(StructureMembers(s), only, &name), nullptr);
}

TEST_F(StructureTest, MembersAreFoundIgnoringCaseAndKeepTheirOrder) {
    EXPECT_EQ(FindMember(StructureMembers(s), "N", false, QEL_UNKNOWN, 0), Member(s, "n"));
    EXPECT_EQ(FindMember(StructureMembers(s), "missing", false, QEL_UNKNOWN, 0), nullptr);
    // The type and dimension apply to a member being created, giving a two-dimensional int array
    // here. The use count of 1 shows that the table is its sole holder and the caller received no
    // share.
    VarRef* grid = FindMember(StructureMembers(s), "Grid", true, QEL_INT, 2);
    EXPECT_EQ(grid->block->dimension, 2);
    EXPECT_EQ(static_cast<int>(grid->useCount), 1);
    std::vector<std::string> names;
    const char* name = nullptr;
    // A null member starts the walk and a null result ends it. Names come back as they were first
    // spelled, so Grid keeps its capital while lookups ignore it.
    for (VarRef* m = NextMember(StructureMembers(s), nullptr, &name); m;
         m = NextMember(StructureMembers(s), m, &name))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"n", "inner", "Grid"}));
    ClearMembers(StructureMembers(s));
    EXPECT_EQ(NextMember(StructureMembers(s), nullptr, &name), nullptr);
}

TEST_F(StructureTest, StructuresCompareByTheirDefinedMembers) {
    VarRef* other = Struct();
    ASSERT_TRUE(Assign(Member(other, "n"), Literal("1")));
    // Adds an undefined member on purpose. It must not count, otherwise both sides would have two
    // members and the comparison below would not be decided by number.
    Member(other, "unset");
    EXPECT_GT(CompareValues(s, other), 0); // two defined members against one
    ASSERT_TRUE(Assign(Member(other, "inner"), inner));
    EXPECT_EQ(CompareValues(s, other), 0);
    // With the same members on both sides the values decide: 1 against 0 makes s the greater one.
    ASSERT_TRUE(Assign(Member(other, "n"), Literal("0")));
    EXPECT_GT(CompareValues(s, other), 0);
}

TEST_F(StructureTest, UndefineClearsAStructureAndLeavesElementsTyped) {
    VarRef* alias = Offset(s, 0); // another holder of the same block
    // The variable moves to a new untyped block, while the alias keeps the old one. That block is
    // still a structure but has lost its members, so clearing is visible to its other holders.
    Undefine(s);
    EXPECT_EQ(s->block->type, QEL_UNKNOWN);
    EXPECT_EQ(alias->block->type, QEL_STRUCT);
    EXPECT_EQ(NextMember(StructureMembers(alias), nullptr, nullptr), nullptr);

    VarRef* a = Literal("{4,5}");
    VarRef* element = Element(a, 1);
    // An element shares its type with the rest of the array and cannot become undefined alone, so
    // the call changes nothing and 5 remains.
    Undefine(element);
    EXPECT_EQ(GetScalarInt(element), 5);
    EXPECT_TRUE(CheckDefined(element, nullptr));

    VarRef* records = Var();
    ASSERT_TRUE(MakeVariable(records, &context, QEL_STRUCT, 1));
    VarRef* record = Element(records, 0);
    ASSERT_TRUE(Assign(Member(record, "x"), Literal("1")));
    // A structure in an array is emptied but keeps its type, for the same reason as any other
    // element.
    Undefine(record);
    EXPECT_EQ(record->block->type, QEL_STRUCT);
    EXPECT_EQ(NextMember(StructureMembers(record), nullptr, nullptr), nullptr);
}

// --- Texts -------------------------------------------------------------------------------------

TEST_F(ValueTest, TextsStayTerminatedAfterWrites) {
    VarRef* t = TextVar("\"ab\"");
    // This overwrites the terminator at index 2, so a new zero has to be appended at index 3.
    SetElementByte(t, 2, 'c');
    EXPECT_EQ(Bytes(t->block), (ByteList{'a', 'b', 'c', 0}));
    // Skipping ahead to index 5 fills the gap at 4 with zero and puts the terminator at 6, which
    // makes seven bytes.
    SetScalarByte(Element(t, 5), 'z');
    EXPECT_EQ(Bytes(t->block), (ByteList{'a', 'b', 'c', 0, 0, 'z', 0}));
    CopyBytesIn(t, "xy", 6, 2);
    EXPECT_EQ(Bytes(t->block), (ByteList{'a', 'b', 'c', 0, 0, 'z', 'x', 'y', 0}));
    // Bytes taken from the same array survive its growth.
    CopyBytesIn(t, DataAddress(t, 0), 9, 3);
    EXPECT_EQ(Bytes(t->block), (ByteList{'a', 'b', 'c', 0, 0, 'z', 'x', 'y', 0, 'a', 'b', 'c', 0}));
}

TEST_F(ValueTest, MarkingATextTerminatesEveryRowOfItsArray) {
    VarRef* chars = Literal("'ab'");
    MarkText(chars->block);
    EXPECT_EQ(Bytes(chars->block), (ByteList{'a', 'b', 0}));

    VarRef* m = Var();
    ASSERT_TRUE(Assign(Keep(ElementReference(Element(m, 0), 0, true)), Literal("'a'")));
    ASSERT_TRUE(Assign(Keep(ElementReference(Element(m, 1), 0, true)), Literal("'b'")));
    // Marking one row marks the array as a whole, so row 0 also gains its terminator although only
    // row 1 was named.
    MarkText(ResolveRef(Element(m, 1)).block);
    EXPECT_TRUE(m->block->isText);
    EXPECT_EQ(Bytes(ResolveRef(Element(m, 0)).block), (ByteList{'a', 0}));
    EXPECT_EQ(Bytes(ResolveRef(Element(m, 1)).block), (ByteList{'b', 0}));
}

// --- Comparison and truth ----------------------------------------------------------------------

TEST_F(ValueTest, ATextLiteralComparesContentsTextVariablesCompareIdentity) {
    VarRef* text = TextVar("\"abc\"");
    EXPECT_EQ(CompareValues(text, Literal("\"abc\"")), 0);
    EXPECT_LT(CompareValues(text, Literal("\"abd\"")), 0);
    EXPECT_GT(CompareValues(text, Literal("\"ab\"")), 0);
    // Signed characters would make FF equal to -1 and reverse this result.
    EXPECT_GT(CompareValues(Literal("\"\\xFF\""), text), 0); // unsigned bytes: 0xFF > 'a'

    VarRef* other = TextVar("\"abc\"");
    // Two variables with equal characters are still different arrays. Which one is greater is left
    // open, but swapping the sides has to swap the sign, as sorting needs a consistent order.
    int order = CompareValues(text, other);
    EXPECT_NE(order, 0);
    EXPECT_EQ(CompareValues(other, text), -order);
    // Within one block the result is the distance between the positions, 2 - 0 here, and not
    // merely a sign.
    EXPECT_EQ(CompareValues(Offset(text, 2), text), 2);
    EXPECT_EQ(CompareValues(text, Offset(text, 2)), -2);
}

TEST_F(ValueTest, AnArrayEqualsZeroExactlyWithoutStorage) {
    VarRef* zero = Literal("0");
    VarRef* a = Literal("{1}");
    EXPECT_GT(CompareValues(a, zero), 0);
    EXPECT_LT(CompareValues(zero, a), 0);
    // Without storage the array equals 0 from either side, yet no other number. That makes a
    // comparison with zero usable as a null test.
    ReleaseStorage(a);
    EXPECT_EQ(CompareValues(a, zero), 0);
    EXPECT_EQ(CompareValues(zero, a), 0);
    EXPECT_NE(CompareValues(a, Literal("1")), 0);

    VarRef* b = Literal("{1}");
    ReleaseStorage(b);
    EXPECT_NE(CompareValues(a, b), 0); // two empty arrays are still two arrays
}

TEST_F(ValueTest, ScalarsCompareAsNumbers) {
    EXPECT_EQ(CompareValues(Literal("2"), Literal("2.0")), 0);
    // The byte FF counts as 255 and is therefore below 256 by one.
    EXPECT_LT(CompareValues(Literal("'\\xFF'"), Literal("256")), 0); // bytes zero-extended
    EXPECT_GT(CompareValues(Literal("2.5"), Literal("2")), 0);
    // Undefined values equal each other and rank above defined ones, so the comparison has an
    // answer without reporting an error.
    EXPECT_EQ(CompareValues(Var(), Var()), 0);
    EXPECT_GT(CompareValues(Var(), Literal("1")), 0);
}

TEST_F(ValueTest, TruthValues) {
    bool truth = false;
    // An undefined value and a structure have no truth value: the call itself returns false and
    // reports an error. That return value must not be mistaken for the truth, which is passed back
    // through the pointer.
    EXPECT_FALSE(TruthValue(Var(), &context, &truth));
    EXPECT_TRUE(Failed());
    EXPECT_FALSE(TruthValue(Struct(), &context, &truth));
    EXPECT_TRUE(Failed());

    struct Case {
        const char* literal;
        bool truth;
    } cases[] = {{"0.5", true}, {"0.0", false}, {"0", false}, {"-3", true}, {"'\\0'", false}, {"{0}", true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(TruthValue(Literal(c.literal), &context, &truth)) << c.literal;
        EXPECT_EQ(truth, c.truth) << c.literal;
    }
    VarRef* empty = Literal("{1}");
    ReleaseStorage(empty);
    ASSERT_TRUE(TruthValue(empty, &context, &truth));
    EXPECT_FALSE(truth);
}

TEST_F(ValueTest, CheckDefinedReportsOnlyWithAContext) {
    // With a null context the check is a silent question; with a context the same answer also sets
    // the error state.
    EXPECT_FALSE(CheckDefined(Var(), nullptr));
    EXPECT_FALSE(Failed());
    EXPECT_FALSE(CheckDefined(Var(), &context));
    EXPECT_TRUE(Failed());
    EXPECT_TRUE(CheckDefined(Literal("1"), &context));
}

// --- Pointers ----------------------------------------------------------------------------------

TEST_F(ValueTest, OffsetsIntoOneArray) {
    VarRef* a = Literal("{10,20,30}");
    VarRef* p = Offset(a, 1);
    int32_t difference = 0;
    // The result counts elements, not bytes: 3 - 1 = 2. The second subtraction fails although the
    // contents match, because positions in different arrays have no distance.
    ASSERT_TRUE(PointerDifference(&context, Offset(a, 3), p, &difference));
    EXPECT_EQ(difference, 2);
    EXPECT_FALSE(PointerDifference(&context, a, Literal("{10,20,30}"), &difference));
    EXPECT_TRUE(Failed());

    // Making a + 3 made index 3 exist.
    EndDistances ends = DistanceToEnds(p);
    // Seen from index 1, the last index 3 is two steps ahead and the first index 0 is one step
    // back, which is reported as a negative number.
    EXPECT_EQ(ends.after, 2);
    EXPECT_EQ(ends.before, -1);
    EXPECT_EQ(GetElementInt(a, 3), 0);
    EXPECT_EQ(GetElementInt(p, 1), 30);
    int32_t stored = 0;
    // Reads the raw storage behind p, showing that the address already includes the position of
    // the reference: element 1 holds 20. Copying the bytes avoids any assumption about the
    // pointer's type.
    std::memcpy(&stored, DataAddress(p, 0), sizeof stored);
    EXPECT_EQ(stored, 20);
}

// --- Literals ----------------------------------------------------------------------------------

TEST_F(ValueTest, LiteralReadings) {
    // The length shows where reading stops. In 1e+ the exponent has no digits, so only the 1
    // counts; 0xg ends after the 0. Integers wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1.
    // 08 is no octal number and becomes the float 8, while 010 is 8 as an int. An \x without
    // digits yields a zero byte, and backquoted texts keep their backslashes. One float makes a
    // whole list float.
    struct Case {
        const char* text;
        ValueType type;
        int dimension;
        std::vector<double> values; // with the terminator of a text
        bool isText;
        std::size_t length; // characters read
    } cases[] = {
        {"1.5", QEL_FLOAT, 0, {1.5}, false, 3},
        {"1e3", QEL_FLOAT, 0, {1000}, false, 3},
        {"1e+", QEL_INT, 0, {1}, false, 1},
        {"0x1F", QEL_INT, 0, {31}, false, 4},
        {"0X100000001", QEL_INT, 0, {1}, false, 11},
        {"010", QEL_INT, 0, {8}, false, 3},
        {"08", QEL_FLOAT, 0, {8}, false, 2},
        {"0xg", QEL_FLOAT, 0, {0}, false, 1},
        {"-0x10", QEL_INT, 0, {-16}, false, 5},
        {"4294967297", QEL_INT, 0, {1}, false, 10},
        {" \t\r\n-12,", QEL_INT, 0, {-12}, false, 7},
        {"'a'", QEL_BYTE, 0, {'a'}, false, 3},
        {"'\\n'", QEL_BYTE, 0, {10}, false, 4},
        {"'ab'", QEL_BYTE, 1, {'a', 'b'}, false, 4},
        {"\"\"", QEL_BYTE, 1, {0}, true, 2},
        {"\"\\xg\"", QEL_BYTE, 1, {0, 'g', 0}, true, 5},
        {"\"\\x41\\x4g\"", QEL_BYTE, 1, {'A', 4, 'g', 0}, true, 10},
        {"\"\\101\\477\"", QEL_BYTE, 1, {'A', 0, '7', 0}, true, 10},
        {"\"\\0a\\q\\\"\"", QEL_BYTE, 1, {0, 'a', 'q', '"', 0}, true, 9},
        {"\"\\a\\b\\f\\n\\r\\t\\v\"", QEL_BYTE, 1, {7, 8, 12, 10, 13, 9, 11, 0}, true, 16},
        {"`a\\n`", QEL_BYTE, 1, {'a', '\\', 'n', 0}, true, 5},
        {"{1, 2.5}", QEL_FLOAT, 1, {1, 2.5}, false, 8},
        {"{ 1 ,\n2 }", QEL_INT, 1, {1, 2}, false, 9},
        {"{0x10}", QEL_INT, 1, {16}, false, 6},
    };
    for (const Case& c : cases) {
        VarRef* value = Var();
        bool assigned = false;
        const char* end = nullptr;
        // The whole-string flag is off, since several rows end with characters that must be left
        // over. A row such as the one ending in a comma would otherwise not be assigned at all.
        ASSERT_TRUE(ValueFromLiteral(value, &context, c.text, false, &assigned, &end)) << c.text;
        ASSERT_TRUE(assigned) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.length) << c.text;
        ValueBlock* block = value->block;
        EXPECT_EQ(block->type, c.type) << c.text;
        ASSERT_EQ(block->dimension, c.dimension) << c.text;
        EXPECT_EQ(block->isText != 0, c.isText) << c.text;
        if (c.dimension == 0) {
            EXPECT_EQ(GetScalarFloat(value), c.values[0]) << c.text;
            continue;
        }
        EXPECT_EQ(block->minIndex, 0) << c.text;
        // Has to stop the test on a mismatch, as the loop below uses the expected size as its
        // bound and reading past the end would extend the array.
        ASSERT_EQ(block->count, c.values.size()) << c.text;
        for (std::size_t k = 0; k < c.values.size(); ++k)
            EXPECT_EQ(GetElementFloat(value, static_cast<int32_t>(k)), c.values[k]) << c.text << " " << k;
    }
}

TEST_F(ValueTest, TextsThatAreNoLiteralLeaveTheDestinationAlone) {
    const char* texts[] = {"''", "\"abc", "'\\'", "{}", "{1,}", "{1",  "{1;2}", "abc",
                           "",   "   ",   "-",    ".",  "inf",  "nan", "0x1p3"};
    for (const char* text : texts) {
        VarRef* dst = Keep(NewReference(QEL_INT, 0));
        SetScalarInt(dst, 5);
        // Starts as true so that the check below proves the call wrote false, and did not just
        // leave the variable alone.
        bool assigned = true;
        const char* end = nullptr;
        // Text that is no literal is an ordinary outcome, not an error: the call succeeds, says
        // that nothing was assigned and leaves the 5 in place. Words like inf and nan and the
        // hexadecimal 0x1p3 are in the list because the C library's number parser would accept
        // them.
        ASSERT_TRUE(ValueFromLiteral(dst, &context, text, true, &assigned, &end)) << text;
        EXPECT_FALSE(assigned) << text;
        EXPECT_EQ(dst->block->type, QEL_INT) << text;
        EXPECT_EQ(GetScalarInt(dst), 5) << text;
    }
    EXPECT_FALSE(Failed());
}

TEST_F(ValueTest, WholeTextLiteralsMustEndTheText) {
    VarRef* dst = Var();
    bool assigned = false;
    const char* end = nullptr;
    // A blank after the number is enough to reject the whole text, although leading blanks are
    // allowed. The destination must still be untyped, so nothing may be stored before the end has
    // been checked.
    ASSERT_TRUE(ValueFromLiteral(dst, &context, "12 ", true, &assigned, &end));
    EXPECT_FALSE(assigned);
    EXPECT_EQ(dst->block->type, QEL_UNKNOWN);
    ASSERT_TRUE(ValueFromLiteral(dst, &context, "12 ", false, &assigned, &end));
    EXPECT_TRUE(assigned);
    EXPECT_STREQ(end, " ");
    EXPECT_EQ(GetScalarInt(dst), 12);
}

// Layouts: structures whose members came in one order share one, and a member site that found a
// member in one structure finds the right member in every other, whatever its layout.
TEST_F(ValueTest, StructuresOfOneMemberOrderShareALayout) {
    VarRef* a = Struct();
    VarRef* b = Struct();
    VarRef* c = Struct();
    for (VarRef* s : {a, b})
        for (const char* name : {"x", "Y", "velocity_x", "velocity_y"})
            Member(s, name);
    // The reverse order gives c another layout: x is member 0 in a and b, but member 1 in c.
    Member(c, "y");
    Member(c, "x");
    EXPECT_EQ(StructureMembers(a)->layout, StructureMembers(b)->layout);
    EXPECT_NE(StructureMembers(a)->layout, StructureMembers(c)->layout);

    MemberSite site;
    MemberSite other;
    // The order switches layouts between visits, so a position remembered from the previous
    // structure is wrong on most steps. A site that trusted it without looking at the layout would
    // return y in place of x.
    for (VarRef* s : {a, c, b, c, a}) {
        VarRef* found = site.Find(StructureMembers(s), "x");
        EXPECT_EQ(found, Member(s, "X"));
        // In c the site creates the member and remembers where it put it.
        found = other.Find(StructureMembers(s), "VELOCITY_Y");
        EXPECT_EQ(found, Member(s, "velocity_y"));
    }
    // c is visited twice, but the site may create the member once only. It comes third and keeps
    // the capitals that the site used.
    EXPECT_EQ(MemberCount(StructureMembers(c)), 3u);
    EXPECT_STREQ(MemberNameAt(StructureMembers(c), 2), "VELOCITY_Y");

    ClearMembers(StructureMembers(a));
    EXPECT_EQ(MemberCount(StructureMembers(a)), 0u);
    // Either argument may be evaluated first. Whichever it is creates the member in the emptied
    // structure and the other must find it, so the count is 1 and not 2.
    EXPECT_EQ(site.Find(StructureMembers(a), "velocity_y"), Member(a, "velocity_y"));
    EXPECT_EQ(MemberCount(StructureMembers(a)), 1u);
}

// Members keep their order, names and values through random additions, definitions,
// undefinitions, clearings and copies, checked against a plain list of names and values; member
// sites shared by all the structures must always find what a search by name finds.
TEST_F(ValueTest, MembersFollowAModelThroughRandomChanges) {
    struct ModelMember {
        std::string name;
        int value; // -1: undefined
    };
    using Model = std::vector<ModelMember>;
    // Short names, long names with one key, and enough of them for long tables to be indexed.
    std::vector<std::string> names = {
        "a", "B", "c", "longer_name_1", "longer_name_2", "LONGER_NAME_1", "x12345678", "x1234567"};
    // Alternates a short prefix with a long one, giving 68 spellings together with those above.
    // Some differ only in case and stand for one member, which the model has to respect.
    for (int k = 0; k < 60; ++k)
        names.push_back((k % 2 ? "Field" : "field_number_") + std::to_string(k));
    auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // A plain linear search, ignoring case like the real lookup. It is slow but simple enough to
    // serve as the reference.
    auto find = [&](Model& model, const std::string& name) -> ModelMember* {
        for (ModelMember& m : model)
            if (lower(m.name) == lower(name))
                return &m;
        return nullptr;
    };
    // Walks the table and the model side by side and looks up each name in lower case as well, so
    // order, spelling, value and search are checked together. ASSERT macros return from the
    // enclosing function, so here they leave only the lambda and the step loop goes on.
    auto check = [&](VarRef* s, const Model& model, int step) {
        MemberTable* table = StructureMembers(s);
        ASSERT_EQ(MemberCount(table), model.size()) << "step " << step;
        const char* name = nullptr;
        std::size_t k = 0;
        for (VarRef* m = NextMember(table, nullptr, &name); m; m = NextMember(table, m, &name), ++k) {
            ASSERT_LT(k, model.size());
            EXPECT_EQ(name, model[k].name) << "step " << step;
            if (model[k].value < 0)
                EXPECT_EQ(m->block->type, QEL_UNKNOWN) << "step " << step;
            else
                EXPECT_EQ(GetScalarInt(m), model[k].value) << "step " << step;
            EXPECT_EQ(FindMember(table, lower(name).c_str(), false, QEL_UNKNOWN, 0), m);
        }
        EXPECT_EQ(k, model.size());
    };

    constexpr int kStructures = 4;
    VarRef* structures[kStructures];
    Model models[kStructures];
    for (VarRef*& s : structures)
        s = Struct();
    std::vector<MemberSite> sites(names.size()); // a site always names one member
    // A fixed seed gives the same sequence in each run, so a step number in a failure message can
    // be reproduced.
    uint32_t seed = 12345;
    std::size_t longest = 0;
    auto random = [&](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper half of the state, because the low bits of such a generator repeat after
        // very few steps. The limit must not be zero and can be at most 65536 to be fully used.
        return (seed >> 16) % below;
    };
    for (int step = 0; step < 8000; ++step) {
        int which = static_cast<int>(random(kStructures));
        VarRef* s = structures[which];
        Model& model = models[which];
        std::size_t named = random(static_cast<uint32_t>(names.size()));
        std::string name = names[named];
        switch (random(8)) {
        case 0: // define, creating when missing
        case 1: {
            int value = static_cast<int>(random(1000));
            VarRef* member = FindMember(StructureMembers(s), name.c_str(), true, QEL_INT, 0);
            SetScalarInt(member, value);
            // The type passed to FindMember applies to new members only. One that was undefined in
            // an earlier step is still untyped here and gets its type and value through the
            // assignment.
            if (member->block->type != QEL_INT) { // an undefined member that was kept
                ASSERT_TRUE(Assign(member, Keep(NewIntScalar(value))));
            }
            ModelMember* m = find(model, name);
            // A new name goes to the end with its present spelling; a known one keeps its place
            // and its first spelling and only changes its value.
            if (!m)
                model.push_back({name, value});
            else
                m->value = value;
            break;
        }
        case 2: { // a site finds or creates an untyped member
            VarRef* member = sites[named].Find(StructureMembers(s), name.c_str());
            ModelMember* m = find(model, name);
            // The model gains an entry only if the name was missing. A site that finds a defined
            // member must leave its value alone.
            if (!m)
                model.push_back({name, -1});
            EXPECT_EQ(member, FindMember(StructureMembers(s), name.c_str(), false, QEL_UNKNOWN, 0));
            break;
        }
        case 3: { // undefine one member: it keeps its place
            if (VarRef* member = FindMember(StructureMembers(s), name.c_str(), false, QEL_UNKNOWN, 0)) {
                Undefine(member);
                find(model, name)->value = -1;
            }
            break;
        }
        case 4: // a search that does not create
            EXPECT_EQ(FindMember(StructureMembers(s), name.c_str(), false, QEL_UNKNOWN, 0) != nullptr,
                      find(model, name) != nullptr);
            break;
        case 5: { // copy another structure: only its defined members, in its order
            int from = static_cast<int>(random(kStructures));
            ASSERT_TRUE(Assign(s, structures[from]));
            // Assigning a structure to itself changes nothing, so its undefined members stay.
            // Applying the filter in that case would drop them from the model and break the next
            // check.
            if (from != which) {
                Model copy;
                for (const ModelMember& m : models[from])
                    if (m.value >= 0)
                        copy.push_back(m);
                model = copy;
            }
            break;
        }
        case 6: // compare with another: equal exactly when the defined members match
            if (random(4) == 0) {
                int other = static_cast<int>(random(kStructures));
                // Order and spelling do not matter for equality, so the lists are reduced to
                // lower-case names with values and sorted before they are compared.
                auto defined = [&](const Model& m) {
                    std::vector<std::pair<std::string, int>> list;
                    for (const ModelMember& member : m)
                        if (member.value >= 0)
                            list.emplace_back(lower(member.name), member.value);
                    std::sort(list.begin(), list.end());
                    return list;
                };
                EXPECT_EQ(CompareValues(s, structures[other]) == 0, defined(model) == defined(models[other]));
            }
            break;
        case 7: // clear the whole structure, now and then
            if (random(16) == 0) {
                Undefine(s);
                // Undefine leaves the variable without a type, and the following steps need a
                // member table again.
                ASSERT_TRUE(MakeVariable(s, &context, QEL_STRUCT, 0));
                model.clear();
            }
            break;
        }
        // Only the structure chosen in this step can have changed, so checking it alone is enough
        // and keeps 8000 steps affordable.
        check(s, model, step);
        longest = std::max(longest, model.size());
    }
    // Guards the test itself: if the names or probabilities were changed so that the structures
    // stayed short, the indexed lookup would go untested without notice.
    EXPECT_GT(longest, 40u); // long enough to be indexed
}

// A chain of a million nested structures and a structure of a million members are torn down
// without a recursion as deep as the chain, which would overflow the stack.
TEST_F(ValueTest, DeepStructuresAreTornDownWithoutDeepRecursion) {
    {
        // Held by a local owner and not by the fixture, so the whole chain is released at the
        // closing brace. The pointer that walks down it only borrows from the tables.
        OwnedRef root(NewReference(QEL_STRUCT, 0));
        VarRef* at = root.get();
        for (int depth = 0; depth < 1000000; ++depth) {
            MemberTable* table = StructureMembers(at);
            SetScalarInt(FindMember(table, "depth", true, QEL_INT, 0), depth);
            at = FindMember(table, "next", true, QEL_STRUCT, 0);
        }
    }
    {
        OwnedRef wide(NewReference(QEL_STRUCT, 0));
        MemberTable* table = StructureMembers(wide.get());
        // The longest name, m999999, takes seven characters and a terminator.
        char name[16];
        for (int k = 0; k < 1000000; ++k) {
            std::snprintf(name, sizeof name, "m%d", k);
            FindMember(table, name, true, QEL_INT, 0);
        }
    }
}

// A chain a million structures deep, one level of it with an undefined member (a layout of its
// own) and some levels sharing an array: copied, compared and searched by assignment without
// running out of stack, with the results of a shallow structure.
TEST_F(ValueTest, DeepStructuresAreCopiedComparedAndSearchedWithoutDeepRecursion) {
    constexpr int kDepth = 1000000;
    VarRef* root = Struct();
    VarRef* list = Keep(NewReference(QEL_INT, 1));
    VarRef* at = root;
    for (int depth = 0; depth < kDepth; ++depth) {
        MemberTable* table = StructureMembers(at);
        SetScalarInt(FindMember(table, "depth", true, QEL_INT, 0), depth);
        // The copy leaves undefined members out, so at level 500000 it has a different layout from
        // the original. The comparison must still call both equal.
        if (depth == kDepth / 2)
            FindMember(table, "unset", true, QEL_UNKNOWN, 0);
        if (depth % 1000 == 0) {
            ASSERT_TRUE(Assign(FindMember(table, "list", true, QEL_UNKNOWN, 0), list));
        }
        at = FindMember(table, "next", true, QEL_STRUCT, 0);
    }
    VarRef* last = at;

    VarRef* copy = Var();
    ASSERT_TRUE(Assign(copy, root));
    EXPECT_EQ(CompareValues(copy, root), 0);
    VarRef* copied = copy;
    // Member would create a missing next silently, so the depth value checked after the loop is
    // what proves that the walk stayed inside the copied chain.
    for (int depth = 0; depth < kDepth - 1; ++depth)
        copied = Member(copied, "next");
    EXPECT_NE(StructureMembers(copied), StructureMembers(root));
    EXPECT_EQ(GetScalarInt(Member(copied, "depth")), kDepth - 1);
    // Level 999999 is no multiple of 1000 and received no list, so the copy must not have one
    // either.
    EXPECT_EQ(FindMember(StructureMembers(copied), "list", false, QEL_UNKNOWN, 0), nullptr);
    // Changes the deepest number from 999999 to 1000000. The comparison has to go through all the
    // equal levels above before it finds this difference.
    SetScalarInt(Member(copied, "depth"), kDepth);
    EXPECT_GT(CompareValues(copy, root), 0);
    EXPECT_LT(CompareValues(root, copy), 0);

    // The target is the innermost structure of the source, so the search for a cycle must reach
    // the very end of the chain to refuse it. The target is still empty afterwards, equal to a new
    // structure.
    EXPECT_FALSE(Assign(last, root));
    EXPECT_TRUE(Failed());
    EXPECT_EQ(CompareValues(last, Keep(NewReference(QEL_STRUCT, 0))), 0);
}

// Members compare in the order of the left structure, depth first: a difference inside an
// earlier member decides before one in a later member.
TEST_F(ValueTest, TheFirstDifferenceInMemberOrderDecidesAtAnyDepth) {
    VarRef* left = Struct();
    VarRef* right = Struct();
    // Both sides have a and b in the same order. a.x is 1 against 2 and says less, while b is 5
    // against 0 and says greater; the result must follow a. Comparing the plain numbers first and
    // the nested structures later would turn it around.
    SetScalarInt(FindMember(StructureMembers(FindMember(StructureMembers(left), "a", true, QEL_STRUCT, 0)),
                            "x", true, QEL_INT, 0),
                 1);
    SetScalarInt(FindMember(StructureMembers(left), "b", true, QEL_INT, 0), 5);
    SetScalarInt(FindMember(StructureMembers(FindMember(StructureMembers(right), "a", true, QEL_STRUCT, 0)),
                            "x", true, QEL_INT, 0),
                 2);
    SetScalarInt(FindMember(StructureMembers(right), "b", true, QEL_INT, 0), 0);
    EXPECT_LT(CompareValues(left, right), 0);
    EXPECT_GT(CompareValues(right, left), 0);
}

// --- Lifetimes ---------------------------------------------------------------------------------

// Nested arrays and structures that share parts, released in an order that leaves shared parts
// alive longest; the fixture's record counts and the leak checker prove that all is freed once.
TEST_F(ValueTest, SharedNestedValuesAreFreedOnceTheirLastHolderGoes) {
    VarRef* grid = Keep(NewReference(QEL_BYTE, 3));
    VarRef* words = Var();
    // words shares the two-dimensional part at grid[2], so the text written to words[1] below also
    // becomes part of grid.
    ASSERT_TRUE(Assign(words, Element(grid, 2)));
    ASSERT_TRUE(CopyText(Keep(ElementReference(words, 1, true)), &context, Literal("\"row\"")));
    // Extends the grid to the indices -2 to 3 while one of its parts is shared, so the existing
    // parts have to move without losing a holder.
    EnsureSpan(grid->block, -2, 6, false);

    VarRef* records = Keep(NewReference(QEL_STRUCT, 1));
    VarRef* record = Element(records, 4);
    ASSERT_TRUE(Assign(Member(record, "words"), words));
    ASSERT_TRUE(Assign(Member(record, "name"), Literal("\"first\"")));
    VarRef* copy = Var();
    ASSERT_TRUE(Assign(copy, record));

    VarRef* row = Var();
    ASSERT_TRUE(Assign(row, Keep(ElementReference(words, 1, true))));
    // The same row now appears in the grid twice, as grid[0][0] and as grid[2][1]. Retyping the
    // grid meets it on both paths and must also reach the variable row.
    ASSERT_TRUE(Assign(Keep(ElementReference(Element(grid, 0), 0, true)), row));
    EXPECT_EQ(Text(row), "row");
    SetBlockType(grid->block, QEL_INT);
    EXPECT_EQ(row->block->type, QEL_INT);
    // Cuts off element 4, whose members share words and the name text with the copy. Undefining
    // the copy then gives up those shares too, while the variable words keeps its array until the
    // end.
    EnsureSpan(records->block, 0, 1, true);
    Undefine(copy);
}

// Structures that hold themselves, directly (a member naming the structure's array) or through
// another structure, outlive their last variable; the sweep at the end of a run frees them.
TEST_F(ValueTest, TheEndOfRunSweepFreesStructuresKeptOnlyByCycles) {
    // Created before the counts and owned by the fixture. It is reachable from the cycle but also
    // held from outside, so the sweep may drop the cycle's share and must leave the text itself
    // alive.
    VarRef* name = Literal("\"first\"");
    std::size_t blocksBefore = LiveValueRecords().blocks;
    std::size_t referencesBefore = LiveValueRecords().references;
    {
        // One structure array whose element names the array itself, and another that reaches
        // the first one through a member of a member.
        OwnedRef list(NewReference(QEL_STRUCT, 1));
        OwnedRef first(ElementReference(list.get(), 0, true));
        // The array now holds a structure that holds the array. Its count cannot fall to zero any
        // more once the local owners are gone.
        ASSERT_TRUE(Assign(Member(first.get(), "self"), list.get()));
        ASSERT_TRUE(Assign(Member(first.get(), "name"), name));
        OwnedRef ring(NewReference(QEL_STRUCT, 1));
        OwnedRef slot(ElementReference(ring.get(), 2, true));
        VarRef* inner = FindMember(StructureMembers(slot.get()), "inner", true, QEL_STRUCT, 0);
        ASSERT_TRUE(Assign(Member(inner, "ring"), ring.get()));
        // Links the second cycle to the first, so the sweep has to deal with cycles that depend on
        // one another and still release each part once.
        ASSERT_TRUE(Assign(Member(slot.get(), "list"), list.get()));
    }
    // Confirms that the cycles really survived their owners. Without this the sweep could have
    // nothing to do and the test would still pass.
    EXPECT_GT(LiveValueRecords().blocks, blocksBefore);
    FreeStructureCycles();
    EXPECT_EQ(LiveValueRecords().blocks, blocksBefore);
    // The reference count is compared as well as the blocks, because a share of the outside text
    // that was never given back would leave the number of blocks correct.
    EXPECT_EQ(LiveValueRecords().references, referencesBefore);
}

} // namespace
