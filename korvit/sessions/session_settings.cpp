#include "session_settings.h"

namespace korvit {

namespace {
constexpr int kDefaultPort = 22;
constexpr int kProtocolSsh = 3;
constexpr int kDefaultCipherOrder[5] = {3, 2, 1, 0, 4}; // AES, Blowfish, 3DES, warn, DES
constexpr int kDefaultProxyPort = 80;
constexpr int kProxyDnsAuto = 2;
constexpr int kLogClashAsk = -1;
constexpr int kHostKeyStoreUnknown = 1;
constexpr int kDefaultConnectTimeout = 30; // seconds: far beyond any healthy set-up
} // namespace

SshSessionSettings::SshSessionSettings()
{
    // Every field not named below starts empty or 0.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    PortNumber = kDefaultPort;
    Protocol = kProtocolSsh;
    std::memcpy(Cipher, kDefaultCipherOrder, sizeof Cipher);
    ProxyPort = kDefaultProxyPort;
    ProxyDNS = kProxyDnsAuto;
    SetText(ProxyHost, "proxy");
    // A backslash and the letter n: the proxy layer turns the escape into a line feed.
    SetText(ProxyTelnetCommand, "connect %host %port\\n");
    SetText(LogFileName, "korvit.log");
    LogFileClash = kLogClashAsk;
    HostKeyPolicy = kHostKeyStoreUnknown;
    ConnectTimeout = kDefaultConnectTimeout;
}

} // namespace korvit
