// Bound programs: /BIND=<Exe> writes a copy of this program with the compiled script appended,
// and a program that carries such a script loads and runs it instead of reading a command line.
//
// Every build holds one BindStats record in its initialised data. In a bound program its two
// fields are patched to say where the script data lies in the program file (the offset is the
// size of the program that did the binding). The script data is one function record per
// function of the compiled script:
//
//   0xFFFF, name (16-bit length + bytes), name count (16 bits), code items, 0xFFFE
//
// A code item is its 16-bit token code and the operand that code carries: a string (names,
// labels, goto targets, called functions, members), a value (-6 environment variable or -5
// global by name, -4 text or -3 bytes with a 16-bit count, 0 to 4 a scalar of that type), a
// 16-bit local slot, or for the four closing brackets the 16-bit number of items back to the
// opening partner. Numbers are little-endian.
//
// Failures of binding and loading are fatal (messages 0100 to 0106, and key 0 for an environment
// variable of the code that cannot be read): a bound program that cannot load its script cannot
// do anything else. Only a script whose names cannot be linked for binding fails as a script
// error, with its message reported in the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ScriptContext;

// The record as it lies in the program file: 18 bytes, the two fields zero until bound.
struct [[gnu::packed]] BindStats {
    uint32_t scriptOffset; // file offset of the script data, 0 in a program without one
    uint32_t scriptLength; // bytes of script data
    char marker[10];       // "BindStats" and a 0 byte
};
static_assert(sizeof(BindStats) == 18, "the record is 18 bytes in the program file");

// This program's own record, read from memory (the loader maps the patched bytes there).
BindStats OwnBindStats();

// Reads the record, sets driverState.hasBoundScript and installs the loader and the writer in
// the interpreter entry. The program entry calls it before the run.
void InstallBoundPrograms();

// Takes "/BIND=<Exe>" off the front of a trimmed command line: sets the bind target (".exe"
// added when the name has no extension) and blanks the option out. False when the text does
// not start with the option or the name is empty (the text is then unchanged).
bool ParseBindOption(std::string& text);

// The script data of a compiled context: every function prepared as a call would prepare it
// (the top-level code first, so that functions see its globals), then written in table order.
// False when a function cannot be prepared (the context holds the error); *tooLarge when an
// operand does not fit its 16 bits.
bool SerializeBoundScript(ScriptContext* context, std::vector<uint8_t>* data, bool* tooLarge);

// Writes the bound program target: a copy of the program file programPath with the record
// patched and the script data of the context appended. Fatal on every failure but one: false
// when the script cannot be prepared (its error is reported in the context).
bool WriteBoundProgramFile(ScriptContext* context, const std::string& programPath, const std::string& target);

// What became of loading script data.
enum class BoundLoad {
    LOADED,
    DAMAGED,            // the data is not what the writer writes
    ENVIRONMENT_FAILED, // an environment variable of the code cannot be read
};

// Fills the context's FunctionTable from script data. Reads nothing outside data[0, size) and
// leaves nothing half-made: a function whose record is damaged is not added.
BoundLoad LoadBoundScriptData(ScriptContext* context, const uint8_t* data, std::size_t size);

// Loads the script data at offset and length of the program file; fatal when the file cannot
// be read (0100) or the data is damaged (0105).
void LoadBoundScriptFile(ScriptContext* context, const std::string& programPath, uint32_t offset,
                         uint32_t length);
