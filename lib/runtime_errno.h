// The runtime library's error number, as scripts see it through errno, strerror and perror.
//
// The numbers are those of the DOS runtime, not the host's: host errors are translated when a
// library function stores them.
#pragma once

enum RuntimeError : int {
    RT_EZERO = 0,
    RT_ENOENT = 1,
    RT_E2BIG = 2,
    RT_ENOEXEC = 3,
    RT_EBADF = 4,
    RT_ENOMEM = 5,
    RT_EACCES = 6,
    RT_EEXIST = 7,
    RT_EXDEV = 8,
    RT_EINVAL = 9,
    RT_ENFILE = 10,
    RT_EMFILE = 11,
    RT_ENOSPC = 12,
    RT_EDOM = 13,
    RT_ERANGE = 14,
    RT_EDEADLOCK = 15,
};

// The current error number; one for the whole process, like the C library's.
extern int runtimeErrno;

// The runtime number for a host errno value (EINVAL for those without a counterpart).
int RuntimeErrorFromHost(int hostErrno);
// Stores the runtime number for a host errno value.
void SetRuntimeErrorFromHost(int hostErrno);
// The runtime library's text for an error number: "Error 0", "No such file or directory", ...,
// "unknown error" for numbers without one.
const char* RuntimeErrorText(int number);
