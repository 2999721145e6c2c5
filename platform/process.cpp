#include "platform/process.h"

// Starting programs is not provided yet: nothing can be started.
bool CommandProcessorAvailable() { return false; }

int RunCommandProcessor(const std::string& line) { return -1; }

int RunProgram(const std::string& path, const std::vector<std::string>& arguments, int mode) { return -1; }
