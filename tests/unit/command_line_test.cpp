/*
 * Checks how a command line is cut into words, judged to be a script name or code, and given a
 * default extension, along with the path and quote helpers. Classify chains trimming, splitting,
 * judging and extending, so its table shows their combined result, while the later tests call
 * single helpers. Tests that set driverState use the fixture, which puts the shared state back;
 * the plain TEST cases set none of it.
 */
#include "base/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// The driver state is process-wide; every test starts from an unbound program and leaves it so.
class CommandLineTest : public ::testing::Test {
protected:
    // Copies the whole state rather than single fields, so a test may change whichever field it
    // needs without its own cleanup.
    void SetUp() override { saved_ = driverState; }
    // Google Test calls this even when a fatal assertion has ended the test body early, so changed
    // state does not reach the next test.
    void TearDown() override { driverState = saved_; }

private:
    DriverState saved_;
};

// What the interpreter entry makes of a command line in automatic mode: the words of _argv and
// whether they name a script file.
struct Classified {
    bool isScript;
    Words words;
};

Classified Classify(std::string text) {
    TrimBlanks(text);
    Words words = SplitCommandWords(text);
    // Judging must come before extending. An extension makes a name a file, so "my-file", which is
    // code, would pass as the script "my-file.qel" if the extension were added first.
    bool isScript = LooksLikeScriptFile(words);
    // Only the first word names the file; arguments keep their spelling, so "foo bar" gives
    // "foo.qel" and "bar".
    if (isScript)
        AddDefaultExtension(words[0]);
    return {isScript, words};
}

struct ClassifyCase {
    const char* text;
    bool isScript;
    Words words; // _argv from element 0 when a script; the split words otherwise
};

// The doubled extension of "X.BAT.BAT" is cut although Classify never calls FixBatchSelfName
// itself, so the cut belongs to one of the calls it makes. A following "-1" turns the bare word
// "foo" into code, yet "x.Bat -z" stays a script because its extension settles the matter.
TEST_F(CommandLineTest, ClassifiesCommandLinesAsScriptOrCode) {
    const ClassifyCase cases[] = {
        {"hello", true, {"hello.qel"}},
        {"  hello  ", true, {"hello.qel"}},
        {"foo bar", true, {"foo.qel", "bar"}},
        {"foo\tbar", true, {"foo.qel", "bar"}},
        {"x = 5", false, {"x", "=", "5"}},
        {"foo -1", false, {"foo", "-1"}},
        {"foo .5", false, {"foo", ".5"}},
        {"foo \"\"", false, {"foo", ""}},
        {"my-file", false, {"my-file"}},
        {"my-file.qel", true, {"my-file.qel"}},
        {"my-file.QEL x", true, {"my-file.QEL", "x"}},
        {"printf(\"Hello World!\\n\")", false, {"printf(Hello World!\\n)"}},
        {"C:\\TOOLS\\X.BAT.BAT a b", true, {"C:\\TOOLS\\X.BAT", "a", "b"}},
        {"X.bat", true, {"X.bat"}},
        {"x.Bat -z", true, {"x.Bat", "-z"}},
        {"C:\\TOOLS\\RUN", true, {"C:\\TOOLS\\RUN.qel"}},
        {"\"a b\".qel", true, {"a b.qel"}},
        {"sub\\x", true, {"sub\\x.qel"}},
        // "/" stays an operator for classification; an extension makes the name a file.
        {"sub/x", false, {"sub/x"}},
        {"/tmp/x.qel 1", true, {"/tmp/x.qel", "1"}},
        {"a.b", true, {"a.b"}},
        {"a:b", true, {"a:b.qel"}},
        {"a#b", false, {"a#b"}},
    };
    for (const ClassifyCase& c : cases) {
        // Adds the input text to failure messages, which would otherwise not tell which row
        // failed.
        SCOPED_TRACE(c.text);
        Classified result = Classify(c.text);
        EXPECT_EQ(result.isScript, c.isScript);
        EXPECT_EQ(result.words, c.words);
    }
}

struct SplitCase {
    const char* text;
    Words words;
};

// A double quote may open or close in the middle of a word: in x"y z"w v the blank after y is
// protected and the one after w is not, giving "xy zw" and "v". An unclosed quote reaches to the
// end of the text. Single quotes and backquotes are ordinary characters here, and an empty text
// still gives one empty word.
TEST_F(CommandLineTest, SplitsWordsAtBlanksOutsideDoubleQuotes) {
    const SplitCase cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a  \t b ", {"a", "b"}},
        {"\"a b\".qel x", {"a b.qel", "x"}},
        {"x\"y z\"w v", {"xy zw", "v"}},
        {"a x\"y z", {"a", "xy z"}},
        {"\"\" b", {"", "b"}},
        {"'a b' `c d`", {"'a", "b'", "`c", "d`"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitCommandWords(c.text), c.words);
    }
}

TEST_F(CommandLineTest, BoundProgramPathLeadsTheWords) {
    driverState.hasBoundScript = true;
    driverState.programDirectory = "C:\\BIN\\";
    driverState.programFileName = "TOOL";
    // Empty arguments add no empty word after the path, unlike SplitCommandWords, which gives one
    // for an empty text.
    EXPECT_EQ(BoundProgramWords(""), Words({"C:\\BIN\\TOOL"}));
    EXPECT_EQ(BoundProgramWords("a \"b c\""), Words({"C:\\BIN\\TOOL", "a", "b c"}));
    // Other texts split in a bound program (a script it starts) keep their own first word.
    EXPECT_EQ(SplitCommandWords("x.qel a"), Words({"x.qel", "a"}));
}

// The two parts are joined as they are. No separator is put between them, so the directory must
// end in its own backslash, and an empty directory leaves the bare name.
TEST_F(CommandLineTest, ProgramFullPathJoinsDirectoryAndName) {
    driverState.programDirectory = "C:\\usr\\bin\\";
    driverState.programFileName = "TesraD32";
    EXPECT_EQ(ProgramFullPath(), "C:\\usr\\bin\\TesraD32");
    driverState.programDirectory = "";
    EXPECT_EQ(ProgramFullPath(), "TesraD32");
}

// Vertical tab and form feed stay, so a trim based on isspace would fail the last row.
TEST(TrimBlanks, RemovesOnlySpaceTabLineFeedAndCarriageReturn) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},       {" \t\r\n", ""},          {" \t\r\nabc \n\r\t", "abc"},
        {"a b", "a b"}, {"  a \t b  ", "a \t b"}, {"\vabc\f", "\vabc\f"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        std::string text = input;
        TrimBlanks(text);
        EXPECT_EQ(text, expected);
    }
}

struct QuoteCase {
    const char* text;
    bool stripped;
    const char* result;
};

// Only the first and last characters are compared, so "a" "b" in double quotes loses its outer two
// marks and keeps the inner ones. Blanks just inside the removed pair go too. A lone quote is not
// a pair, and a false result leaves the text unchanged.
TEST(StripQuotes, RemovesOneMatchingPairOfAnyQuoteKind) {
    const QuoteCase cases[] = {
        {"\"printf(1)\"", true, "printf(1)"},
        {"'x = 5'", true, "x = 5"},
        {"`y`", true, "y"},
        {"\"  a b  \"", true, "a b"},
        {"\"\"", true, ""},
        {"\"", false, "\""},
        {"'", false, "'"},
        {"", false, ""},
        {"\"abc'", false, "\"abc'"},
        {"abc\"", false, "abc\""},
        {"x\"abc\"", false, "x\"abc\""},
        {"\"a\" \"b\"", true, "a\" \"b"},
    };
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(StripQuotes(text), c.stripped);
        EXPECT_EQ(text, c.result);
    }
}

// Both extensions need their dot, so "BAT.BAT" stays whole while ".BAT.BAT" is cut. Case is
// ignored, and the first extension keeps its spelling.
TEST(FixBatchSelfName, CutsOnlyADoubledBatExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"X.BAT.BAT", "X.BAT"},   {"x.bat.Bat", "x.bat"},     {".BAT.BAT", ".BAT"},   {"X.BAT", "X.BAT"},
        {"XBAT.BAT", "XBAT.BAT"}, {"X.QEL.BAT", "X.QEL.BAT"}, {"BAT.BAT", "BAT.BAT"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        std::string word = input;
        FixBatchSelfName(word);
        EXPECT_EQ(word, expected);
    }
}

struct SplitPathCase {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
};

// Backslash, slash and colon all end the directory part, and a dot before the last of them starts
// no extension. A name that begins with its only dot, such as ".profile", is all extension.
TEST(SplitPathName, SplitsAtLastSeparatorAndLastDotOfTheName) {
    const SplitPathCase cases[] = {
        {"C:\\TOOLS\\X.BAT", "C:\\TOOLS\\", "X", ".BAT"},
        {"C:X.QEL", "C:", "X", ".QEL"},
        {"/tmp/x.qel", "/tmp/", "x", ".qel"},
        {"sub\\dir/file", "sub\\dir/", "file", ""},
        {"a/b\\c", "a/b\\", "c", ""},
        {"name", "", "name", ""},
        {"name.", "", "name", "."},
        {"dir.d\\file", "dir.d\\", "file", ""},
        {"dir.d/file.x", "dir.d/", "file", ".x"},
        {"a.b.c", "", "a.b", ".c"},
        {".profile", "", "", ".profile"},
        {"C:\\", "C:\\", "", ""},
        {"", "", "", ""},
    };
    for (const SplitPathCase& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = c.path;
        PathParts parts = SplitPathName(path);
        // The parts must cover the path without gap or overlap. "C:\TOOLS\X.BAT" has 9 directory
        // characters, a name at 9 of length 1 and an extension at 10 of length 4, 14 in all. These
        // are fatal checks because substr throws when a start lies past the end.
        ASSERT_EQ(parts.nameStart, parts.directoryLength);
        ASSERT_EQ(parts.extensionStart, parts.nameStart + parts.nameLength);
        ASSERT_EQ(parts.extensionStart + parts.extensionLength, path.size());
        EXPECT_EQ(path.substr(0, parts.directoryLength), c.directory);
        EXPECT_EQ(path.substr(parts.nameStart, parts.nameLength), c.name);
        EXPECT_EQ(path.substr(parts.extensionStart, parts.extensionLength), c.extension);
    }
}

// A trailing dot counts as an extension, so "hello." stays as it is, but a dot in the directory
// does not count.
TEST(AddDefaultExtension, AppendsQelOnlyWhenTheNameHasNoDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"hello", "hello.qel"},
        {"hello.", "hello."},
        {"x.txt", "x.txt"},
        {"dir.d\\file", "dir.d\\file.qel"},
        {"dir.d/file", "dir.d/file.qel"},
        {"C:x", "C:x.qel"},
        {"", ".qel"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        std::string word = input;
        AddDefaultExtension(word);
        EXPECT_EQ(word, expected);
    }
}

} // namespace
