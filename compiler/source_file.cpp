/*
 * Turns a script file, standard input or a text in memory into lines that are read through the
 * source's cursor. OpenSourceFile and OpenSourceText set up a source, NextSourceLine moves it on,
 * and CloseSourceFile releases it. For files, a line passes through reading, blank skipping and
 * the marker and prefix filter before it is delivered, so one call may consume many physical
 * lines. The list of files already opened travels down to a child when it opens and back to its
 * parent when it closes, so children must be closed before their parents.
 */
#include "compiler/source_file.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command_words.h"
#include "base/errors.h"
#include "base/messages.h"
#include "platform/dos_path.h"
#include "platform/dos_stream.h"
#include "value/script_context.h"

namespace {

// Limits the name part, without its extension, and separately each directory entry tried in a
// search.
constexpr std::size_t kMaxNameLength = 144;
constexpr std::size_t kMaxLinePiece = kSourceLineSize - 1;
// Standard input has no file name of its own; error locations name it as it was asked for.
constexpr char kStandardInputName[] = "-";
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A zero length matches nothing, so an absent filter text never matches; strncasecmp over zero
// characters would report equality with every line.
bool StartsWithNoCase(const char* text, const char* prefix, std::size_t length) {
    return length && strncasecmp(text, prefix, length) == 0;
}

char* CopyOrNull(const char* text) { return text ? strdup(text) : nullptr; }

// Reads one physical line, or a piece of at most 1500 characters of a longer one. A piece
// that fills the buffer exactly and is followed by its line end takes that line end too, so
// a line of 3000 characters counts as two lines. A piece holding a NUL byte ends the reading
// and is recorded in nulByteLine.
bool ReadLinePiece(SourceFile* source) {
    // Once a NUL byte has been recorded, every later call fails too, so nothing after the damaged
    // line is delivered.
    if (!source->stream || source->nulByteLine)
        return false;
    // fgets leaves the bytes behind its terminator as they were, so with a buffer of non-zero
    // bytes the last zero is the terminator and an earlier one came from the file.
    std::memset(source->buffer, '\n', kSourceLineSize);
    if (!std::fgets(source->buffer, kSourceLineSize, source->stream))
        return false;
    auto* terminator = static_cast<char*>(memrchr(source->buffer, '\0', kSourceLineSize));
    std::size_t length = terminator - source->buffer;
    // For the bytes "ab", NUL, "cd" and a line feed, strlen gives 2 while the last zero is at 6,
    // so the difference reveals the NUL.
    if (std::strlen(source->buffer) != length) {
        source->nulByteLine = source->line;
        return false;
    }
    // For a line of 3000 characters, the first piece puts the 1501st character back and the second
    // swallows the line feed. Otherwise that line feed would be read as a third piece and shift
    // all later line numbers.
    if (length == kMaxLinePiece && source->buffer[length - 1] != '\n') {
        int next = std::fgetc(source->stream);
        if (next != '\n' && next != EOF)
            std::ungetc(next, source->stream);
    }
    return true;
}

// The filter state machine over one line read into the buffer; returns the line's start to
// deliver, or null when the line is consumed. *ended is set when the end marker ends the file.
char* FilterLine(SourceFile* source, char* line, bool* active, bool* ended) {
    // The line with the begin marker only switches delivery on and is itself dropped, including
    // any text after the marker.
    if (!*active) {
        if (StartsWithNoCase(line, source->beginMarker, source->beginMarkerLength))
            *active = true;
        return nullptr;
    }
    // Tested before the prefix, so the end marker is recognised on a line that lacks the prefix.
    if (source->endMarkerLength && StartsWithNoCase(line, source->endMarker, source->endMarkerLength)) {
        // Without a begin marker nothing could switch delivery on again, so the source ends here.
        // With one, a file may hold several marked sections, and reading goes on in search of the
        // next.
        if (!source->beginMarkerLength)
            *ended = true;
        else
            *active = false;
        return nullptr;
    }
    if (source->linePrefixLength) {
        if (!StartsWithNoCase(line, source->linePrefix, source->linePrefixLength))
            return nullptr;
        line += source->linePrefixLength;
    }
    return line;
}

bool NextFileLine(SourceFile* source) {
    // The state need not be kept between calls: a line is delivered only while active, so a later
    // call resumes inside a section. Only the very first read can start outside one, which is why
    // the filter must be set before it.
    bool active = !(source->line == 0 && source->beginMarkerLength);
    for (;;) {
        // Counted before reading and for skipped lines too, so the number fits the physical piece
        // in the buffer, and nulByteLine receives the number of the damaged line.
        ++source->line;
        if (!ReadLinePiece(source)) {
            source->buffer[0] = '\0';
            source->cursor = source->buffer;
            return false;
        }
        char* line = source->buffer;
        // A byte-order mark, as editors on other systems write it, is not part of the text.
        if (source->line == 1 && std::memcmp(line, kUtf8ByteOrderMark, 3) == 0)
            line += 3;
        // Leading blanks go before the filter looks at the line, so indented markers and prefixes
        // still match. The loop stops at the terminator, which is not blank.
        while (IsBlank(*line))
            ++line;
        if (!*line)
            continue;
        bool ended = false;
        line = FilterLine(source, line, &active, &ended);
        if (ended) {
            source->buffer[0] = '\0';
            source->cursor = source->buffer;
            return false;
        }
        // Removing the prefix can leave nothing, as on a last line that holds only the prefix and
        // no line feed; such a line is skipped.
        if (line && *line) {
            source->cursor = line;
            return true;
        }
    }
}

// Steps over the zero that replaced a line break. Unlike file lines, empty lines are delivered,
// and the line number stays at the value taken from the parent.
bool NextTextLine(SourceFile* source) {
    char* end = source->cursor;
    while (end < source->textEnd && *end)
        ++end;
    source->cursor = end < source->textEnd ? end + 1 : source->textEnd;
    return source->cursor < source->textEnd;
}

bool IsInReadFiles(SourceFile* source, const std::string& path) {
    for (ReadFileEntry* entry = source->readFiles; entry; entry = entry->next)
        if (strcasecmp(entry->path, path.c_str()) == 0) {
            // The name is set but no stream is opened, so a file included a second time counts as
            // opened and reads as empty.
            source->name = entry->path;
            return true;
        }
    return false;
}

// Tries the current directory, the first source's directory, the program directory, then the two
// environment lists, stopping at the first hit. No extensions are supplied, so a name without its
// own extension is not found.
std::string FindSourceFile(SourceFile* source, const char* name) {
    std::string found = FindFileOnPath(name, ".", 0, nullptr);
    if (found.empty() && source->directory)
        found = FindFileOnPath(name, source->directory, 0, nullptr);
    if (found.empty() && !driverState.programDirectory.empty())
        found = FindFileOnPath(name, driverState.programDirectory.c_str(), 0, nullptr);
    for (const char* variable : {"QELPATH", "PATH"})
        if (found.empty())
            if (const char* list = std::getenv(variable))
                found = FindFileOnPath(name, list, 0, nullptr);
    return found;
}

// A name without a directory, as the search would have found it in the current directory.
std::string NameInCurrentDirectory(const std::string& name) {
    // The ".\" form equals what the search returns for the current directory, so the comparison
    // with files already read works for both ways of opening.
    if (name.empty() || SplitPathName(name).directoryLength)
        return name;
    return ".\\" + name;
}

} // namespace

std::string FindFileOnPath(const char* name, const char* searchList, int extensionCount,
                           const char* const* extensions) {
    if (!name || !*name || !searchList || std::strpbrk(name, "?*"))
        return {};
    std::string path(name);
    PathParts parts = SplitPathName(path);
    if (parts.nameLength == 0 || parts.nameLength > kMaxNameLength)
        return {};
    std::vector<std::string> tryExtensions;
    // Extensions carry their leading dot here, in the name as well as in the list. A name's own
    // extension is the only one tried, and if a list is given it must appear there.
    if (parts.extensionLength) {
        std::string own = path.substr(parts.extensionStart, parts.extensionLength);
        if (extensions) {
            bool listed = false;
            for (int i = 0; i < extensionCount; ++i)
                listed = listed || strcasecmp(own.c_str(), extensions[i]) == 0;
            if (!listed)
                return {};
        }
        tryExtensions.push_back(own);
    } else {
        for (int i = 0; extensions && i < extensionCount; ++i)
            tryExtensions.emplace_back(extensions[i]);
    }
    if (tryExtensions.empty())
        return {};
    std::vector<std::string> entries;
    // A name with a directory is looked up there alone; the search list is then ignored, though it
    // must not be null.
    if (parts.directoryLength)
        entries.push_back(path.substr(0, parts.directoryLength));
    else
        entries = SplitSearchList(searchList);
    std::string baseName = path.substr(parts.nameStart, parts.nameLength);
    for (const std::string& entry : entries) {
        if (entry.empty() || entry.size() > kMaxNameLength)
            continue;
        std::string stem = entry;
        // "lib" becomes "lib\", while "C:" stays as it is, because an added backslash would change
        // it from the drive's current directory to its root.
        if (!IsDosPathSeparator(stem.back()) && stem.back() != ':')
            stem += '\\';
        stem += baseName;
        // Extensions vary fastest, so an earlier directory wins even when a later one holds a file
        // with a preferred extension.
        for (const std::string& extension : tryExtensions) {
            std::string candidate = stem + extension;
            if (DosFileExists(candidate))
                return candidate;
        }
    }
    return {};
}

SourceFile* OpenSourceFile(ScriptContext* context, SourceFile* parent, const char* name, bool* success,
                           bool nameAsGiven) {
    auto* source = new SourceFile;
    source->parent = parent;
    // Descendants inherit the first source's directory, so a nested include is not searched for
    // beside the file that contains it.
    if (parent) {
        source->readFiles = parent->readFiles;
        source->directory = parent->directory;
    }
    std::string asked(name ? name : "");
    FixBatchSelfName(asked);
    bool opened = false;
    std::string found;
    if (asked == "-") {
        source->stream = DosStdin();
        source->isStandardInput = true;
        source->name = kStandardInputName;
        opened = true;
    } else {
        found = nameAsGiven ? NameInCurrentDirectory(asked) : FindSourceFile(source, asked.c_str());
        if (!found.empty()) {
            if (IsInReadFiles(source, found)) {
                opened = true;
            } else if ((source->stream = DosOpenFile(found, "rt")) != nullptr) {
                // The name borrows the path held by this entry, so the entry must outlive each
                // source that uses it; entries are freed only when the first source closes.
                source->readFiles = new ReadFileEntry{source->readFiles, strdup(found.c_str())};
                source->name = source->readFiles->path;
                opened = true;
            }
        }
    }
    // Only the first source sets the shared directory and gets the batch filter, which delivers
    // just the lines between the two markers. For standard input or a failed search, found is
    // empty and so is the directory.
    if (!parent) {
        PathParts parts = SplitPathName(found);
        source->directory = strdup(found.substr(0, parts.directoryLength).c_str());
        if (parts.extensionLength > 1 &&
            strcasecmp(found.substr(parts.extensionStart + 1, parts.extensionLength - 1).c_str(), "BAT") == 0)
            SetLineFilter(source, nullptr, "GOTO TESRA_EXIT", ":TESRA_EXIT");
    }
    if (!opened)
        ReportError(context, MSG_0001, asked.c_str());
    *success = opened;
    // Allocated even after a failure, so the cursor points at an empty string and the source can
    // be read and closed normally.
    source->buffer = static_cast<char*>(std::calloc(kSourceLineSize, 1));
    source->cursor = source->buffer;
    // An included source is not advanced here, because IncludeDirective must first install its
    // filter.
    if (!parent)
        NextSourceLine(source);
    return source;
}

SourceFile* OpenSourceText(SourceFile* parent, const char* text) {
    auto* source = new SourceFile;
    source->parent = parent;
    source->isMemoryText = true;
    std::size_t length = std::strlen(text);
    source->buffer = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(source->buffer, text, length + 1);
    // Each break character becomes a terminator of its own, so "a\r\nb" yields "a", an empty line
    // and "b". The first line is ready at the cursor without a call to NextSourceLine.
    for (std::size_t i = 0; i < length; ++i)
        if (source->buffer[i] == '\r' || source->buffer[i] == '\n')
            source->buffer[i] = '\0';
    source->cursor = source->buffer;
    source->textEnd = source->buffer + length;
    if (parent) {
        source->line = parent->line;
        source->name = parent->name;
        source->readFiles = parent->readFiles;
        source->directory = parent->directory;
    }
    return source;
}

bool NextSourceLine(SourceFile* source) {
    return source->isMemoryText ? NextTextLine(source) : NextFileLine(source);
}

// Replaces all three texts at once, and null switches that part off. The old copies are freed
// first, so the arguments must not point into them.
void SetLineFilter(SourceFile* source, const char* prefix, const char* beginMarker, const char* endMarker) {
    std::free(source->linePrefix);
    std::free(source->beginMarker);
    std::free(source->endMarker);
    source->linePrefix = CopyOrNull(prefix);
    source->beginMarker = CopyOrNull(beginMarker);
    source->endMarker = CopyOrNull(endMarker);
    source->linePrefixLength = prefix ? std::strlen(prefix) : 0;
    source->beginMarkerLength = beginMarker ? std::strlen(beginMarker) : 0;
    source->endMarkerLength = endMarker ? std::strlen(endMarker) : 0;
}

void CloseSourceFile(SourceFile* source) {
    std::free(source->buffer);
    std::free(source->linePrefix);
    std::free(source->beginMarker);
    std::free(source->endMarker);
    if (source->stream && !source->isStandardInput)
        std::fclose(source->stream);
    // The child may have put new entries in front of the list, so the parent must take over the
    // new head or it would miss files read meanwhile.
    if (source->parent) {
        source->parent->readFiles = source->readFiles;
    } else {
        while (ReadFileEntry* entry = source->readFiles) {
            source->readFiles = entry->next;
            std::free(entry->path);
            delete entry;
        }
        std::free(source->directory);
    }
    delete source;
}

// Expects the cursor on the opening delimiter. Syntax errors leave *current alone, but once the
// fields are read it becomes the new source even if opening fails, so the caller must close that
// source in either case.
bool IncludeDirective(ScriptContext* context, SourceFile** current) {
    SourceFile* source = *current;
    char* text = source->cursor;
    char open = *text;
    if (open != '"' && open != '\'' && open != '<') {
        ReportError(context, MSG_1004);
        return false;
    }
    char close = open == '<' ? '>' : open;
    char* closing = std::strchr(text + 1, close);
    if (!closing) {
        ReportError(context, MSG_1005, close);
        return false;
    }
    // Up to five comma-separated fields: name, extension, line prefix, begin and end marker.
    std::string fields[5];
    bool present[5] = {};
    int field = 0;
    // "main,inc,,BEGIN" gives the file main.inc, no line prefix and the begin marker BEGIN. An
    // empty field counts as absent but keeps its position, and blanks around commas belong to the
    // fields.
    for (const char* scan = text + 1; scan < closing;) {
        const char* comma = static_cast<const char*>(std::memchr(scan, ',', closing - scan));
        const char* end = comma ? comma : closing;
        if (field == 5) {
            ReportError(context, MSG_1006);
            return false;
        }
        fields[field].assign(scan, end);
        present[field] = end > scan;
        ++field;
        if (!comma)
            break;
        scan = comma + 1;
    }
    // Moved before the child is opened, so that reading of the parent resumes behind the
    // directive.
    source->cursor = closing + 1;

    std::string fileName = fields[0];
    if (present[1])
        fileName += "." + fields[1];
    bool opened = false;
    SourceFile* included = OpenSourceFile(context, source, fileName.c_str(), &opened);
    *current = included;
    SetLineFilter(included, present[2] ? fields[2].c_str() : nullptr,
                  present[3] ? fields[3].c_str() : nullptr, present[4] ? fields[4].c_str() : nullptr);
    // The result is ignored because an empty file is no error; the return value tells only whether
    // the file was opened.
    NextSourceLine(included);
    return opened;
}
