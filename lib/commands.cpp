#include "lib/commands.h"

// Commands are not provided yet: no command names a file, and nothing runs.
std::string FindCommandFile(const std::string& name) { return {}; }

int RunShellCommand(ScriptContext* context, const std::string& line) { return 1; }

int RunShellCommand(ScriptContext* context, const std::vector<std::string>& arguments, int mode) {
    return -1;
}
