#include "ssh_exception.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<FatalExitHook> fatal_hook{nullptr};
}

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

void set_fatal_exit_hook(FatalExitHook hook)
{
    fatal_hook.store(hook);
}

void fatal_exit(const char* format, ...)
{
    char text[CSSHException::kTextSize];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (const FatalExitHook hook = fatal_hook.load()) hook();
    throw new CSSHException(text, 0, nullptr);
}
