/*
 * Checks the exact characters that error reports send to descriptor 2, the state that reports and
 * exit requests leave in a context, and how fatal errors end the process. Most tests redirect the
 * descriptor into a temporary file, make their reports and compare the whole text. The location in
 * a report comes either from the context's compile file and line or from marker tokens linked by
 * hand. Fatal errors and failed allocations end the process, so they run as death tests with
 * standard input detached.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/messages.h"
#include "compiler/tokens.h"
#include "platform/dos_stream.h"
#include "value/script_context.h"

namespace {

// Captures what reaches descriptor 2 while it lives. The standard error stream may be a DOS
// text stream that writes every LF as CR LF; when every LF of the output has a CR before it,
// that CR is taken off, so the comparison sees exactly the characters the report wrote.
class ErrorOutputCapture {
public:
    ErrorOutputCapture() {
        // Output still buffered from before must go out first, or it would end up in the captured
        // file.
        std::fflush(DosStderr());
        std::fflush(stderr);
        file_ = std::tmpfile();
        // Keeps a second descriptor for the real error output, so Restore can put it back.
        // Redirecting the descriptor itself catches whatever stream writes to it.
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~ErrorOutputCapture() {
        Restore();
        std::fclose(file_);
    }

    std::string Text() {
        // Buffered output has to reach the file before it is read. Reading also ends the capture,
        // so what is written afterwards goes to the real error output again.
        DosFlushAll();
        Restore();
        std::string raw;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            raw += static_cast<char>(c);
        bool textMode = true;
        for (size_t i = 0; i < raw.size(); ++i) {
            // One LF without a CR before it shows that the stream did not translate, and the text
            // is then returned unchanged. A report begins with LF CR, so its very first character
            // decides this.
            if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
                textMode = false;
        }
        if (!textMode)
            return raw;
        std::string text;
        for (size_t i = 0; i < raw.size(); ++i) {
            // Only a CR directly before an LF is dropped. A translated CR LF CR becomes LF CR
            // again, so the CR that the report wrote itself survives.
            if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
                text += raw[i];
        }
        return text;
    }

private:
    void Restore() {
        // Both Text and the destructor come here, and the second call must do nothing.
        if (saved_ < 0)
            return;
        // Flushed while the descriptor still leads to the file; after the switch the rest would
        // appear on the real error output.
        std::fflush(DosStderr());
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }

    FILE* file_ = nullptr;
    int saved_ = -1;
};

// A context that is compiling demo.qel at line 12, so every report has a location.
class ReportErrorTest : public ::testing::Test {
protected:
    ReportErrorTest() {
        context.compileFile = "demo.qel";
        context.compileLine = 12;
    }
    ScriptContext context;
};

const std::string kLocation = "Error near: File \"demo.qel\", Line Number 12\n\r";

// The frame around a message: LF CR on both sides, in that order, and two bells at the end.
std::string Report(const std::string& message) { return "\n\r" + message + "\n\r\a\a"; }

TEST_F(ReportErrorTest, FirstErrorIsPrintedWithItsLocationAndLaterOnesAreNot) {
    ErrorOutputCapture capture;
    ReportError(&context, MSG_1607, "count");
    // The context is already in the error state, so this second report must print nothing.
    ReportError(&context, MSG_1702);
    EXPECT_EQ(capture.Text(), Report("1607: Variable \"count\" is undefined.") + kLocation);
    EXPECT_EQ(context.state, STATE_ERROR);
}

TEST_F(ReportErrorTest, KeyZeroPrintsOnlyTheLocation) {
    ErrorOutputCapture capture;
    // This key has no message text, and the frame with its bells is left out as well.
    ReportError(&context, MSG_RESOURCE_NOT_FOUND);
    EXPECT_EQ(capture.Text(), kLocation);
    EXPECT_EQ(context.state, STATE_ERROR);
}

TEST_F(ReportErrorTest, ErrorReplacesAPendingExit) {
    RequestExit(&context, 3);
    ASSERT_EQ(context.state, STATE_EXIT);
    ErrorOutputCapture capture;
    // A pending exit does not silence an error: the report is printed and the state changes from
    // exit to error.
    ReportError(&context, MSG_1702);
    EXPECT_EQ(capture.Text(), Report("1702: Cannot divide by zero.") + kLocation);
    EXPECT_EQ(context.state, STATE_ERROR);
}

TEST_F(ReportErrorTest, TextReportsAlwaysPrintButTheLocationOnlyOnce) {
    ErrorOutputCapture capture;
    ReportErrorText(&context, MessageText(MSG_5001), 2, "strcpy");
    // Unlike ReportError, this prints although the context is already in error. Only the location
    // is held back the second time.
    ReportErrorText(&context, "%s failed", "second");
    EXPECT_EQ(capture.Text(), Report("5001: Invalid parameter count 2 passed to function \"strcpy\".") +
                                  kLocation + Report("second failed"));
    EXPECT_EQ(context.state, STATE_ERROR);
}

TEST_F(ReportErrorTest, IfRunningReportsOnlyWhileRunning) {
    {
        ErrorOutputCapture capture;
        ReportErrorIfRunning(&context, MSG_1403, "f");
        EXPECT_EQ(capture.Text(), Report("1403: Could not locate function \"f\".") + kLocation);
        EXPECT_EQ(context.state, STATE_ERROR);
    }
    ScriptContext exiting;
    exiting.compileFile = "demo.qel";
    RequestExit(&exiting, 7);
    ErrorOutputCapture capture;
    ReportErrorIfRunning(&exiting, MSG_1403, "f");
    // The fixture's context is in error from the block above and the other one is exiting, so
    // neither call may print.
    ReportErrorIfRunning(&context, MSG_1403, "g");
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(exiting.state, STATE_EXIT);
    EXPECT_EQ(exiting.exitCode, 7);
}

TEST(RequestExit, SetsTheFirstCodeOnlyWhileRunning) {
    ScriptContext context;
    RequestExit(&context, 3);
    RequestExit(&context, 4);
    EXPECT_EQ(context.state, STATE_EXIT);
    EXPECT_EQ(context.exitCode, 3);

    ScriptContext failed;
    failed.state = STATE_ERROR;
    RequestExit(&failed, 5);
    // An exit request does not cover up an error: the state stays and the exit code remains 0.
    EXPECT_EQ(failed.state, STATE_ERROR);
    EXPECT_EQ(failed.exitCode, 0);
}

TEST(ShowErrorLocation, CodeWithoutFileNamesGivesNoLocationLine) {
    // Code text from the command line carries a file marker without a name.
    TokenNode fileMark, lineMark, statement;
    fileMark.code = TOK_FILE_MARK;
    fileMark.next = &lineMark;
    lineMark.code = TOK_LINE_MARK;
    lineMark.operand.line = 1;
    lineMark.prev = &fileMark;
    lineMark.next = &statement;
    statement.code = TOK_SEMICOLON;
    statement.prev = &lineMark;

    ScriptContext context;
    context.currentToken = &statement;
    ErrorOutputCapture capture;
    ReportError(&context, MSG_1702);
    // A fresh context is needed, because the first is now in error and would print nothing. This
    // one has neither a token nor a compile file, so it has no location either.
    ScriptContext empty;
    ReportError(&empty, MSG_1702);
    EXPECT_EQ(capture.Text(),
              Report("1702: Cannot divide by zero.") + Report("1702: Cannot divide by zero."));
    EXPECT_EQ(context.state, STATE_ERROR);
}

TEST(ShowErrorLocation, FindsTheFileAndLineMarkersBeforeTheCurrentToken) {
    char fileName[] = "C:\\WORK\\RUN.QEL";
    TokenNode fileMark, lineMark, statement;
    fileMark.code = TOK_FILE_MARK;
    fileMark.operand.text = fileName;
    fileMark.next = &lineMark;
    lineMark.code = TOK_LINE_MARK;
    lineMark.operand.line = 40;
    lineMark.prev = &fileMark;
    lineMark.next = &statement;
    statement.code = TOK_SEMICOLON;
    statement.prev = &lineMark;

    ScriptContext context;
    // The search goes backwards from here: the line marker gives 40 and the file marker before it
    // gives the name. No compile file is set, so the tokens are the only source.
    context.currentToken = &statement;
    ErrorOutputCapture capture;
    ShowErrorLocation(&context);
    EXPECT_EQ(capture.Text(), "Error near: File \"C:\\WORK\\RUN.QEL\", Line Number 40\n\r");
}

// The fatal path waits for a key on a terminal; a death test must never wait.
void DetachStdin() {
    // Reading from the null device gives end of file at once. It runs inside the death test's
    // statement, so only the child process loses its input.
    int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 0);
    close(fd);
}

TEST(FatalErrorDeathTest, PrintsBellsAndTheMessageAndEndsWith255) {
    EXPECT_EXIT(
        {
            DetachStdin();
            FatalError(MSG_0100, "TOOL.EXE");
        },
        ::testing::ExitedWithCode(255), "\a\a0100: Unable to open \"TOOL\\.EXE\" for reading\\.\r?\n$");
}

TEST(FatalErrorDeathTest, TruncatesTheMessageToItsBuffer) {
    // Far longer than the message buffer. The pattern allows 300 to 399 letters and then the end
    // of the line, so the text must be cut and END must not appear.
    const std::string longName(1000, 'x');
    EXPECT_EXIT(
        {
            DetachStdin();
            FatalError(MSG_0103, (longName + "END").c_str());
        },
        ::testing::ExitedWithCode(255), "\a\a0103: Error in source file \"x{300,399}\r?\n$");
}

#if defined(__SANITIZE_ADDRESS__)
#define QEL_SKIP_WITH_SANITIZER() GTEST_SKIP() << "the sanitizer's allocator reports huge requests itself"
#else
#define QEL_SKIP_WITH_SANITIZER()
#endif

// More than any address space can hold, so every allocator refuses it.
volatile std::size_t hugeSize = SIZE_MAX / 2;

TEST(CheckedAllocDeathTest, ExhaustedHeapIsFatal) {
    QEL_SKIP_WITH_SANITIZER();
    const char* message = "0003: Insufficient Memory to continue operation\\.";
    EXPECT_EXIT(
        {
            DetachStdin();
            std::free(CheckedAlloc(hugeSize));
        },
        ::testing::ExitedWithCode(255), message);
    EXPECT_EXIT(
        {
            DetachStdin();
            std::free(CheckedRealloc(nullptr, hugeSize));
        },
        ::testing::ExitedWithCode(255), message);
    EXPECT_EXIT(
        {
            DetachStdin();
            InstallAllocationFailureHook();
            ::operator delete(::operator new(hugeSize));
        },
        ::testing::ExitedWithCode(255), message);
}

TEST(CheckedAlloc, ZeroSizeIsAUsableBlock) {
    void* memory = CheckedAlloc(0);
    ASSERT_NE(memory, nullptr);
    memory = CheckedRealloc(memory, 16);
    ASSERT_NE(memory, nullptr);
    // Touches the last of the 16 bytes to show that a block of size zero can be grown into real
    // storage. Shrinking to zero again still gives a block that has to be freed.
    static_cast<char*>(memory)[15] = 1;
    memory = CheckedRealloc(memory, 0);
    ASSERT_NE(memory, nullptr);
    std::free(memory);
}

} // namespace
