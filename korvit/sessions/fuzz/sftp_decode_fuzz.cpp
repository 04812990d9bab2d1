// Fuzzes the SFTP engine's decoding of server answers: the input is the
// server's byte stream. The engine exchanges versions, then runs requests of
// every answer type and a pipelined download and upload over whatever
// arrives. Answers run out when the input does, so every loop ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sftp_engine.h"

namespace {

class FuzzEngine : public korvit::SftpEngine
{
public:
    FuzzEngine(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool send(const char*, int length) override { return length >= 0; }
    bool receive(char* buffer, int length) override
    {
        if (length < 0 || m_size - m_pos < static_cast<std::size_t>(length)) return false;
        std::memcpy(buffer, m_data + m_pos, static_cast<std::size_t>(length));
        m_pos += static_cast<std::size_t>(length);
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzEngine e(data, size);
    if (!e.Init()) return 0;
    (void)e.Canonify("/home/u", "a/b");
    korvit::SftpAttrs attrs;
    (void)e.Stat("/x", attrs);
    if (auto handle = e.Opendir("/")) {
        for (int i = 0; i < 4; ++i) {
            auto names = e.Readdir(*handle);
            if (!names) break;
        }
    }
    const korvit::SftpHandle handle{"h"};
    {
        korvit::SftpDownload d(e, handle, 0);
        std::uint64_t got = 0;
        while (!d.Done()) {
            (void)d.Queue();
            (void)d.GotPacket(e.ReceivePacket());
            std::string_view piece;
            while (d.Data(piece)) {
                // Pieces never exceed the request size.
                if (piece.size() > korvit::kSftpBlock) std::abort();
                got += piece.size();
            }
        }
        (void)got;
    }
    {
        korvit::SftpUpload u(e, handle, 0);
        const char block[64] = {};
        int sent = 0;
        while (!u.Done(sent >= 8)) {
            while (u.Ready() && sent < 8) {
                (void)u.Data(block, sizeof block);
                ++sent;
            }
            if (u.Outstanding() == 0) break;
            (void)u.GotPacket(e.ReceivePacket());
        }
    }
    e.Drain();
    return 0;
}
