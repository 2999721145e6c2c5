// The environment: the program's copy of the environment strings, the environment variables
// that scripts see, and the write-back of those variables into the strings and into the
// environment block of the program that started the interpreter.
//
// A variable whose name holds no lowercase letter is an environment variable. Its first use
// reads it from the strings (NAME=value, NAME.member=value, NAME[index]=value, nested); from
// then on it is an ordinary variable of the environment VarTable, and the strings are rebuilt
// from the table before another program starts and when the run ends.
#pragma once

#include <cstddef>

struct ScriptContext;
struct VarRef;

// The program's own environment strings. The process's environ points at entries after
// creation and after every write-back, so the C library and started programs see them.
struct EnvironmentList {
    char** entries = nullptr; // owned array of count owned strings, followed by a null
    std::size_t count = 0;
    std::size_t capacity = 0;         // room in entries, the null included
    char** previousEnviron = nullptr; // environ before the list took over; put back when freed

    // The search of FindEnvironmentEntries / NextEnvironmentEntry.
    std::size_t searchPosition = 0;   // next entry to test
    const char* searchName = nullptr; // borrowed from the caller for the search
    std::size_t searchLength = 0;
};

// A list holding copies of the strings (a null-terminated array, may be null).
EnvironmentList* NewEnvironmentList(char* const* strings);
// Frees the list; environ goes back to what it was when it pointed at this list.
void FreeEnvironmentList(EnvironmentList* list);
// Appends a copy of a whole NAME=value string.
void AppendEnvironmentString(EnvironmentList* list, const char* entry);

// The root's list, made from the process environment, which is then pointed at it. Does
// nothing when the root has its list already.
void CreateEnvironment(ScriptContext* root);
// Writes the variables back (into the list and the parent's block) and frees the list. The
// environment VarTable is still needed here and is freed by the caller afterwards.
void DestroyEnvironment(ScriptContext* root);
// The environment list of the run the context belongs to, or null.
EnvironmentList* EnvironmentOf(ScriptContext* context);

// Starts a search for the entries of a name (length characters of it, borrowed until the
// search ends). An entry matches when it starts with the name, ASCII case ignored, followed by
// "=", "." or "["; with an empty name every entry matches.
void FindEnvironmentEntries(EnvironmentList* list, const char* name, std::size_t length);
// The next matching entry, or null at the end.
const char* NextEnvironmentEntry(EnvironmentList* list);
// Removes the entry NextEnvironmentEntry returned last; the search goes on after it.
void RemoveEnvironmentEntry(EnvironmentList* list);
// Appends NAME + suffix + "=" + value, the NAME part in upper case.
void AddEnvironmentEntry(EnvironmentList* list, const char* name, const char* suffix, const char* value);

// The environment variable of that name, read from the strings on its first use. Null after
// message 6090, when one of its entries cannot be read; the variable is then not kept.
VarRef* GetEnvironmentVariable(ScriptContext* context, const char* name);
// Applies the rest of an entry after the variable name ("=value", ".member...", "[index]...")
// to the target. False when it cannot be read; nothing is reported.
bool ParseEnvironmentValue(ScriptContext* context, VarRef* target, const char* text);
// Appends the entries that write the value under the name (none for a value that is empty).
void FormatEnvironmentValue(EnvironmentList* list, VarRef* value, const char* name);
// Replaces the entries of every environment variable by its current value; undefined
// variables lose their entries.
void WriteBackEnvironment(ScriptContext* context);
// Copies the list into the environment block of the parent program. False after message 6400
// when the block is too small; a block that cannot be identified is left alone.
bool WriteParentEnvironment(ScriptContext* context);
