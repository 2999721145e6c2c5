// Environment variables: reading entries into values, writing values back as entries, the
// parent's environment block in the emulated machine, and getenv / putenv.
#include "lib/environment_functions.h"
#include "value/environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/messages.h"
#include "compiler/functions.h"
#include "interp/context.h"
#include "interp/eval_stack.h"
#include "interp/library_interface.h"
#include "lib/library_groups.h"
#include "platform/dos_stream.h"
#include "platform/machine.h"
#include "tests/unit/error_capture.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

using Entries = std::vector<std::string>;

// A value as text, read through the value interface only: "int 5", "text \"ab\"", "int[1,2]",
// "{x: int 1}", "[{x: int 1}, {x: int 2}]".
std::string Describe(VarRef* ref) {
    // An undefined value has no data to read, so it is answered before any of the accessors below
    // is called.
    int type = ref->block->type;
    if (type == QEL_UNKNOWN)
        return "undefined";
    char number[64];
    if (IsScalarLevel(ref)) {
        switch (type) {
        case QEL_STRUCT: {
            std::string text = "{";
            MemberTable* members = StructureMembers(ref);
            // Members come in the order of their table, so the order of creation shows in the
            // text. The comma test works because the text is longer than the single "{" once a
            // member has been written.
            for (uint32_t k = 0; k < MemberCount(members); ++k)
                text += std::string(text.size() > 1 ? ", " : "") + MemberNameAt(members, k) + ": " +
                        Describe(MemberAt(members, k));
            return text + "}";
        }
        case QEL_BYTE:
            return "byte " + std::to_string(GetScalarByte(ref));
        case QEL_INT:
            return "int " + std::to_string(GetScalarInt(ref));
        default:
            std::snprintf(number, sizeof number, "float %g", GetScalarFloat(ref));
            return number;
        }
    }
    // The distance is counted from the element referred to, so ends.after is the last valid index,
    // and elements before the reference are not shown.
    EndDistances ends = DistanceToEnds(ref);
    if (EffectiveDimension(ref) == 1 && type == QEL_BYTE && ref->block->isText) {
        std::string text;
        // Stops at the first zero or at the end of the array, whichever comes first, so a text
        // without a final zero is read within its bounds.
        for (int32_t i = 0; i <= ends.after && GetElementByte(ref, i); ++i)
            text += static_cast<char>(GetElementByte(ref, i));
        return "text \"" + text + "\"";
    }
    if (EffectiveDimension(ref) == 1 && type != QEL_STRUCT) {
        // Indexed by the type's number, so the order has to follow the type constants. Undefined
        // values and structures never get here, which is why the first two names are empty.
        static const char* const kNames[] = {"", "", "byte", "int", "float"};
        std::string text = std::string(kNames[type]) + "[";
        for (int32_t i = 0; i <= ends.after; ++i) {
            if (type == QEL_FLOAT)
                std::snprintf(number, sizeof number, "%g", GetElementFloat(ref, i));
            else
                std::snprintf(number, sizeof number, "%d", GetElementInt(ref, i));
            text += std::string(i ? "," : "") + number;
        }
        return text + "]";
    }
    std::string text = "[";
    for (int32_t i = 0; i <= ends.after; ++i) {
        // Each step goes down one dimension, so a table of numbers ends in the one-dimensional
        // case above and an array of structures in the scalar one. OwnedRef returns the reference
        // after its element is described.
        OwnedRef element(ElementReference(ref, i, true));
        text += std::string(i ? ", " : "") + Describe(element.get());
    }
    return text + "]";
}

class EnvironmentTest : public ::testing::Test {
protected:
    // The counts are taken before anything is created. The environment's starting entries are then
    // removed, so that no result depends on the variables of the process running the tests.
    void SetUp() override {
        before_ = LiveValueRecords();
        context = CreateRootContext();
        CreateEnvironment(context);
        list = context->environmentList;
        SetEntries({});
    }
    void TearDown() override {
        // The kept values must be released while their context still exists and before the
        // counting, or they would show up as leaked records.
        owned_.clear();
        DestroyEnvironment(context);
        DestroyContext(context);
        ValueRecordCounts after = LiveValueRecords();
        EXPECT_EQ(after.references, before_.references);
        EXPECT_EQ(after.blocks, before_.blocks);
    }

    void SetEntries(const Entries& entries) {
        // An empty name of length 0 matches every entry, so the loop empties the list.
        FindEnvironmentEntries(list, "", 0);
        while (NextEnvironmentEntry(list))
            RemoveEnvironmentEntry(list);
        for (const std::string& entry : entries)
            AppendEnvironmentString(list, entry.c_str());
    }
    static Entries EntriesOf(const EnvironmentList* list) {
        return {list->entries, list->entries + list->count};
    }

    // Takes over the reference and returns the same pointer, so a test can use the value freely
    // without releasing it.
    VarRef* Keep(VarRef* ref) {
        owned_.emplace_back(ref);
        return ref;
    }
    // A value read from literal text, as the compiler reads constants.
    void Set(VarRef* target, const char* literal) {
        // Two results are checked: that reading raised no error, and that the text really produced
        // a value. A failed assertion leaves only this helper, not the test that called it.
        bool assigned = false;
        ASSERT_TRUE(ValueFromLiteral(target, context, literal, true, &assigned, nullptr));
        ASSERT_TRUE(assigned) << literal;
    }
    VarRef* Member(VarRef* structure, const char* name) {
        // The first use turns an undefined value into a structure; later uses keep it, so members
        // add up. A missing member is created without a type and gets one when a value is
        // assigned.
        if (structure->block->type != QEL_STRUCT) {
            EXPECT_TRUE(MakeVariable(structure, context, QEL_STRUCT, 0));
        }
        return FindMember(StructureMembers(structure), name, true, QEL_UNKNOWN, 0);
    }

    ScriptContext* context = nullptr;
    EnvironmentList* list = nullptr;

private:
    std::vector<OwnedRef> owned_;
    ValueRecordCounts before_{};
};

TEST_F(EnvironmentTest, EntriesAreReadIntoValues) {
    // The rows cover whole names (COUNTER does not answer for COUNT), values that are numbers only
    // in part ("12abc" stays text), and indexes in C notation. In A[0x2] and A[01] the elements 2
    // and 1 are set, so element 0 is filled with 0. For Z the later entry z.q replaces the plain
    // value by a structure.
    struct Case {
        Entries entries;
        const char* name;
        const char* value;
    } cases[] = {
        {{"COUNT=5"}, "COUNT", "int 5"},
        {{"COUNTER=7", "COUNT=5"}, "COUNT", "int 5"},
        {{"PATH=C:\\DOS;C:\\BIN"}, "PATH", "text \"C:\\DOS;C:\\BIN\""},
        {{"X=12abc"}, "X", "text \"12abc\""},
        {{"F=1.5"}, "F", "float 1.5"},
        {{"H= 0x1F"}, "H", "int 31"},
        {{"E="}, "E", "text \"\""},
        {{"C='a'"}, "C", "byte 97"},
        {{"Q=\"hi\""}, "Q", "text \"hi\""},
        {{"L={1, 2,3}"}, "L", "int[1,2,3]"},
        {{"P.x=1", "P.y=2"}, "P", "{x: int 1, y: int 2}"},
        {{"P.a.b=hello"}, "P", "{a: {b: text \"hello\"}}"},
        {{"A[0]=1", "A[1]=2"}, "A", "int[1,2]"},
        {{"A[0x2]=5", "A[01]=3"}, "A", "int[0,3,5]"},
        {{"S[1].x=1", "S[0].x=2"}, "S", "[{x: int 2}, {x: int 1}]"},
        {{"path=C:\\X"}, "PATH", "text \"C:\\X\""},
        {{"Z=1", "z.q=2"}, "Z", "{q: int 2}"},
        {{"OTHER=1"}, "NONE", "undefined"},
        {{"Q?=1"}, "Q", "undefined"}, // the character after the name is none of = . [
    };
    for (const Case& c : cases) {
        SetEntries(c.entries);
        VarRef* variable = GetEnvironmentVariable(context, c.name);
        ASSERT_NE(variable, nullptr) << c.entries[0];
        EXPECT_EQ(Describe(variable), c.value) << c.entries[0];
        // A second request must return the variable already made, not read the entries again into
        // a new one.
        EXPECT_EQ(GetEnvironmentVariable(context, c.name), variable);
        // Names such as P and Q are used by several rows; without discarding, the next row would
        // get this row's value.
        DiscardNewVariable(context->environment, variable);
    }
}

TEST_F(EnvironmentTest, AnEntryThatCannotBeReadReports6090AndKeepsNoVariable) {
    // In each case the entry that cannot be read is the last one, which is what the message must
    // quote. The last two cases have a good entry first: they show that a conflict with a value
    // already read is an error too, and that the half-made variable does not stay.
    const Entries cases[] = {
        {"Q.=1"},      {"Q[x]=1"},     {"Q.1a=2"},           {"Q[1=2"},           {"Q[]=1"}, {"Q[08]=1"},
        {"Q.a[0]x=1"}, {"Q[70000]=1"}, {"Q=1", "Q[0]=text"}, {"Q.x=1", "Q[0]=1"},
    };
    for (const Entries& entries : cases) {
        SetEntries(entries);
        ErrorCapture capture;
        EXPECT_EQ(GetEnvironmentVariable(context, "Q"), nullptr) << entries.back();
        std::string expected = "6090: Error parsing Environment Variable \"" + entries.back() + "\".";
        EXPECT_NE(capture.Text().find(expected), std::string::npos) << entries.back();
        EXPECT_EQ(context->state, STATE_ERROR);
        EXPECT_EQ(FindVariable(context->environment, "Q"), nullptr);
        // The error state belongs to the context and would otherwise carry over into the next
        // case.
        context->state = STATE_RUNNING;
    }
}

TEST_F(EnvironmentTest, ValuesAreWrittenAsEntries) {
    // Each row builds its value with a function, since some of them, such as a reference into the
    // middle of an array, cannot be written as a literal.
    struct Case {
        const char* name;
        std::function<void(VarRef*)> make;
        Entries entries;
    } cases[] = {
        {"F", [&](VarRef* v) { Set(v, "1.5"); }, {"F=1.500000"}},
        {"I", [&](VarRef* v) { Set(v, "-3"); }, {"I=-3"}},
        {"L", [&](VarRef* v) { Set(v, "{1,2,3}"); }, {"L={1,2,3}"}},
        {"D", [&](VarRef* v) { Set(v, "{1.5,2}"); }, {"D={1.500000,2.000000}"}},
        {"O",
         [&](VarRef* v) {
             // The value refers to the second of three numbers, and only the part from there to
             // the end is written: {2,3}.
             OwnedRef numbers(NewReference(QEL_UNKNOWN, 0));
             Set(numbers.get(), "{1,2,3}");
             OwnedRef second(ElementReference(numbers.get(), 1, false));
             AssignValue(v, context, second.get());
         },
         {"O={2,3}"}},
        {"B", [&](VarRef* v) { Set(v, "'\\a'"); }, {"B='\\a'"}},
        {"T", [&](VarRef* v) { Set(v, "\"C:\\\\DOS\""); }, {"T=C:\\DOS"}},
        {"R",
         [&](VarRef* v) {
             // Other bytes become octal escapes, and the digit after one decides its length: 1
             // before '5' needs all three digits, \0015, because \15 would read back as a single
             // byte. The quote, 39, can stay short as \47 since a backslash follows it.
             const uint8_t bytes[] = {1, '5', '\'', '\\', 255, 'x', 0};
             OwnedRef array(NewByteArray(bytes, sizeof bytes, false));
             AssignValue(v, context, array.get());
         },
         {"R='\\0015\\47\\\\\\377x\\0'"}},
        {"path", [&](VarRef* v) { Set(v, "\"x\""); }, {"PATH=x"}},
        {"P",
         [&](VarRef* v) {
             Set(Member(v, "x"), "1");
             Set(Member(v, "y"), "\"a b\"");
             // Created but never given a value, so it must produce no entry.
             Member(v, "undefined");
         },
         {"P.x=1", "P.y=a b"}},
        {"S",
         [&](VarRef* v) {
             for (int32_t i = 0; i < 2; ++i) {
                 OwnedRef element(ElementReference(v, i, true));
                 Set(Member(element.get(), "x"), i ? "2" : "1");
             }
         },
         {"S[0].x=1", "S[1].x=2"}},
        {"M",
         [&](VarRef* v) {
             // A two-dimensional array is written as one entry for each row. The row at index -1
             // lies before the element the variable refers to, so its {9} must not appear.
             ASSERT_TRUE(MakeVariable(v, context, QEL_INT, 2));
             const char* rows[] = {"{9}", "{1,2}", "{3}"};
             for (int32_t i = -1; i < 2; ++i) {
                 OwnedRef row(ElementReference(v, i, true));
                 OwnedRef value(NewReference(QEL_UNKNOWN, 0));
                 Set(value.get(), rows[i + 1]);
                 AssignValue(row.get(), context, value.get());
             }
         },
         {"M[0]={1,2}", "M[1]={3}"}},
        {"E",
         [&](VarRef* v) {
             // An array type whose storage has been released is a null value, which is written as
             // 0.
             ASSERT_TRUE(MakeVariable(v, context, QEL_INT, 1));
             ReleaseStorage(v);
         },
         {"E=0"}},
        {"U", [&](VarRef*) {}, {}},
        {"Z", [&](VarRef* v) { Set(v, "\"\""); }, {}},
    };
    for (Case& c : cases) {
        VarRef* value = Keep(NewReference(QEL_UNKNOWN, 0));
        c.make(value);
        // A list of its own keeps the entries of one row apart from the others and from the
        // context's environment.
        EnvironmentList* entries = NewEnvironmentList(nullptr);
        FormatEnvironmentValue(entries, value, c.name);
        EXPECT_EQ(EntriesOf(entries), c.entries) << c.name;
        FreeEnvironmentList(entries);
    }
    EXPECT_EQ(context->state, STATE_RUNNING);
}

TEST_F(EnvironmentTest, WrittenEntriesReadBackAsTheSameValue) {
    // Each value carries something that could be lost on the way through text: nesting, an "=" and
    // ";" inside a text, a tab, and bytes that are not printable.
    const char* const names[] = {"P", "Q", "S", "R"};
    VarRef* p = Keep(NewReference(QEL_UNKNOWN, 0));
    Set(Member(Member(p, "inner"), "f"), "2.25");
    Set(Member(p, "list"), "{4,5}");
    VarRef* q = Keep(NewReference(QEL_UNKNOWN, 0));
    Set(q, "'\\t'");
    VarRef* s = Keep(NewReference(QEL_UNKNOWN, 0));
    for (int32_t i = 0; i < 3; ++i) {
        OwnedRef element(ElementReference(s, i, true));
        Set(Member(element.get(), "t"), "\"a=b;c\"");
    }
    VarRef* r = Keep(NewReference(QEL_UNKNOWN, 0));
    // The 0 stands before the digit 1 on purpose: written as a short \0 it would read back
    // together with the digit as the single byte \01.
    const uint8_t bytes[] = {0, '1', 7, 200, '\'', 9, '9'};
    OwnedRef array(NewByteArray(bytes, sizeof bytes, false));
    AssignValue(r, context, array.get());
    VarRef* values[] = {p, q, s, r};

    // All four are written before the first is read, so every reading also has to pick its own
    // entries out of the others'.
    for (int i = 0; i < 4; ++i)
        FormatEnvironmentValue(list, values[i], names[i]);
    for (int i = 0; i < 4; ++i) {
        VarRef* read = GetEnvironmentVariable(context, names[i]);
        ASSERT_NE(read, nullptr) << names[i];
        EXPECT_EQ(Describe(read), Describe(values[i])) << names[i];
    }
}

TEST_F(EnvironmentTest, WriteBackReplacesTheEntriesOfEveryVariableAndReachesTheProcess) {
    // KEEP and OLD are never read as variables here, so their entries must stay untouched and in
    // place. The entries of the others are removed and written anew at the end.
    SetEntries({"KEEP=1", "path=C:\\X", "GONE=1", "P.x=1", "OLD=x"});
    // Reading the entry is what makes it a variable: "path" is therefore replaced by "PATH=",
    // although its value did not change.
    ASSERT_NE(GetEnvironmentVariable(context, "PATH"), nullptr);
    // The variable still exists but has no value, so its old entry goes and no new one is written.
    Undefine(GetEnvironmentVariable(context, "GONE"));
    Set(CreateVariable(context->environment, "NEWVAR"), "\"hello\"");
    Set(Member(GetEnvironmentVariable(context, "P"), "y"), "2");

    WriteBackEnvironment(context);
    EXPECT_EQ(EntriesOf(list), (Entries{"KEEP=1", "OLD=x", "PATH=C:\\X", "NEWVAR=hello", "P.x=1", "P.y=2"}));
    // The process's environment is the list's own array, not a copy, which is why getenv below
    // sees the changes.
    EXPECT_EQ(environ, list->entries);
    EXPECT_STREQ(std::getenv("NEWVAR"), "hello");
    EXPECT_EQ(std::getenv("GONE"), nullptr);
}

TEST_F(EnvironmentTest, TheSearchMatchesWholeNamesAndRemovalGoesOnAfterTheEntry) {
    SetEntries({"AB=1", "ab.x=2", "ABC=3", "AB[0]=4", "A=5"});
    // The name is compared without regard to case and must be followed by "=", "." or "[", so ABC
    // is passed over.
    FindEnvironmentEntries(list, "Ab", 2);
    Entries found;
    while (const char* entry = NextEnvironmentEntry(list)) {
        found.push_back(entry);
        // After a removal the next entry takes the free place. The search has to look at that
        // place again, or it would miss "ab.x=2", which directly follows the first match.
        RemoveEnvironmentEntry(list);
    }
    EXPECT_EQ(found, (Entries{"AB=1", "ab.x=2", "AB[0]=4"}));
    EXPECT_EQ(EntriesOf(list), (Entries{"ABC=3", "A=5"}));
    // The name is put into capitals, but the member part is kept as given.
    AddEnvironmentEntry(list, "new", ".member", "v");
    EXPECT_EQ(EntriesOf(list).back(), "NEW.member=v");
}

// --- The parent's environment block -----------------------------------------------------------

class ParentBlockTest : public EnvironmentTest {
protected:
    void TearDown() override {
        // Later tests write back into a block of the ordinary size.
        InitializeMachine("", nullptr);
        EnvironmentTest::TearDown();
    }

    void StartMachine(const Entries& initial) {
        // Builds the null-terminated array of pointers that a process receives as its environment.
        // The strings stay owned by the caller's entries, so they have to live until
        // InitializeMachine returns.
        std::vector<char*> strings;
        for (const std::string& entry : initial)
            strings.push_back(const_cast<char*>(entry.c_str()));
        strings.push_back(nullptr);
        InitializeMachine("tail", strings.data());
    }
    // The strings of the parent's block, up to the empty one that ends them.
    static Entries Block() {
        // The block is a run of zero-terminated strings, and a string of length zero ends it. An
        // empty block therefore gives an empty list at once.
        Entries strings;
        uint32_t address = LinearAddress(kParentEnvironmentSegment, 0);
        for (;;) {
            std::string text;
            for (char c; (c = static_cast<char>(ReadMemoryByte(address++)));)
                text += c;
            if (text.empty())
                return strings;
            strings.push_back(text);
        }
    }
    static uint16_t BlockParagraphs() {
        // The memory control block is the paragraph of 16 bytes just before the memory it
        // describes, hence the segment minus one. Its size field counts paragraphs, not bytes.
        return ReadMemoryWord(LinearAddress(kParentEnvironmentSegment - 1, kMcbSizeOffset));
    }
};

TEST_F(ParentBlockTest, TheBlockHoldsTheInitialStringsAndRoomFor1024BytesMore) {
    StartMachine({"A=1", "B=22"});
    EXPECT_EQ(ReadMemoryByte(LinearAddress(kParentEnvironmentSegment - 1, 0)), 'M');
    // The strings take 4 and 5 bytes with their zeros, the closing zero 1, and 1024 are spare. The
    // 15 rounds up: 1034 bytes need 65 paragraphs.
    EXPECT_EQ(BlockParagraphs(), (1 + 4 + 5 + 1024 + 15) / 16);
    EXPECT_EQ(Block(), (Entries{"A=1", "B=22"}));

    SetEntries({"A=1", "NEWVAR=hello"});
    EXPECT_TRUE(WriteParentEnvironment(context));
    EXPECT_EQ(Block(), (Entries{"A=1", "NEWVAR=hello"}));
}

TEST_F(ParentBlockTest, ABlockTooSmallReports6400AndKeepsItsStrings) {
    // The setting fixes the size of the block in bytes, here one paragraph, and is not itself
    // copied into the block.
    StartMachine({"A=1", "QEL_PARENT_ENV_SIZE=16"});
    EXPECT_EQ(BlockParagraphs(), 1);
    EXPECT_EQ(Block(), (Entries{"A=1"}));

    SetEntries({"A=1", "NEWVAR=hello"}); // 18 bytes with the final zero
    ErrorCapture capture;
    EXPECT_FALSE(WriteParentEnvironment(context));
    EXPECT_NE(capture.Text().find(MessageText(MSG_6400)), std::string::npos);
    EXPECT_EQ(context->state, STATE_ERROR);
    // The old strings must survive whole, so the size has to be checked before the first byte is
    // written.
    EXPECT_EQ(Block(), (Entries{"A=1"}));
    context->state = STATE_RUNNING;

    // 4 bytes for "A=1", 11 for the longer string and 1 for the closing zero fill the block to the
    // last byte, which must still be accepted.
    SetEntries({"A=1", "B=12345678"}); // exactly 16 bytes
    EXPECT_TRUE(WriteParentEnvironment(context));
    EXPECT_EQ(Block(), (Entries{"A=1", "B=12345678"}));
}

TEST_F(ParentBlockTest, ABlockThatCannotBeIdentifiedIsLeftAlone) {
    StartMachine({"QEL_PARENT_ENV_SIZE=0"});
    EXPECT_EQ(BlockParagraphs(), 0);
    // Compares 4096 bytes from the parent's PSP onwards before and after the call. The call must
    // change none of them and still report success, because a missing block is not an error.
    std::vector<uint8_t> before(0x1000), after(0x1000);
    ReadMemory(LinearAddress(kParentPspSegment, 0), before.data(), before.size());
    SetEntries({"A=1"});
    EXPECT_TRUE(WriteParentEnvironment(context));
    ReadMemory(LinearAddress(kParentPspSegment, 0), after.data(), after.size());
    EXPECT_EQ(after, before);
    EXPECT_EQ(context->state, STATE_RUNNING);
}

TEST(EmulatedMachineTest, ThePspHoldsTheTailTheParentAndTheEnvironment) {
    // The PSP has room for 127 characters of the command tail, so the longer one must be cut. The
    // marks at index 0 and 126 are the first and the last character that fit.
    std::string tail(200, 'x');
    tail[0] = 'h';
    tail[126] = 'e';
    char entry[] = "A=1";
    char* strings[] = {entry, nullptr};
    InitializeMachine(tail.c_str(), strings);
    uint32_t psp = LinearAddress(ProgramPspSegment(), 0);
    EXPECT_EQ(ReadMemoryByte(psp + kPspCommandTailOffset), 127);
    EXPECT_EQ(ReadMemoryByte(psp + 0x81), 'h');
    EXPECT_EQ(ReadMemoryByte(psp + 0x81 + 126), 'e');
    EXPECT_EQ(ReadMemoryWord(psp + kPspParentOffset), kParentPspSegment);
    EXPECT_EQ(ReadMemoryWord(LinearAddress(kParentPspSegment, kPspEnvironmentOffset)),
              kParentEnvironmentSegment);
    // The program has an environment of its own, placed above the parent's and below its PSP, so
    // writing to the one need not touch the other.
    uint16_t own = ReadMemoryWord(psp + kPspEnvironmentOffset);
    EXPECT_GT(own, kParentEnvironmentSegment);
    EXPECT_LT(own, ProgramPspSegment());
    // Exactly the size of "A=1" with its zero, so the comparison also proves that the terminator
    // was copied.
    char text[4];
    ReadMemory(LinearAddress(own, 0), text, sizeof text);
    EXPECT_STREQ(text, "A=1");

    InitializeMachine("ab", strings);
    // The segment is asked for again after the new start instead of assuming that the PSP is still
    // in the same place.
    psp = LinearAddress(ProgramPspSegment(), 0);
    EXPECT_EQ(ReadMemoryByte(psp + kPspCommandTailOffset), 2);
    // A short tail is followed by a carriage return: it starts at 0x81, so after two characters
    // the return is at 0x83. The count before it does not include the return.
    EXPECT_EQ(ReadMemoryByte(psp + 0x83), '\r');
    InitializeMachine("", nullptr);
}

TEST(EmulatedMachineTest, AccessesOutsideTheMemoryReadZeroAndWriteNothing) {
    InitializeMachine("", nullptr);
    WriteMemoryByte(kMachineMemorySize - 1, 0xAB);
    WriteMemoryByte(kMachineMemorySize, 0xCD);
    EXPECT_EQ(ReadMemoryByte(kMachineMemorySize), 0);
    // The word straddles the end of memory: its low byte is the 0xAB written above, its high byte
    // lies outside and reads as zero.
    EXPECT_EQ(ReadMemoryWord(kMachineMemorySize - 1), 0x00AB);
    // Only the low byte 0x34 has a place; the 0x12 is dropped.
    WriteMemoryWord(kMachineMemorySize - 1, 0x1234);
    EXPECT_EQ(ReadMemoryByte(kMachineMemorySize - 1), 0x34);
    // Filled with nines so that the zeros expected below show that ReadMemory clears the part
    // outside the memory instead of leaving it alone.
    uint8_t bytes[4] = {9, 9, 9, 9};
    ReadMemory(kMachineMemorySize - 2, bytes, sizeof bytes);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 0);
    // An address close to the top of the 32-bit range is outside as well. bytes[1] held 0x34 from
    // the read before, so the zero must come from this one.
    ReadMemory(0xFFFFFFF0u, bytes, sizeof bytes);
    EXPECT_EQ(bytes[1], 0);
    InitializeMachine("", nullptr);
}

// --- getenv and putenv ------------------------------------------------------------------------

class EnvironmentFunctionsTest : public EnvironmentTest {
protected:
    // Calls the library function with the arguments (texts, or the integer 0 for null) and
    // describes its result.
    std::string Call(const char* name, const std::vector<const char*>& arguments) {
        // Walks the table without an end test, so the name has to be in it.
        const BuiltinEntry* entry = kEnvironmentFunctions;
        while (std::strcmp(entry->name, name) != 0)
            ++entry;
        FunctionDef* function = NewLibraryFunction(context, entry, nullptr);
        EvalStack stack;
        for (const char* argument : arguments) {
            VarRef* value = argument ? NewByteArray(reinterpret_cast<const uint8_t*>(argument),
                                                    static_cast<uint32_t>(std::strlen(argument) + 1), true)
                                     : NewReference(QEL_INT, 0);
            PushValue(&stack, value, STACK_TEMPORARY);
        }
        // Stays "none" if the call fails, which no described value can look like.
        std::string result = "none";
        if (CallFunction(function, context, &stack, static_cast<uint32_t>(arguments.size())))
            result = Describe(stack.top->value);
        // The result is described first, because clearing the stack releases it together with the
        // arguments.
        ClearStack(&stack);
        return result;
    }
};

TEST_F(EnvironmentFunctionsTest, PutenvSetsAndRemovesAndGetenvReadsTheEntries) {
    SetEntries({"KEEP=1"});
    // One call changes both sides: the entry in the list, with its name in capitals, and the
    // script variable of that name.
    EXPECT_EQ(Call("putenv", {"newVar", "hello"}), "int 0");
    EXPECT_EQ(EntriesOf(list), (Entries{"KEEP=1", "NEWVAR=hello"}));
    EXPECT_EQ(Describe(FindVariable(context->environment, "NEWVAR")), "text \"hello\"");
    EXPECT_EQ(Call("getenv", {"newvar"}), "text \"hello\"");
    EXPECT_EQ(Call("getenv", {"MISSING"}), "int 0");

    // An empty name is refused with -1, and the list must be unchanged afterwards.
    EXPECT_EQ(Call("putenv", {"", "x"}), "int -1");
    EXPECT_EQ(EntriesOf(list), (Entries{"KEEP=1", "NEWVAR=hello"}));

    EXPECT_EQ(Call("putenv", {"NEWVAR", ""}), "int 0");
    EXPECT_EQ(EntriesOf(list), (Entries{"KEEP=1"}));
    // Removing an entry does not remove the variable; it stays and becomes undefined, so
    // FindVariable still returns it.
    EXPECT_EQ(Describe(FindVariable(context->environment, "NEWVAR")), "undefined");
}

TEST_F(EnvironmentFunctionsTest, PutenvOfNullLeavesAStructureUndefined) {
    SetEntries({"P.x=1", "KEEP=1"});
    // Read first, so that there is a structure variable for putenv to make undefined. The call
    // must also remove P.x, an entry that begins with the name and goes on with a member.
    ASSERT_NE(GetEnvironmentVariable(context, "P"), nullptr);
    EXPECT_EQ(Call("putenv", {"p", nullptr}), "int 0");
    EXPECT_EQ(Describe(FindVariable(context->environment, "P")), "undefined");
    EXPECT_EQ(EntriesOf(list), (Entries{"KEEP=1"}));
}

TEST_F(EnvironmentFunctionsTest, GetenvWithoutNameListsTheNamesAndEndsWithAnEmptyArray) {
    // Two of the entries have no usable name: one begins with "=", the other has no "=" at all.
    // Neither may appear in the list.
    SetEntries({"A=1", "=C:=C:\\", "NOEQUALS", "Bb=2"});
    // Relies on getenv being the first function in the table.
    FunctionDef* function = NewLibraryFunction(context, &kEnvironmentFunctions[0], nullptr);
    EvalStack stack;
    ASSERT_TRUE(CallFunction(function, context, &stack, 0));
    VarRef* names = stack.top->value;
    EXPECT_EQ(EffectiveDimension(names), 2);
    // Two elements after the first make three rows: the two names and the empty one that ends the
    // list.
    EXPECT_EQ(DistanceToEnds(names).after, 2);
    const char* expected[] = {"A", "Bb"};
    for (int32_t i = 0; i < 2; ++i) {
        OwnedRef row(ElementReference(names, i, true));
        EXPECT_EQ(Describe(row.get()), std::string("text \"") + expected[i] + "\"");
    }
    // The last row is null, so a script can walk the names until it meets it, without knowing
    // their number.
    OwnedRef end(ElementReference(names, 2, true));
    EXPECT_TRUE(IsNullValue(end.get()));
    ClearStack(&stack);
}

} // namespace
