// The library reference of the user guide names exactly the functions the library groups
// register, so that it never falls behind the code.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/functions.h"
#include "driver/shell.h"
#include "interp/context.h"
#include "lib/library_groups.h"
#include "value/script_context.h"

namespace {

constexpr const char* kGuidePath = QEL_SOURCE_DIR "/docs/guide.md";
// A row carrying this note describes a function that is part of the language but not built yet.
constexpr const char* kNotBuiltNote = "*not in this build yet*";

// Tables of groups that a root context does not register: they are added where their programs
// run (the shell's group under the interactive shell).
const std::vector<const BuiltinEntry*> kGroupsOutsideTheRoot = {ShellFunctionTable()};

struct ReferenceEntry {
    std::string section; // the "###" heading the row is under
    bool notBuilt;
};

bool IsNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The names written as calls in a cell: a backquote, a name, an opening parenthesis.
std::set<std::string> CallNames(const std::string& cell) {
    std::set<std::string> names;
    for (std::size_t quote = cell.find('`'); quote != std::string::npos; quote = cell.find('`', quote + 1)) {
        std::size_t end = quote + 1;
        while (end < cell.size() && IsNameCharacter(cell[end]))
            ++end;
        if (end > quote + 1 && end < cell.size() && cell[end] == '(' &&
            !std::isdigit(static_cast<unsigned char>(cell[quote + 1])))
            names.insert(cell.substr(quote + 1, end - quote - 1));
    }
    return names;
}

// Every function named in the first column of a table of the reference section, with the
// heading of its table. A function is written as a call, `name(arguments)`; one row may name
// several functions (`getc(stream)`, `fgetc(stream)`).
std::multimap<std::string, ReferenceEntry> ReadReference(const std::string& path) {
    std::ifstream in(path);
    std::multimap<std::string, ReferenceEntry> names;
    if (!in)
        return names;
    bool inReference = false;
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            inReference = line == "## Library reference";
            continue;
        }
        if (!inReference)
            continue;
        if (line.rfind("### ", 0) == 0) {
            section = line.substr(4);
            continue;
        }
        if (line.rfind("| `", 0) != 0)
            continue;
        std::size_t cellEnd = line.find(" | ");
        std::string firstCell = line.substr(0, cellEnd);
        bool notBuilt = line.find(kNotBuiltNote) != std::string::npos;
        // The forms of one function (`fgets(stream)`, `fgets(buffer, stream)`) count as one row.
        std::set<std::string> rowNames = CallNames(firstCell);
        for (const std::string& name : rowNames)
            names.insert({name, {section, notBuilt}});
    }
    return names;
}

void AddTable(const BuiltinEntry* table, std::set<std::string>& names) {
    for (const BuiltinEntry* entry = table; entry && entry->name; ++entry)
        names.insert(entry->name);
}

std::set<std::string> RegisteredFunctionNames() {
    std::set<std::string> names;
    ScriptContext* root = CreateRootContext();
    for (LibraryGroup* group = root->libraryGroups; group; group = group->next)
        AddTable(group->table, names);
    DestroyContext(root);
    for (const BuiltinEntry* table : kGroupsOutsideTheRoot)
        AddTable(table, names);
    return names;
}

std::string Join(const std::vector<std::string>& names) {
    std::ostringstream text;
    for (const std::string& name : names)
        text << "\n  " << name;
    return text.str();
}

} // namespace

TEST(LibraryReference, NamesEveryRegisteredFunctionAndNoOther) {
    std::multimap<std::string, ReferenceEntry> reference = ReadReference(kGuidePath);
    ASSERT_FALSE(reference.empty()) << "no library reference found in " << kGuidePath;
    std::set<std::string> registered = RegisteredFunctionNames();
    ASSERT_FALSE(registered.empty());

    std::vector<std::string> missing, unknown, builtNow, twice;
    for (const std::string& name : registered)
        if (reference.count(name) == 0)
            missing.push_back(name);
    for (auto it = reference.begin(); it != reference.end(); it = reference.upper_bound(it->first)) {
        const std::string& name = it->first;
        if (reference.count(name) > 1)
            twice.push_back(name);
        bool isRegistered = registered.count(name) != 0;
        if (!isRegistered && !it->second.notBuilt)
            unknown.push_back(name + " (" + it->second.section + ")");
        if (isRegistered && it->second.notBuilt)
            builtNow.push_back(name + " (" + it->second.section + ")");
    }
    EXPECT_TRUE(missing.empty()) << "registered but not in the reference of docs/guide.md:" << Join(missing);
    EXPECT_TRUE(unknown.empty()) << "in the reference but registered by no group (mark it \"" << kNotBuiltNote
                                 << "\" if it is still being built):" << Join(unknown);
    EXPECT_TRUE(builtNow.empty()) << "registered now: drop the note \"" << kNotBuiltNote
                                  << "\" from their rows:" << Join(builtNow);
    EXPECT_TRUE(twice.empty()) << "named in more than one row:" << Join(twice);
}
