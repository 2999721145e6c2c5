#include "tests/oracle/stream_differential.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/dos_stream.h"
#include "tests/oracle/text_stream_oracle.h"

namespace {

// The bytes that make files and writes interesting for DOS text: line ends whole and halved, the
// end-of-text character, digits and blanks for scanf, and plain letters.
constexpr char kAlphabet[] = {'a', 'b', '\r', '\n', '\x1a', '7', ' ', '-', 'z', '\r', '\n', '0'};

struct ModeCase {
    const char* mode;
    bool readable;
    bool writable;
    bool text;
};
constexpr ModeCase kModes[] = {
    {"r", true, false, true},   {"r+", true, true, true},   {"w+", true, true, true},
    {"a+", true, true, true},   {"w", false, true, true},   {"a", false, true, true},
    {"rb", true, false, false}, {"r+b", true, true, false}, {"w+b", true, true, false},
    {"a+b", true, true, false}, {"wb", false, true, false}, {"rt", true, false, true},
};

// Reads the input; past its end every byte is 0.
class ByteSource {
public:
    ByteSource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return at_ >= size_; }
    uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    // The low byte first, in statements of their own: the operands of | are not read in an order
    // the language fixes, and an input must mean the same run in every build.
    uint32_t Next16() {
        uint32_t low = Next();
        return low | static_cast<uint32_t>(Next()) << 8;
    }
    uint32_t Next32() {
        uint32_t low = Next16();
        return low | Next16() << 16;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::string MakeContent(std::size_t length, uint32_t seed) {
    uint32_t state = seed | 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // How often the end-of-text character comes: never, now and then, or rarely, so that reads
    // also run through whole buffers before they meet one.
    uint32_t ctrlZEvery = (seed >> 8) % 3 == 0 ? 0 : (seed >> 8) % 3 == 1 ? 97 : 9000;
    std::string content(length, 'a');
    for (char& c : content) {
        uint32_t r = next();
        if (ctrlZEvery != 0 && r % ctrlZEvery == 0)
            c = '\x1a';
        else if (r % 11 == 0)
            c = '\r';
        else if (r % 7 == 0)
            c = '\n';
        else
            c = kAlphabet[(r >> 8) % sizeof kAlphabet];
    }
    return content;
}

// Direction switching as the library does it: through the stream layer for DOS streams, and
// the same rule by hand for a plain C stream.
enum class Kind { Product, Oracle, Plain };
enum class Last { None, Read, Write, Flushed };

struct Side {
    Kind kind;
    std::string path;
    FILE* file = nullptr;
    Last last = Last::None;

    bool Prepare(DosStreamAccess access) {
        switch (kind) {
        case Kind::Product:
            return DosPrepareStream(file, access);
        case Kind::Oracle:
            return stream_oracle::PrepareStream(
                file, access == DosStreamAccess::Read       ? stream_oracle::Access::Read
                      : access == DosStreamAccess::PushBack ? stream_oracle::Access::PushBack
                                                            : stream_oracle::Access::Write);
        case Kind::Plain:
            break;
        }
        Last wanted = access == DosStreamAccess::Write ? Last::Write : Last::Read;
        bool positioning = (last == Last::Read && wanted == Last::Write) ||
                           ((last == Last::Write || last == Last::Flushed) && wanted == Last::Read);
        if (positioning && std::fseek(file, 0, SEEK_CUR) != 0)
            return false;
        last = wanted;
        return true;
    }
    void Positioned() {
        if (kind == Kind::Product)
            DosStreamPositioned(file);
        else if (kind == Kind::Oracle)
            stream_oracle::StreamPositioned(file);
        else
            last = Last::None;
    }
    int Flush() {
        if (kind == Kind::Product)
            return DosFlushStream(file);
        if (kind == Kind::Oracle)
            return stream_oracle::FlushStream(file);
        if (last == Last::Read) {
            if (std::fseek(file, 0, SEEK_CUR) == 0)
                last = Last::None;
            return 0;
        }
        if (last == Last::Write)
            last = Last::Flushed;
        return std::fflush(file);
    }
};

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Visible(const std::string& bytes) {
    std::string shown;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return shown;
}

constexpr std::size_t kReadSizes[] = {1, 7, 100, 4095, 4096, 4097, 8191, 8192, 8193, 20000};

// One step on one side; the record says everything the step returned.
std::string Step(Side& side, uint8_t operation, const std::vector<uint8_t>& arguments, const ModeCase& mode,
                 long contentSize) {
    FILE* f = side.file;
    std::ostringstream record;
    uint8_t a = arguments[0];
    switch (operation) {
    case 0: // getc, a run of them
        record << "getc";
        for (int k = 0, count = 1 + a % 24; k < count; ++k)
            record << ' ' << (side.Prepare(DosStreamAccess::Read) ? std::fgetc(f) : EOF);
        break;
    case 1: { // fgets
        int maximum = 1 + (a * 37) % 300;
        std::vector<char> line(static_cast<std::size_t>(maximum) + 1, '#');
        char* got = side.Prepare(DosStreamAccess::Read) ? std::fgets(line.data(), maximum, f) : nullptr;
        record << "fgets " << maximum << ' ' << (got ? "[" + Visible(got) + "]" : "null");
        break;
    }
    case 2: { // fread
        std::size_t wanted = kReadSizes[a % std::size(kReadSizes)];
        std::string bytes(wanted, '\0');
        std::size_t got = side.Prepare(DosStreamAccess::Read) ? std::fread(bytes.data(), 1, wanted, f) : 0;
        bytes.resize(got);
        record << "fread " << wanted << ' ' << got << " [" << Visible(bytes) << "]";
        break;
    }
    case 3: { // ungetc
        int c = a % 13 == 12 ? EOF : static_cast<unsigned char>(kAlphabet[a % 12]);
        record << "ungetc " << c << ' '
               << (side.Prepare(DosStreamAccess::PushBack) ? std::ungetc(c, f) : EOF);
        break;
    }
    case 4: { // fputc
        int c = static_cast<unsigned char>(kAlphabet[a % 12]);
        record << "fputc " << c << ' ' << (side.Prepare(DosStreamAccess::Write) ? std::fputc(c, f) : EOF);
        break;
    }
    case 5: { // fwrite of a few bytes, or of a lot
        std::size_t length = a % 2 == 0 ? a % 23 : kReadSizes[(a / 2) % std::size(kReadSizes)];
        std::string bytes(length, '\0');
        for (std::size_t k = 0; k < length; ++k)
            bytes[k] = kAlphabet[(arguments[1] + k * arguments[2]) % 12];
        std::size_t put = side.Prepare(DosStreamAccess::Write) ? std::fwrite(bytes.data(), 1, length, f) : 0;
        record << "fwrite " << length << ' ' << put;
        break;
    }
    case 6: { // fseek
        int whence = a % 3;
        long span = contentSize + 40;
        long offset = 0;
        uint32_t r = arguments[1] | arguments[2] << 8;
        if (whence == SEEK_SET)
            offset = static_cast<long>(r % span) - 2;
        else if (whence == SEEK_CUR)
            offset = static_cast<long>(r % 600) - 300;
        else
            offset = -static_cast<long>(r % span) + 3;
        int result =
            side.kind == Kind::Product ? DosSeekStream(f, offset, whence) : std::fseek(f, offset, whence);
        if (result == 0)
            side.Positioned();
        record << "fseek " << offset << ' ' << whence << ' ' << result;
        break;
    }
    case 7:
        record << "ftell " << std::ftell(f);
        break;
    case 8:
        std::rewind(f);
        side.Positioned();
        record << "rewind";
        break;
    case 9:
        record << "flush " << side.Flush();
        break;
    case 10: { // fscanf of a number and of a short word
        int number = -12345;
        char word[8] = "#";
        int got = EOF;
        if (side.Prepare(DosStreamAccess::Read))
            got = a % 2 == 0 ? std::fscanf(f, "%d", &number) : std::fscanf(f, "%5s", word);
        record << "fscanf " << got << ' ' << number << " [" << Visible(word) << "]";
        break;
    }
    case 11:
        std::clearerr(f);
        record << "clearerr";
        break;
    default:
        break;
    }
    (void)mode;
    record << " | eof " << (std::feof(f) != 0) << " error " << (std::ferror(f) != 0);
    return record.str();
}

// glibc keeps a character pushed back, other than the one read before it, in an area of its own,
// and stays there after that character is read again, until a read goes past it. A positioning
// meanwhile goes wrong in the C library (a write then lands at the end of the file), so a binary
// stream is treated as holding its pushback for as long as the C library is in that area.
bool InPushbackArea(const FILE* f) {
    return f->_IO_read_base != nullptr && f->_IO_buf_base != nullptr &&
           (f->_IO_read_base < f->_IO_buf_base || f->_IO_read_base > f->_IO_buf_end);
}

// Operations a plain C stream is not asked for: reading one that does not read, writing one that
// does not write (the stream layer fails those its own way, which text streams compare).
bool Allowed(uint8_t operation, const ModeCase& mode) {
    bool reads = operation <= 3 || operation == 10;
    bool writes = operation == 4 || operation == 5;
    return mode.text || ((!reads || mode.readable) && (!writes || mode.writable));
}

} // namespace

std::string RunStreamDifferential(const std::string& content, const char* modeText, const uint8_t* steps,
                                  std::size_t size, bool tellEveryStep, const std::string& directory) {
    const ModeCase* found = nullptr;
    for (const ModeCase& candidate : kModes) {
        if (std::strcmp(candidate.mode, modeText) == 0)
            found = &candidate;
    }
    if (found == nullptr)
        return std::string("no such mode in the table: ") + modeText;
    const ModeCase& mode = *found;
    ByteSource input(steps, size);

    Side sides[2] = {{Kind::Product, directory + "/product.txt"},
                     {mode.text ? Kind::Oracle : Kind::Plain, directory + "/reference.txt"}};
    for (Side& side : sides) {
        std::ofstream(side.path, std::ios::binary) << content;
        if (side.kind == Kind::Product)
            side.file = DosOpenFile(side.path, mode.mode);
        else if (side.kind == Kind::Oracle)
            side.file = stream_oracle::OpenFile(side.path.c_str(), mode.mode);
        else
            side.file = std::fopen(side.path.c_str(), mode.mode);
    }
    std::string difference;
    if ((sides[0].file == nullptr) != (sides[1].file == nullptr))
        difference = std::string("open ") + mode.mode + ": only one of the two opened";

    // C promises one character pushed back, and scanf may hold one already; the reference
    // counts a second one wrongly next to a CR LF, so runs push back one at a time: the reference
    // holds a character unread in the C library exactly when one was pushed back.
    bool positionOpen = false;
    bool binaryPushback = false;
    for (int step = 0; difference.empty() && sides[0].file && !input.AtEnd() && step < 400; ++step) {
        uint8_t operation = input.Next() % 12;
        std::vector<uint8_t> arguments = {input.Next(), input.Next(), input.Next()};
        FILE* reference = sides[1].file;
        bool pushedBack = mode.text && reference->_IO_read_ptr < reference->_IO_read_end;
        if (!Allowed(operation, mode) || (operation == 3 && (pushedBack || binaryPushback)))
            continue;
        // A binary stream with a character pushed back is only read until it is taken again:
        // the C library treats a file and a cookie stream differently when a seek then fails,
        // and C leaves the position open after a pushback at the start.
        bool readsOrRewinds = operation <= 3 || operation == 8 || operation == 10 || operation == 11;
        if (binaryPushback && !readsOrRewinds && !(operation == 7 && !positionOpen))
            continue;
        if (operation == 3 && !mode.text) {
            positionOpen = positionOpen || std::ftell(sides[1].file) == 0;
            binaryPushback = true;
        } else if (operation == 0 || operation == 2 || operation == 8) {
            positionOpen = binaryPushback = false;
        }
        std::string records[2];
        for (int k = 0; k < 2; ++k) {
            records[k] = Step(sides[k], operation, arguments, mode, static_cast<long>(content.size()));
            if (tellEveryStep && !positionOpen)
                records[k] += " tell " + std::to_string(std::ftell(sides[k].file));
        }
        if (!mode.text && InPushbackArea(sides[1].file))
            binaryPushback = true;
        if (records[0] != records[1]) {
            difference = "mode " + std::string(mode.mode) + ", content " + std::to_string(content.size()) +
                         " bytes, step " + std::to_string(step) +
                         ":\n  stream layer: " + records[0].substr(0, 300) +
                         "\n  reference:    " + records[1].substr(0, 300);
        }
    }
    int closed[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        if (sides[k].file)
            closed[k] = std::fclose(sides[k].file);
    }
    if (difference.empty() && closed[0] != closed[1])
        difference = "fclose: " + std::to_string(closed[0]) + " against " + std::to_string(closed[1]);
    std::string files[2] = {ReadWholeFile(sides[0].path), ReadWholeFile(sides[1].path)};
    if (difference.empty() && files[0] != files[1])
        difference =
            std::string("mode ") + mode.mode +
            ": the files differ after the run:\n  stream layer: " + Visible(files[0]).substr(0, 400) +
            "\n  reference:    " + Visible(files[1]).substr(0, 400);
    for (Side& side : sides)
        unlink(side.path.c_str());
    return difference;
}

StreamRunHeader ReadStreamRunHeader(const uint8_t* data, std::size_t size) {
    // One read to a statement: the operands of + are read in no order the language fixes, and a
    // sanitizer build of g++ took the byte after the size first, so one input made an 8-byte file
    // there and a 12,800-byte one in the other builds.
    ByteSource input(data, size);
    StreamRunHeader header;
    header.mode = kModes[input.Next() % std::size(kModes)].mode;
    std::size_t units = input.Next16() % 400;
    std::size_t more = input.Next() % 64;
    header.contentSize = units * 64 + more;
    header.contentSeed = input.Next32();
    header.tellEveryStep = (input.Next() & 1) != 0;
    return header;
}

std::string RunStreamDifferential(const uint8_t* data, std::size_t size, const std::string& directory) {
    StreamRunHeader header = ReadStreamRunHeader(data, size);
    std::size_t steps = std::min(size, kStreamRunHeaderSize);
    return RunStreamDifferential(MakeContent(header.contentSize, header.contentSeed), header.mode,
                                 data + steps, size - steps, header.tellEveryStep, directory);
}
