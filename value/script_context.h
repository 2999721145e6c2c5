// The ScriptContext record: the state in which Qel code runs.
//
// The record sits under the compiler, which compiles into a context's tables, and under the
// evaluator; contexts are made and destroyed by the interpreter (interp/context.h).
//
// One root context lives for a whole run of the interpreter. Each interpretation of a source
// text runs in a child context with tables of its own (or shared with its parent), and each
// call of a function runs in a short-lived child that owns no tables. The error state is the
// single channel by which failures travel: every step checks it and unwinds while it is not 0.
#pragma once

#include <cstdint>

struct DefineTable;
struct VarTable;
struct EnvironmentList;
struct FunctionTable;
struct FunctionDef;
struct LibraryGroup;
struct ExitFunction;
struct TokenNode;
struct VarRef;

// Bits of ownedTables: the tables a context created itself and frees when it ends.
enum : uint8_t {
    OWN_DEFINES = 1,
    OWN_GLOBALS = 2,
    OWN_FUNCTIONS = 4,
    OWN_LIBRARY_GROUPS = 8,
    OWN_EXIT_FUNCTIONS = 16,
    OWN_ALL_TABLES = 31,
};

enum ContextState : int16_t {
    STATE_RUNNING = 0,
    STATE_ERROR = 1,
    STATE_EXIT = 2,
};

// How returnValue is held.
enum ReturnKind : int32_t {
    RETURN_OWNED_TEMPORARY = 0,
    RETURN_OWNED_COPY = 1,
    RETURN_BORROWED = 2,
};

// A number passed inline to a call: QEL_BYTE or QEL_INT in i, QEL_FLOAT in f.
struct ArgumentNumber {
    int32_t type;
    int32_t i;
    double f;
};

struct ScriptContext {
    ScriptContext() = default;
    // A call's context: it shares the caller's tables and position (each field set once here).
    ScriptContext(ScriptContext* caller, FunctionDef* called, uint32_t count)
        : defines(caller->defines), globals(caller->globals), environment(caller->environment),
          environmentList(caller->environmentList), functions(caller->functions),
          libraryGroups(caller->libraryGroups), exitFunctions(caller->exitFunctions),
          currentToken(caller->currentToken), compileFile(caller->compileFile),
          compileLine(caller->compileLine), parent(caller), function(called), argumentCount(count) {}
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // Copied from the parent when a child is made; replaced by the tables the child owns.
    DefineTable* defines = nullptr;
    VarTable* globals = nullptr;
    VarTable* environment = nullptr;            // made by the root only
    EnvironmentList* environmentList = nullptr; // owned by the root; children copy the pointer
    FunctionTable* functions = nullptr;
    LibraryGroup* libraryGroups = nullptr;
    ExitFunction* exitFunctions = nullptr;
    TokenNode* currentToken = nullptr; // last token reached, for the error position
    const char* compileFile = nullptr; // borrowed: file being compiled, null otherwise
    int32_t compileLine = 0;           // line being compiled

    // The fields a call sets (the order keeps the ones every call clears together).
    ScriptContext* parent = nullptr;
    FunctionDef* function = nullptr; // null for an interpretation context
    uint32_t argumentCount = 0;
    // Tells this call apart from every other call of the run, also from an ended one that lived at
    // the same address; records that name a call (a VA_LIST) hold it. Never 0 for a call.
    uint32_t callSerial = 0;

    ScriptContext* child = nullptr; // the context made last from this one, while it lives
    // The caller's array of the arguments, in order. A null entry is a number the caller passed
    // inline (argumentNumbers); it gets its VarRef the first time something needs one
    // (ArgumentValue).
    VarRef** argumentRefs = nullptr;
    const ArgumentNumber* argumentNumbers = nullptr;
    // Bit k (below 32): argument k is a value that only this call holds, made for it (a
    // function's returned value, say), which ends with the call.
    uint32_t temporaryArguments = 0;
    VarRef* returnValue = nullptr;
    // A number returned inline: the call's result when returnValue is null and returnsNumber set.
    ArgumentNumber returnNumber{0, 0, 0.0};
    VarRef** localSlots = nullptr;
    void* libraryData = nullptr;                 // instance data of the called function's library group
    int32_t returnKind = RETURN_OWNED_TEMPORARY; // how the call running in this context holds returnValue
    int32_t exitCode = 0;
    int16_t state = STATE_RUNNING;
    uint8_t ownedTables = 0;
    uint8_t returnsNumber = 0;
    uint8_t acceptsNumber = 0; // the caller takes a returned number inline (returnNumber)
    // The caller drops what a library call gives back (a call made as a statement): a handler may
    // then leave out a result it would only make to be released at once.
    uint8_t resultUnused = 0;
};

// A function registered to run when its context ends, with its argument.
struct ExitFunction {
    ExitFunction* next;
    FunctionDef* function; // borrowed from the FunctionTable
    VarRef* argument;      // owned, or null
};
