// The connection settings record: where and how a secure-shell session
// connects. Callers fill it and hand it to sessions by value; it is never
// stored on disk by the library.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace korvit {

struct SshSessionSettings
{
    // Text fields are NUL-terminated and hold at most their width minus one
    // characters; fill them with SetText (texts) or SetPath (file paths).
    char UserName[50];
    char Password[50];       // answers the first hidden "'s password:" prompt
    char HostName[50];       // also the name of the saved session loaded first
    int ShellKind;           // 0 plain, 1 sh-like, 2 csh-like
    int PortNumber;          // 0 takes the protocol's default
    int Protocol;            // 0 raw, 1 telnet, 2 rlogin, 3 SSH (any other value: SSH)
    char PublicKeyFile[260]; // private-key file for public-key authentication
    char Passphrase[50];     // answers the first hidden "Passphrase for key" prompt
    int Cipher[5];           // 3 AES, 2 Blowfish, 1 triple DES, 4 single DES, 0 warn below here
    unsigned char Compression;
    int ProxyMethod; // 0 none, 1 SOCKS 4, 2 SOCKS 5, 3 HTTP, 4 telnet
    int ProxyPort;
    int ProxyDNS; // names resolved by the proxy: 0 yes, 1 no, 2 automatic
    char ProxyHost[50];
    char ProxyUsername[50];
    char ProxyPassword[50];
    char ProxyTelnetCommand[50]; // "\n" here is a backslash and an n, expanded by the proxy layer
    unsigned char LocalPortAcceptAll;
    unsigned char RemotePortAcceptAll;
    // The forwarding list: entries such as "L8080\tlocalhost:80", each ended
    // by a zero byte, the list by a second one; empty: no forwarding.
    char PortForwardings[1024];
    char LocalUserName[50];     // sent by rlogin
    unsigned char RFCEnviron;
    unsigned char PassiveTelnet;
    char LogFileName[260];
    int LogType;       // 0 none, 1 "ASCII", 2 "raw", 3 "SSH packets"
    int LogFileClash;  // -1 ask, 0 append, 1 overwrite
    int HostKeyPolicy; // 0 strict, 1 store unknown keys, 2 store unknown and changed keys
    // Seconds the connection set-up (from the TCP connection to a usable
    // session: identification, key exchange, login) may take; 0: no limit.
    // A server that never answers, or answers too slowly, fails with a
    // time-out instead of holding the caller.
    int ConnectTimeout;

    SshSessionSettings();

    // Copies text into a text field, cut to the width minus one so the field
    // stays terminated; false when it had to be cut.
    template <std::size_t N> static bool SetText(char (&field)[N], std::string_view text)
    {
        const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
        std::memcpy(field, text.data(), n);
        // The rest is cleared: no earlier text (or list entry) survives behind it.
        std::memset(field + n, 0, N - n);
        return n == text.size();
    }

    // Copies a file path into a path field; a path that does not fit is
    // refused (false, field unchanged), since a cut path names another file.
    template <std::size_t N> static bool SetPath(char (&field)[N], std::string_view path)
    {
        if (path.size() >= N || path.find('\0') != std::string_view::npos) return false;
        return SetText(field, path);
    }
};

} // namespace korvit
