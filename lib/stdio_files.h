// The stdio group's files and streams: file handles, the per-context file table, and the
// stream functions.
//
// A stream is an integer in scripts, its file handle. The three standard streams have fixed
// handles for the whole run; every other stream gets a new handle when it is opened, never one
// that was used before, so a handle kept after fclose is refused instead of naming another file.
//
// Each context with its own library instances has a FileTable: the streams it opened (closed
// when the context ends) and the redirections of the standard streams it made (undone when the
// context ends, back to what the enclosing context had). Handles of enclosing contexts stay
// valid inside nested ones.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "interp/library_interface.h"

// One stream opened by fopen, freopen of a listed stream, or tmpfile.
struct OpenFile {
    OpenFile* next;
    int32_t handle;
    FILE* stream; // owned: closed when the entry goes
};

// Where a standard stream currently goes.
struct StreamSlot {
    // The file the stream is reopened on, or none (the stream goes where the enclosing context
    // sends it). Inherited from the parent's slot as the very same text, which is how an
    // inherited redirection is told apart from one made in this context.
    std::shared_ptr<const std::string> redirection;
    const char* mode;         // for reopening when restored: "rt" for stdin, "wt+" for the others
    const char* variableName; // "stdin", "stdout", "stderr"
};

enum StandardStreamIndex { STREAM_STDIN = 0, STREAM_STDOUT = 1, STREAM_STDERR = 2 };

// The stdio group's instance data, one per context that has its own library instances.
struct FileTable {
    FileTable* parent;      // the enclosing context's table; null for the first one
    OpenFile* openFiles;    // owned list, newest first
    ScriptContext* context; // the context the table belongs to
    StreamSlot slots[3];    // stdin, stdout, stderr
};

extern const BuiltinEntry kStdioFileFunctions[];

// Output that could not be written when the files of the outermost run were closed at its end
// (the first such file): its name for messages (DosStreamName) and the host error.
struct LostOutput {
    std::string stream;
    int hostError = 0;
};
// Takes the record, false when there is none.
bool TakeLostOutput(LostOutput* lost);

// The group's per-context set-up and end (see RegisterLibraryGroup).
void* StdioGroupCreate(ScriptContext* context, void* parentData);
void StdioGroupDestroy(ScriptContext* context, void* data);

// The stream of argument index (from 0) when it is a valid file handle; null after the message.
// Used by every function that takes a stream (the printf and scanf families included).
FILE* StreamArgument(ScriptContext* call, uint32_t index);

// Flushes the stream when it is standard output on a terminal or standard error, as every
// formatted or character write to them does; standard output to a file or pipe is held in its
// buffer (see HoldStandardOutput). False when that flush failed.
bool FlushIfStandardOutput(FILE* stream);

// Sets the runtime errno after a write to the stream failed: the host's error of that write.
void SetErrorOfFailedWrite(FILE* stream);

// Writes the bytes in pieces of a few megabytes, so that a break ends a long write between two
// of them, as a short write. The count written: once a write to the stream has failed, only the
// bytes that reached the file count, and the runtime errno holds the host's error.
std::size_t WriteInPieces(FILE* stream, const void* data, std::size_t size);
