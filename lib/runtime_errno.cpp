/*
 * Maps host errno values onto the smaller set of runtime numbers, holds the current one, and turns
 * a number into its text. Several host errors share one number, so the host value can't be
 * recovered from it.
 */
#include "lib/runtime_errno.h"

#include <cerrno>

int runtimeErrno = 0;

int RuntimeErrorFromHost(int hostErrno) {
    switch (hostErrno) {
    case 0:
        return RT_EZERO;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return RT_ENOENT;
    case E2BIG:
        return RT_E2BIG;
    case ENOEXEC:
        return RT_ENOEXEC;
    case EBADF:
        return RT_EBADF;
    case ENOMEM:
        return RT_ENOMEM;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
        return RT_EACCES;
    case EEXIST:
    case ENOTEMPTY:
        return RT_EEXIST;
    case EXDEV:
        return RT_EXDEV;
    case ENFILE:
        return RT_ENFILE;
    case EMFILE:
        return RT_EMFILE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return RT_ENOSPC;
    case EDOM:
        return RT_EDOM;
    case ERANGE:
    case EOVERFLOW:
        return RT_ERANGE;
    case EDEADLK:
        return RT_EDEADLOCK;
    default:
        // EAGAIN, for example, ends here and reads as "Invalid argument".
        return RT_EINVAL;
    }
}

// A host value of 0 stores RT_EZERO, which wipes out an earlier error.
void SetRuntimeErrorFromHost(int hostErrno) { runtimeErrno = RuntimeErrorFromHost(hostErrno); }

const char* RuntimeErrorText(int number) {
    // Indexed by the RuntimeError value, so the order must match that enum: RT_EACCES is 6 and
    // picks "Permission denied".
    static const char* const kTexts[] = {
        "Error 0",
        "No such file or directory",
        "Argument list too big",
        "Exec format error",
        "Bad file number",
        "Not enough memory",
        "Permission denied",
        "File exists",
        "Cross-device link",
        "Invalid argument",
        "File table overflow",
        "Too many open files",
        "No space left on device",
        "Argument too large",
        "Result too large",
        "Resource deadlock would occur",
    };
    // Scripts may pass numbers outside the table; -1 and 16 both stop here.
    if (number < 0 || number >= static_cast<int>(sizeof kTexts / sizeof kTexts[0]))
        return "unknown error";
    return kTexts[number];
}
