// A test helper: captures what the interpreter writes to descriptor 2.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/dos_stream.h"

// What reaches descriptor 2 while it lives, CR LF read as LF.
class ErrorCapture {
public:
    ErrorCapture() {
        std::fflush(DosStderr());
        file_ = std::tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~ErrorCapture() {
        Restore();
        std::fclose(file_);
    }
    std::string Text() {
        Restore();
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            if (c != '\r')
                text += static_cast<char>(c);
        return text;
    }

private:
    void Restore() {
        if (saved_ < 0)
            return;
        std::fflush(DosStderr());
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};
