// The keyboard's lock keys (caps, num and scroll lock) as the windowing
// system reports them. Only a display that keeps the keyboard's indicator
// state can say (X11 through its keyboard extension); elsewhere each key is
// unknown, and the status bar shows nothing for it rather than a guess.
#pragma once

#include <functional>
#include <optional>

struct LockKeyState
{
    // Each: on, off, or unknown (not reported by the display).
    std::optional<bool> caps, num, scroll;
    bool operator==(const LockKeyState&) const = default;
};

using LockKeyReader = std::function<LockKeyState()>;

// The state now, through the reader in place (the display's own by default).
LockKeyState ReadLockKeys();

// Puts reader in place of the display's (tests); null puts the display's
// back. Returns the previous one (null for the display's).
LockKeyReader SetLockKeyReader(LockKeyReader reader);

// The display's reader: the X11 indicators when the program runs on an X
// server whose library can be loaded, else every key unknown.
LockKeyState ReadDisplayLockKeys();
