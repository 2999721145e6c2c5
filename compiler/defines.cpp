/*
 * Stores macros as linked lists of owned strings, finds them through a chain of parent tables, and
 * turns the text of a #define line into new entries. A lookup scans the table's own list first and
 * then asks the parents through a memo kept in the asking table. The memos hold pointers into
 * entries of other tables, so one counter shared by all tables guards them: a change that did not
 * move it could leave a memo pointing at freed text. DefineDirective edits the source's line
 * buffer in place and leaves the cursor where the compiler goes on.
 */
#include "compiler/defines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "compiler/source_file.h"
#include "value/script_context.h"

namespace {

// Copies by length because names and bodies cut from a source line have no zero of their own at
// the end.
char* CopyText(const char* text, std::size_t length) {
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

bool NameEquals(const DefineEntry* entry, const char* name, std::size_t length) {
    // The lengths are compared first, so "MAX" does not match an entry "MAXIMUM" although its
    // first three letters agree.
    return entry->nameLength == length && strncasecmp(entry->name, name, length) == 0;
}

void FreeEntry(DefineEntry* entry) {
    std::free(entry->name);
    std::free(entry->text);
    delete entry;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

namespace {

// Moves on with every change of any macro table, which drops every memo of inherited lookups.
uint64_t defineGeneration = 1;

const char* FindOwnDefine(const DefineTable* table, const char* name, std::size_t nameLength) {
    for (const DefineEntry* entry = table->first; entry; entry = entry->next)
        if (NameEquals(entry, name, nameLength))
            return entry->text;
    return nullptr;
}

const char* FindInheritedDefine(DefineTable* table, const char* name, std::size_t nameLength,
                                const std::string& folded) {
    if (!table->parent)
        return nullptr;
    // A new table starts at generation 0 and the counter at 1, so the first lookup passes through
    // here too. Only SetDefine and ClearDefines move the counter; entries or parents changed in
    // another way would leave old answers in the memo.
    if (table->inheritedGeneration != defineGeneration) {
        table->inherited.clear();
        table->inheritedGeneration = defineGeneration;
    }
    auto known = table->inherited.find(folded);
    if (known != table->inherited.end())
        return known->second;
    const char* found = FindOwnDefine(table->parent, name, nameLength);
    if (!found)
        found = FindInheritedDefine(table->parent, name, nameLength, folded);
    // A null result is stored as well, so a name that is no macro walks the chain only once per
    // generation. The recursion has already filled the memos of the tables in between.
    table->inherited.emplace(folded, found);
    return found;
}

} // namespace

void SetDefine(DefineTable* table, const char* name, std::size_t nameLength, const char* text,
               std::size_t textLength) {
    ++defineGeneration;
    for (DefineEntry** link = &table->first; *link; link = &(*link)->next) {
        if (NameEquals(*link, name, nameLength)) {
            // The old entry is freed before the new strings are copied, so neither name nor text
            // may point into it.
            DefineEntry* old = *link;
            *link = old->next;
            FreeEntry(old);
            break;
        }
    }
    table->first =
        new DefineEntry{table->first, CopyText(name, nameLength), CopyText(text, textLength), nameLength};
}

void DefineText(DefineTable* table, const char* name, const char* text) {
    SetDefine(table, name, std::strlen(name), text, std::strlen(text));
}

void DefineNumber(DefineTable* table, const char* name, long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    DefineText(table, name, text);
}

void DefineFloat(DefineTable* table, const char* name, double value) {
    // "%f" writes the largest double with 309 digits before the point; with sign, point and six
    // decimals that is 317 characters, which still fits.
    char text[400];
    std::snprintf(text, sizeof text, "%f", value);
    DefineText(table, name, text);
}

const char* FindDefine(const DefineTable* table, const char* name, std::size_t nameLength) {
    if (!table)
        return nullptr;
    if (const char* own = FindOwnDefine(table, name, nameLength))
        return own;
    if (!table->parent)
        return nullptr;
    // The memo's keys are compared exactly, so the name is folded here once for the whole chain;
    // "Max" and "MAX" share one memo entry.
    std::string folded(name, nameLength);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    // The cast only lets the memo be updated; the table's own entries stay as they are.
    return FindInheritedDefine(const_cast<DefineTable*>(table), name, nameLength, folded);
}

const char* FindDefine(const DefineTable* table, const char* name) {
    return FindDefine(table, name, std::strlen(name));
}

void ClearDefines(DefineTable* table) {
    ++defineGeneration;
    while (DefineEntry* entry = table->first) {
        table->first = entry->next;
        FreeEntry(entry);
    }
}

bool DefineDirective(ScriptContext* context, SourceFile* source) {
    // Comments inside the definition: a closed block comment becomes one blank, "//" ends the
    // text, and a block comment left open at the line's end ends the text at its "/*" so that
    // the compiler goes on inside the comment. Double quotes switch "in quotes" everywhere.
    char* text = source->cursor;
    char* end = nullptr;
    bool inQuotes = false;
    char* commentStart = nullptr;
    char* scan = text;
    while (*scan) {
        if (*scan == '"')
            inQuotes = !inQuotes;
        if (commentStart) {
            if (scan[0] == '*' && scan[1] == '/') {
                // Replace the comment by one blank, closing the gap in the line buffer. The
                // bytes freed at the end become zeros: a memory text finds its next line
                // after the zero that ended the old one.
                char* after = scan + 2;
                std::size_t rest = std::strlen(after) + 1;
                *commentStart = ' ';
                std::memmove(commentStart + 1, after, rest);
                std::memset(commentStart + 1 + rest, 0, after - (commentStart + 1));
                scan = commentStart + 1;
                commentStart = nullptr;
                continue;
            }
        } else if (!inQuotes && scan[0] == '/' && scan[1] == '/') {
            end = scan;
            break;
        } else if (!inQuotes && scan[0] == '/' && scan[1] == '*') {
            commentStart = scan;
            scan += 2;
            continue;
        }
        ++scan;
    }
    if (!end)
        end = commentStart ? commentStart : scan;
    source->cursor = end;

    while (text < end && IsBlank(*text))
        ++text;
    char* last = end;
    while (last > text && IsBlank(last[-1]))
        --last;
    // A directive without a name defines nothing and still succeeds.
    if (text == last)
        return true;
    char* nameEnd = text;
    while (nameEnd < last && !IsBlank(*nameEnd))
        ++nameEnd;
    char* body = nameEnd;
    while (body < last && IsBlank(*body))
        ++body;
    // A name alone gets one blank as its text. From " MAX  10 // top" come the name "MAX" and the
    // body "10", with the cursor left at the "//".
    if (body == last)
        SetDefine(context->defines, text, nameEnd - text, " ", 1);
    else
        SetDefine(context->defines, text, nameEnd - text, body, last - body);
    return true;
}
