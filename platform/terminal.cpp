// The console as a terminal: what the standard streams are, and the fatal path's key wait.
#include "platform/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void WaitForKeyIfTerminal() {
    if (!StdinIsTerminal())
        return;
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    termios raw = saved;
    // No echo, no line editing, and Ctrl-C is a key like any other here.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        return;
    unsigned char key;
    if (read(STDIN_FILENO, &key, 1) == 1) {
        // The rest of an escape sequence (arrow and function keys) belongs to the same key
        // press; leave none of it to the shell that runs next.
        pollfd pending = {STDIN_FILENO, POLLIN, 0};
        unsigned char rest[32];
        while (poll(&pending, 1, 30) == 1 && read(STDIN_FILENO, rest, sizeof rest) > 0) {}
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
