// Differential runs of the stream layer: one sequence of reads, writes, seeks, pushbacks and
// flushes, decoded from bytes, is done on two streams over two files of the same content, and
// every result, position and indicator is compared, and at the end the two files byte for byte.
// A text stream of platform/dos_stream is compared with the reference layer of
// text_stream_oracle, a binary one with a plain C library stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The first difference found, as a line naming the step and both results; empty when the two
// streams agreed throughout. The files are made in directory (which must exist) and removed.
//
// The bytes: [mode] [content size: 2 bytes in units of 64, 1 byte more] [content seed: 4 bytes]
// [ftell after every step: low bit], then steps of an operation byte and three argument bytes.
// Missing bytes read as 0, so any input is a valid run.
std::string RunStreamDifferential(const uint8_t* data, std::size_t size, const std::string& directory);

// What the first bytes of an input say, as above.
struct StreamRunHeader {
    const char* mode = "r";
    std::size_t contentSize = 0;
    uint32_t contentSeed = 0;
    bool tellEveryStep = false;
};
constexpr std::size_t kStreamRunHeaderSize = 9;
StreamRunHeader ReadStreamRunHeader(const uint8_t* data, std::size_t size);

// The same with the file's content and the mode given, and steps holding only the steps.
std::string RunStreamDifferential(const std::string& content, const char* mode, const uint8_t* steps,
                                  std::size_t size, bool tellEveryStep, const std::string& directory);
