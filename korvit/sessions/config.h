// The session configuration: every connection, protocol, proxy, telnet and
// logging setting the protocol backends read. The saved-settings loader fills
// it from the store and the session overrides it with the caller's record.
#pragma once

#include <string>
#include <vector>

#include "proxy.h"

namespace korvit {

// Protocol numbers used by the configuration and the process defaults.
enum : int { PROT_RAW = 0, PROT_TELNET = 1, PROT_RLOGIN = 2, PROT_SSH = 3 };

// Proxy methods are the proxy layer's (ProxyMethod); saved settings also
// know a local command, which the proxy layer refuses as an unknown method.
inline constexpr int PROXY_CMD = 5;

// Log types.
enum : int { LGTYP_NONE = 0, LGTYP_ASCII = 1, LGTYP_DEBUG = 2, LGTYP_PACKETS = 3 };
// What to do when the log file exists.
enum : int { LGXF_ASK = -1, LGXF_APN = 0, LGXF_OVR = 1 };

// Cipher choices of the preference list.
enum : int { CIPHER_WARN = 0, CIPHER_3DES = 1, CIPHER_BLOWFISH = 2, CIPHER_AES = 3, CIPHER_DES = 4 };
inline constexpr int CIPHER_MAX = 5;

struct Config
{
    // Connection
    std::string host;
    int port = 22;
    int protocol = PROT_SSH;
    int close_on_exit = 2; // stored value + 1, modulo 3
    int warn_on_close = 1;
    int ping_interval = 0; // keep-alive interval in seconds
    int tcp_nodelay = 1;
    std::string termtype = "xterm";
    std::string termspeed = "38400,38400";
    int width = 80, height = 24;

    // Proxy
    std::string proxy_exclude_list;
    int proxy_dns = 2; // 0 the proxy resolves names, 1 we do, 2 automatic
    int even_proxy_localhost = 0;
    int proxy_method = PROXY_NONE;
    std::string proxy_host = "proxy";
    int proxy_port = 80;
    std::string proxy_username;
    std::string proxy_password;
    // A backslash and an n at the end: the proxy layer turns escapes into bytes.
    std::string proxy_telnet_command = "connect %host %port\\n";

    // Telnet and rlogin; lists hold one entry per element, with "=" as a tab.
    std::vector<std::string> environment;
    std::string username;
    std::string localusername;
    int rfc_environ = 0;
    int passive_telnet = 0;

    // SSH
    int nopty = 0;
    int compression = 0;
    int agentfwd = 0;
    int change_username = 0;
    int ssh_cipherlist[CIPHER_MAX] = {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_DES};
    int sshprot = 2;
    int ssh2_des_cbc = 0;
    int try_tis_auth = 0;
    int try_ki_auth = 1;
    std::string keyfile;
    std::string remote_cmd;
    int ssh_subsys = 0;      // remote_cmd names a subsystem
    std::string remote_cmd2; // fallback command when the first is refused (empty: none)
    int ssh_subsys2 = 0;
    int x11_forward = 0;
    std::string x11_display;
    int x11_auth = 1;
    int lport_acceptall = 0;
    int rport_acceptall = 0;
    std::vector<std::string> portfwd;

    // Server-bug switches: 0 forced on, 1 forced off, 2 automatic.
    int sshbug_ignore1 = 2;
    int sshbug_plainpw1 = 2;
    int sshbug_rsa1 = 2;
    int sshbug_hmac2 = 2;
    int sshbug_derivekey2 = 2;
    int sshbug_rsapad2 = 2;
    int sshbug_dhgex2 = 2;
    int sshbug_pksessid2 = 2;

    // Session log
    std::string logfilename = "korvit.log";
    int logtype = LGTYP_NONE;
    int logxfovr = LGXF_ASK;

    bool operator==(const Config&) const = default;
};

// The proxy settings of a configuration, as the proxy layer takes them.
inline ProxyConfig proxy_config_of(const Config& cfg)
{
    ProxyConfig p;
    p.method = cfg.proxy_method;
    p.host = cfg.proxy_host;
    p.port = cfg.proxy_port;
    p.username = cfg.proxy_username;
    p.password = cfg.proxy_password;
    p.telnetCommand = cfg.proxy_telnet_command;
    p.dns = cfg.proxy_dns;
    p.excludeList = cfg.proxy_exclude_list;
    p.proxyLocalhost = cfg.even_proxy_localhost != 0;
    return p;
}

} // namespace korvit
