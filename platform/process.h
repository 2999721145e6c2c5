// Starting host programs: the command processor, programs with an argument vector, and the
// interpreter's own pause.
//
// The command processor is COMSPEC when it is set, else /bin/sh. A POSIX shell (its file name
// sh, bash, dash, ksh or zsh) takes a command as "PROC -c LINE"; any other processor as
// "PROC /C LINE". A program started here sees the process environment as it is now, so callers
// write the environment variables back (and flush their streams) first when the child should
// see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The start modes of spawn. Every mode but SPAWN_OVERLAY waits for the child: nothing needs
// swapping out on this host.
enum SpawnMode : int {
    SPAWN_WAIT = 0,
    SPAWN_OVERLAY = 2, // the child replaces the interpreter
    SPAWN_SWAP = 4,    // as SPAWN_WAIT; the swap directories are still worked out
};

// The command processor's path as configured (COMSPEC, else /bin/sh), in the form given.
std::string CommandProcessorPath();
// Whether the processor's file name is one of the POSIX shells that take "-c LINE".
bool IsPosixShell(const std::string& processorPath);
// Whether a command processor is there to run command lines: an executable file.
bool CommandProcessorAvailable();
// A word quoted for a POSIX shell so that it reaches the program byte for byte.
std::string QuoteForPosixShell(const std::string& word);

// Runs a command line through the command processor and waits for it: its exit status, 128 +
// the signal that ended it, or -1 when it could not be started.
int RunCommandProcessor(const std::string& line);
// Starts the program at path (a DOS path) with the argument vector (argv[0] first) in a spawn
// mode and waits for it: its exit status, 128 + the signal that ended it, or -1 when it could
// not be started. A ".BAT" file is run by the command processor. With SPAWN_OVERLAY the
// program replaces this process and the call returns (-1) only when that failed.
int RunProgram(const std::string& path, const std::vector<std::string>& arguments, int mode);
// For a process that must outlive every script it runs (an in-process fuzzer): from now on
// SPAWN_OVERLAY never replaces the process and fails as a program that cannot be started does
// (-1, errno EPERM).
void ForbidProcessReplacement();

// The argument vector that actually starts a program: for a ".BAT" path the command processor
// with the entries (POSIX shells: "-c" and the entries quoted and joined; others "/C" and the
// entries, "/E:n" first when withEnvironmentSize), else the entries unchanged. *program is the
// file to start (a DOS path, or a bare name to look for along PATH).
std::vector<std::string> ProgramVector(const std::string& path, const std::vector<std::string>& arguments,
                                       bool withEnvironmentSize, std::string* program);

// Gives the file at toDosPath the execute bits that the file at fromDosPath has.
void CopyExecuteBits(const std::string& fromDosPath, const std::string& toDosPath);

// The swap directories of a swapping start: TMP, then ";" unless it ends with one, then TEMP
// (an unset variable adds nothing).
std::string SwapDirectories();

// Sleeps until the 100 Hz clock (HostClockHundredths) has passed tick, without spinning. Ends
// early when breakPending or terminateRequested is set, and leaves the flags as they are.
void SleepPastTick(int64_t tick);
