// The text stream layer as it was when a text stream that reads was unbuffered in the C library
// (one call of the cookie per character), kept as the reference that the buffered layer of
// platform/dos_stream is compared with: files only, without the devices and the standard streams.
// Two faults are mended here as in the layer: a pushback right after output was flushed corrupted
// the C library's buffers, and a seek after a write that followed a seek went back to the start of
// that write.
#include "tests/oracle/text_stream_oracle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace stream_oracle {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kReadAheadSize = 4096;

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

// The last operation on a stream, as far as C's rules for switching direction care.
// Flushed: output was flushed. C lets input follow as it is, but the C library may still hold
// the stream as writing, and a pushback then corrupts its buffers: the stream is positioned
// first, which a stream that cannot be positioned is spared for reading.
enum class LastAccess { None, Read, Write, Flushed };

// The state behind one DOS stream. Owned by the FILE (freed by its close function).
struct DosStreamCookie {
    int readFd = -1;  // descriptor reads come from
    int writeFd = -1; // the same as readFd, except for CON opened for both
    bool text = true;
    bool readable = false;
    bool writable = false;
    LastAccess last = LastAccess::None; // kept by DosPrepareStream and DosStreamPositioned
    bool endOfText = false;             // a Ctrl-Z was met; reads give end of file until a seek
    bool lastWasCrLf = false;           // the last byte delivered is an LF that was CR LF
    FILE* file = nullptr;

    // Raw bytes read from readFd but not yet delivered (text streams that read). rawPos..rawLen
    // is what the descriptor offset is ahead of the stream's position.
    std::unique_ptr<char[]> raw;
    std::size_t rawPos = 0;
    std::size_t rawLen = 0;
};

struct RegisteredStream {
    FILE* file;
    DosStreamCookie* cookie; // owned by the FILE
};

std::vector<RegisteredStream>& Streams() {
    static auto* streams = new std::vector<RegisteredStream>;
    return *streams;
}

ssize_t ReadRetrying(int fd, char* buffer, std::size_t size) {
    for (;;) {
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

// Reads more raw bytes behind the undelivered ones (at most a CR waiting for its LF).
// Returns the number of bytes added, 0 at the end of input, -1 on an error.
ssize_t RefillReadAhead(DosStreamCookie& cookie) {
    std::size_t kept = cookie.rawLen - cookie.rawPos;
    for (std::size_t i = 0; i < kept; ++i)
        cookie.raw[i] = cookie.raw[cookie.rawPos + i];
    cookie.rawPos = 0;
    cookie.rawLen = kept;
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

ssize_t ReadText(DosStreamCookie& cookie, char* out, std::size_t size) {
    std::size_t delivered = 0;
    while (delivered < size && !cookie.endOfText) {
        std::size_t available = cookie.rawLen - cookie.rawPos;
        // A CR as the last raw byte cannot be translated before the next byte is known.
        if (available == 0 || (available == 1 && cookie.raw[cookie.rawPos] == '\r')) {
            if (delivered > 0)
                break; // hand over what is there rather than wait for more input
            ssize_t got = RefillReadAhead(cookie);
            if (got < 0)
                return -1;
            if (got == 0) {
                if (available == 1) { // a lone CR at the end of the input
                    out[delivered++] = '\r';
                    ++cookie.rawPos;
                    cookie.lastWasCrLf = false;
                }
                break;
            }
            continue;
        }
        char byte = cookie.raw[cookie.rawPos];
        if (byte == kCtrlZ) {
            cookie.endOfText = true; // the position stays at the Ctrl-Z
            break;
        }
        bool crLf = byte == '\r' && cookie.raw[cookie.rawPos + 1] == '\n';
        out[delivered++] = crLf ? '\n' : byte;
        cookie.rawPos += crLf ? 2 : 1;
        cookie.lastWasCrLf = crLf;
    }
    return static_cast<ssize_t>(delivered);
}

ssize_t CookieRead(void* state, char* buffer, std::size_t size) {
    auto& cookie = *static_cast<DosStreamCookie*>(state);
    ForgetLibraryOffset(cookie);
    if (cookie.text)
        return ReadText(cookie, buffer, size);
    return ReadRetrying(cookie.readFd, buffer, size);
}

// Moves the descriptor back over the raw bytes read ahead and not delivered, so that it stands at
// the stream's position (before a write, a close, or a program start). Pipes and terminals cannot
// move back; there the bytes stay read ahead.
void GiveBackReadAhead(DosStreamCookie& cookie) {
    std::size_t ahead = cookie.rawLen - cookie.rawPos;
    if (ahead > 0 && lseek(cookie.readFd, -static_cast<off_t>(ahead), SEEK_CUR) >= 0) {
        cookie.rawPos = 0;
        cookie.rawLen = 0;
    }
}

// Returns how many of the given bytes were written (the C library wants 0, not -1, on errors).
ssize_t CookieWrite(void* state, const char* data, std::size_t size) {
    auto& cookie = *static_cast<DosStreamCookie*>(state);
    ForgetLibraryOffset(cookie);
    if (cookie.readFd == cookie.writeFd) {
        GiveBackReadAhead(cookie);
        cookie.endOfText = false;
        cookie.lastWasCrLf = false;
    }
    if (!cookie.text)
        return static_cast<ssize_t>(WriteAll(cookie.writeFd, data, size));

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
        if (WriteAll(cookie.writeFd, translated, length) != length)
            return static_cast<ssize_t>(blockStart);
    }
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

// The CR of an LF the C library holds unread. A text stream that reads has a one-byte buffer in
// the C library, which holds the last byte delivered until it is read, or again after ungetc
// gave it back (as scanf does with the byte after a field). The C library counts it as one byte
// when it works out a position relative to the offset the cookie reports; a CR LF is two.
off64_t UnreadCr(const DosStreamCookie& cookie) {
    const FILE* file = cookie.file;
    if (!cookie.lastWasCrLf || file == nullptr)
        return 0;
    bool inOwnBuffer = file->_IO_read_ptr >= file->_IO_buf_base && file->_IO_read_end <= file->_IO_buf_end;
    return inOwnBuffer && file->_IO_read_end - file->_IO_read_ptr == 1 ? 1 : 0;
}

int CookieSeek(void* state, off64_t* offset, int whence) {
    auto& cookie = *static_cast<DosStreamCookie*>(state);
    if (cookie.readFd != cookie.writeFd) {
        // The console for both directions has no position. Staying where it is is the
        // positioning C wants between reading and writing; the read-ahead stays with the cookie.
        if (whence == SEEK_CUR && *offset == 0)
            return 0;
        errno = ESPIPE;
        return -1;
    }
    off64_t target = *offset;
    if (whence == SEEK_CUR) {
        off64_t here = lseek(cookie.readFd, 0, SEEK_CUR);
        if (here < 0)
            return -1;
        here -= static_cast<off64_t>(cookie.rawLen - cookie.rawPos) + UnreadCr(cookie);
        if (target == 0) { // a position query (ftell): the read-ahead stays
            *offset = here + PendingCrs(cookie);
            return 0;
        }
        target += here;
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
    cookie.endOfText = false;
    cookie.lastWasCrLf = false;
    *offset = reached + (whence == SEEK_END && target == 0 ? PendingCrs(cookie) : 0);
    return 0;
}

int CookieClose(void* state) {
    std::unique_ptr<DosStreamCookie> cookie(static_cast<DosStreamCookie*>(state));
    GiveBackReadAhead(*cookie);
    FILE* file = cookie->file;
    std::erase_if(Streams(), [file](const RegisteredStream& entry) { return entry.file == file; });
    return close(cookie->readFd);
}

DosStreamCookie* CookieOf(FILE* stream) {
    for (const RegisteredStream& entry : Streams()) {
        if (entry.file == stream)
            return entry.cookie;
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

FILE* OpenFile(const char* hostPath, const char* mode) {
    StreamMode parsed;
    if (!ParseMode(mode, parsed)) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open(hostPath, parsed.openFlags | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    auto cookie = std::make_unique<DosStreamCookie>();
    cookie->readFd = cookie->writeFd = fd;
    cookie->text = parsed.text;
    cookie->readable = parsed.readable;
    cookie->writable = parsed.writable;
    if (parsed.text && parsed.readable)
        cookie->raw = std::make_unique<char[]>(kReadAheadSize);
    cookie_io_functions_t functions = {CookieRead, CookieWrite, CookieSeek, CookieClose};
    FILE* file = fopencookie(cookie.get(), parsed.cookieMode, functions);
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    cookie->file = file;
    DosStreamCookie* owned = cookie.release();
    setvbuf(file, nullptr, parsed.text && parsed.readable ? _IONBF : _IOFBF, BUFSIZ);
    Streams().push_back({file, owned});
    return file;
}

bool PrepareStream(FILE* stream, Access access) {
    DosStreamCookie* cookie = CookieOf(stream);
    if (cookie == nullptr)
        return true;
    switch (access) {
    case Access::Read:
    case Access::PushBack:
        if (!cookie->readable) {
            if (access == Access::Read)
                SetErrorIndicator(stream);
            errno = EBADF;
            return false;
        }
        if (cookie->last == LastAccess::Flushed && access == Access::Read)
            std::fseek(stream, 0, SEEK_CUR); // where it cannot be positioned, it reads as it is
        else if ((cookie->last == LastAccess::Write || cookie->last == LastAccess::Flushed) &&
                 std::fseek(stream, 0, SEEK_CUR) != 0)
            return false;
        cookie->last = LastAccess::Read;
        return true;
    case Access::Write:
        if (!cookie->writable) {
            SetErrorIndicator(stream);
            errno = EBADF;
            return false;
        }
        if (cookie->last == LastAccess::Read && std::fseek(stream, 0, SEEK_CUR) != 0)
            return false;
        cookie->last = LastAccess::Write;
        return true;
    }
    return true;
}

int FlushStream(FILE* stream) {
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

void StreamPositioned(FILE* stream) {
    if (DosStreamCookie* cookie = CookieOf(stream))
        cookie->last = LastAccess::None;
}

} // namespace stream_oracle
