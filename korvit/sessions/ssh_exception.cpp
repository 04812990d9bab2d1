#include "ssh_exception.h"

#include "random.h"

#include <cstdio>
#include <cstring>

namespace korvit {

CSSHException::CSSHException(const char* text, int value, CSSHSession* owner)
    : Text{}, Value(value), Deleted(false), Owner(owner)
{
    if (text) {
        const size_t n = strnlen(text, kTextSize - 1);
        std::memcpy(Text, text, n);
        Text[n] = '\0';
    }
}

void CSSHException::Delete()
{
    if (Deleted) return;
    Deleted = true;
    delete this;
}

void fatal_exit(const char* format, ...)
{
    char text[CSSHException::kTextSize];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The pool's state is worth keeping for the next run even when this one
    // ends; saving is best effort (memory may be what ran out).
    try {
        save_random_seed();
    } catch (...) {
    }
    throw new CSSHException(text, 0, nullptr);
}

} // namespace korvit
