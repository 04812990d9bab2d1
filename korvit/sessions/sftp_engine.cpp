#include "sftp_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sorted_tree.h"

namespace korvit {

namespace {

// Orders the request table by id alone; the key only needs its id set, as FindRequest's stack key
// shows.
int CompareRequests(const void* key, const void* element)
{
    const auto a = static_cast<const SftpRequest*>(key)->id;
    const auto b = static_cast<const SftpRequest*>(element)->id;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Status texts by code (draft-ietf-secsh-filexfer-02, section 7).
constexpr const char* kStatusTexts[] = {
    "unexpected OK response", "end of file", "no such file or directory",
    "permission denied",      "failure",     "bad message",
    "no connection",          "connection lost", "operation unsupported",
};

constexpr const char* kNoPacket = "did not receive a valid SFTP packet\n";
constexpr const char* kIdMismatch = "request ID mismatch\n";

} // namespace

// ---------------------------------------------------------------- packets

SftpPacket::SftpPacket(std::vector<std::uint8_t> bytes)
    : m_data(std::move(bytes)), m_pos(m_data.empty() ? 0 : 1), m_type(m_data.empty() ? 0 : m_data[0])
{
}

// Big-endian, as the protocol frames every integer; on too few bytes nothing is read and the
// position stays.
bool SftpPacket::get_uint32(std::uint32_t& value)
{
    if (remaining() < 4) return false;
    const std::uint8_t* p = m_data.data() + m_pos;
    value = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    m_pos += 4;
    return true;
}

bool SftpPacket::get_uint64(std::uint64_t& value)
{
    // Both halves fit once 8 bytes remain, so neither read below can fail.
    if (remaining() < 8) return false;
    std::uint32_t high = 0, low = 0;
    (void)get_uint32(high);
    (void)get_uint32(low);
    value = (std::uint64_t{high} << 32) | low;
    return true;
}

bool SftpPacket::get_string(std::string_view& value)
{
    if (remaining() < 4) return false;
    const std::size_t start = m_pos;
    std::uint32_t length = 0;
    (void)get_uint32(length);
    // A length word pointing past the packet restores the position to before the word, so a failed
    // read consumes nothing.
    if (length > remaining()) {
        m_pos = start;
        return false;
    }
    // The view points into the packet's own bytes and is valid only while the packet lives.
    value = std::string_view(reinterpret_cast<const char*>(m_data.data() + m_pos), length);
    m_pos += length;
    return true;
}

bool SftpPacket::get_attrs(SftpAttrs& attrs)
{
    // Fields are read in flag-bit order, and a field whose bit is clear keeps its zero value.
    attrs = SftpAttrs{};
    if (!get_uint32(attrs.flags)) return false;
    if ((attrs.flags & SSH_FILEXFER_ATTR_SIZE) && !get_uint64(attrs.size)) return false;
    if ((attrs.flags & SSH_FILEXFER_ATTR_UIDGID) && !(get_uint32(attrs.uid) && get_uint32(attrs.gid)))
        return false;
    if ((attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS) && !get_uint32(attrs.permissions)) return false;
    if ((attrs.flags & SSH_FILEXFER_ATTR_ACMODTIME) && !(get_uint32(attrs.atime) && get_uint32(attrs.mtime)))
        return false;
    if (attrs.flags & SSH_FILEXFER_ATTR_EXTENDED) {
        // Extension pairs (name, data) carry nothing version 3 clients use.
        // Each pair takes at least 8 bytes, so a huge count ends at the
        // packet's end rather than looping.
        std::uint32_t count = 0;
        if (!get_uint32(count)) return false;
        // A failed pair read stops the loop, so a count of 4 billion in a 20-byte packet ends
        // after at most a couple of tries.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string_view name, data;
            if (!get_string(name) || !get_string(data)) return false;
        }
    }
    return true;
}

// --------------------------------------------------------- outgoing data

void SftpEngine::Out::uint32(std::uint32_t v)
{
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    // Most significant byte first: 0x01020304 is appended as 01 02 03 04.
    bytes.insert(bytes.end(), b, b + 4);
}

void SftpEngine::Out::uint64(std::uint64_t v)
{
    uint32(static_cast<std::uint32_t>(v >> 32));
    uint32(static_cast<std::uint32_t>(v));
}

void SftpEngine::Out::string(std::string_view s)
{
    uint32(static_cast<std::uint32_t>(s.size()));
    // The length word is the size truncated to 32 bits, followed by the raw bytes.
    bytes.insert(bytes.end(), s.begin(), s.end());
}

void SftpEngine::Out::attrs(const SftpAttrs& a)
{
    // Only the version 3 fields; extensions are never sent.
    const std::uint32_t flags = a.flags & ~SSH_FILEXFER_ATTR_EXTENDED;
    // The flag word goes out without the extension bit, so a receiver never expects a pair count
    // that is not there.
    uint32(flags);
    if (flags & SSH_FILEXFER_ATTR_SIZE) uint64(a.size);
    if (flags & SSH_FILEXFER_ATTR_UIDGID) {
        uint32(a.uid);
        uint32(a.gid);
    }
    if (flags & SSH_FILEXFER_ATTR_PERMISSIONS) uint32(a.permissions);
    if (flags & SSH_FILEXFER_ATTR_ACMODTIME) {
        uint32(a.atime);
        uint32(a.mtime);
    }
}

// ------------------------------------------------------------- the engine

SftpEngine::SftpEngine() = default;

SftpEngine::~SftpEngine()
{
    // Requests still outstanding are freed with the engine.
    Reset();
}

void SftpEngine::Reset()
{
    if (!m_requests) return;
    while (auto* r = static_cast<SftpRequest*>(tree_delete_at(m_requests, 0))) delete r;
    tree_free(m_requests);
    m_requests = nullptr;
}

int SftpEngine::OutstandingRequests() const
{
    return m_requests ? tree_count(m_requests) : 0;
}

const char* SftpEngine::StatusText(int code)
{
    // Codes beyond the table, and negative ones, get the generic text; code 2 gives "no such file
    // or directory".
    if (code >= 0 && code < static_cast<int>(std::size(kStatusTexts))) return kStatusTexts[code];
    return "unknown error code";
}

void SftpEngine::SetError(const char* text, int status)
{
    m_error = text;
    m_status = status;
}

void SftpEngine::Orphan(void* userdata)
{
    // The single-pointer form goes through the list form.
    Orphan(std::span<void* const>(&userdata, 1));
}

void SftpEngine::Orphan(std::span<void* const> userdata)
{
    if (!m_requests || userdata.empty()) return;
    // One pass over the table, however many requests the transfer had.
    std::vector<void*> sorted(userdata.begin(), userdata.end());
    // Sorting once lets each table entry be checked by binary search: n requests against k
    // pointers cost about n log k instead of n times k.
    std::sort(sorted.begin(), sorted.end());
    // Walks positions until tree_at gives null past the last one. Orphaned requests stay in the
    // table with no userdata, so their answers still match an id but reach no node.
    for (int i = 0; auto* r = static_cast<SftpRequest*>(tree_at(m_requests, i)); ++i) {
        if (r->userdata && std::binary_search(sorted.begin(), sorted.end(), r->userdata)) {
            r->userdata = nullptr;
            r->orphaned = true;
        }
    }
}

SftpRequest* SftpEngine::NewRequest()
{
    if (!m_requests) m_requests = tree_new(CompareRequests);
    // The table is sorted by id and ids are unique and at least 256, so the
    // request at position i has id 256 + i exactly up to the first gap:
    // a binary search finds the gap, the lowest free id.
    int lo = 0, hi = tree_count(m_requests);
    // Ids 256, 257 and 259 at positions 0 to 2: positions 0 and 1 match 256 + i, position 2 does
    // not, so lo ends at 2 and id 258 is reused. An empty table gives 256.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const auto* r = static_cast<const SftpRequest*>(tree_at(m_requests, mid));
        if (r->id == kSftpFirstRequestId + static_cast<std::uint32_t>(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    auto* request = new SftpRequest;
    request->id = kSftpFirstRequestId + static_cast<std::uint32_t>(lo);
    // The request is in the table before it is sent, but FindRequest ignores it until SendRequest
    // marks it registered.
    tree_add(m_requests, request);
    return request;
}

bool SftpEngine::SendPacket(Out& body)
{
    // The length word and the packet go to the transport in one piece: over
    // SSH each send becomes a channel data message of its own.
    const auto length = static_cast<std::uint32_t>(body.bytes.size() - 4);
    body.bytes[0] = static_cast<char>(length >> 24);
    body.bytes[1] = static_cast<char>(length >> 16);
    body.bytes[2] = static_cast<char>(length >> 8);
    body.bytes[3] = static_cast<char>(length);
    return send(body.bytes.data(), static_cast<int>(body.bytes.size()));
}

SftpRequest* SftpEngine::SendRequest(SftpRequest* request, Out& body)
{
    // On a failed send the id is removed from the table and freed again, so the caller gets null
    // and owns nothing.
    if (!SendPacket(body)) {
        tree_delete(m_requests, request);
        delete request;
        SetError("could not send an SFTP request", -1);
        return nullptr;
    }
    // Only a sent request can be matched by an answer.
    request->registered = true;
    return request;
}

SftpPacketPtr SftpEngine::ReceivePacket()
{
    // Once framing is lost, every later call fails at once instead of reading misaligned bytes.
    if (m_stream_broken) return nullptr;
    char word[4];
    if (!receive(word, 4)) {
        m_stream_broken = true;
        return nullptr;
    }
    const auto* w = reinterpret_cast<const std::uint8_t*>(word);
    const std::uint32_t length =
        (std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) | (std::uint32_t{w[2]} << 8) | w[3];
    // The length is checked before anything is allocated for it, so a bogus length word cannot
    // trigger a huge allocation.
    if (length > kSftpMaxPacket) {
        // Nothing is allocated for it; the rest of the stream cannot be
        // framed again, so every later read fails too.
        char text[96];
        std::snprintf(text, sizeof text, "received an SFTP packet of %lu bytes (at most %lu allowed)",
                      static_cast<unsigned long>(length), static_cast<unsigned long>(kSftpMaxPacket));
        // Kept so FindRequest can report the real cause instead of the generic text.
        m_broken_reason = text;
        m_stream_broken = true;
        return nullptr;
    }
    // A zero length gives an empty packet, whose type reads as 0 and so matches no answer type.
    std::vector<std::uint8_t> bytes(length);
    if (length > 0 && !receive(reinterpret_cast<char*>(bytes.data()), static_cast<int>(length))) {
        m_stream_broken = true;
        return nullptr;
    }
    return std::make_unique<SftpPacket>(std::move(bytes));
}

bool SftpEngine::PacketWaiting() const
{
    if (m_stream_broken) return false;
    // Only inspects the bytes already held; nothing is read from the transport.
    const std::string_view bytes = held();
    if (bytes.size() < 4) return false;
    const auto* w = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint32_t length =
        (std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) | (std::uint32_t{w[2]} << 8) | w[3];
    // An over-long length fails in ReceivePacket at once, without waiting.
    return length > kSftpMaxPacket || bytes.size() - 4 >= length;
}

std::unique_ptr<SftpRequest> SftpEngine::FindRequest(SftpPacket* packet)
{
    if (!packet) {
        // A null packet means ReceivePacket failed; the recorded framing error is reported when
        // there is one.
        SetError(m_broken_reason.empty() ? kNoPacket : m_broken_reason.c_str(), -1);
        return nullptr;
    }
    std::uint32_t id = 0;
    SftpRequest key;
    // Reading the id advances the packet, so the Receive* decoders that follow start at the
    // payload.
    if (packet->get_uint32(id) && m_requests) {
        key.id = id;
        auto* found = static_cast<SftpRequest*>(tree_find(m_requests, &key, nullptr));
        if (found && found->registered) {
            // The request leaves the table here and the caller owns it; dropping the pointer frees
            // it.
            tree_delete(m_requests, found);
            return std::unique_ptr<SftpRequest>(found);
        }
    }
    SetError(kIdMismatch, -1);
    return nullptr;
}

int SftpEngine::DecodeStatus(SftpPacket* packet)
{
    if (!packet) {
        SetError(kNoPacket, -1);
        return -1;
    }
    if (packet->type() != SSH_FXP_STATUS) {
        SetError("expected FXP_STATUS packet", -1);
        return -1;
    }
    std::uint32_t code = 0;
    if (!packet->get_uint32(code)) {
        SetError("malformed FXP_STATUS packet", -1);
        return -1;
    }
    // The server's own message text is not used: its language is unknown.
    m_status = static_cast<int>(code);
    m_error = StatusText(m_status);
    // Returns 1 for OK, 0 for end of file and -1 for any other code; code 2 sets "no such file or
    // directory" and returns -1.
    return code == SSH_FX_OK ? 1 : code == SSH_FX_EOF ? 0 : -1;
}

bool SftpEngine::Init()
{
    Out body;
    // INIT carries no request id, so it goes straight through SendPacket and bypasses the table.
    body.byte(SSH_FXP_INIT);
    body.uint32(kSftpVersion);
    if (!SendPacket(body)) {
        SetError("could not connect", -1);
        return false;
    }
    SftpPacketPtr packet = ReceivePacket();
    if (!packet) {
        SetError("could not connect", -1);
        return false;
    }
    if (packet->type() != SSH_FXP_VERSION) {
        SetError("did not receive FXP_VERSION", -1);
        return false;
    }
    std::uint32_t version = 0;
    if (!packet->get_uint32(version)) {
        SetError("did not receive FXP_VERSION", -1);
        return false;
    }
    // Any server version up to ours is accepted and recorded; a higher one is refused.
    if (version > kSftpVersion) {
        SetError("remote protocol is more advanced than we support", -1);
        return false;
    }
    // Extension pairs after the version are not used by a version 3 client.
    m_server_version = version;
    return true;
}

// ------------------------------------------------------------ send ops

#define KYT_SFTP_BEGIN(type)                                                                               \
    SftpRequest* request = NewRequest();                                                                   \
    Out body;                                                                                              \
    body.byte(type);                                                                                       \
    body.uint32(request->id)

SftpRequest* SftpEngine::SendRealpath(std::string_view path)
{
    // The macro declares request and body in the calling function and takes an id before anything
    // is sent; SendRequest frees it again if the send fails.
    KYT_SFTP_BEGIN(SSH_FXP_REALPATH);
    body.string(path);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendOpen(std::string_view path, std::uint32_t flags)
{
    KYT_SFTP_BEGIN(SSH_FXP_OPEN);
    body.string(path);
    body.uint32(flags);
    // An empty attribute set is only a zero flag word: the file is opened without setting
    // attributes.
    body.attrs(SftpAttrs{});
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendOpendir(std::string_view path)
{
    KYT_SFTP_BEGIN(SSH_FXP_OPENDIR);
    body.string(path);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendClose(const SftpHandle& handle)
{
    KYT_SFTP_BEGIN(SSH_FXP_CLOSE);
    body.string(handle.bytes);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendMkdir(std::string_view path)
{
    KYT_SFTP_BEGIN(SSH_FXP_MKDIR);
    body.string(path);
    body.attrs(SftpAttrs{});
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendRmdir(std::string_view path)
{
    KYT_SFTP_BEGIN(SSH_FXP_RMDIR);
    body.string(path);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendRemove(std::string_view path)
{
    KYT_SFTP_BEGIN(SSH_FXP_REMOVE);
    body.string(path);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendRename(std::string_view from, std::string_view to)
{
    KYT_SFTP_BEGIN(SSH_FXP_RENAME);
    body.string(from);
    body.string(to);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendStat(std::string_view path)
{
    KYT_SFTP_BEGIN(SSH_FXP_STAT);
    body.string(path);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendFstat(const SftpHandle& handle)
{
    KYT_SFTP_BEGIN(SSH_FXP_FSTAT);
    body.string(handle.bytes);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendSetstat(std::string_view path, const SftpAttrs& attrs)
{
    KYT_SFTP_BEGIN(SSH_FXP_SETSTAT);
    body.string(path);
    body.attrs(attrs);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendRead(const SftpHandle& handle, std::uint64_t offset, std::uint32_t length)
{
    KYT_SFTP_BEGIN(SSH_FXP_READ);
    body.string(handle.bytes);
    body.uint64(offset);
    body.uint32(length);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendWrite(const SftpHandle& handle, std::uint64_t offset, std::string_view data)
{
    KYT_SFTP_BEGIN(SSH_FXP_WRITE);
    body.string(handle.bytes);
    body.uint64(offset);
    body.string(data);
    return SendRequest(request, body);
}

SftpRequest* SftpEngine::SendReaddir(const SftpHandle& handle)
{
    KYT_SFTP_BEGIN(SSH_FXP_READDIR);
    body.string(handle.bytes);
    return SendRequest(request, body);
}

#undef KYT_SFTP_BEGIN

// --------------------------------------------------------- receive ops

std::optional<std::string> SftpEngine::ReceiveRealpath(SftpPacket* packet)
{
    if (!packet) {
        SetError(kNoPacket, -1);
        return std::nullopt;
    }
    // Any packet other than NAME is read as a status, so m_error holds the server's reason, such
    // as "no such file or directory".
    if (packet->type() != SSH_FXP_NAME) {
        (void)DecodeStatus(packet);
        return std::nullopt;
    }
    std::uint32_t count = 0;
    // A missing count and a count other than 1 are both refused with the same text.
    if (!packet->get_uint32(count) || count != 1) {
        SetError("REALPATH returned name count != 1\n", -1);
        return std::nullopt;
    }
    std::string_view name;
    if (!packet->get_string(name)) {
        SetError("REALPATH returned malformed FXP_NAME\n", -1);
        return std::nullopt;
    }
    return std::string(name);
}

std::optional<SftpHandle> SftpEngine::ReceiveHandle(SftpPacket* packet, const char* malformed)
{
    if (!packet) {
        SetError(kNoPacket, -1);
        return std::nullopt;
    }
    if (packet->type() != SSH_FXP_HANDLE) {
        (void)DecodeStatus(packet);
        return std::nullopt;
    }
    std::string_view handle;
    if (!packet->get_string(handle)) {
        SetError(malformed, -1);
        return std::nullopt;
    }
    // The handle is copied out, since the packet and its bytes go away after decoding.
    return SftpHandle{std::string(handle)};
}

std::optional<SftpHandle> SftpEngine::ReceiveOpen(SftpPacket* packet)
{
    return ReceiveHandle(packet, "OPEN returned malformed FXP_HANDLE\n");
}

std::optional<SftpHandle> SftpEngine::ReceiveOpendir(SftpPacket* packet)
{
    return ReceiveHandle(packet, "OPENDIR returned malformed FXP_HANDLE\n");
}

bool SftpEngine::ReceiveStatusOk(SftpPacket* packet)
{
    // End of file counts as failure here; only SSH_FX_OK succeeds.
    return DecodeStatus(packet) == 1;
}

bool SftpEngine::ReceiveAttrs(SftpPacket* packet, SftpAttrs& attrs)
{
    attrs = SftpAttrs{};
    if (!packet) {
        SetError(kNoPacket, -1);
        return false;
    }
    if (packet->type() != SSH_FXP_ATTRS) {
        (void)DecodeStatus(packet);
        return false;
    }
    // A malformed set is cleared again, so callers never see half-read fields.
    if (!packet->get_attrs(attrs)) {
        attrs = SftpAttrs{};
        SetError("malformed FXP_ATTRS packet", -1);
        return false;
    }
    return true;
}

int SftpEngine::ReceiveRead(SftpPacket* packet, char* buffer, std::uint32_t length)
{
    if (!packet) {
        SetError(kNoPacket, -1);
        return -1;
    }
    if (packet->type() != SSH_FXP_DATA) {
        (void)DecodeStatus(packet);
        return -1;
    }
    std::string_view data;
    if (!packet->get_string(data)) {
        SetError("READ returned malformed SSH_FXP_DATA packet", -1);
        return -1;
    }
    // Data longer than requested is refused before the copy, so buffer never receives more than
    // length bytes.
    if (data.size() > length) {
        SetError("READ returned more bytes than requested", -1);
        return -1;
    }
    std::memcpy(buffer, data.data(), data.size());
    // An empty DATA packet returns 0, which SftpDownload treats as end of file.
    return static_cast<int>(data.size());
}

std::optional<std::vector<SftpName>> SftpEngine::ReceiveReaddir(SftpPacket* packet)
{
    if (!packet) {
        SetError(kNoPacket, -1);
        return std::nullopt;
    }
    if (packet->type() != SSH_FXP_NAME) {
        (void)DecodeStatus(packet);
        return std::nullopt;
    }
    std::uint32_t count = 0;
    if (!packet->get_uint32(count)) {
        SetError("READDIR returned malformed FXP_NAME", -1);
        return std::nullopt;
    }
    std::vector<SftpName> names;
    // Every entry takes at least 12 bytes, so the packet bounds the count.
    names.reserve(std::min<std::size_t>(count, packet->remaining() / 12));
    for (std::uint32_t i = 0; i < count && packet->remaining() > 0; ++i) {
        const std::size_t before = packet->remaining();
        SftpName entry;
        std::string_view text;
        // An entry whose strings or attributes cannot be read is still added, with the fields that
        // were read.
        if (packet->get_string(text)) entry.filename = text;
        if (packet->get_string(text)) entry.longname = text;
        (void)packet->get_attrs(entry.attrs);
        names.push_back(std::move(entry));
        // When a pass consumes no bytes, the count is not trusted any further and the loop ends.
        if (packet->remaining() == before) break; // nothing readable is left
    }
    return names;
}

// ------------------------------------------------- answered on the spot

SftpPacketPtr SftpEngine::AwaitAnswer(SftpRequest* request)
{
    // A null request (a failed send) is passed straight through as failure.
    if (!request) return nullptr;
    const std::uint32_t id = request->id;
    for (;;) {
        SftpPacketPtr packet = ReceivePacket();
        // Each packet taken here removes its request from the table; the found pointer frees it
        // when the loop turns or returns.
        std::unique_ptr<SftpRequest> found = FindRequest(packet.get());
        if (!found) {
            // Our request stays in the table; its answer, should it ever
            // come, is dropped.
            if (auto* r = static_cast<SftpRequest*>(tree_find(m_requests, request, nullptr))) r->orphaned = true;
            return nullptr;
        }
        if (found->id == id) return packet;
        // Answers of requests orphaned by an ended transfer, or by an earlier failed wait, are
        // skipped and freed.
        if (found->orphaned) continue; // a late answer of an ended transfer
        // An answer of a live request that is not ours counts as a mismatch: that request is
        // consumed and this wait fails.
        SetError(kIdMismatch, -1);
        if (auto* r = static_cast<SftpRequest*>(tree_find(m_requests, request, nullptr))) r->orphaned = true;
        return nullptr;
    }
}

std::optional<std::string> SftpEngine::Realpath(std::string_view path)
{
    SftpPacketPtr p = AwaitAnswer(SendRealpath(path));
    return p ? ReceiveRealpath(p.get()) : std::nullopt;
}

std::optional<SftpHandle> SftpEngine::Open(std::string_view path, std::uint32_t flags)
{
    SftpPacketPtr p = AwaitAnswer(SendOpen(path, flags));
    return p ? ReceiveOpen(p.get()) : std::nullopt;
}

std::optional<SftpHandle> SftpEngine::Opendir(std::string_view path)
{
    SftpPacketPtr p = AwaitAnswer(SendOpendir(path));
    return p ? ReceiveOpendir(p.get()) : std::nullopt;
}

bool SftpEngine::Close(const SftpHandle& handle)
{
    SftpPacketPtr p = AwaitAnswer(SendClose(handle));
    // Both a missing answer and a non-OK status give false; GetError-style state holds the reason.
    return p && ReceiveStatusOk(p.get());
}

bool SftpEngine::Mkdir(std::string_view path)
{
    SftpPacketPtr p = AwaitAnswer(SendMkdir(path));
    return p && ReceiveStatusOk(p.get());
}

bool SftpEngine::Rmdir(std::string_view path)
{
    SftpPacketPtr p = AwaitAnswer(SendRmdir(path));
    return p && ReceiveStatusOk(p.get());
}

bool SftpEngine::Remove(std::string_view path)
{
    SftpPacketPtr p = AwaitAnswer(SendRemove(path));
    return p && ReceiveStatusOk(p.get());
}

bool SftpEngine::Rename(std::string_view from, std::string_view to)
{
    SftpPacketPtr p = AwaitAnswer(SendRename(from, to));
    return p && ReceiveStatusOk(p.get());
}

bool SftpEngine::Stat(std::string_view path, SftpAttrs& attrs)
{
    // Cleared first, so a failed send or receive leaves no stale attributes behind.
    attrs = SftpAttrs{};
    SftpPacketPtr p = AwaitAnswer(SendStat(path));
    return p && ReceiveAttrs(p.get(), attrs);
}

bool SftpEngine::Fstat(const SftpHandle& handle, SftpAttrs& attrs)
{
    attrs = SftpAttrs{};
    SftpPacketPtr p = AwaitAnswer(SendFstat(handle));
    return p && ReceiveAttrs(p.get(), attrs);
}

bool SftpEngine::Setstat(std::string_view path, const SftpAttrs& attrs)
{
    SftpPacketPtr p = AwaitAnswer(SendSetstat(path, attrs));
    return p && ReceiveStatusOk(p.get());
}

std::optional<std::vector<SftpName>> SftpEngine::Readdir(const SftpHandle& handle)
{
    SftpPacketPtr p = AwaitAnswer(SendReaddir(handle));
    return p ? ReceiveReaddir(p.get()) : std::nullopt;
}

std::string SftpEngine::Canonify(std::string_view cwd, std::string_view path)
{
    std::string full;
    // "/home/u" and "new.txt" give "/home/u/new.txt"; an absolute path is taken as it is.
    if (!path.empty() && path[0] == '/') {
        full = path;
    } else {
        full = cwd;
        if (full.empty() || full.back() != '/') full += '/';
        full += path;
    }
    if (auto canonical = Realpath(full)) return *canonical;

    // The server could not resolve it, typically a file still to be made:
    // resolve its folder and put the last component back.
    if (full.size() > 2 && full.back() == '/') full.pop_back();
    const std::size_t slash = full.rfind('/');
    if (slash == std::string::npos) return full;
    const std::string last = full.substr(slash + 1);
    // "." and ".." cannot be put back onto a resolved folder as names, so such paths return
    // unresolved, as does the root.
    if (last == "." || last == ".." || full == "/") return full;
    // A file directly under the root has slash 0, so its folder is "/" rather than the empty
    // string.
    const std::string folder = slash == 0 ? std::string("/") : full.substr(0, slash);
    auto canonical = Realpath(folder);
    if (!canonical) return full;
    std::string answer = *canonical;
    if (answer.empty() || answer.back() != '/') answer += '/';
    // When the folder "/home/u" resolves to "/data/u", "new.txt" becomes "/data/u/new.txt".
    return answer + last;
}

void SftpEngine::Drain()
{
    // Reads answers until every request has one or the stream fails; an answer with no known id
    // takes nothing from the table, so the loop goes on.
    while (OutstandingRequests() > 0) {
        SftpPacketPtr packet = ReceivePacket();
        if (!packet) break;
        (void)FindRequest(packet.get());
    }
}

// ----------------------------------------------------- pipelined download

SftpDownload::SftpDownload(SftpEngine& engine, SftpHandle handle, std::uint64_t offset)
    : m_engine(engine), m_handle(std::move(handle)), m_offset(offset), m_furthest(offset)
{
}

SftpDownload::~SftpDownload()
{
    std::vector<void*> nodes;
    for (const auto& node : m_nodes) nodes.push_back(node.get());
    // Requests still waiting lose their pointers to nodes freed with this object, so their late
    // answers reach no node.
    m_engine.Orphan(nodes);
}

bool SftpDownload::Queue()
{
    // Consecutive reads of kSftpBlock bytes go out from m_offset until kSftpMaxOutstanding bytes
    // are in flight: from 0, requests ask for 0, kSftpBlock, 2 × kSftpBlock and so on.
    while (m_outstanding < kSftpMaxOutstanding && !m_eof && !m_error) {
        auto node = std::make_unique<Node>();
        node->offset = m_offset;
        node->length = kSftpBlock;
        SftpRequest* request = m_engine.SendRead(m_handle, m_offset, kSftpBlock);
        if (!request) {
            m_error = true;
            // A failed send leaves the stream state unknown, so Done becomes true at once.
            m_lost = true;
            return false;
        }
        request->userdata = node.get();
        m_nodes.push_back(std::move(node));
        m_offset += kSftpBlock;
        m_outstanding += kSftpBlock;
    }
    return true;
}

int SftpDownload::GotPacket(SftpPacketPtr packet)
{
    std::unique_ptr<SftpRequest> request = m_engine.FindRequest(packet.get());
    if (!request) {
        // Answers no longer match requests: waiting for the rest would hang.
        m_error = true;
        m_lost = true;
        return -1;
    }
    const auto it = std::find_if(m_nodes.begin(), m_nodes.end(),
                                 [&](const auto& n) { return n.get() == request->userdata; });
    // An answer of a request with no node here, such as an orphaned one, is consumed and ignored.
    if (it == m_nodes.end()) return 0;
    Node& node = **it;
    node.complete = true;
    // The buffer is made when the answer comes: a window of requests holds
    // no memory until then.
    node.buffer = std::make_unique_for_overwrite<char[]>(node.length);
    const int got = m_engine.ReceiveRead(packet.get(), node.buffer.get(), node.length);
    // Both an empty DATA packet and an end-of-file status end the download without error.
    if (got == 0 || (got < 0 && m_engine.GetErrorStatus() == SSH_FX_EOF)) {
        m_eof = true;
        return 1;
    }
    if (got < 0) {
        m_error = true;
        return -1;
    }
    node.returned = got;
    m_furthest = std::max(m_furthest, node.offset);
    if (static_cast<std::uint32_t>(got) < node.length)
        m_filesize = std::min<std::uint64_t>(m_filesize, node.offset + static_cast<std::uint64_t>(got));
    // m_furthest is the highest offset that returned data. After that 100-byte block, data at
    // offset kSftpBlock means data past the end, which is an error.
    if (m_furthest > m_filesize) {
        m_engine.SetError("received a short buffer from FXP_READ, but not at EOF", -1);
        m_error = true;
        return -1;
    }
    return 1;
}

bool SftpDownload::Data(std::string_view& piece)
{
    // The piece given out last time stays valid until this call, and is freed here.
    m_handed_out.reset();
    // Only the front of the queue is handed out, so data comes in file order even when answers
    // arrive out of order; an unanswered block holds back every later one.
    while (!m_nodes.empty() && m_nodes.front()->complete) {
        std::unique_ptr<Node> node = std::move(m_nodes.front());
        m_nodes.pop_front();
        m_outstanding -= node->length;
        // Blocks that ended the file or failed carry no data and are dropped without a piece.
        if (node->returned > 0) {
            m_handed_out = std::move(node);
            piece = std::string_view(m_handed_out->buffer.get(), static_cast<std::size_t>(m_handed_out->returned));
            return true;
        }
    }
    return false;
}

bool SftpDownload::Done() const
{
    // A lost stream ends at once; end of file or an error ends only once every queued block is
    // handed out.
    return m_lost || ((m_eof || m_error) && m_nodes.empty());
}

// ------------------------------------------------------- pipelined upload

SftpUpload::SftpUpload(SftpEngine& engine, SftpHandle handle, std::uint64_t offset)
    : m_engine(engine), m_handle(std::move(handle)), m_offset(offset)
{
}

SftpUpload::~SftpUpload()
{
    std::vector<void*> nodes;
    for (const auto& node : m_nodes) nodes.push_back(node.get());
    m_engine.Orphan(nodes);
}

bool SftpUpload::Data(const char* bytes, std::uint32_t length)
{
    auto node = std::make_unique<Node>();
    node->length = length;
    // Each call sends its write at once, with no window limit; m_outstanding counts the bytes not
    // yet acknowledged.
    SftpRequest* request = m_engine.SendWrite(m_handle, m_offset, std::string_view(bytes, length));
    if (!request) {
        m_lost = true;
        return false;
    }
    request->userdata = node.get();
    m_nodes.push_back(std::move(node));
    m_offset += length;
    m_outstanding += length;
    return true;
}

int SftpUpload::GotPacket(SftpPacketPtr packet)
{
    std::unique_ptr<SftpRequest> request = m_engine.FindRequest(packet.get());
    if (!request) {
        // An unmatched answer means the stream no longer pairs with the requests, so the upload is
        // lost.
        m_lost = true;
        return -1;
    }
    const auto it = std::find_if(m_nodes.begin(), m_nodes.end(),
                                 [&](const auto& n) { return n.get() == request->userdata; });
    if (it == m_nodes.end()) return 0;
    m_outstanding -= (*it)->length;
    m_nodes.erase(it);
    // The node is gone either way; only an OK status counts as a written block.
    return m_engine.ReceiveStatusOk(packet.get()) ? 1 : -1;
}

} // namespace korvit
