// Formatted output: the printf format pass with its formatting, and the printf functions.
//
// The format pass walks the format text, accepts only the conversions scripts may use, takes one
// script value per consumed argument, checks its kind and converts it to what its conversion
// needs (integer conversions read 32 bits on every edition). Each conversion is formatted by the
// C printf rules as soon as its values are taken, and the whole text is produced in memory, with
// no length limit. The ordinary conversions are made by this code; the rest by the host's printf
// from the piece of the format, which gives the same characters.
//
// Where the values come from is an ArgumentSource: the call's own arguments for printf and
// sprintf, the arguments of another invocation for the VA_LIST forms. The scanf family keeps its
// converted arguments in an ArgumentBlock, with output entries for the places scanned values go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interp/library_interface.h"

struct ScriptContext;
struct VarRef;

enum ArgumentDirection : uint8_t {
    ARGUMENT_INPUT,  // a value handed to the formatting
    ARGUMENT_OUTPUT, // a place to store a scanned value
};

enum ArgumentEntryKind : uint8_t {
    ENTRY_BYTE,             // one character code
    ENTRY_INTEGER,          // signed 32 bits
    ENTRY_DOUBLE,           // 64-bit floating point
    ENTRY_TEXT,             // the characters of a byte array up to its terminating zero
    ENTRY_CHARACTER_BUFFER, // a byte array that receives scanned characters
};

// One converted argument. Numbers are copied out of the script value and texts are copied
// whole, so the entry stays right even when a later store changes the value it was made from.
struct ArgumentEntry {
    VarRef* source; // borrowed: the argument of the running call the entry was made from
    ArgumentDirection direction;
    ArgumentEntryKind kind;
    union {
        uint8_t byteValue;  // ENTRY_BYTE
        int32_t intValue;   // ENTRY_INTEGER
        double doubleValue; // ENTRY_DOUBLE
    };
    std::string text; // ENTRY_TEXT (never holds a zero byte)
};

// The converted arguments in the order the conversions of a format consume them.
struct ArgumentBlock {
    std::vector<ArgumentEntry> entries;
};

// Where a format pass takes its values from. take gives the value at a position checked against
// a kind, or reports why there is none (1404 for the call's own arguments, 5109 for a VA_LIST;
// 5002 for a value of the wrong kind) and gives null.
struct ArgumentSource {
    VarRef* (*take)(ScriptContext* call, const ArgumentSource* source, uint32_t position, ArgumentKind kind);
    void* data;      // borrowed: whatever take needs (the invocation of a VA_LIST); unused for calls
    uint32_t cursor; // position of the next value
};

// The value at the source's cursor checked against the kind; the cursor moves on when there is
// one. Null after the message.
VarRef* TakeArgument(ScriptContext* call, ArgumentSource* source, ArgumentKind kind);

// The arguments of the running call itself, from argument first on.
ArgumentSource CallArguments(uint32_t first);

// What became of the text of a printf-form call.
enum FormatResult {
    FORMAT_REPORTED, // a bad format or argument was reported; nothing may be written or stored
    FORMAT_FAILED,   // the text cannot be produced (a conversion beyond what the host's printf
                     // makes, or more characters than a count can hold); the function gives -1,
                     // as C does
    FORMAT_DONE,
};

// The text of a printf-form call whose format is argument formatIndex, appended to text. On a bad
// format (5103) or a bad or missing argument it reports and gives FORMAT_REPORTED.
FormatResult FormatCall(ScriptContext* call, uint32_t formatIndex, ArgumentSource* source, std::string* text);

// The printf family and puts. Registered in the stdio group.
extern const BuiltinEntry kPrintfFunctions[];
