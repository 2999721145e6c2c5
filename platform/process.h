// Starting host programs: the command processor and programs with an argument vector.
//
// The command processor is the program COMSPEC names (see platform/README.md for the host's
// default). A program started here sees the process environment as it is now, so callers write
// the environment variables back first when the child should see them.
#pragma once

#include <string>
#include <vector>

// Whether a command processor is there to run command lines.
bool CommandProcessorAvailable();
// Runs a command line through the command processor and waits for it: its exit status, 128 +
// the signal that ended it, or -1 when it could not be started.
int RunCommandProcessor(const std::string& line);
// Starts the program at path with the argument vector (argv[0] first) in a spawn mode and waits
// for it: its exit status, 128 + the signal that ended it, or -1 when it could not be started.
int RunProgram(const std::string& path, const std::vector<std::string>& arguments, int mode);
