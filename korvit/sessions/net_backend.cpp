/*
 * Connects a backend through the proxy layer: backend_open logs each step through backend_logf,
 * resolves the host and stops with the address's error text, then connects and closes the socket
 * again when it reports an error, so the caller gets a working socket or null with *error set.
 * net_frontend_of returns the session itself as its network frontend.
 */
#include "net_backend.h"

#include "session.h"

#include <cstdarg>
#include <cstdio>

namespace korvit {

NetFrontend* net_frontend_of(CSSHSession* session)
{
    return session;
}

void backend_logf(CSSHSession* session, const char* format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    // vsnprintf cuts the text at 511 characters and terminates it, so a long host name shortens
    // the line.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    frontend_log_event(session, text);
}

Socket* backend_open(CSSHSession* session, SocketOwner* owner, const Config& cfg, const char* host, int port,
                     bool privileged_port, bool oob_inline, bool no_delay, std::string& realhost,
                     const char** error)
{
    const ProxyConfig proxy = proxy_config_of(cfg);
    backend_logf(session, "Looking up host \"%s\"", host);
    const SockAddr address = proxy_lookup(host, port, realhost, proxy);
    if (const char* e = net_address_error(address)) {
        *error = e;
        return nullptr;
    }
    const std::string text = net_address_text(address);
    backend_logf(session, "Connecting to %s port %d", text.c_str(), port);
    Socket* s = proxy_connect(address, host, port, privileged_port, oob_inline, no_delay, owner, proxy);
    if (const char* e = s->error_text()) {
        *error = e;
        s->close();
        return nullptr;
    }
    return s;
}

} // namespace korvit
