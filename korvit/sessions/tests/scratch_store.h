// A private registry store and home folder per test, removed afterwards, so
// that no test reads or writes the user's own settings.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "registry.h"
#include "session.h"
#include "storage.h"

class ScratchStore
{
public:
    ScratchStore()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvit-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern + "/";
        m_store = std::make_unique<kyt::CRegistryStore>(m_path + "registry/");
        m_previous = korvit::settings_set_store(m_store.get());
        const char* home = std::getenv("HOME");
        m_home = home ? std::optional<std::string>(home) : std::nullopt;
        ::setenv("HOME", (m_path + "home").c_str(), 1);
        std::filesystem::create_directory(m_path + "home");
        korvit::seed_file_reset_location();
        korvit::session_globals_reset();
    }
    ~ScratchStore()
    {
        korvit::settings_set_store(m_previous);
        korvit::seed_file_reset_location();
        if (m_home)
            ::setenv("HOME", m_home->c_str(), 1);
        else
            ::unsetenv("HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    kyt::CRegistryStore& Store() { return *m_store; }
    // The folder, ending in "/".
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
    std::unique_ptr<kyt::CRegistryStore> m_store;
    kyt::CRegistryStore* m_previous = nullptr;
    std::optional<std::string> m_home;
};
