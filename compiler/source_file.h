// Source texts delivered to the compiler one line at a time.
//
// A SourceFile reads a file (a script, an included file, a batch file carrying a script, or
// standard input, named "-") or a text held in memory (code from the command line, or a
// macro's text). SourceFiles form a stack through their parent links: an #include or a macro
// use pushes one, and the compiler returns to the parent when the child is exhausted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct ScriptContext;

// The files opened so far in one compilation, so that none is read twice.
struct ReadFileEntry {
    ReadFileEntry* next;
    char* path; // owned
};

inline constexpr int kSourceLineSize = 1501; // 1500 characters and the terminating zero

struct SourceFile {
    SourceFile* parent = nullptr;
    char* buffer = nullptr;     // owned: file line buffer, or the whole copied memory text
    char* cursor = nullptr;     // start of the unconsumed part of the current line
    char* textEnd = nullptr;    // memory text: end of the text
    const char* name = nullptr; // borrowed from the ReadFileList ("-" for stdin); null for code
    char* directory = nullptr;  // owned by the first SourceFile, shared by descendants
    uint32_t line = 0;
    FILE* stream = nullptr; // null for memory text
    bool isStandardInput = false;
    char* linePrefix = nullptr; // owned filter texts, or null
    char* beginMarker = nullptr;
    char* endMarker = nullptr;
    uint32_t linePrefixLength = 0;
    uint32_t beginMarkerLength = 0;
    uint32_t endMarkerLength = 0;
    ReadFileEntry* readFiles = nullptr; // shared along the parent chain; owned by the first
    bool isMemoryText = false;
    // The line where a NUL byte was read, 0 while there is none. Such a text is damaged or
    // not text at all, so reading stops there and the compiler reports it.
    uint32_t nulByteLine = 0;
};

// Opens a file along the source search order; on failure reports 0001, clears *success and
// still returns a SourceFile that reads as empty. With nameAsGiven the file is the name itself,
// relative to the current directory, without a search: a script the driver has already found.
SourceFile* OpenSourceFile(ScriptContext* context, SourceFile* parent, const char* name, bool* success,
                           bool nameAsGiven = false);
// A SourceFile reading a copy of the text; with a parent, its line and name are taken.
SourceFile* OpenSourceText(SourceFile* parent, const char* text);
// True when a new line is ready at cursor; false at the end of the source.
bool NextSourceLine(SourceFile* source);
void SetLineFilter(SourceFile* source, const char* prefix, const char* beginMarker, const char* endMarker);
// Closes the source and frees it; the ReadFileList goes back to the parent.
void CloseSourceFile(SourceFile* source);

// The full path of the first candidate found: for each entry of the search list (split at
// ";" and host ":"), the entry, a "\", the name part and each extension to try. Null when
// nothing is found or the name is unfit (wildcards, empty, name part over 144 characters).
std::string FindFileOnPath(const char* name, const char* searchList, int extensionCount,
                           const char* const* extensions);

// The #include directive at the source's cursor; may replace *source with the included file.
bool IncludeDirective(ScriptContext* context, SourceFile** source);
