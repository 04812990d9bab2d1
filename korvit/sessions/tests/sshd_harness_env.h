// The shared sshd harness as a test program sees it: the one CI started
// (KYT_SSHD_ENV names its env file; set but empty counts as unset), else one
// started for this program when it runs as root with openssh-server
// installed. Programs that use it define KYT_SSHD_HARNESS as the script's path.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "sshd_fixture.h"

namespace korvit::test {

// The env file of the harness CI started, or "" when there is none.
inline std::string SharedHarnessEnvFile()
{
    const char* shared = std::getenv("KYT_SSHD_ENV");
    return shared ? shared : "";
}

class Harness
{
public:
    static Harness* Get()
    {
        static std::unique_ptr<Harness> h = [] {
            std::unique_ptr<Harness> made;
            if (const std::string shared = SharedHarnessEnvFile(); !shared.empty()) {
                made = std::make_unique<Harness>();
                made->owned = false;
                made->read_env(shared);
                return made;
            }
            if (::geteuid() != 0 || ::access("/usr/sbin/sshd", X_OK) != 0) return made;
            char tmpl[] = "/tmp/kyt-harness-XXXXXX";
            if (!::mkdtemp(tmpl)) return made;
            made = std::make_unique<Harness>();
            made->dir = tmpl;
            korvit::test::run_program({"/bin/bash", KYT_SSHD_HARNESS, "start", made->dir});
            made->read_env(made->dir + "/env");
            return made;
        }();
        return h.get();
    }
    void read_env(const std::string& path)
    {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    ~Harness()
    {
        if (!owned) return;
        try {
            korvit::test::run_program({"/bin/bash", KYT_SSHD_HARNESS, "stop", dir});
        } catch (...) {
        }
    }
    int port(const std::string& name) { return std::atoi(env["KYT_SSHD_PORT_" + name].c_str()); }

    std::string dir;
    bool owned = true;
    std::map<std::string, std::string> env;
};

} // namespace korvit::test
