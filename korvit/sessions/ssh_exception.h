// The exception that carries every fatal error out of the secure-shell library,
// and the fatal path for errors that belong to no session.
#pragma once

#include <cstdarg>

namespace korvit {

class CSSHSession;

// Created with new and thrown as a pointer; whoever catches it owns it, shows
// its Text and calls Delete (or holds it in a std::unique_ptr).
class CSSHException
{
public:
    static constexpr int kTextSize = 201; // 200 characters and the terminator

    // Copies at most 200 characters of text (null gives an empty text).
    CSSHException(const char* text, int value, CSSHSession* owner);

    // Destroys the object once; a second call does nothing.
    void Delete();

    char Text[kTextSize];
    int Value;
    bool Deleted;
    CSSHSession* Owner; // the session that raised it, or null
};

// A fatal error outside any session (out of memory, failures of the network
// library, protocol errors with no session): formats at most 200 characters,
// saves the random seed and throws a new CSSHException without an owner.
// Never returns.
[[noreturn]] void fatal_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace korvit
