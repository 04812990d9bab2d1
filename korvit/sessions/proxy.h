// The proxy layer: backends ask it for name look-ups and connections exactly
// as they would ask the network layer, and get either a direct socket or a
// proxy socket that first talks to an HTTP (CONNECT), SOCKS 4/4A, SOCKS 5 or
// telnet-style proxy and then passes data through unchanged.
//
// Errors of the proxy conversation reach the backend's owner as
// on_closing(text, 8000) (8001 for an event the conversation did not expect);
// a proxy that cannot even be started gives a socket whose error_text says why.
#pragma once

#include "network.h"

#include <string>
#include <string_view>

namespace korvit {

enum ProxyMethod : int {
    PROXY_NONE = 0,
    PROXY_SOCKS4 = 1,
    PROXY_SOCKS5 = 2,
    PROXY_HTTP = 3,
    PROXY_TELNET = 4,
};

// Who resolves destination names.
enum ProxyDns : int {
    PROXY_DNS_BY_PROXY = 0,
    PROXY_DNS_LOCAL = 1,
    PROXY_DNS_AUTO = 2, // the proxy for HTTP and telnet proxies, else here
};

constexpr int PROXY_ERROR_CODE = 8000;
constexpr int PROXY_UNEXPECTED_CODE = 8001;

// The proxy settings of a session's configuration.
struct ProxyConfig
{
    int method = PROXY_NONE;
    std::string host = "proxy";
    int port = 80;
    std::string username;
    std::string password;
    // Backslash escapes and %host, %port, %user, %pass are expanded when sent.
    std::string telnetCommand = "connect %host %port\\n";
    int dns = PROXY_DNS_AUTO;
    // Hosts and addresses reached directly: entries separated by blanks or
    // commas; "*suffix", "prefix*" or a prefix; case ignored.
    std::string excludeList;
    // Also proxy connections to this machine.
    bool proxyLocalhost = false;
};

// The name look-up every backend uses: a name the proxy is to resolve stays
// unresolved (canonical gets it unchanged), else the network layer looks it up.
[[nodiscard]] SockAddr proxy_lookup(std::string_view host, int port, std::string& canonical,
                                    const ProxyConfig& config);

// The connection every backend uses: direct when no proxy applies, else a
// proxy socket (the configuration is copied). Never null.
[[nodiscard]] Socket* proxy_connect(const SockAddr& address, std::string_view host, int port,
                                    bool privileged_port, bool oob_inline, bool no_delay, SocketOwner* owner,
                                    const ProxyConfig& config);

// Whether a destination (address, when known, and host name) goes through the proxy.
[[nodiscard]] bool proxy_wanted(const SockAddr* address, std::string_view host, const ProxyConfig& config);

// The telnet proxy's command line for a destination.
[[nodiscard]] std::string proxy_format_command(const SockAddr& address, int port, const ProxyConfig& config);

} // namespace korvit
