/*
 * Checks the single-instance lock. A second holder is refused while another process or another
 * lock object holds the file. The lock comes free when its holder is killed, even though the file
 * stays behind. A lock file in a missing folder is refused with an error text. The lock folder
 * comes from XDG_RUNTIME_DIR or else the temporary folder. Each test works in its own folder, made
 * in SetUp and removed in TearDown, and the cross-process case forks a child that takes an flock
 * on the same path.
 */
#include "instancelock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class InstanceLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps concurrent runs from sharing a folder; removing it first clears
        // leftovers from an earlier run that had the same id.
        m_dir = fs::temp_directory_path() / ("kyt_lock_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / CInstanceLock::FileName).string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A child process that takes the lock and holds it until killed.
    pid_t HoldInChild()
    {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and _exit.
            const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT, 0600);
            // A non-blocking exclusive flock, so the child reports 'y' only if it really got the
            // lock and never waits behind another holder.
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 'n';
        // Blocks until the child has answered, which guarantees the child holds the lock before
        // the parent tries Acquire.
        [[maybe_unused]] ssize_t r = ::read(ready[0], &ok, 1);
        ::close(ready[0]);
        EXPECT_EQ(ok, 'y');
        return pid;
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstEndsEvenByACrash)
{
    const pid_t child = HoldInChild();
    ASSERT_GT(child, 0);
    CInstanceLock lock;
    EXPECT_FALSE(lock.Acquire(m_path)) << "a live process holds it";
    EXPECT_FALSE(lock.Held());
    EXPECT_NE(lock.ErrorText().find("held by another process"), std::string::npos);

    // The holder dies without releasing anything: its lock file stays behind.
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(m_path));
    // An flock lock ends with the process that held it, so the leftover file alone does not block
    // the new holder.
    EXPECT_TRUE(lock.Acquire(m_path)) << lock.ErrorText();
    std::ifstream in(m_path);
    long pid = 0;
    in >> pid;
    EXPECT_EQ(pid, static_cast<long>(::getpid())) << "the file names its new holder";
}

TEST_F(InstanceLockTest, TwoCopiesInOneProcessAlsoExcludeEachOther)
{
    CInstanceLock first, second;
    ASSERT_TRUE(first.Acquire(m_path));
    EXPECT_TRUE(first.Acquire(m_path)) << "taking it again through the same object is harmless";
    EXPECT_FALSE(second.Acquire(m_path));
    first.Release();
    EXPECT_TRUE(second.Acquire(m_path));
}

TEST_F(InstanceLockTest, AFileThatCannotBeCreatedRefusesTheStart)
{
    CInstanceLock lock;
    EXPECT_FALSE(lock.Acquire((m_dir / "missing" / CInstanceLock::FileName).string()));
    EXPECT_FALSE(lock.ErrorText().empty());
}

TEST_F(InstanceLockTest, FolderIsTheRuntimeFolderElseTheTemporaryOne)
{
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    EXPECT_EQ(CInstanceLock::LockFolder(), m_dir.string() + "/");
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string tmp = CInstanceLock::LockFolder();
    EXPECT_EQ(tmp.back(), '/');
    EXPECT_TRUE(fs::is_directory(tmp));
    // The variable is put back only if it was set before; otherwise it is left unset, as it was.
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

} // namespace
