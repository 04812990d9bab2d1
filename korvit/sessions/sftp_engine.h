// Version 3 of the SSH file-transfer protocol (draft-ietf-secsh-filexfer-02)
// over any byte stream: request packets, request ids, the decoding of the
// server's answers, the last error, and pipelined downloads and uploads.
//
// The engine knows nothing of sockets or channels: it writes and reads whole
// byte runs through SftpTransport, which a concrete engine implements (the
// SFTP session over its SSH channel; tests over a pipe to a local server).
// Everything runs on the calling thread; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvit {

struct Tree234;

// Packet types (draft-ietf-secsh-filexfer-02, section 3).
enum : int {
    SSH_FXP_INIT = 1,
    SSH_FXP_VERSION = 2,
    SSH_FXP_OPEN = 3,
    SSH_FXP_CLOSE = 4,
    SSH_FXP_READ = 5,
    SSH_FXP_WRITE = 6,
    SSH_FXP_FSTAT = 8,
    SSH_FXP_SETSTAT = 9,
    SSH_FXP_OPENDIR = 11,
    SSH_FXP_READDIR = 12,
    SSH_FXP_REMOVE = 13,
    SSH_FXP_MKDIR = 14,
    SSH_FXP_RMDIR = 15,
    SSH_FXP_REALPATH = 16,
    SSH_FXP_STAT = 17,
    SSH_FXP_RENAME = 18,
    SSH_FXP_STATUS = 101,
    SSH_FXP_HANDLE = 102,
    SSH_FXP_DATA = 103,
    SSH_FXP_NAME = 104,
    SSH_FXP_ATTRS = 105,
};

// Status codes (section 7).
enum : int {
    SSH_FX_OK = 0,
    SSH_FX_EOF = 1,
    SSH_FX_NO_SUCH_FILE = 2,
    SSH_FX_PERMISSION_DENIED = 3,
    SSH_FX_FAILURE = 4,
    SSH_FX_BAD_MESSAGE = 5,
    SSH_FX_NO_CONNECTION = 6,
    SSH_FX_CONNECTION_LOST = 7,
    SSH_FX_OP_UNSUPPORTED = 8,
};

// Attribute flags (section 5) and open flags (section 6.3).
enum : std::uint32_t {
    SSH_FILEXFER_ATTR_SIZE = 0x1,
    SSH_FILEXFER_ATTR_UIDGID = 0x2,
    SSH_FILEXFER_ATTR_PERMISSIONS = 0x4,
    SSH_FILEXFER_ATTR_ACMODTIME = 0x8,
    SSH_FILEXFER_ATTR_EXTENDED = 0x80000000u,
    SSH_FXF_READ = 0x1,
    SSH_FXF_WRITE = 0x2,
    SSH_FXF_CREAT = 0x8,
    SSH_FXF_TRUNC = 0x10,
};

// The protocol version this engine speaks.
constexpr std::uint32_t kSftpVersion = 3;
// The first request id; new requests take the lowest id not in use from here.
constexpr std::uint32_t kSftpFirstRequestId = 256;
// The longest SFTP message accepted from the server: a 256 KiB payload plus
// room for its header fields. A longer length word is refused before
// anything is allocated for it.
constexpr std::uint32_t kSftpMaxPacket = 256 * 1024 + 1024;
// Pipelining: requests of 32 KiB, at most 64 of them outstanding (the sizes
// OpenSSH's client uses, which every server takes). With fewer bytes in
// flight a transfer waits on round trips instead of the network.
constexpr std::uint32_t kSftpBlock = 32768;
constexpr std::uint32_t kSftpMaxRequests = 64;
constexpr std::uint32_t kSftpMaxOutstanding = kSftpMaxRequests * kSftpBlock;

// A decoded attribute record; absent fields are 0.
struct SftpAttrs
{
    std::uint32_t flags = 0;
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t permissions = 0;
    std::uint32_t atime = 0;
    std::uint32_t mtime = 0;
};

// One directory entry of a NAME answer.
struct SftpName
{
    std::string filename;
    std::string longname; // the server's one-line long listing
    SftpAttrs attrs;
};

// A server's file or directory handle (opaque bytes).
struct SftpHandle
{
    std::string bytes;
};

// An outstanding request. userdata ties it to a node of a pipelined
// transfer; orphaned requests belong to a transfer that has ended, and their
// late answers are dropped.
struct SftpRequest
{
    std::uint32_t id = 0;
    bool registered = false;
    bool orphaned = false;
    void* userdata = nullptr;
};

// One packet from the server: the bytes after the length word, and a read
// position. type is the first byte, 0 for an empty packet.
class SftpPacket
{
public:
    explicit SftpPacket(std::vector<std::uint8_t> bytes);

    [[nodiscard]] int type() const { return m_type; }
    [[nodiscard]] std::size_t remaining() const { return m_data.size() - m_pos; }
    // Each getter answers false and moves nothing when the field runs past
    // the end of the packet.
    [[nodiscard]] bool get_uint32(std::uint32_t& value);
    [[nodiscard]] bool get_uint64(std::uint64_t& value);
    // A view into the packet, valid while the packet lives.
    [[nodiscard]] bool get_string(std::string_view& value);
    [[nodiscard]] bool get_attrs(SftpAttrs& attrs);

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_pos;
    int m_type;
};

using SftpPacketPtr = std::unique_ptr<SftpPacket>;

// The transport the engine writes to and reads from.
class SftpTransport
{
public:
    virtual ~SftpTransport() = default;
    // Hands the bytes to the connection; false when it cannot take them. A
    // transport may hold them back until the next receive() or flush(), so
    // that requests made together leave together.
    virtual bool send(const char* data, int length) = 0;
    // Fills the buffer completely; false when the connection cannot deliver.
    // Bytes held back by send() go out before it waits.
    virtual bool receive(char* buffer, int length) = 0;
    // Sends whatever send() holds back.
    virtual void flush() {}
    // Bytes already received that receive() hands out without waiting.
    [[nodiscard]] virtual std::string_view held() const { return {}; }
};

class SftpEngine;

// A pipelined download: READ requests of kSftpBlock bytes kept outstanding
// up to kSftpMaxOutstanding bytes; data is handed out in file order.
class SftpDownload
{
public:
    SftpDownload(SftpEngine& engine, SftpHandle handle, std::uint64_t offset);
    ~SftpDownload(); // orphans requests still outstanding
    SftpDownload(const SftpDownload&) = delete;
    SftpDownload& operator=(const SftpDownload&) = delete;

    // Sends READ requests while under the outstanding limit and before end
    // of file; false when a request could not be sent.
    bool Queue();
    // Hands one packet to the transfer: 1 data or end of file taken, 0 a
    // packet of no request of this transfer (ignored), -1 an error (the
    // engine's last error tells which).
    int GotPacket(SftpPacketPtr packet);
    // The next piece in file order, or false when none is ready. The view
    // stays valid until the next call of Data, GotPacket or Queue.
    bool Data(std::string_view& piece);
    // End of file or an error has been seen and nothing is outstanding.
    [[nodiscard]] bool Done() const;
    void SetError() { m_error = true; }
    [[nodiscard]] bool Failed() const { return m_error; }
    [[nodiscard]] std::uint32_t Outstanding() const { return m_outstanding; }

private:
    struct Node
    {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::unique_ptr<char[]> buffer; // made when the answer arrives
        int returned = 0;
        bool complete = false;
    };

    SftpEngine& m_engine;
    SftpHandle m_handle;
    std::uint64_t m_offset;
    std::uint64_t m_furthest;
    std::uint64_t m_filesize = UINT64_MAX;
    std::uint32_t m_outstanding = 0;
    bool m_eof = false;
    bool m_error = false;
    bool m_lost = false; // answers no longer match requests: nothing more will come
    std::deque<std::unique_ptr<Node>> m_nodes;
    std::unique_ptr<Node> m_handed_out;
};

// A pipelined upload: WRITE requests kept outstanding up to
// kSftpMaxOutstanding bytes.
class SftpUpload
{
public:
    SftpUpload(SftpEngine& engine, SftpHandle handle, std::uint64_t offset);
    ~SftpUpload(); // orphans requests still outstanding
    SftpUpload(const SftpUpload&) = delete;
    SftpUpload& operator=(const SftpUpload&) = delete;

    [[nodiscard]] bool Ready() const { return m_outstanding < kSftpMaxOutstanding; }
    // Sends one WRITE of the bytes at the current offset; false when the
    // request could not be sent.
    bool Data(const char* bytes, std::uint32_t length);
    // 1 the write succeeded, 0 a packet of no request of this upload, -1 an
    // error status or a packet that answers no request at all.
    int GotPacket(SftpPacketPtr packet);
    // The caller decides when input ended or failed; done once nothing is
    // outstanding either.
    [[nodiscard]] bool Done(bool ended) const { return m_lost || (ended && m_nodes.empty()); }
    [[nodiscard]] std::uint32_t Outstanding() const { return m_outstanding; }
    [[nodiscard]] bool Lost() const { return m_lost; }

private:
    struct Node
    {
        std::uint32_t length = 0;
    };

    SftpEngine& m_engine;
    SftpHandle m_handle;
    std::uint64_t m_offset;
    std::uint32_t m_outstanding = 0;
    bool m_lost = false;
    std::deque<std::unique_ptr<Node>> m_nodes;
};

class SftpEngine : public SftpTransport
{
public:
    SftpEngine();
    ~SftpEngine() override;
    SftpEngine(const SftpEngine&) = delete;
    SftpEngine& operator=(const SftpEngine&) = delete;

    // The last error message and the status code behind it (-1: an error
    // found by the engine itself).
    [[nodiscard]] const char* GetErrorText() const { return m_error.c_str(); }
    [[nodiscard]] int GetErrorStatus() const { return m_status; }

    // The version exchange; false with the error set.
    bool Init();
    // The server's version after Init.
    [[nodiscard]] std::uint32_t ServerVersion() const { return m_server_version; }

    // Reads one packet; null when the transport fails, the length word is
    // over kSftpMaxPacket, or the stream was broken earlier (a partly read or
    // refused packet leaves no way back to the next packet boundary).
    SftpPacketPtr ReceivePacket();
    // A whole packet has been received already: ReceivePacket answers it
    // without waiting.
    [[nodiscard]] bool PacketWaiting() const;
    // The outstanding request the packet answers, removed from the table and
    // owned by the caller; null with the error set (the packet is released).
    std::unique_ptr<SftpRequest> FindRequest(SftpPacket* packet);

    // Send operations: each builds and sends one request and answers it (the
    // table keeps it until FindRequest), or null when sending failed.
    SftpRequest* SendRealpath(std::string_view path);
    SftpRequest* SendOpen(std::string_view path, std::uint32_t flags);
    SftpRequest* SendOpendir(std::string_view path);
    SftpRequest* SendClose(const SftpHandle& handle);
    SftpRequest* SendMkdir(std::string_view path);
    SftpRequest* SendRmdir(std::string_view path);
    SftpRequest* SendRemove(std::string_view path);
    SftpRequest* SendRename(std::string_view from, std::string_view to);
    SftpRequest* SendStat(std::string_view path);
    SftpRequest* SendFstat(const SftpHandle& handle);
    SftpRequest* SendSetstat(std::string_view path, const SftpAttrs& attrs);
    SftpRequest* SendRead(const SftpHandle& handle, std::uint64_t offset, std::uint32_t length);
    SftpRequest* SendWrite(const SftpHandle& handle, std::uint64_t offset, std::string_view data);
    SftpRequest* SendReaddir(const SftpHandle& handle);

    // Receive operations: decode the answer packet (null: none arrived).
    std::optional<std::string> ReceiveRealpath(SftpPacket* packet);
    std::optional<SftpHandle> ReceiveOpen(SftpPacket* packet);
    std::optional<SftpHandle> ReceiveOpendir(SftpPacket* packet);
    // close, mkdir, rmdir, remove, rename, setstat, write
    bool ReceiveStatusOk(SftpPacket* packet);
    bool ReceiveAttrs(SftpPacket* packet, SftpAttrs& attrs);
    // Bytes copied to buffer (at most length), or -1 (a STATUS: the status
    // code tells end of file from an error).
    int ReceiveRead(SftpPacket* packet, char* buffer, std::uint32_t length);
    // The entries, or nothing (status 1 at the end of the directory).
    std::optional<std::vector<SftpName>> ReceiveReaddir(SftpPacket* packet);

    // One request answered on the spot: sends, receives packets until the
    // request's own answer arrives (late answers of ended transfers are
    // dropped), and decodes it. Each fails with the error set.
    std::optional<std::string> Realpath(std::string_view path);
    std::optional<SftpHandle> Open(std::string_view path, std::uint32_t flags);
    std::optional<SftpHandle> Opendir(std::string_view path);
    bool Close(const SftpHandle& handle);
    bool Mkdir(std::string_view path);
    bool Rmdir(std::string_view path);
    bool Remove(std::string_view path);
    bool Rename(std::string_view from, std::string_view to);
    bool Stat(std::string_view path, SftpAttrs& attrs);
    bool Fstat(const SftpHandle& handle, SftpAttrs& attrs);
    bool Setstat(std::string_view path, const SftpAttrs& attrs);
    std::optional<std::vector<SftpName>> Readdir(const SftpHandle& handle);

    // The canonical form of a remote path: relative paths are taken from
    // cwd; when the server cannot resolve the path (a file still to be
    // created), its folder is resolved and the last component appended.
    // Always answers a path.
    std::string Canonify(std::string_view cwd, std::string_view path);

    // Receives and drops the answers of every outstanding request; ends
    // early when no packet arrives.
    void Drain();
    // Drops the request table (the connection has gone).
    void Reset();
    [[nodiscard]] int OutstandingRequests() const;

    // The error text of a status code.
    [[nodiscard]] static const char* StatusText(int code);

    // Sets the error for decode failures of callers (pipelined transfers).
    void SetError(const char* text, int status);
    // Marks requests of an ended transfer whose answers are still to come.
    void Orphan(void* userdata);
    void Orphan(std::span<void* const> userdata);

private:
    friend class SftpDownload;
    friend class SftpUpload;

    // Outgoing packet under construction.
    // Outgoing packet: four bytes kept free at the front for the length.
    struct Out
    {
        Out() { bytes.reserve(64); }
        std::vector<char> bytes = std::vector<char>(4);
        void byte(int b) { bytes.push_back(static_cast<char>(b)); }
        void uint32(std::uint32_t v);
        void uint64(std::uint64_t v);
        void string(std::string_view s);
        void attrs(const SftpAttrs& a);
    };

    SftpRequest* NewRequest();
    // Sends a packet whose body starts with type and id; drops the request
    // when sending fails.
    SftpRequest* SendRequest(SftpRequest* request, Out& body);
    bool SendPacket(Out& body);
    // Waits for the answer to request.
    SftpPacketPtr AwaitAnswer(SftpRequest* request);
    // Status part of every receive operation: 1 for OK, 0 for end of file,
    // -1 for anything else.
    int DecodeStatus(SftpPacket* packet);
    std::optional<SftpHandle> ReceiveHandle(SftpPacket* packet, const char* malformed);

    std::string m_error;
    int m_status = 0;
    Tree234* m_requests = nullptr;
    std::uint32_t m_server_version = 0;
    bool m_stream_broken = false;
    std::string m_broken_reason; // why the stream cannot be read on
};

} // namespace korvit
