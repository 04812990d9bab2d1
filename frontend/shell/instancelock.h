// Single-instance protection of the front-end: an exclusive lock on a file in
// the user's runtime folder. The kernel drops the lock when its process ends,
// however it ends, so a lock file left behind by a crashed copy is simply
// taken over by the next start.
#pragma once

#include <string>

class CInstanceLock
{
public:
    // The lock file's name, in XDG_RUNTIME_DIR (else the temporary folder).
    static constexpr const char* FileName = "KYT-{9EADC6FD-716F-4b9a-9069-98D896695569}.lock";

    CInstanceLock() = default;
    ~CInstanceLock() { Release(); }
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // The folder the lock file lives in, with a trailing "/".
    static std::string LockFolder();

    // Takes the lock. False when another live process holds it, or when the
    // file cannot be created or locked (access denied); the reason is in
    // ErrorText(). Taking a lock already held by this object succeeds.
    [[nodiscard]] bool Acquire();
    [[nodiscard]] bool Acquire(const std::string& path);

    // Drops the lock and closes the file (the file itself stays: removing it
    // would let a third start lock a new file while the second still holds
    // the old one).
    void Release();

    bool Held() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    const std::string& ErrorText() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
};
