// Process-level facts of the host: the DOS command tail and the program's own path.
#pragma once

#include <cstdint>
#include <string>

// The DOS command tail rebuilt from argv[1..]: words joined by single blanks; a word that is
// empty or holds a blank or tab is enclosed in double quotes. No length limit.
std::string BuildCommandTail(int argc, char** argv);

// The running executable (/proc/self/exe) as a DOS path, e.g. "C:\usr\local\bin\TesraD32".
std::string HostProgramPath();

// The interpreter's 100 Hz clock: the host's monotonic clock in hundredths of a second.
int64_t HostClockHundredths();
