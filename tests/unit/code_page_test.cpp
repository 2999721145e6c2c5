// The PC character set on a UTF-8 terminal: the glyphs iconv gives, the setting, and typed
// UTF-8 read back as bytes of the code page.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "platform/console.h"

namespace {

const CodePageGlyphs& Glyphs(int number) {
    static CodePageGlyphs glyphs[2];
    CodePageGlyphs& slot = glyphs[number == 437 ? 0 : 1];
    if (slot.number != number && !BuildCodePageGlyphs(number, slot))
        ADD_FAILURE() << "iconv does not know CP" << number;
    return slot;
}

TEST(CodePage, CellsShowTheGlyphsOfThePcFont) {
    struct Case {
        int number;
        int byte;
        const char* glyph;
    } cases[] = {
        {437, 0xC9, "╔"}, {437, 0xCD, "═"}, {437, 0xBB, "╗"}, {437, 0xB3, "│"}, {437, 0xB0, "░"},
        {437, 0xDB, "█"}, {437, 0x82, "é"}, {437, 0xE1, "ß"}, {437, 0xFE, "■"}, {437, 0xFF, "\u00A0"},
        {437, 0x01, "☺"}, {437, 0x0A, "◙"}, {437, 0x1B, "←"}, {437, 0x7F, "⌂"}, {437, 0x00, " "},
        {437, 'A', "A"},  {866, 0x80, "А"}, {866, 0xC9, "╔"}, {850, 0xD0, "ð"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Glyphs(c.number).glyph[c.byte], c.glyph) << c.number << " byte " << c.byte;
}

TEST(CodePage, TheSettingNamesACodePageIconvKnowsOrNone) {
    struct Case {
        const char* value;
        int number;
        bool unknown;
    } cases[] = {
        {nullptr, 437, false}, {"", 437, false},    {"850", 850, false},  {"cp866", 866, false},
        {"NONE", 0, false},    {"none", 0, false},  {"bogus", 437, true}, {"99999", 437, true},
        {"85O", 437, true},    {"-437", 437, true}, {"437x", 437, true},  {"1234567", 437, true},
        {"932", 437, true}, // iconv knows it, but its characters are more than one byte
    };
    for (const Case& c : cases) {
        bool unknown = !c.unknown;
        EXPECT_EQ(ChooseCodePage(c.value, &unknown), c.number) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(unknown, c.unknown) << (c.value ? c.value : "(unset)");
    }
}

TEST(CodePage, StreamTextKeepsItsControlsAndShowsTheUpperHalf) {
    std::string out;
    const char text[] = "\xC9\xCD\xBB\r\n\t\x1b[1mA\x82";
    AppendShownText(Glyphs(437), text, sizeof text - 1, out);
    EXPECT_EQ(out, "╔═╗\r\n\t\x1b[1mAé");
}

TEST(CodePage, TypedUtf8BecomesBytesOfTheCodePage) {
    struct Case {
        const char* typed;
        std::string bytes;
        std::string pending;
    } cases[] = {
        {"é", "\x82", ""},
        {"a─", "a\xC4", ""},
        {"€", "?", ""},       // not in the code page
        {"\xA9x", "?x", ""},  // a byte that starts no character
        {"\xC3", "", "\xC3"}, // the rest is still to come
        {"a\xE2\x94", "a", "\xE2\x94"},
        {"\xC3(", "?(", ""}, // a lead byte without its rest
    };
    for (const Case& c : cases) {
        std::string pending;
        std::string typed = c.typed;
        char out[16];
        std::size_t made = TypedTextToBytes(Glyphs(437), typed.data(), typed.size(), &pending, out);
        EXPECT_EQ(std::string(out, made), c.bytes) << c.typed;
        EXPECT_EQ(pending, c.pending) << c.typed;
    }
    // A character split across two reads comes out whole at the second.
    std::string pending;
    char out[16];
    EXPECT_EQ(TypedTextToBytes(Glyphs(437), "\xE2", 1, &pending, out), 0u);
    EXPECT_EQ(TypedTextToBytes(Glyphs(437), "\x94", 1, &pending, out), 0u);
    ASSERT_EQ(TypedTextToBytes(Glyphs(437), "\x80z", 2, &pending, out), 2u);
    EXPECT_EQ(std::string(out, 2), "\xC4z");
    EXPECT_TRUE(pending.empty());
}

TEST(CodePage, TypedKeysAreCodePageCharacters) {
    KeyDecoder decoder;
    decoder.codePage = &Glyphs(437);
    std::string bytes = "é\x1b[A\xC3";
    DecodeTerminalBytes(decoder, bytes, false);
    ASSERT_EQ(decoder.keys.size(), 2u);
    EXPECT_EQ(decoder.keys[0].character, 130);
    EXPECT_EQ(decoder.keys[1].scanCode, 0x48); // the arrow between stays a key of its own
    EXPECT_EQ(bytes, "\xC3");                  // waits for the rest of its character
    bytes += "\xA9";
    DecodeTerminalBytes(decoder, bytes, false);
    ASSERT_EQ(decoder.keys.size(), 3u);
    EXPECT_EQ(decoder.keys[2].character, 130);
    // The rest never came: the character is unknown.
    bytes = "\xE2\x94";
    DecodeTerminalBytes(decoder, bytes, true);
    ASSERT_EQ(decoder.keys.size(), 4u);
    EXPECT_EQ(decoder.keys[3].character, '?');
    EXPECT_TRUE(bytes.empty());
}

} // namespace
