/*
 * Checks three stages of binding a script to a program: taking the option with the target's name
 * off a command text, turning compiled code into records and back, and appending those records to
 * a copy of a program file. The tests build expected or damaged data word by word with small
 * helpers and compare it with the serializer's output or hand it to the loader. A record is
 * 0xFFFF, a name, a count of names, the code items and 0xFFFE. The script fixtures own the child
 * contexts they compile and load into, and the file fixture adds a temporary directory on top.
 */
#include "driver/bind.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "base/command_words.h"
#include "compiler/compiler.h"
#include "compiler/functions.h"
#include "compiler/tokens.h"
#include "interp/context.h"
#include "root_context.h"
#include "value/variables.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian words and strings, as the records hold them.
void Word(Bytes* out, uint16_t value) {
    // The low byte goes first whatever the host's byte order, so 0xFFFB becomes FB FF.
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}
void Text(Bytes* out, const char* text) {
    // The length leaves out the terminating zero, which is not stored either: "x" becomes 01 00
    // 78.
    Word(out, static_cast<uint16_t>(std::strlen(text)));
    out->insert(out->end(), text, text + std::strlen(text));
}
// Appends bytes without a length in front, for scalars of fixed size and for data whose length the
// caller has already written, or writes wrongly on purpose.
void Raw(Bytes* out, std::initializer_list<uint8_t> bytes) { out->insert(out->end(), bytes); }

// ---- ParseBindOption ----------------------------------------------------------------------------

class BindOptionTest : public ::testing::Test {
protected:
    // ParseBindOption reports through the global driverState, so the whole of it is saved and put
    // back to keep one test from influencing the next.
    void SetUp() override { saved_ = driverState; }
    void TearDown() override { driverState = saved_; }

private:
    DriverState saved_;
};

// The text is both input and output: a taken option is cut off together with the blank after it,
// and a refused one leaves the text untouched. The option counts only at the very start, in either
// case of letters, and needs a name right after the equals sign. The name ends at a space or tab
// and gets ".exe" when it has no extension.
TEST_F(BindOptionTest, TakesTheOptionOffAndNamesTheTarget) {
    struct Case {
        const char* text;
        const char* target; // null: no option taken
        const char* rest;
    };
    const Case cases[] = {
        {"/BIND=HELLO hello.qel", "HELLO.exe", "hello.qel"},
        {"/BIND=HELLO.COM x = 1", "HELLO.COM", "x = 1"},
        {"/BIND=OUT. s.qel", "OUT.", "s.qel"}, // a bare dot is an extension
        {"/bind=sub/tool a b", "sub/tool.exe", "a b"},
        {"/Bind=T\tnext", "T.exe", "next"},
        {"/BIND=only", "only.exe", ""},
        {"/BIND= hello.qel", nullptr, "/BIND= hello.qel"},
        {"/BIND=", nullptr, "/BIND="},
        {"hello.qel /BIND=X", nullptr, "hello.qel /BIND=X"},
        {"/BINDX=Y z", nullptr, "/BINDX=Y z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each case, because a refused option must leave both fields unset and a
        // target from the case before would hide or fake that.
        driverState.hasBindTarget = false;
        driverState.bindTarget.clear();
        std::string text = c.text;
        EXPECT_EQ(ParseBindOption(text), c.target != nullptr);
        EXPECT_EQ(driverState.hasBindTarget, c.target != nullptr);
        EXPECT_EQ(driverState.bindTarget, c.target ? c.target : "");
        EXPECT_EQ(text, c.rest);
    }
}

// ---- Script data --------------------------------------------------------------------------------

class BoundScriptTest : public RootContextTest {
protected:
    void TearDown() override {
        // The children were created from the root context, so they go before the base class tears
        // that one down.
        for (ScriptContext* child : children_)
            DestroyContext(child);
        RootContextTest::TearDown();
    }

    // The fixture owns the new context until TearDown. Load relies on the newest child being the
    // last in the list.
    ScriptContext* NewChild() {
        children_.push_back(CreateChildContext(context, nullptr, OWN_ALL_TABLES));
        return children_.back();
    }

    // The script data of a compiled code text.
    Bytes Serialized(const char* text) {
        ScriptContext* child = NewChild();
        std::string source = text;
        // The EXPECT form is needed here: the ASSERT macros return without a value, which a
        // function returning Bytes cannot do.
        EXPECT_TRUE(CompileSource(child, source, false)) << text;
        Bytes data;
        bool tooLarge = false;
        EXPECT_TRUE(SerializeBoundScript(child, &data, &tooLarge));
        EXPECT_FALSE(tooLarge);
        return data;
    }

    // Loads data from a buffer of exactly its size, so that a read past it is caught by the
    // address sanitizer.
    BoundLoad Load(const Bytes& data, ScriptContext** loaded = nullptr) {
        // Returns the loader's verdict. With a non-null loaded the context stays alive for the
        // caller to look into and is freed by TearDown; otherwise it is destroyed at once.
        ScriptContext* child = NewChild();
        // Empty data still gets one byte, since malloc(0) may return null.
        auto* buffer = static_cast<uint8_t*>(std::malloc(data.size() ? data.size() : 1));
        if (!data.empty())
            std::memcpy(buffer, data.data(), data.size());
        BoundLoad result = LoadBoundScriptData(child, buffer, data.size());
        // Freed before any test looks at the loaded script, so code that still pointed into the
        // buffer would show up as a use after free.
        std::free(buffer);
        if (loaded) {
            *loaded = child;
        } else {
            // Destroyed now rather than in TearDown, as some tests load once or more for every
            // byte of the data. The pop keeps TearDown from destroying the same context again; it
            // takes the right one because nothing since NewChild has added another.
            DestroyContext(child);
            children_.pop_back();
        }
        return result;
    }

    // The records of a script data, each as its bytes, split by walking the format.
    static std::vector<Bytes> Records(const Bytes& data);

private:
    std::vector<ScriptContext*> children_;
};

// The start of the record for top-level code, up to where its items begin. Globals are stored by
// name inside the items, so the tests pass a name count of 0 even when the code uses variables.
Bytes GlobalRecordHeader(uint16_t nameCount) {
    Bytes out;
    Word(&out, 0xFFFF);
    Text(&out, ":Global Initialization:");
    Word(&out, nameCount);
    return out;
}

TEST_F(BoundScriptTest, TopLevelCodeIsWrittenWithTheOperandsOfItsCodes) {
    Bytes expected = GlobalRecordHeader(0);
    Word(&expected, TOK_BLOCK_OPEN);
    Word(&expected, TOK_VALUE); // x: a global, by name
    Word(&expected, 0xFFFB);
    Text(&expected, "x");
    Word(&expected, TOK_ASSIGN);
    Word(&expected, TOK_VALUE); // 1.5: a float scalar and its 8 bytes
    Word(&expected, 4);
    // 1.5 as an IEEE double is 0x3FF8000000000000, stored low byte first.
    Raw(&expected, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
    Word(&expected, TOK_SEMICOLON);
    Word(&expected, TOK_VALUE); // y
    Word(&expected, 0xFFFB);
    Text(&expected, "y");
    Word(&expected, TOK_ASSIGN);
    Word(&expected, TOK_VALUE); // "ab": a text with its terminating zero
    Word(&expected, 0xFFFC);
    // Two characters and the zero. The byte array in the function test below has no such zero and
    // is counted without one.
    Word(&expected, 3);
    Raw(&expected, {'a', 'b', 0});
    Word(&expected, TOK_SEMICOLON);
    Word(&expected, TOK_VALUE); // PATH: an environment variable, by name
    Word(&expected, 0xFFFA);
    Text(&expected, "PATH");
    Word(&expected, TOK_SEMICOLON);
    Word(&expected, TOK_BLOCK_CLOSE); // eleven items back to the opening brace
    Word(&expected, 11);
    Word(&expected, 0xFFFE);
    EXPECT_EQ(Serialized("x = 1.5; y = \"ab\"; PATH;"), expected);
}

// Covers what top-level code does not have: slots in place of names, and closers that hold the
// distance to their opener. Locals count up from 0 and the parameter is -1, stored as 0xFFFF. The
// name count takes in parameters and locals alike.
TEST_F(BoundScriptTest, FunctionRecordsHoldSlotsPartnerCountsAndStrings) {
    Bytes data = Serialized("f(p) { q = p + 2; g(1); q.m = 'c'; a[0] = (1); goto L; L: return 'ab'; }");
    std::vector<Bytes> records = Records(data);
    ASSERT_EQ(records.size(), 2u);
    Bytes expected;
    Word(&expected, 0xFFFF);
    Text(&expected, "f");
    Word(&expected, 3); // p, q, a
    auto item = [&expected](uint16_t code) { Word(&expected, code); };
    auto integer = [&expected](uint8_t value) {
        Word(&expected, TOK_VALUE);
        Word(&expected, 3);
        Raw(&expected, {value, 0, 0, 0});
    };
    // The trailing numbers are item positions from the opening brace; the partner counts follow
    // from them. The call closes at 9 and opened at 7, which gives 2, and the last brace at 31
    // goes back to 0, which gives 31. An item added in between shifts the block's count.
    item(TOK_BLOCK_OPEN);                                       // 0
    item(TOK_LOCAL), Word(&expected, 0);                        // 1 q: local 0
    item(TOK_ASSIGN);                                           // 2
    item(TOK_LOCAL), Word(&expected, 0xFFFF);                   // 3 p: parameter 0
    item(TOK_ADD);                                              // 4
    integer(2);                                                 // 5
    item(TOK_SEMICOLON);                                        // 6
    item(TOK_CALL_NAME), Text(&expected, "g");                  // 7
    integer(1);                                                 // 8
    item(TOK_CALL_CLOSE), Word(&expected, 2);                   // 9
    item(TOK_SEMICOLON);                                        // 10
    item(TOK_LOCAL), Word(&expected, 0);                        // 11
    item(TOK_MEMBER), Text(&expected, "m");                     // 12
    item(TOK_ASSIGN);                                           // 13
    item(TOK_VALUE), Word(&expected, 2), Raw(&expected, {'c'}); // 14 a byte scalar
    item(TOK_SEMICOLON);                                        // 15
    item(TOK_LOCAL), Word(&expected, 1);                        // 16 a: local 1
    item(TOK_INDEX_OPEN);                                       // 17
    integer(0);                                                 // 18
    item(TOK_INDEX_CLOSE), Word(&expected, 2);                  // 19
    item(TOK_ASSIGN);                                           // 20
    item(TOK_GROUP_OPEN);                                       // 21
    integer(1);                                                 // 22
    item(TOK_GROUP_CLOSE), Word(&expected, 2);                  // 23
    item(TOK_SEMICOLON);                                        // 24
    item(TOK_GOTO), Text(&expected, "L");                       // 25
    item(TOK_SEMICOLON);                                        // 26
    // The label and its colon are one item, so the return follows directly.
    item(TOK_LABEL), Text(&expected, "L");                      // 27
    item(TOK_RETURN);                                           // 28
    item(TOK_VALUE), Word(&expected, 0xFFFD), Word(&expected, 2), Raw(&expected, {'a', 'b'}); // 29 bytes
    item(TOK_SEMICOLON);                                                                      // 30
    item(TOK_BLOCK_CLOSE), Word(&expected, 31);                                               // 31
    Word(&expected, 0xFFFE);
    // The function's record is searched for among both, so the test does not depend on whether it
    // or the top-level code is written first.
    bool found = false;
    for (const Bytes& record : records)
        found = found || record == expected;
    EXPECT_TRUE(found);
}

// Cuts the data after each end mark, with both marks kept in the record. The records joined again
// give the data, which lets the truncation test add up their sizes to find the boundaries.
std::vector<Bytes> BoundScriptTest::Records(const Bytes& data) {
    // A record ends with a 0xFFFE word followed by the next 0xFFFF or the end of the data; good
    // enough for the scripts of these tests, which hold no such bytes elsewhere.
    std::vector<Bytes> records;
    std::size_t start = 0;
    // Moves by single bytes, not words, because names and strings of odd length shift everything
    // behind them.
    for (std::size_t at = 2; at + 1 < data.size(); ++at) {
        // These two bytes alone prove nothing: a slot of -2 is stored as FE FF too. What follows
        // them has to decide.
        bool end = data[at] == 0xFE && data[at + 1] == 0xFF;
        bool last = at + 2 == data.size() || (data[at + 2] == 0xFF && data[at + 3] == 0xFF);
        if (end && last) {
            records.emplace_back(data.begin() + static_cast<long>(start),
                                 data.begin() + static_cast<long>(at + 2));
            start = at + 2;
        }
    }
    return records;
}

// Shared by the round trip, truncation and byte change tests. It mixes integer, text, byte array,
// float and byte scalar values with members, indexes, nested brackets, a goto with its label and
// an environment name. The round trip expects four records, one for the top-level code and one for
// each function, so a function added here changes that count.
constexpr const char* kScript =
    "total = 0; text = \"hello\"; bytes = 'xy'; f = 2.25; c = 'q';\n"
    "add(x, y) { local = x + y; total += local; return local; }\n"
    "show(s) { s.name = \"n\"; s.list[3] = {1, 2}; if (s) { goto done; } done: ; }\n"
    "main(argc, argv) { while (argc > 0) { argc--; } return add(1, (2)) ? PATH : _argv[0]; }\n";

// Writes, loads and writes again, then compares record by record. This shows that the loader loses
// nothing the format holds, without spelling out the bytes of a larger script.
TEST_F(BoundScriptTest, LoadedScriptWritesBackToTheSameData) {
    Bytes data = Serialized(kScript);
    ScriptContext* loaded = nullptr;
    ASSERT_EQ(Load(data, &loaded), BoundLoad::LOADED);
    Bytes again;
    bool tooLarge = false;
    ASSERT_TRUE(SerializeBoundScript(loaded, &again, &tooLarge));
    // The loader adds the functions newest first, so the table order is reversed.
    std::vector<Bytes> first = Records(data);
    std::vector<Bytes> second = Records(again);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), first.size());
    // With four records, first[0] is compared with second[3], first[1] with second[2], and so on.
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(second[second.size() - 1 - i], first[i]) << "record " << i;
    FunctionDef* add = FindFunction(loaded->functions, loaded, "add", false);
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->resolved);
    // A record has one count for parameters and locals together, so after loading x, y and local
    // are three locals and no parameter is known.
    EXPECT_EQ(add->paramCount, 0);
    EXPECT_EQ(add->localCount, 3);
    EXPECT_EQ(add->code->code, TOK_BLOCK_OPEN);
    // The file holds the link only as a count in the closer; the loader has to set it in both
    // nodes.
    ASSERT_NE(add->code->partner, nullptr);
    EXPECT_EQ(add->code->partner->partner, add->code);
}

TEST_F(BoundScriptTest, EveryCutOfTheDataLoadsWholeRecordsOrIsDamaged) {
    Bytes data = Serialized(kScript);
    std::vector<std::size_t> recordEnds;
    std::size_t end = 0;
    // Running sums of the record sizes, which are the offsets just past each record.
    for (const Bytes& record : Records(data))
        recordEnds.push_back(end += record.size());
    for (std::size_t size = 0; size < data.size(); ++size) {
        SCOPED_TRACE(size);
        Bytes cut(data.begin(), data.begin() + static_cast<long>(size));
        BoundLoad result = Load(cut);
        bool atRecordEnd = false;
        for (std::size_t recordEnd : recordEnds)
            atRecordEnd = atRecordEnd || recordEnd == size;
        // A cut in the middle of a record must be refused. A cut at a boundary leaves whole
        // records, and whether these load depends on the top-level record being among them, so no
        // result is demanded there. Size 0 is no boundary, so empty data has to be refused as
        // well.
        if (!atRecordEnd) {
            EXPECT_EQ(result, BoundLoad::DAMAGED);
        }
    }
}

TEST_F(BoundScriptTest, AnyByteChangedLoadsOrIsDamagedWithoutStrayAccess) {
    Bytes data = Serialized(kScript);
    for (std::size_t at = 0; at < data.size(); ++at)
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x7F}, uint8_t{0xFF}}) {
            // A fresh copy each time, so that exactly one byte differs from good data.
            Bytes changed = data;
            changed[at] = value;
            // A changed name may also name an environment entry that cannot be read; any
            // outcome is fine as long as nothing outside the data is touched.
            Load(changed);
        }
}

// A global record with the given items between the two braces, the closing count worked out.
Bytes GlobalRecord(const Bytes& items, uint16_t itemCount) {
    // itemCount is the number of items, not of words or bytes. The caller has to give it, since
    // items vary in length and cannot be counted here.
    Bytes out = GlobalRecordHeader(0);
    Word(&out, TOK_BLOCK_OPEN);
    out.insert(out.end(), items.begin(), items.end());
    Word(&out, TOK_BLOCK_CLOSE);
    // One more than the items, for the step to the opening brace: with a single semicolon the
    // brace is item 0, the semicolon 1 and the closer 2, so the count is 2.
    Word(&out, static_cast<uint16_t>(itemCount + 1));
    Word(&out, 0xFFFE);
    return out;
}

// Each case breaks one rule and keeps the rest well formed, so that a refusal can be put down to
// that rule.
TEST_F(BoundScriptTest, DamagedRecordsAreRefused) {
    struct Case {
        const char* what;
        Bytes data;
    };
    Bytes semicolon;
    Word(&semicolon, TOK_SEMICOLON);
    std::vector<Case> cases;
    {
        Bytes nameTooLong;
        Word(&nameTooLong, 0xFFFF);
        Word(&nameTooLong, 0xFFF0);
        Raw(&nameTooLong, {'a', 'b'});
        cases.push_back({"a name longer than the data", nameTooLong});
    }
    {
        Bytes items;
        Word(&items, TOK_CALL_NAME);
        // Only seven bytes follow: the one character, the closing brace with its count, and the
        // end mark.
        Word(&items, 40);
        Raw(&items, {'f'});
        cases.push_back({"a string longer than its record", GlobalRecord(items, 1)});
    }
    {
        Bytes items;
        Word(&items, TOK_GROUP_OPEN);
        Word(&items, TOK_GROUP_CLOSE);
        // Zero steps back would make the closer its own partner.
        Word(&items, 0);
        cases.push_back({"a partner count of 0", GlobalRecord(items, 2)});
    }
    {
        Bytes items;
        Word(&items, TOK_GROUP_CLOSE);
        // The closer is item 1, so nine steps back would land eight items before the opening
        // brace.
        Word(&items, 9);
        cases.push_back({"a partner count before the function", GlobalRecord(items, 1)});
    }
    {
        Bytes items;
        Word(&items, TOK_INDEX_OPEN);
        Word(&items, TOK_GROUP_CLOSE);
        // The closer is item 2, so one step back reaches the index bracket at item 1. The index
        // closer behind it, item 3 with a count of 2, names that same bracket correctly.
        Word(&items, 1);
        Word(&items, TOK_INDEX_CLOSE);
        Word(&items, 2);
        cases.push_back({"a closer partnered with another kind of bracket", GlobalRecord(items, 3)});
    }
    {
        Bytes items;
        Word(&items, TOK_GROUP_OPEN);
        Word(&items, TOK_GROUP_OPEN);
        Word(&items, TOK_GROUP_CLOSE);
        // The openers are items 1 and 2. The closer at 3 goes back to 1 and the one at 4 back to
        // 2, so each finds an opener of its own kind and only the nesting is wrong.
        Word(&items, 2);
        Word(&items, TOK_GROUP_CLOSE);
        Word(&items, 2);
        cases.push_back({"brackets that cross", GlobalRecord(items, 4)});
    }
    {
        Bytes items;
        // The closing brace still counts back correctly to the opening one, so only the group left
        // open can give this away.
        Word(&items, TOK_GROUP_OPEN);
        cases.push_back({"a bracket never closed", GlobalRecord(items, 1)});
    }
    {
        Bytes items;
        Word(&items, TOK_VALUE);
        Word(&items, 9);
        cases.push_back({"an unknown kind of value", GlobalRecord(items, 1)});
    }
    {
        Bytes items;
        // Bound data names the function it calls with TOK_CALL_NAME. This code stands for a link
        // already made, which data from a file cannot carry.
        Word(&items, TOK_CALL_FUNC);
        Word(&items, TOK_CALL_CLOSE);
        Word(&items, 1);
        cases.push_back({"a call linked to a function", GlobalRecord(items, 2)});
    }
    {
        Bytes record = GlobalRecordHeader(0);
        Word(&record, TOK_SEMICOLON);
        Word(&record, 0xFFFE);
        cases.push_back({"code that does not start with a brace", record});
    }
    {
        Bytes record = GlobalRecordHeader(0);
        Word(&record, 0xFFFE);
        cases.push_back({"a record without code", record});
    }
    {
        Bytes record = GlobalRecord(semicolon, 1);
        // Takes off the two bytes of the 0xFFFE word.
        record.pop_back();
        record.pop_back();
        cases.push_back({"a record without its end", record});
    }
    {
        Bytes record = GlobalRecord(semicolon, 1);
        record.push_back(0xFF);
        cases.push_back({"half a word after the last record", record});
    }
    {
        // A complete and correct record of an empty function; what is missing is the record of the
        // top-level code.
        Bytes record;
        Word(&record, 0xFFFF);
        Text(&record, "f");
        Word(&record, 0);
        Word(&record, TOK_BLOCK_OPEN);
        Word(&record, TOK_BLOCK_CLOSE);
        Word(&record, 1);
        Word(&record, 0xFFFE);
        cases.push_back({"no top-level code", record});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.data), BoundLoad::DAMAGED);
    }
}

TEST_F(BoundScriptTest, UnknownCodesLoadWithoutOperandAndStrayWordsAreSkipped) {
    Bytes items;
    // Were an operand read for this code, it would swallow the semicolon behind it, which the last
    // check would notice.
    Word(&items, 0x7777);
    Word(&items, TOK_SEMICOLON);
    Bytes data;
    Word(&data, 0x1234); // not a record start: skipped
    Bytes record = GlobalRecord(items, 2);
    data.insert(data.end(), record.begin(), record.end());
    ScriptContext* loaded = nullptr;
    ASSERT_EQ(Load(data, &loaded), BoundLoad::LOADED);
    FunctionDef* global = FindFunction(loaded->functions, loaded, kGlobalCodeName, false);
    ASSERT_NE(global, nullptr);
    // The code list starts with the opening brace, so the first item given above is the node after
    // it.
    TokenNode* unknown = global->code->next;
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(static_cast<uint16_t>(unknown->code), 0x7777);
    EXPECT_EQ(unknown->operand.text, nullptr);
    EXPECT_EQ(unknown->next->code, TOK_SEMICOLON);
}

TEST_F(BoundScriptTest, ValuesAreRebuiltAsTheKindsSay) {
    Bytes items;
    // The zero in front shows that the length decides and not a terminator: both bytes must arrive
    // and the array must not become a text.
    Word(&items, TOK_VALUE), Word(&items, 0xFFFD), Word(&items, 2), Raw(&items, {0, 7});
    // The four bytes have to be read past even though nothing is made of them, or the following
    // items would be read from the wrong place.
    Word(&items, TOK_VALUE), Word(&items, 1), Raw(&items, {0xDE, 0xAD, 0xBE, 0xEF}); // structure
    Word(&items, TOK_VALUE), Word(&items, 3), Raw(&items, {0xFE, 0xFF, 0xFF, 0xFF});
    Word(&items, TOK_VALUE), Word(&items, 0xFFFB), Text(&items, "g");
    Word(&items, TOK_LOCAL), Word(&items, 0xFFFE);
    ScriptContext* loaded = nullptr;
    ASSERT_EQ(Load(GlobalRecord(items, 5), &loaded), BoundLoad::LOADED);
    TokenNode* token = FindFunction(loaded->functions, loaded, kGlobalCodeName, false)->code->next;
    VarRef* bytes = token->operand.value;
    EXPECT_EQ(bytes->block->dimension, 1);
    EXPECT_FALSE(bytes->block->isText);
    ASSERT_EQ(bytes->block->count, 2u);
    EXPECT_EQ(bytes->block->data.bytes[1], 7);
    VarRef* structure = token->next->operand.value;
    EXPECT_EQ(structure->block->type, QEL_STRUCT);
    ASSERT_NE(StructureMembers(structure), nullptr);
    EXPECT_EQ(MemberCount(StructureMembers(structure)), 0u); // the file's bytes are no members
    EXPECT_EQ(GetScalarInt(token->next->next->operand.value), -2);
    // Compares the pointers: the item must refer to the variable in the global table itself, not
    // to a copy of it.
    EXPECT_EQ(token->next->next->next->operand.value, FindVariable(loaded->globals, "g"));
    // The slot word is signed, so 0xFFFE becomes -2.
    EXPECT_EQ(token->next->next->next->next->operand.slot, -2);
}

// ---- Files --------------------------------------------------------------------------------------

class BindFileTest : public BoundScriptTest {
protected:
    void SetUp() override {
        BoundScriptTest::SetUp();
        char pattern[] = "/tmp/qel-bind-XXXXXX";
        // mkdtemp writes the name it chose over the six X's, so the pattern has to be a writable
        // array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + directory_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        BoundScriptTest::TearDown();
    }

    std::string PathOf(const char* name) const { return directory_ + "/" + name; }

    static void WriteFile(const std::string& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A program file of size bytes with this program's record at each of the positions.
    Bytes FakeProgram(std::size_t size, std::initializer_list<std::size_t> positions) {
        Bytes program(size);
        // A fixed pattern that starts 1, 8, 15 and wraps at 256, so bytes copied to the wrong
        // place are likely to differ.
        for (std::size_t i = 0; i < size; ++i)
            program[i] = static_cast<uint8_t>(i * 7 + 1);
        BindStats own = OwnBindStats();
        for (std::size_t at : positions)
            std::memcpy(program.data() + at, &own, sizeof own);
        return program;
    }

    ScriptContext* Compiled(const char* text) {
        ScriptContext* child = NewChild();
        std::string source = text;
        EXPECT_TRUE(CompileSource(child, source, false));
        return child;
    }

private:
    std::string directory_;
};

TEST_F(BindFileTest, RecordIsFoundInAnyBlockAndAcrossBlockBoundaries) {
    // 990 straddles the first boundary; 1950 lies in the third block (blocks overlap by 36).
    for (std::size_t at : {std::size_t{5}, std::size_t{982}, std::size_t{990}, std::size_t{1950}}) {
        SCOPED_TRACE(at);
        Bytes program = FakeProgram(2600, {at});
        WriteFile(PathOf("prog"), program);
        std::string target = PathOf("out.exe");
        // All rounds use the same target, and the writer refuses one that exists.
        std::remove(target.c_str());
        ASSERT_TRUE(WriteBoundProgramFile(Compiled("x = 1;"), PathOf("prog"), target));
        Bytes bound = ReadFile(target);
        ASSERT_GT(bound.size(), program.size());
        uint32_t offset = 0;
        uint32_t length = 0;
        // The record begins with the offset and the length of the script data, four bytes each.
        // They are copied out because the record may lie at an odd position such as 5.
        std::memcpy(&offset, bound.data() + at, 4);
        std::memcpy(&length, bound.data() + at + 4, 4);
        EXPECT_EQ(offset, program.size());
        EXPECT_EQ(length, bound.size() - program.size());
        // Apart from the two fields, the copy is the program byte for byte.
        Bytes copy(bound.begin(), bound.begin() + static_cast<long>(program.size()));
        // Both fields are zero in the unbound program, so clearing them in the copy must give back
        // the original.
        std::memset(copy.data() + at, 0, 8);
        EXPECT_EQ(copy, program);
        ScriptContext* loaded = NewChild();
        // Closes the circle: the two numbers read from the patched record are enough to find and
        // load the script.
        LoadBoundScriptFile(loaded, target, offset, length);
        EXPECT_NE(FindFunction(loaded->functions, loaded, kGlobalCodeName, false), nullptr);
    }
}

TEST_F(BindFileTest, TheLastRecordFoundIsPatched) {
    Bytes program = FakeProgram(3000, {100, 2500});
    WriteFile(PathOf("prog"), program);
    ASSERT_TRUE(WriteBoundProgramFile(Compiled("x = 1;"), PathOf("prog"), PathOf("out.exe")));
    Bytes bound = ReadFile(PathOf("out.exe"));
    // The earlier record must stay as it was, while the first eight bytes of the later one now
    // hold the offset and length.
    EXPECT_TRUE(std::equal(program.begin() + 100, program.begin() + 118, bound.begin() + 100));
    EXPECT_FALSE(std::equal(program.begin() + 2500, program.begin() + 2508, bound.begin() + 2500));
}

TEST_F(BindFileTest, TheBoundFileGetsTheExecuteBitsOfTheProgram) {
    WriteFile(PathOf("prog"), FakeProgram(1200, {600}));
    ASSERT_EQ(chmod(PathOf("prog").c_str(), 0751), 0);
    ASSERT_TRUE(WriteBoundProgramFile(Compiled("x = 1;"), PathOf("prog"), PathOf("out.exe")));
    struct stat info;
    ASSERT_EQ(stat(PathOf("out.exe").c_str(), &info), 0);
    // 0751 has the execute bit for owner, group and others. The read and write bits are not
    // compared.
    EXPECT_EQ(info.st_mode & 0111, 0111u);
}

// Meant to run inside EXPECT_EXIT, whose child process keeps the lowered limit and the ignored
// signal away from the other tests. SIGXFSZ would kill the process by default; ignored, it lets
// the write fail with an error that the writer can report.
void WriteWithFileSizeLimit(ScriptContext* compiled, const std::string& program, const std::string& target,
                            rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    WriteBoundProgramFile(compiled, program, target);
}

TEST_F(BindFileTest, FailuresOfTheWriterAreFatal) {
    WriteFile(PathOf("prog"), FakeProgram(1500, {700}));
    WriteFile(PathOf("noRecord"), FakeProgram(1500, {}));
    // A record at the very start of the file is treated like none at all and gives the same error
    // 0103.
    WriteFile(PathOf("recordFirst"), FakeProgram(1500, {0}));
    WriteFile(PathOf("existing.exe"), Bytes{'k', 'e', 'e', 'p'});
    ScriptContext* compiled = Compiled("x = 1;");
    // EXPECT_EXIT runs the call in a child process and matches what it prints to stderr, so the
    // compiled script can be used again for the next check. The targets have different names,
    // since a file left by one check would turn the next error into 0101.
    EXPECT_EXIT(WriteBoundProgramFile(compiled, PathOf("prog"), PathOf("existing.exe")),
                ::testing::ExitedWithCode(255), "0101: Bound file \".*existing.exe\" already exists");
    // The refusal must come before the existing file is opened for writing, which could empty it.
    EXPECT_EQ(ReadFile(PathOf("existing.exe")), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EXIT(WriteBoundProgramFile(compiled, PathOf("prog"), PathOf("missing/out.exe")),
                ::testing::ExitedWithCode(255), "0102: Unable to open \".*missing/out.exe\" for writing");
    EXPECT_EXIT(WriteBoundProgramFile(compiled, PathOf("absent"), PathOf("a.exe")),
                ::testing::ExitedWithCode(255), "0100: Unable to open \".*absent\" for reading");
    EXPECT_EXIT(WriteBoundProgramFile(compiled, PathOf("noRecord"), PathOf("b.exe")),
                ::testing::ExitedWithCode(255), "0103: Error in source file \".*noRecord\"");
    EXPECT_EXIT(WriteBoundProgramFile(compiled, PathOf("recordFirst"), PathOf("c.exe")),
                ::testing::ExitedWithCode(255), "0103: Error in source file \".*recordFirst\"");
    // A file size limit makes the copy fall short.
    EXPECT_EXIT(WriteWithFileSizeLimit(compiled, PathOf("prog"), PathOf("d.exe"), 1000),
                ::testing::ExitedWithCode(255), "0104: Error writing bound file \".*d.exe\"");
}

TEST_F(BindFileTest, CodeBeyondTheSixteenBitFieldsIsNotBound) {
    WriteFile(PathOf("prog"), FakeProgram(1500, {700}));
    // A text of 70000 bytes, and top-level code whose closing brace is 80000 items from its
    // opening one: neither count fits its 16 bits, and nothing is written.
    std::string longText = "x = \"" + std::string(70000, 'a') + "\";";
    // Each statement makes four items, the variable, the assignment, the value and the semicolon,
    // so 20000 of them exceed the 65535 a count can hold. Cut to 16 bits, the count would lead to
    // a wrong item.
    std::string manyItems;
    for (int i = 0; i < 20000; ++i)
        manyItems += "x = 1;";
    for (const std::string& text : {longText, manyItems}) {
        ScriptContext* compiled = Compiled(text.c_str());
        EXPECT_EXIT(WriteBoundProgramFile(compiled, PathOf("prog"), PathOf("big.exe")),
                    ::testing::ExitedWithCode(255),
                    "0106: The script is too large to be bound into \".*big.exe\"");
        // The size has to be found out before the target is created. The second round also needs
        // the name to be free, or it would fail with 0101.
        EXPECT_FALSE(std::ifstream(PathOf("big.exe")).good());
    }
}

TEST_F(BindFileTest, DamagedProgramFilesAreFatal) {
    Bytes program = FakeProgram(1200, {600});
    WriteFile(PathOf("prog"), program);
    ASSERT_TRUE(WriteBoundProgramFile(Compiled("x = 1; y = \"text\";"), PathOf("prog"), PathOf("out.exe")));
    Bytes bound = ReadFile(PathOf("out.exe"));
    uint32_t length = static_cast<uint32_t>(bound.size() - program.size());
    Bytes truncated(bound.begin(), bound.end() - 5);
    WriteFile(PathOf("truncated.exe"), truncated);
    // Offset and length are those of the complete file, so the data ends five bytes too early.
    EXPECT_EXIT(LoadBoundScriptFile(NewChild(), PathOf("truncated.exe"), 1200, length),
                ::testing::ExitedWithCode(255), "0105: Bound program \".*truncated.exe\" is damaged");
    // Added in 32 bits, 1200 and this length wrap round to 1184, which would seem to lie within
    // the file.
    EXPECT_EXIT(LoadBoundScriptFile(NewChild(), PathOf("out.exe"), 1200, 0xFFFFFFF0u),
                ::testing::ExitedWithCode(255), "0105: Bound program \".*out.exe\" is damaged");
    // This range fits the file exactly but starts in the middle of the first word, so the damage
    // can only be found in the data itself.
    EXPECT_EXIT(LoadBoundScriptFile(NewChild(), PathOf("out.exe"), 1201, length - 1),
                ::testing::ExitedWithCode(255), "0105: Bound program \".*out.exe\" is damaged");
    EXPECT_EXIT(LoadBoundScriptFile(NewChild(), PathOf("gone.exe"), 1200, length),
                ::testing::ExitedWithCode(255), "0100: Unable to open \".*gone.exe\" for reading");
}

} // namespace
