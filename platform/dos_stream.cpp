// DOS text and binary streams: C FILE objects made with fopencookie over host descriptors.
//
// The cookie does the DOS text translation, so the C library only ever sees translated bytes
// while the descriptor holds DOS bytes. File positions are the descriptor's byte offsets, as on
// DOS; to keep them exact for text streams the cookie accounts for every translated byte the C
// library holds:
// - a text stream that reads keeps a read-ahead of raw bytes in the cookie and fills the C
//   library's buffer (the cookie's own) with many translated characters per call. The raw bytes
//   of that fill stay in the read-ahead until the C library asks for more, and the cookie notes
//   which of the LFs it handed over were CR LF, so it knows the raw position of any character
//   the C library has not handed out yet. When asked for the position it answers so that the C
//   library's own subtraction of what it holds lands on that raw position;
// - a text stream that reads and writes is buffered that way while it reads and unbuffered while
//   it writes, so its output reaches the file at every write;
// - a text stream that only writes is fully buffered; when ftell adds the bytes the C library
//   still holds to the offset the cookie reports, the cookie adds the CRs their LFs will get;
// - binary streams are fully buffered: their bytes are the same on both sides.
#include "platform/dos_stream.h"

#include "platform/code_page.h"
#include "platform/dos_path.h"
#include "platform/signals.h"
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kReadAheadSize = 8192;
// The C library's buffer of a text stream that reads: translated bytes, never more than raw ones.
constexpr std::size_t kLibraryBufferSize = kReadAheadSize;

// A C mode string taken apart.
struct StreamMode {
    bool readable = false;
    bool writable = false;
    bool append = false;
    bool text = true;
    int openFlags = 0;            // for open(2), without O_CLOEXEC
    const char* cookieMode = "r"; // the same access for fopencookie
};

bool ParseMode(const char* mode, StreamMode& parsed) {
    if (mode == nullptr)
        return false;
    bool update = false;
    bool exclusive = false;
    for (const char* p = mode + 1; *p != '\0'; ++p) {
        if (*p == '+')
            update = true;
        else if (*p == 'b')
            parsed.text = false;
        else if (*p == 'x')
            exclusive = true;
    }
    switch (mode[0]) {
    case 'r':
        parsed.readable = true;
        parsed.writable = update;
        parsed.openFlags = update ? O_RDWR : O_RDONLY;
        parsed.cookieMode = update ? "r+" : "r";
        break;
    case 'w':
        parsed.readable = update;
        parsed.writable = true;
        parsed.openFlags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0);
        parsed.cookieMode = update ? "w+" : "w";
        break;
    case 'a':
        parsed.readable = update;
        parsed.writable = true;
        parsed.append = true;
        parsed.openFlags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | (exclusive ? O_EXCL : 0);
        parsed.cookieMode = update ? "a+" : "a";
        break;
    default:
        return false;
    }
    return true;
}

enum class Buffering { ByMode, Line, Full, None };

// The last operation on a stream, as far as C's rules for switching direction care.
// Flushed: output was flushed. C lets input follow as it is, but the C library may still hold
// the stream as writing, and a pushback then corrupts its buffers: the stream is positioned
// first, which a stream that cannot be positioned is spared for reading.
enum class LastAccess { None, Read, Write, Flushed };

// The state behind one DOS stream. Owned by the FILE (freed by its close function).
struct DosStreamCookie {
    int readFd = -1;             // descriptor reads come from
    int writeFd = -1;            // the same as readFd, except for CON opened for both
    bool ownsDescriptors = true; // false for the standard streams over 0, 1 and 2
    bool text = true;
    bool readable = false;
    bool writable = false;
    LastAccess last = LastAccess::None;  // kept by DosPrepareStream and DosStreamPositioned
    int standardFd = -1;                 // 0, 1 or 2 for the standard streams, else -1
    bool flushOutputBeforeRead = false;  // standard input and console reads
    bool flushOutputBeforeWrite = false; // standard error
    bool endOfText = false;              // a Ctrl-Z was met; reads give end of file until a seek
    bool showsCodePage = false;          // writes go to a terminal that shows the code page
    bool typedInCodePage = false;        // reads come from a terminal that types UTF-8
    std::string typedPending;            // the start of a typed character whose rest is to come
    FILE* file = nullptr;
    std::string name;                 // the DOS path opened, empty for descriptors
    unsigned long long delivered = 0; // bytes of output that reached writeFd (before CR LF)
    int writeError = 0;               // host error of the last write that failed

    // Raw bytes read from readFd (text streams that read). rawPos..rawLen is not delivered yet;
    // rawPos and the bytes of the C library's buffer that it has not handed out are what the
    // descriptor offset is ahead of the stream's position.
    std::unique_ptr<char[]> raw;
    std::size_t rawPos = 0;
    std::size_t rawLen = 0;

    // The last fill of the C library's buffer: chunkLength translated bytes made from
    // raw[chunkRawStart, rawPos), with crlfAt the places (ascending) of the LFs that were CR LF.
    // Meaningful while the C library's get area still ends where the fill ended.
    std::size_t chunkRawStart = 0;
    std::size_t chunkLength = 0;
    std::vector<uint32_t> crlfAt;
    std::unique_ptr<char[]> libraryBuffer; // the C library's buffer while it reads (text streams)
    bool readBuffered = false;             // the FILE uses libraryBuffer (else it is unbuffered)
};

struct RegisteredStream {
    FILE* file;
    DosStreamCookie* cookie; // owned by the FILE
    bool writable;
};

// Every stream this layer made, the standard ones, and the descriptors the process started with.
// Never destroyed: the C library flushes streams at exit after static destructors have run.
struct StreamRegistry {
    std::recursive_mutex lock;
    std::vector<RegisteredStream> streams;
    std::atomic<FILE*> standard[3] = {nullptr, nullptr, nullptr};
    bool originalsSaved = false;
    int original[3] = {-1, -1, -1}; // duplicates of 0, 1 and 2 as they were at first use
};

// Counts the streams removed from the registry, so that lookups remembered before expire.
std::atomic<uint64_t> streamsRemoved{0};

StreamRegistry& Registry() {
    static StreamRegistry* registry = new StreamRegistry;
    return *registry;
}

void SaveOriginalDescriptors(StreamRegistry& registry) {
    if (registry.originalsSaved)
        return;
    registry.originalsSaved = true;
    for (int fd = 0; fd < 3; ++fd)
        registry.original[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void (*consoleReadHook)() = nullptr;
int terminalFormDepth = 0;
void (*outputObserver)(int fd, const char* data, std::size_t size) = nullptr;

void FlushStandardOutput() {
    if (FILE* out = Registry().standard[1].load())
        fflush(out);
}

// Standard input read as a stream reads lines as the terminal delivers them: key reads have
// to give the terminal its own modes back first.
void PrepareConsoleRead() {
    if (consoleReadHook)
        consoleReadHook();
    FlushStandardOutput();
}

// How often a read that waits for input looks at the break flags: the signals restart reads.
constexpr int kBreakPollMilliseconds = 50;

// Reads what is there, waiting for input until it comes or a break or termination is requested;
// a wait ended by a break is a failed read (EINTR), as an interrupted read is in C, and the
// flags stay set for the script to stop at its next statement.
ssize_t ReadRetrying(int fd, char* buffer, std::size_t size) {
    for (;;) {
        pollfd input = {fd, POLLIN, 0};
        int ready = poll(&input, 1, kBreakPollMilliseconds);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            if (StopRequested()) {
                errno = EINTR;
                return -1;
            }
            continue;
        }
        // Ready, or poll cannot watch the descriptor: the read itself says which.
        ssize_t got = read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Writes all bytes; returns how many were written (fewer only on an error).
std::size_t WriteAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, data + done, size - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

// Reads what the terminal typed behind the undelivered bytes, as bytes of the code page. A read
// that brings only the start of a character reads again, so 0 still means the end of input.
ssize_t ReadTypedText(DosStreamCookie& cookie) {
    for (;;) {
        std::size_t room = kReadAheadSize - cookie.rawLen - cookie.typedPending.size();
        char typed[kReadAheadSize];
        ssize_t got = ReadRetrying(cookie.readFd, typed, room);
        if (got <= 0) {
            if (got == 0 && !cookie.typedPending.empty()) { // the input ended inside a character
                cookie.typedPending.clear();
                cookie.raw[cookie.rawLen++] = '?';
                return 1;
            }
            return got;
        }
        std::size_t bytes = TypedTextToBytes(*TerminalCodePage(), typed, static_cast<std::size_t>(got),
                                             &cookie.typedPending, cookie.raw.get() + cookie.rawLen);
        cookie.rawLen += bytes;
        if (bytes > 0)
            return static_cast<ssize_t>(bytes);
    }
}

// Reads more raw bytes behind the undelivered ones (at most a CR waiting for its LF).
// Returns the number of bytes added, 0 at the end of input, -1 on an error.
ssize_t RefillReadAhead(DosStreamCookie& cookie) {
    std::size_t kept = cookie.rawLen - cookie.rawPos;
    for (std::size_t i = 0; i < kept; ++i)
        cookie.raw[i] = cookie.raw[cookie.rawPos + i];
    cookie.rawPos = 0;
    cookie.rawLen = kept;
    if (cookie.flushOutputBeforeRead)
        PrepareConsoleRead();
    else if (standardOutputHeld)
        FlushStandardOutput(); // held output reaches the host before any other stream's reads
    if (cookie.typedInCodePage)
        return ReadTypedText(cookie);
    ssize_t got = ReadRetrying(cookie.readFd, cookie.raw.get() + kept, kReadAheadSize - kept);
    if (got > 0)
        cookie.rawLen += static_cast<std::size_t>(got);
    return got;
}

// The C library remembers the file offset of a stream after a seek and moves it on by what it
// reads, but not by what the cookie writes: a seek after a write that followed a seek then went
// back to where that write started (and read the written bytes again). Without it the C library
// asks the cookie, which always knows.
void ForgetLibraryOffset(DosStreamCookie& cookie) {
    if (cookie.file != nullptr)
        cookie.file->_offset = -1;
}

// Translates raw bytes into out, at most size of them: as many as the read-ahead holds, reading
// more only when it holds none (a terminal or pipe delivers what it has). LFs made from CR LF are
// noted in crlfAt by their place in out.
ssize_t ReadText(DosStreamCookie& cookie, char* out, std::size_t size) {
    std::size_t delivered = 0;
    cookie.chunkRawStart = cookie.rawPos;
    // Where the first Ctrl-Z of the read-ahead is, found once for what each read brought.
    auto firstCtrlZ = [&cookie] {
        const void* found =
            std::memchr(cookie.raw.get() + cookie.rawPos, kCtrlZ, cookie.rawLen - cookie.rawPos);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - cookie.raw.get())
                     : cookie.rawLen;
    };
    std::size_t ctrlZAt = firstCtrlZ();
    while (delivered < size && !cookie.endOfText) {
        std::size_t available = cookie.rawLen - cookie.rawPos;
        // A CR as the last raw byte cannot be translated before the next byte is known.
        if (available == 0 || (available == 1 && cookie.raw[cookie.rawPos] == '\r')) {
            if (delivered > 0)
                break; // hand over what is there rather than wait for more input
            ssize_t got = RefillReadAhead(cookie);
            cookie.chunkRawStart = cookie.rawPos;
            if (got < 0)
                return -1;
            if (got == 0) {
                if (available == 1) { // a lone CR at the end of the input
                    out[delivered++] = '\r';
                    ++cookie.rawPos;
                }
                break;
            }
            ctrlZAt = firstCtrlZ();
            continue;
        }
        if (cookie.rawPos == ctrlZAt) {
            cookie.endOfText = true; // the position stays at the Ctrl-Z
            break;
        }
        // The run up to the next CR (or the Ctrl-Z, or the room left) is copied as it is.
        const char* from = cookie.raw.get() + cookie.rawPos;
        std::size_t window = std::min({available, size - delivered, ctrlZAt - cookie.rawPos});
        const void* cr = std::memchr(from, '\r', window);
        std::size_t run = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - from) : window;
        std::memcpy(out + delivered, from, run);
        delivered += run;
        cookie.rawPos += run;
        if (cr == nullptr || run + 1 == available)
            continue; // out of room or at the Ctrl-Z, or the CR waits for its next byte
        bool crLf = from[run + 1] == '\n';
        if (crLf)
            cookie.crlfAt.push_back(static_cast<uint32_t>(delivered));
        out[delivered++] = crLf ? '\n' : '\r';
        cookie.rawPos += crLf ? 2 : 1;
    }
    return static_cast<ssize_t>(delivered);
}

// Given an offset from the start, the C library seeks a stream it buffers to a multiple of its
// buffer size and then reads the rest into its buffer, to skip it as characters, which are not
// bytes in a text stream. That read is refused: the C library then seeks on over the rest from
// where it stands, which the cookie does in bytes. The C library reads into its buffer for
// itself only when it holds nothing, and then it has reset its pointers to the start of the
// buffer and asks for a full buffer; the read of a seek asks for less, or comes while the
// pointers still show what the buffer held.
bool IsBlockReadOfSeek(const DosStreamCookie& cookie, const char* buffer, std::size_t size) {
    const FILE* file = cookie.file;
    if (file == nullptr || buffer != file->_IO_buf_base)
        return false;
    bool refilling = size == static_cast<std::size_t>(file->_IO_buf_end - file->_IO_buf_base) &&
                     file->_IO_read_base == buffer && file->_IO_read_end == buffer &&
                     file->_IO_write_ptr == file->_IO_write_base;
    return !refilling;
}

ssize_t CookieRead(void* state, char* buffer, std::size_t size) {
    auto& cookie = *static_cast<DosStreamCookie*>(state);
    ForgetLibraryOffset(cookie);
    if (cookie.text) {
        // The C library asks only when it has handed out all it holds: the last fill is done with.
        if (IsBlockReadOfSeek(cookie, buffer, size))
            return -1;
        cookie.chunkLength = 0;
        cookie.crlfAt.clear();
        ssize_t got = ReadText(cookie, buffer, size);
        // A large fread reads into the caller's memory, past the C library's buffer.
        if (got > 0 && cookie.file != nullptr && buffer == cookie.file->_IO_buf_base)
            cookie.chunkLength = static_cast<std::size_t>(got);
        else
            cookie.crlfAt.clear();
        return got;
    }
    if (cookie.flushOutputBeforeRead)
        PrepareConsoleRead();
    else if (standardOutputHeld)
        FlushStandardOutput(); // held output reaches the host before any other stream's reads
    return ReadRetrying(cookie.readFd, buffer, size);
}

// What the C library holds of the last fill and has not handed out: as many characters as it
// counts, and the raw bytes they came from.
struct HeldByLibrary {
    std::size_t characters = 0;
    std::size_t rawBytes = 0;
    char** end = nullptr; // the end of the C library's get area over them
};

HeldByLibrary HeldOfLastFill(DosStreamCookie& cookie) {
    FILE* file = cookie.file;
    if (cookie.chunkLength == 0 || file == nullptr || file->_IO_buf_base == nullptr)
        return {};
    // After ungetc of a character other than the one read, the C library reads from a put-back
    // area of its own and keeps the rest of its buffer aside in the save pointers.
    char* base = file->_IO_buf_base;
    bool inBuffer = file->_IO_read_ptr >= base && file->_IO_read_ptr <= file->_IO_buf_end;
    char* next = inBuffer ? file->_IO_read_ptr : file->_IO_save_base;
    char** end = inBuffer ? &file->_IO_read_end : &file->_IO_save_end;
    if (*end != base + cookie.chunkLength || next < base || next > *end)
        return {};
    auto place = static_cast<uint32_t>(next - base);
    auto crlfs = static_cast<std::size_t>(
        cookie.crlfAt.end() - std::lower_bound(cookie.crlfAt.begin(), cookie.crlfAt.end(), place));
    std::size_t characters = cookie.chunkLength - place;
    return {characters, characters + crlfs, end};
}

// Takes the characters the C library holds unread back into the read-ahead, as raw bytes not yet
// delivered: the C library's get area ends where it stands.
void ReturnHeldToReadAhead(DosStreamCookie& cookie) {
    HeldByLibrary held = HeldOfLastFill(cookie);
    if (held.characters == 0 || held.rawBytes > cookie.rawPos - cookie.chunkRawStart)
        return;
    cookie.rawPos -= held.rawBytes;
    cookie.chunkLength -= held.characters;
    *held.end -= held.characters;
    auto kept = std::lower_bound(cookie.crlfAt.begin(), cookie.crlfAt.end(),
                                 static_cast<uint32_t>(cookie.chunkLength));
    cookie.crlfAt.erase(kept, cookie.crlfAt.end());
    cookie.endOfText = false; // a Ctrl-Z behind them is met again
}

void ForgetLastFill(DosStreamCookie& cookie) {
    cookie.chunkLength = 0;
    cookie.crlfAt.clear();
}

// Moves the descriptor back over the raw bytes read ahead and not handed out, so that it stands
// at the stream's position (before a write, a close, or a program start). Pipes and terminals
// cannot move back; there the bytes stay read ahead.
void GiveBackReadAhead(DosStreamCookie& cookie) {
    ReturnHeldToReadAhead(cookie);
    std::size_t ahead = cookie.rawLen - cookie.rawPos;
    if (ahead > 0 && lseek(cookie.readFd, -static_cast<off_t>(ahead), SEEK_CUR) >= 0) {
        cookie.rawPos = 0;
        cookie.rawLen = 0;
        ForgetLastFill(cookie);
    }
}

// Writes bytes in the stream's form to its descriptor; a terminal that shows the code page gets
// 128-255 as their glyphs. True when all of them were written.
bool WriteShown(const DosStreamCookie& cookie, const char* data, std::size_t size) {
    if (!cookie.showsCodePage || terminalFormDepth > 0)
        return WriteAll(cookie.writeFd, data, size) == size;
    std::string shown;
    AppendShownText(*TerminalCodePage(), data, size, shown);
    return WriteAll(cookie.writeFd, shown.data(), shown.size()) == shown.size();
}

// Returns how many of the given bytes were written (the C library wants 0, not -1, on errors).
ssize_t CookieWrite(void* state, const char* data, std::size_t size) {
    auto& cookie = *static_cast<DosStreamCookie*>(state);
    ForgetLibraryOffset(cookie);
    if (cookie.flushOutputBeforeWrite || (standardOutputHeld && cookie.standardFd != 1))
        FlushStandardOutput(); // and held output before any other stream's writes
    // Standard output's buffer is being written: nothing the observer does may write it again.
    if (cookie.writeFd == STDOUT_FILENO)
        standardOutputHeld = false;
    if (outputObserver)
        outputObserver(cookie.writeFd, data, size);
    if (cookie.readFd == cookie.writeFd) {
        GiveBackReadAhead(cookie);
        cookie.endOfText = false;
    }
    if (!cookie.text && cookie.showsCodePage) {
        if (!WriteShown(cookie, data, size)) {
            cookie.writeError = errno;
            return 0;
        }
        cookie.delivered += size;
        return static_cast<ssize_t>(size);
    }
    if (!cookie.text) {
        std::size_t put = WriteAll(cookie.writeFd, data, size);
        cookie.delivered += put;
        if (put < size)
            cookie.writeError = errno;
        return static_cast<ssize_t>(put);
    }

    char translated[4096];
    std::size_t consumed = 0;
    while (consumed < size) {
        std::size_t blockStart = consumed;
        std::size_t length = 0;
        while (consumed < size && length + 2 <= sizeof translated) {
            char c = data[consumed++];
            if (c == '\n')
                translated[length++] = '\r';
            translated[length++] = c;
        }
        if (!WriteShown(cookie, translated, length)) {
            cookie.writeError = errno;
            cookie.delivered += blockStart;
            return static_cast<ssize_t>(blockStart);
        }
    }
    cookie.delivered += size;
    return static_cast<ssize_t>(size);
}

// The CRs that the LFs still waiting in the C library's write buffer will get. The C library
// asks for the position (SEEK_CUR or, when appending, SEEK_END, offset 0) with bytes pending
// only inside ftell, which adds their count to the answer; every other seek flushes first.
off64_t PendingCrs(const DosStreamCookie& cookie) {
    if (!cookie.text || cookie.file == nullptr)
        return 0;
    const char* from = cookie.file->_IO_write_base;
    const char* to = cookie.file->_IO_write_ptr;
    if (from == nullptr || to <= from)
        return 0;
    return std::count(from, to, '\n');
}

// The C library works out positions from the offset the cookie reports minus the characters it
// holds unread, and seeks relative to the current position with that count already taken off;
// the cookie counts the raw bytes those characters came from instead, CR LF being two.
int CookieSeek(void* state, off64_t* offset, int whence) {
    auto& cookie = *static_cast<DosStreamCookie*>(state);
    HeldByLibrary held = HeldOfLastFill(cookie);
    auto heldCharacters = static_cast<off64_t>(held.characters);
    if (cookie.readFd != cookie.writeFd) {
        // The console for both directions has no position. Staying where it is is the
        // positioning C wants between reading and writing; the read-ahead stays with the cookie,
        // and what the C library held goes back to it.
        if (whence == SEEK_CUR && *offset == 0)
            return 0;
        if (whence == SEEK_CUR && heldCharacters > 0 && *offset == -heldCharacters) {
            ReturnHeldToReadAhead(cookie);
            *offset = 0;
            return 0;
        }
        errno = ESPIPE;
        return -1;
    }
    off64_t target = *offset;
    if (whence == SEEK_CUR) {
        off64_t here = lseek(cookie.readFd, 0, SEEK_CUR);
        if (here < 0)
            return -1;
        here -= static_cast<off64_t>(cookie.rawLen - cookie.rawPos + held.rawBytes);
        if (target == 0) { // a position query (ftell): the read-ahead stays
            *offset = here + heldCharacters + PendingCrs(cookie);
            return 0;
        }
        target += here + heldCharacters;
        if (target < 0) {
            errno = EINVAL;
            return -1;
        }
        whence = SEEK_SET;
    }
    off64_t reached = lseek(cookie.readFd, target, whence);
    if (reached < 0)
        return -1;
    cookie.rawPos = 0;
    cookie.rawLen = 0;
    ForgetLastFill(cookie);
    cookie.endOfText = false;
    *offset = reached + (whence == SEEK_END && target == 0 ? PendingCrs(cookie) : 0);
    return 0;
}

void Unregister(FILE* file, int standardFd) {
    StreamRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    std::erase_if(registry.streams, [file](const RegisteredStream& entry) { return entry.file == file; });
    streamsRemoved.fetch_add(1, std::memory_order_release);
    if (standardFd >= 0) {
        FILE* expected = file;
        registry.standard[standardFd].compare_exchange_strong(expected, nullptr);
    }
}

int CookieClose(void* state) {
    std::unique_ptr<DosStreamCookie> cookie(static_cast<DosStreamCookie*>(state));
    GiveBackReadAhead(*cookie);
    Unregister(cookie->file, cookie->standardFd);
    int result = 0;
    if (cookie->ownsDescriptors) {
        if (close(cookie->readFd) != 0)
            result = -1;
        if (cookie->writeFd != cookie->readFd && close(cookie->writeFd) != 0)
            result = -1;
    }
    return result;
}

// A cookie for one or two descriptors with the given mode.
std::unique_ptr<DosStreamCookie> NewCookie(int readFd, int writeFd, const StreamMode& mode,
                                           bool ownsDescriptors) {
    auto cookie = std::make_unique<DosStreamCookie>();
    cookie->readFd = readFd;
    cookie->writeFd = writeFd;
    cookie->ownsDescriptors = ownsDescriptors;
    cookie->text = mode.text;
    cookie->readable = mode.readable;
    cookie->writable = mode.writable;
    if (mode.text && mode.readable) {
        cookie->raw = std::make_unique<char[]>(kReadAheadSize);
        cookie->libraryBuffer = std::make_unique<char[]>(kLibraryBufferSize);
    }
    cookie->showsCodePage = mode.writable && ShowsCodePage(writeFd);
    cookie->typedInCodePage = mode.text && mode.readable && ShowsCodePage(readFd);
    return cookie;
}

void CloseOwnedDescriptors(const DosStreamCookie& cookie) {
    if (!cookie.ownsDescriptors)
        return;
    int error = errno;
    close(cookie.readFd);
    if (cookie.writeFd != cookie.readFd)
        close(cookie.writeFd);
    errno = error;
}

// A text stream that reads fills the cookie's buffer through the C library; one that also writes
// is unbuffered while it writes, so that every write reaches the file at once.
void SetReadBuffering(DosStreamCookie& cookie, bool reading) {
    if (!cookie.libraryBuffer || cookie.readBuffered == reading)
        return;
    int result = reading ? setvbuf(cookie.file, cookie.libraryBuffer.get(), _IOFBF, kLibraryBufferSize)
                         : setvbuf(cookie.file, nullptr, _IONBF, 0);
    if (result != 0)
        return;
    cookie.readBuffered = reading;
    ForgetLastFill(cookie);
}

// Makes the FILE over a cookie and registers it. Owned descriptors are closed when this fails.
FILE* MakeStream(std::unique_ptr<DosStreamCookie> cookie, const StreamMode& mode,
                 Buffering buffering = Buffering::ByMode) {
    cookie_io_functions_t functions = {CookieRead, CookieWrite, CookieSeek, CookieClose};
    FILE* file = fopencookie(cookie.get(), mode.cookieMode, functions);
    if (file == nullptr) {
        CloseOwnedDescriptors(*cookie);
        return nullptr;
    }
    cookie->file = file;
    DosStreamCookie* owned = cookie.release(); // the FILE owns it now

    if (buffering == Buffering::ByMode && owned->libraryBuffer) {
        SetReadBuffering(*owned, true);
    } else {
        if (buffering == Buffering::ByMode)
            buffering = Buffering::Full;
        int bufferMode = buffering == Buffering::Full   ? _IOFBF
                         : buffering == Buffering::Line ? _IOLBF
                                                        : _IONBF;
        setvbuf(file, nullptr, bufferMode, BUFSIZ);
    }

    StreamRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    registry.streams.push_back({file, owned, mode.writable});
    return file;
}

// Opens the descriptors a DOS path names: one, except for CON opened for both reading and
// writing. Returns false with errno set.
bool OpenDosDescriptors(std::string_view dosPath, const StreamMode& mode, int& readFd, int& writeFd,
                        bool& console) {
    console = false;
    switch (DosDeviceOf(dosPath)) {
    case DosDevice::Console: {
        StreamRegistry& registry = Registry();
        std::lock_guard<std::recursive_mutex> guard(registry.lock);
        SaveOriginalDescriptors(registry);
        readFd = writeFd = -1;
        if (mode.readable && (readFd = fcntl(registry.original[0], F_DUPFD_CLOEXEC, 3)) < 0)
            return false;
        if (mode.writable && (writeFd = fcntl(registry.original[1], F_DUPFD_CLOEXEC, 3)) < 0) {
            int error = errno;
            if (readFd >= 0)
                close(readFd);
            errno = error;
            return false;
        }
        if (readFd < 0)
            readFd = writeFd;
        if (writeFd < 0)
            writeFd = readFd;
        console = true;
        return true;
    }
    case DosDevice::Null:
        readFd = writeFd = open("/dev/null", (mode.openFlags & O_ACCMODE) | O_CLOEXEC);
        return readFd >= 0;
    case DosDevice::Unavailable:
        errno = EACCES;
        return false;
    case DosDevice::None:
        break;
    }
    std::string hostPath = HostPathFromDos(dosPath);
    int fd = open(hostPath.c_str(), mode.openFlags | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    readFd = writeFd = fd;
    return true;
}

// A standard stream over descriptor fd (left open when the stream closes): standard output is
// line buffered on a terminal and fully buffered otherwise, standard error unbuffered.
FILE* MakeStandardStream(int fd, const StreamMode& mode) {
    std::unique_ptr<DosStreamCookie> cookie = NewCookie(fd, fd, mode, false);
    cookie->standardFd = fd;
    cookie->flushOutputBeforeRead = fd == 0;
    cookie->flushOutputBeforeWrite = fd == 2;
    Buffering buffering = Buffering::ByMode;
    if (fd == 1)
        buffering = isatty(1) == 1 ? Buffering::Line : Buffering::Full;
    else if (fd == 2)
        buffering = Buffering::None;
    return MakeStream(std::move(cookie), mode, buffering);
}

FILE* StandardStream(int fd) {
    StreamRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    SaveOriginalDescriptors(registry);
    if (FILE* existing = registry.standard[fd].load())
        return existing;
    StreamMode mode;
    ParseMode(fd == 0 ? "r" : "w", mode);
    FILE* file = MakeStandardStream(fd, mode);
    registry.standard[fd].store(file);
    return file;
}

// The last stream looked up by this thread: a script reading character by character asks for the
// same stream at every call.
struct RememberedLookup {
    FILE* file = nullptr;
    DosStreamCookie* cookie = nullptr;
    uint64_t generation = 0;
};
thread_local RememberedLookup rememberedLookup;

DosStreamCookie* CookieOf(FILE* stream) {
    RememberedLookup& remembered = rememberedLookup;
    if (remembered.file == stream && stream != nullptr &&
        remembered.generation == streamsRemoved.load(std::memory_order_acquire))
        return remembered.cookie;
    StreamRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    for (const RegisteredStream& entry : registry.streams) {
        if (entry.file == stream) {
            remembered = {stream, entry.cookie, streamsRemoved.load(std::memory_order_relaxed)};
            return entry.cookie;
        }
    }
    return nullptr;
}

// The C library's error indicator, for an access the stream was not opened for.
void SetErrorIndicator(FILE* stream) {
    flockfile(stream);
    stream->_flags |= _IO_ERR_SEEN;
    funlockfile(stream);
}

} // namespace

void InstallConsoleReadHook(void (*beforeConsoleRead)()) { consoleReadHook = beforeConsoleRead; }

void InstallStreamOutputObserver(void (*outputWritten)(int fd, const char* data, std::size_t size)) {
    outputObserver = outputWritten;
}

TerminalFormWrite::TerminalFormWrite() { ++terminalFormDepth; }
TerminalFormWrite::~TerminalFormWrite() { --terminalFormDepth; }

bool standardOutputHeld = false;

bool HoldStandardOutput() {
    if (StdoutIsTerminal())
        return false;
    // Only files, pipes and sockets get full buffers; on a device (/dev/full, a printer port) a
    // failing write must still fail the print that made it.
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        return false;
    standardOutputHeld = true;
    return true;
}

void WriteHeldStandardOutput() {
    // Cleared first: what the write sets off (the text page's mirror) reads and writes the
    // machine's memory, which writes held output.
    standardOutputHeld = false;
    std::fflush(DosStdout());
}

FILE* DosOpenFile(std::string_view dosPath, const char* mode) {
    StreamMode parsed;
    if (!ParseMode(mode, parsed)) {
        errno = EINVAL;
        return nullptr;
    }
    int readFd = -1;
    int writeFd = -1;
    bool console = false;
    if (!OpenDosDescriptors(dosPath, parsed, readFd, writeFd, console))
        return nullptr;
    std::unique_ptr<DosStreamCookie> cookie = NewCookie(readFd, writeFd, parsed, true);
    cookie->flushOutputBeforeRead = console;
    cookie->name = dosPath;
    return MakeStream(std::move(cookie), parsed);
}

FILE* DosOpenDescriptor(int fd, const char* mode) {
    StreamMode parsed;
    if (!ParseMode(mode, parsed)) {
        errno = EINVAL;
        return nullptr;
    }
    if (parsed.append) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_APPEND) == 0)
            fcntl(fd, F_SETFL, flags | O_APPEND);
    }
    return MakeStream(NewCookie(fd, fd, parsed, true), parsed);
}

int DosTakeStandardInputByte() {
    StreamRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    FILE* in = registry.standard[0].load();
    if (!in)
        return -1;
    for (RegisteredStream& entry : registry.streams) {
        DosStreamCookie& cookie = *entry.cookie;
        if (entry.file != in || !cookie.raw)
            continue;
        flockfile(in);
        ReturnHeldToReadAhead(cookie);
        int byte =
            cookie.rawPos < cookie.rawLen ? static_cast<unsigned char>(cookie.raw[cookie.rawPos++]) : -1;
        funlockfile(in);
        return byte;
    }
    return -1;
}

FILE* DosStdin() { return StandardStream(0); }
FILE* DosStdout() { return StandardStream(1); }
FILE* DosStderr() { return StandardStream(2); }

FILE* DosReopenStandard(int standardFd, std::string_view dosPath, const char* mode) {
    StreamMode parsed;
    if (standardFd < 0 || standardFd > 2 || !ParseMode(mode, parsed)) {
        errno = EINVAL;
        return nullptr;
    }
    StreamRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    SaveOriginalDescriptors(registry);

    int fd = -1;
    if (DosDeviceOf(dosPath) == DosDevice::Console) {
        fd = fcntl(registry.original[standardFd], F_DUPFD_CLOEXEC, 3);
    } else {
        int writeFd = -1;
        bool console = false;
        if (!OpenDosDescriptors(dosPath, parsed, fd, writeFd, console))
            return nullptr;
    }
    if (fd < 0)
        return nullptr;

    if (FILE* old = registry.standard[standardFd].load())
        fclose(old); // flushes; the descriptor is not the stream's to close
    if (fd != standardFd) {
        int moved = dup2(fd, standardFd);
        int error = errno;
        close(fd);
        if (moved < 0) {
            errno = error;
            return nullptr;
        }
    }
    FILE* file = MakeStandardStream(standardFd, parsed);
    registry.standard[standardFd].store(file);
    return file;
}

bool DosPrepareStream(FILE* stream, DosStreamAccess access) {
    DosStreamCookie* cookie = CookieOf(stream);
    if (cookie == nullptr)
        return true;
    // Reading on, or writing on: the stream is ready (a character read at a time asks this).
    if ((access == DosStreamAccess::Read && cookie->last == LastAccess::Read) ||
        (access == DosStreamAccess::Write && cookie->last == LastAccess::Write))
        return true;
    switch (access) {
    case DosStreamAccess::Read:
    case DosStreamAccess::PushBack:
        if (!cookie->readable) {
            if (access == DosStreamAccess::Read)
                SetErrorIndicator(stream);
            errno = EBADF;
            return false;
        }
        // A positioning where the stream stands rather than a flush: both are what C asks for,
        // but after a flush glibc still holds the stream as writing, and a pushback then
        // corrupts its buffers.
        if (cookie->last == LastAccess::Flushed && access == DosStreamAccess::Read)
            std::fseek(stream, 0, SEEK_CUR); // where it cannot be positioned, it reads as it is
        else if ((cookie->last == LastAccess::Write || cookie->last == LastAccess::Flushed) &&
                 std::fseek(stream, 0, SEEK_CUR) != 0)
            return false;
        SetReadBuffering(*cookie, true);
        cookie->last = LastAccess::Read;
        return true;
    case DosStreamAccess::Write:
        if (!cookie->writable) {
            SetErrorIndicator(stream);
            errno = EBADF;
            return false;
        }
        if (cookie->last == LastAccess::Read && std::fseek(stream, 0, SEEK_CUR) != 0)
            return false;
        SetReadBuffering(*cookie, false);
        cookie->last = LastAccess::Write;
        return true;
    }
    return true;
}

bool DosReadToLineEnd(FILE* stream, std::size_t maximum, std::string* line) {
    while (line->size() < maximum) {
        if (stream->_IO_read_ptr == nullptr || stream->_IO_read_ptr >= stream->_IO_read_end) {
            int c = getc_unlocked(stream); // fills the buffer
            if (c == EOF)
                return false;
            line->push_back(static_cast<char>(c));
            if (c == '\n')
                return true;
            continue;
        }
        auto held = static_cast<std::size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
        std::size_t room = std::min(held, maximum - line->size());
        const char* from = stream->_IO_read_ptr;
        const void* end = std::memchr(from, '\n', room);
        std::size_t taken = end ? static_cast<std::size_t>(static_cast<const char*>(end) - from) + 1 : room;
        line->append(from, taken);
        stream->_IO_read_ptr += taken;
        if (end)
            return true;
    }
    return true;
}

int DosFlushStream(FILE* stream) {
    DosStreamCookie* cookie = CookieOf(stream);
    if (cookie != nullptr && cookie->last == LastAccess::Read) {
        if (std::fseek(stream, 0, SEEK_CUR) == 0)
            cookie->last = LastAccess::None;
        return 0;
    }
    if (cookie != nullptr && cookie->last == LastAccess::Write)
        cookie->last = LastAccess::Flushed;
    return std::fflush(stream);
}

void DosStreamPositioned(FILE* stream) {
    if (DosStreamCookie* cookie = CookieOf(stream))
        cookie->last = LastAccess::None;
}

int DosSeekStream(FILE* stream, long offset, int whence) {
    DosStreamCookie* cookie = CookieOf(stream);
    if (cookie != nullptr && cookie->text && cookie->readable && whence == SEEK_CUR && offset != 0) {
        long here = std::ftell(stream);
        if (here >= 0) { // a stream without a position fails in fseek as before
            offset += here;
            whence = SEEK_SET;
        }
    }
    int result = std::fseek(stream, offset, whence);
    if (result == 0)
        DosStreamPositioned(stream);
    return result;
}

bool DosFlushAll(std::string* lostStream, int* lostError) {
    StreamRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    bool allWritten = true;
    for (const RegisteredStream& entry : registry.streams) {
        flockfile(entry.file);
        // For a binary input stream the flush moves the descriptor back.
        bool failed = (entry.writable || !entry.cookie->text) && fflush(entry.file) != 0;
        int error = failed ? (entry.cookie->writeError != 0 ? entry.cookie->writeError : errno) : 0;
        GiveBackReadAhead(*entry.cookie);
        funlockfile(entry.file);
        if (failed && entry.writable && allWritten) {
            allWritten = false;
            if (lostStream)
                *lostStream = DosStreamName(entry.file);
            if (lostError)
                *lostError = error;
        }
    }
    return allWritten;
}

std::string DosStreamName(FILE* stream) {
    StreamRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    DosStreamCookie* cookie = CookieOf(stream);
    if (cookie == nullptr || cookie->standardFd >= 0) {
        for (int fd = 0; fd < 3; ++fd) {
            if (registry.standard[fd].load() == stream)
                return fd == 0 ? "standard input" : fd == 1 ? "standard output" : "standard error";
        }
    }
    if (cookie == nullptr || cookie->name.empty())
        return "a temporary file";
    return "file \"" + cookie->name + "\"";
}

bool DosOutputCountOf(FILE* stream, DosOutputCount* count) {
    DosStreamCookie* cookie = CookieOf(stream);
    if (cookie == nullptr)
        return false;
    flockfile(stream);
    count->delivered = cookie->delivered;
    const char* from = stream->_IO_write_base;
    const char* to = stream->_IO_write_ptr;
    count->held = from != nullptr && to > from ? static_cast<unsigned long long>(to - from) : 0;
    count->lastError = cookie->writeError;
    funlockfile(stream);
    return true;
}

bool DosTruncateStream(FILE* stream, long long length) {
    if (stream == nullptr || length < 0) {
        errno = EINVAL;
        return false;
    }
    if (fflush(stream) != 0)
        return false;
    StreamRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    for (const RegisteredStream& entry : registry.streams) {
        if (entry.file != stream)
            continue;
        int fd = entry.cookie->writeFd;
        int result;
        do {
            result = ftruncate(fd, static_cast<off_t>(length));
        } while (result != 0 && errno == EINTR);
        return result == 0;
    }
    errno = EBADF;
    return false;
}

FILE* DosTemporaryFile() {
    const char* directory = getenv("TMPDIR");
    std::string pattern = directory != nullptr && *directory != '\0' ? directory : "/tmp";
    pattern += "/qelXXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    unlink(pattern.c_str()); // the open descriptor keeps the file until it is closed
    return DosOpenDescriptor(fd, "wb+");
}

int DosRemoveFile(std::string_view dosPath) {
    if (DosDeviceOf(dosPath) != DosDevice::None) {
        errno = EACCES;
        return -1;
    }
    std::string hostPath = HostPathFromDos(dosPath);
    if (unlink(hostPath.c_str()) == 0)
        return 0;
    if (errno == EISDIR)
        errno = EACCES;
    return -1;
}

int DosRenameFile(std::string_view oldDosPath, std::string_view newDosPath) {
    if (DosDeviceOf(oldDosPath) != DosDevice::None || DosDeviceOf(newDosPath) != DosDevice::None) {
        errno = EACCES;
        return -1;
    }
    std::string oldHost = HostPathFromDos(oldDosPath);
    std::string newHost = HostPathFromDos(newDosPath);
    struct stat st;
    if (lstat(oldHost.c_str(), &st) != 0)
        return -1;
    if (lstat(newHost.c_str(), &st) == 0) {
        errno = EACCES;
        return -1;
    }
    return rename(oldHost.c_str(), newHost.c_str());
}
