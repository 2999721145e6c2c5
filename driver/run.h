// The program's run: the command line given to the interpreter, interpreted in a root context.
#pragma once

#include <string>

// Runs the command line (already a DOS command tail) and returns the exit status.
int RunCommandLine(std::string text);
