// Commands as the shell runs them: finding the file a command word names, and running a command
// line or an argument list (a Qel script in a context of its own, any other program through the
// host). Used by the shell and by spawn.
#pragma once

#include <string>
#include <vector>

struct ScriptContext;

// The full path of the file a command names, searched in the current directory, the program
// directory, QELPATH (Qel scripts only) and PATH, with the default extensions; empty when none.
std::string FindCommandFile(const std::string& name);
// Runs a line typed at the shell: 1 to go on, 0 to end the shell (a script run from it failed).
int RunShellCommand(ScriptContext* context, const std::string& line);
// Runs an argument list (the program first) in a spawn mode: the script's exit status, the
// program's exit code, or -1 when the program is not found or cannot be started.
int RunShellCommand(ScriptContext* context, const std::vector<std::string>& arguments, int mode);
