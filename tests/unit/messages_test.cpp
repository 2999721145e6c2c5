/*
 * Checks the two text lookups, messages by key and tokens by code, against literal expectations.
 * Both return a fixed fallback text for a value outside their table, so callers always get a
 * printable string in the cases tried here. Since a message key is a position in a table, the
 * tests also walk the numbered range in order, which exposes a shifted or missing entry that spot
 * checks could pass over.
 */
#include "base/messages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "compiler/tokens.h"
#include "platform/edition.h"

namespace {

TEST(MessageText, KeysGiveTheirTexts) {
    EXPECT_STREQ(MessageText(MSG_RESOURCE_NOT_FOUND), "Resource String Not Found.");
    EXPECT_STREQ(MessageText(MSG_0001), "0001: Unable to open source file \"%s\" for reading.");
    EXPECT_STREQ(MessageText(MSG_1101), "1101: Unmatched %s \"%c\" in function \"%s\"; \"%c\" expected.");
    EXPECT_STREQ(MessageText(MSG_5002), "5002: Error with parameter%s %sin function \"%s\": %s.");
    EXPECT_STREQ(MessageText(MSG_8000), "8000: Stack space is too low to continue.");
    EXPECT_STREQ(MessageText(MSG_1007), "1007: Macro \"%s\" is nested in itself too deeply.");
    EXPECT_STREQ(MessageText(MSG_0105),
                 "0105: Bound program \"%s\" is damaged; its script cannot be loaded.");
    EXPECT_STREQ(MessageText(MSG_0106), "0106: The script is too large to be bound into \"%s\".");
    EXPECT_STREQ(MessageText(MSG_ERROR_NEAR), "Error near: File \"%s\", Line Number %u");
    EXPECT_STREQ(MessageText(MSG_KIND_BLOCK), "block");
    EXPECT_STREQ(MessageText(MSG_KIND_CONDITIONAL), "conditional");
}

TEST(MessageText, KeysOutsideTheTableGiveKeyZeroText) {
    // The list holds the values next to the table's ends, -1 and MSG_COUNT, the limits of a signed
    // byte, and a key far outside.
    for (int key : {-1, -128, static_cast<int>(MSG_COUNT), 127, 1000}) {
        SCOPED_TRACE(key);
        EXPECT_STREQ(MessageText(key), "Resource String Not Found.");
    }
}

// A text left out or put in the wrong place shifts every key after it; the numbered texts
// must run in ascending order from 0001 to 8000 without a gap in the keys.
TEST(MessageText, NumberedTextsAscendFromMessage0001ToMessage8000) {
    int previous = 0;
    for (int key = MSG_0001; key <= MSG_8000; ++key) {
        SCOPED_TRACE(key);
        std::string text = MessageText(key);
        // Four digits, a colon and a blank make six characters; the assertion protects the
        // indexing and substr calls below.
        ASSERT_GE(text.size(), 6u);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text[i])));
        ASSERT_EQ(text.substr(4, 2), ": ");
        int number = std::atoi(text.substr(0, 4).c_str());
        // The comparison is strict, so a repeated number fails as well as a swapped pair. Jumps
        // between numbers are allowed; the keys are what must be consecutive. Leading zeros do no
        // harm, as atoi reads decimal: "0105" gives 105.
        EXPECT_GT(number, previous);
        previous = number;
    }
    EXPECT_EQ(std::string(MessageText(MSG_0001)).substr(0, 4), "0001");
    EXPECT_EQ(std::string(MessageText(MSG_8000)).substr(0, 4), "8000");
}

// The expected texts are built from kProgramName, so they follow that constant when it changes.
// The conversions such as %d and %02d are compared unexpanded, as the lookup returns the format
// itself.
TEST(MessageText, BannerAndUsageNameThisEdition) {
    const std::string program = kProgramName;
    EXPECT_EQ(MessageText(MSG_BANNER), program + ": Qel interpreter version %d.%02d.%s\n");
    EXPECT_EQ(MessageText(MSG_USAGE_SYNTAX),
              "\n\nSYNTAX: " + program +
                  " [/BIND=<Exe>] <Code> | <<QelFileSpec | BatchSpec> arg1 arg2 ...>\nWhere:\n");
    EXPECT_EQ(MessageText(MSG_USAGE_CODE),
              "   Code          - Text code to be interpreted by " + program + "\n");
    EXPECT_EQ(MessageText(MSG_USAGE_EXAMPLE_CODE), "          " + program + " printf(\"Hello World!\\n\")\n");
    EXPECT_STREQ(MessageText(MSG_USAGE_BATCH), "   BatchSpec     - File ending with extension \"%s\" will be "
                                               "executed between\n                   \"%s\" and \"%s\".\n");
}

TEST(TokenText, KnownCodesGiveTheirSourceText) {
    // Different codes may share a text, as the two closing parentheses do, so a text cannot be
    // turned back into its code.
    const std::pair<int, const char*> cases[] = {
        {TOK_GROUP_CLOSE, ")"},  {TOK_CALL_CLOSE, ")"},  {TOK_BREAK, "BREAK"}, {TOK_COND_COLON, ":"},
        {TOK_SHL_ASSIGN, "<<="}, {TOK_LOGICAL_OR, "||"}, {TOK_MINUS, "-"},     {TOK_MEMBER, "."},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(TokenText(code), text);
    }
}

TEST(TokenText, CodesOutsideTheTableAreUntranslatable) {
    // Besides 0 and -1, the list takes codes that stand for marks, names and values, which have no
    // fixed source text, and numbers that fall between or beyond the known codes.
    for (int code : {0, int(TOK_FILE_MARK), int(TOK_LINE_MARK), int(TOK_EMPTY), int(TOK_NAME), int(TOK_VALUE),
                     int(TOK_LOCAL), 20, 35, 0x0100, 0x010C, 0x0E03, -1}) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(TokenText(code), "UNTRANSLATABLE TOKEN!!");
    }
}

} // namespace
