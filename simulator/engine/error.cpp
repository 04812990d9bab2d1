#include "error.h"

#include <cstring>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <unistd.h>
#include <vector>

void SimFail(int code, std::string_view where, std::string_view text)
{
    std::string line = "# Error: ";
    line.append(where);
    line.append(", ");
    line.append(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    throw SimError(code, std::move(line));
}

void SimFailRaw(int code, std::string text)
{
    throw SimError(code, std::move(text));
}

void SimPreconditionFailed(const char* condition)
{
    // The values of the parameter file are checked where they are read, so a
    // condition that fails here comes from values that pass each check alone
    // but not together: the message says where to look.
    throw SimError(
        EXIT_PRECONDITION,
        SimFormat("# Error: Precondition failed: %s (the values of the parameter file do not allow "
                  "this run; see the accepted values of each keyword in the parameter-file reference)\n",
                  condition));
}

std::string SimFormat(const char* fmt, ...)
{
    // The simulator never changes the C locale from "C", so %g and %f write '.'.
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

void ShowProgress(const std::string& text)
{
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    if (!terminal) return;
    static std::mutex one;
    std::lock_guard<std::mutex> hold(one);
    std::cerr << "\r\033[K" << text << '\r' << std::flush;
}
