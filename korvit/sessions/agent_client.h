// The client side of the authentication agent: the standard agent protocol
// (one uint32 length, then the message whose first byte is its type) over the
// Unix-domain socket named by SSH_AUTH_SOCK. Both SSH versions ask the agent
// for its keys and signatures through these two functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvit {

// Agent message types (the agent protocol's numbering).
enum : int {
    AGENT_FAILURE = 5,
    AGENTC_REQUEST_IDENTITIES = 11,
    AGENT_IDENTITIES_ANSWER = 12,
    AGENTC_SIGN_REQUEST = 13,
    AGENT_SIGN_RESPONSE = 14,
};

// Largest reply taken from the agent, length field included; a longer one is
// no reply.
inline constexpr std::size_t AGENT_MAX_REPLY = 256 * 1024;

// True when SSH_AUTH_SOCK names a socket that connects and whose peer runs
// under this process's own user.
[[nodiscard]] bool agent_present();

using AgentCallback = void (*)(void* context, std::span<const std::uint8_t> reply);

// Sends one whole request message (length field included) and answers 1: the
// reply is always given at once and the callback is never used. reply holds
// the whole reply message (length field included), or is empty when there is
// no agent or the exchange failed.
int agent_query(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply,
                AgentCallback callback = nullptr, void* context = nullptr);

} // namespace korvit
