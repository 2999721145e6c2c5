// The interactive shell: what the interpreter is when it starts without a command line.
//
// It shows the banner and the usage text, loads "autoload.qel" into its own context (so the
// definitions stay for the whole session) and runs "autoexec.qel" in a context of its own, then
// reads command lines with its line editor and runs them (lib/commands.h). Scripts hook into
// it with two library functions of its own group: ShellFilterCommand names a function that
// may rewrite every line before it runs, ShellFilterCharacter one that sees keys while a line
// is edited.
//
// A filter slot holds the function found when the filter was set. A function defined by code
// that ran in a context of its own (autoexec.qel, a script started from the shell) ends with
// that context; its slot is then emptied, so an ended function is never called.
#pragma once

#include <string>

struct BuiltinEntry;
struct ScriptContext;

// The banner line with the version, and the banner with the usage text, on standard output.
void ShowBanner();
void ShowBannerAndUsage();
// The table of the shell's own library group, which only the shell's context registers.
const BuiltinEntry* ShellFunctionTable();
// Runs the shell in the root context until EXIT, the end of input or a failing script; the
// status is always 0.
int RunShell(ScriptContext* context);
// Prints the prompt, edits one line and applies the command filter. False when the shell is to
// end (a termination was requested).
bool ReadShellCommand(ScriptContext* context, std::string* line);
// Edits one line at the cursor. False, without a line, when a termination was requested; a break
// abandons the line and gives the empty line.
bool EditShellLine(ScriptContext* context, std::string* line);
