// DOS text and binary streams on the host.
//
// A stream opened without "b" is a DOS text stream: output LF becomes CR LF, input CR LF
// becomes LF and Ctrl-Z (0x1A) ends input. Binary streams pass bytes unchanged. Streams are
// ordinary C FILE objects (built with fopencookie), so the C library's formatted I/O, ungetc,
// fseek, ftell, feof and ferror work on them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Opens a DOS path with a C mode string ("r", "rt", "wb", "a+", ...). Device names are
// honoured: CON is the console (the original standard input for reading, the original standard
// output for writing, both for a mode that does both), NUL the null device; the other devices
// do not open (EACCES). A directory does not open (EISDIR). Returns null on failure with the
// host errno set.
FILE* DosOpenFile(std::string_view dosPath, const char* mode);

// Wraps an open descriptor as a DOS stream with the given mode; the descriptor is owned.
FILE* DosOpenDescriptor(int fd, const char* mode);

// The three standard streams as DOS text streams over descriptors 0, 1 and 2. Made on first
// use (and again after being closed); closing one leaves its descriptor open. Standard output
// is flushed before standard input reads and before standard error writes, so prompts show and
// the two outputs keep their order.
FILE* DosStdin();
FILE* DosStdout();
FILE* DosStderr();
// The next raw byte that the standard input stream has read ahead and not delivered, taken
// from it, or -1 when it holds none: key reads take these first, so no input is skipped when
// a script reads keys after lines.
int DosTakeStandardInputByte();

// freopen for a standard stream: opens the DOS path with the mode and redirects descriptor
// standardFd (0, 1 or 2) to it, so started programs inherit the redirection. CON names the
// original stream of that number (the one the process started with). The old stream is flushed
// and closed; the new one is what DosStdin/DosStdout/DosStderr return from now on. Returns null
// with the host errno set, and the old stream untouched, when the path does not open.
FILE* DosReopenStandard(int standardFd, std::string_view dosPath, const char* mode);

// C leaves a stream undefined when input follows output without a flush or a positioning in
// between, when output follows input without a positioning, and when a character is pushed back
// on a stream that cannot be read. The layer keeps the last operation of each of its streams and
// makes every switch legal: the stdio functions tell it what they are about to do.
enum class DosStreamAccess {
    Read,     // reading characters, lines, bytes or formatted fields
    PushBack, // ungetc
    Write,    // any output
};

// Makes the stream ready for the access: between output and input in either order, the stream
// is first positioned where it stands (which flushes what was written). False with the host errno
// set when that cannot be done, and the caller then fails as its C function fails on an error:
// - the stream is not open for that direction (EBADF); for Read and Write the stream's error
//   indicator is set as well, as the C library sets it for a stream opened the other way;
// - output after input on a stream that cannot be positioned, because a character read ahead or
//   pushed back cannot be given back (ESPIPE).
// Streams that are not this layer's are left to the C library (true).
bool DosPrepareStream(FILE* stream, DosStreamAccess access);

// Appends the characters getc would deliver to line until it holds maximum characters or ends
// with a LF, a run of the C library's buffer at a time. False when the input ended (end of file
// or an error) first. The caller holds the stream's lock (flockfile).
bool DosReadToLineEnd(FILE* stream, std::size_t maximum, std::string* line);

// fflush of one stream. After input, where C's fflush is undefined, the stream is positioned
// where it stands instead (the descriptor follows and pushed-back characters are dropped, what
// a flush of input means where it is defined); a stream that cannot be positioned has nothing
// to flush. 0, or EOF with the host errno set.
int DosFlushStream(FILE* stream);

// Tells the layer that the stream was positioned (fseek, rewind, fsetpos succeeded): the next
// operation may go either way.
void DosStreamPositioned(FILE* stream);

// C's fseek with the bookkeeping of DosStreamPositioned. On a text stream that reads, a seek
// relative to the current position starts from the exact position ftell gives: with a character
// pushed back, the C library's own arithmetic counts the translated characters its buffer holds
// where the file has the bytes they came from (a CR LF is two). 0, or -1 with errno set.
int DosSeekStream(FILE* stream, long offset, int whence);

// Flushes every DOS stream made by this layer (before a program starts, at exit), and moves the
// descriptor of every seekable input stream back to the stream's position, so that a started
// program sharing the descriptor reads on from where the script stopped.
// False when the output of a stream that writes could not be written, with the first such
// stream's name (DosStreamName) and the host error in *lostStream and *lostError when given.
bool DosFlushAll(std::string* lostStream = nullptr, int* lostError = nullptr);

// A stream's name for messages: "standard output", "standard error", "standard input",
// file "PATH" with the DOS path it was opened with, or "a temporary file".
std::string DosStreamName(FILE* stream);

// What became of a stream's output: the bytes that reached its descriptor (for a text stream,
// counted before LFs get their CRs), the bytes the C library still holds for it, and the host
// error of the last write that failed (0 while none has). False for a stream not of this layer.
struct DosOutputCount {
    unsigned long long delivered = 0;
    unsigned long long held = 0;
    int lastError = 0;
};
bool DosOutputCountOf(FILE* stream, DosOutputCount* count);

// Cuts the file under a stream to length bytes (after flushing the stream). False with the host
// errno set when the stream is not one of this layer's or the file cannot be cut.
bool DosTruncateStream(FILE* stream, long long length);

// A new temporary file opened "wb+": it has no name and disappears when it is closed or the
// process ends. Null with the host errno set.
FILE* DosTemporaryFile();

// DOS file removal and renaming on DOS paths. remove does not remove directories (EACCES, as on
// DOS) and rename does not replace an existing entry (EACCES). 0 on success, -1 with the host
// errno set.
int DosRemoveFile(std::string_view dosPath);
int DosRenameFile(std::string_view oldDosPath, std::string_view newDosPath);

// Standard output that is not a terminal keeps what the script prints in its buffer instead of
// writing it at every print. What it holds is written before any other stream reads or writes,
// and before the machine's memory is read or changed, a key is read or the screen is controlled
// (those layers call WriteAnyHeldStandardOutput), so that nothing sees the text page behind the
// output and the host gets the bytes in the order the script wrote them.
bool HoldStandardOutput();
extern bool standardOutputHeld;
void WriteHeldStandardOutput();
inline void WriteAnyHeldStandardOutput() {
    if (standardOutputHeld)
        WriteHeldStandardOutput();
}

// A terminal whose locale is UTF-8 gets the bytes 128-255 of every stream write as the glyphs of
// the code page (platform/code_page.h), and what is typed there reads as bytes of the code page.
// The console's own writes (control sequences, glyphs it drew itself) are already in the
// terminal's form: while one of these lives, writes are passed on as they are.
struct TerminalFormWrite {
    TerminalFormWrite();
    ~TerminalFormWrite();
    TerminalFormWrite(const TerminalFormWrite&) = delete;
    TerminalFormWrite& operator=(const TerminalFormWrite&) = delete;
};

// The console layers sit above the streams and install what the streams must tell them when
// they start, so that this layer calls nothing above it. Null (the default) does nothing.
// Before standard input or CON is read as a stream (the terminal gets its own modes back):
void InstallConsoleReadHook(void (*beforeConsoleRead)());
// Every write of a stream, before its bytes reach descriptor fd (the text page mirrors them):
void InstallStreamOutputObserver(void (*outputWritten)(int fd, const char* data, std::size_t size));
