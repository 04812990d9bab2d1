// Host keys as OpenSSH's own tools see them, for checking what the program
// tells the user: ssh-keygen's MD5 fingerprint of a public-key file, and the
// key of such a file in the form the host-key cache keeps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keyfile.h"
#include "pubkey.h"

// The colon-separated MD5 digest that `ssh-keygen -l -E md5` prints for the
// public-key file ("ab:cd:..."), or "" when it prints none.
inline std::string SshKeygenMd5(const std::string& pubFile)
{
    const std::string command = "/usr/bin/ssh-keygen -l -E md5 -f '" + pubFile + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    ::pclose(pipe);
    const auto at = out.find("MD5:");
    if (at == std::string::npos) return {};
    const auto end = out.find(' ', at);
    return out.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

// The cache text ("0x<e>,0x<n>") of the RSA key in an OpenSSH public-key
// file ("ssh-rsa <base64> comment"), or "" when it holds none.
inline std::string CacheTextOfRsaPublicKey(const std::string& pubFile)
{
    std::ifstream file(pubFile);
    std::string type, base64;
    file >> type >> base64;
    if (type != "ssh-rsa" || base64.size() % 4) return {};
    std::vector<std::uint8_t> blob;
    for (std::size_t i = 0; i < base64.size(); i += 4) {
        std::uint8_t out[3];
        const int n = korvit::base64_decode_quad(base64.c_str() + i, out);
        if (n == 0) return {};
        blob.insert(blob.end(), out, out + n);
    }
    void* key = korvit::signkey_rsa.new_key(blob.data(), static_cast<int>(blob.size()));
    if (!key) return {};
    std::string text = korvit::signkey_rsa.format_key(key);
    korvit::signkey_rsa.free_key(key);
    return text;
}
