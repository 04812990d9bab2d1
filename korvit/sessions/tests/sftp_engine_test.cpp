// The SFTP engine against scripted answers built by hand from
// draft-ietf-secsh-filexfer-02 and against OpenSSH's real sftp-server.
#include "sftp_engine.h"

#include <filesystem>
#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sftp_peer.h"

namespace korvit::test {
namespace {

std::string Name1(std::uint32_t id, std::string_view path)
{
    return std::string(1, static_cast<char>(SSH_FXP_NAME)) + U32(id) + U32(1) + Str(path) + Str(path) + U32(0);
}

std::string Status(std::uint32_t id, std::uint32_t code)
{
    // The server's message and language tag follow the code; they are not used.
    return std::string(1, static_cast<char>(SSH_FXP_STATUS)) + U32(id) + U32(code) + Str("server says") +
           Str("en");
}

TEST(SftpEngineScript, RequestIdsTakeTheLowestFreeIdFrom256)
{
    ScriptEngine e;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(e.SendRealpath("a")->id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{256, 257, 258, 259}));
    EXPECT_EQ(e.sends, 4); // one transport write per packet
    // The first request on the wire, byte for byte (section 3: length,
    // type, id, then the path as a string).
    EXPECT_EQ(e.sent.substr(0, 14), U32(10) + std::string(1, '\x10') + U32(256) + Str("a"));

    // 258 is answered; with 256, 257 and 259 outstanding the next ids are
    // 258 and then 260.
    e.Answer(Name1(258, "/x"));
    SftpPacketPtr p = e.ReceivePacket();
    auto request = e.FindRequest(p.get());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 258u);
    EXPECT_EQ(e.ReceiveRealpath(p.get()).value_or(""), "/x");
    EXPECT_EQ(e.SendStat("b")->id, 258u);
    EXPECT_EQ(e.SendStat("c")->id, 260u);
    EXPECT_EQ(e.OutstandingRequests(), 5);
}

TEST(SftpEngineScript, AnswersToUnknownIdsAreMismatches)
{
    ScriptEngine e;
    e.Answer(Status(999, SSH_FX_OK));
    EXPECT_FALSE(e.Mkdir("/d"));
    EXPECT_STREQ(e.GetErrorText(), "request ID mismatch\n");
    EXPECT_EQ(e.GetErrorStatus(), -1);
    // Nothing at all arrives.
    EXPECT_FALSE(e.Mkdir("/d"));
    EXPECT_STREQ(e.GetErrorText(), "did not receive a valid SFTP packet\n");
}

TEST(SftpEngineScript, StatusCodesGiveTheirTexts)
{
    // Section 7 of the draft lists codes 0..8; 9 is outside version 3.
    const struct
    {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0, "unexpected OK response"}, {1, "end of file"}, {2, "no such file or directory"},
        {3, "permission denied"}, {4, "failure"}, {5, "bad message"}, {6, "no connection"},
        {7, "connection lost"}, {8, "operation unsupported"}, {9, "unknown error code"},
        {0xffffffffu, "unknown error code"},
    };
    for (const auto& c : cases) {
        ScriptEngine e;
        e.Answer(Status(256, c.code));
        // OPEN expects a HANDLE: every STATUS, even OK, makes it fail.
        EXPECT_FALSE(e.Open("/f", SSH_FXF_READ)) << c.code;
        EXPECT_STREQ(e.GetErrorText(), c.text) << c.code;
        EXPECT_EQ(e.GetErrorStatus(), static_cast<int>(c.code));
    }
    ScriptEngine ok;
    ok.Answer(Status(256, SSH_FX_OK));
    EXPECT_TRUE(ok.Mkdir("/d"));
    ScriptEngine wrong;
    wrong.Answer(Name1(256, "/x"));
    EXPECT_FALSE(wrong.Mkdir("/d"));
    EXPECT_STREQ(wrong.GetErrorText(), "expected FXP_STATUS packet");
}

TEST(SftpEngineScript, AttributeExtensionsAreSkipped)
{
    // Two entries; the first one's attributes end in two extension pairs
    // (flag 0x80000000, section 5). The second entry only decodes right when
    // the pairs were skipped exactly.
    const std::string attrs1 = U32(SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_UIDGID |
                                   SSH_FILEXFER_ATTR_PERMISSIONS | SSH_FILEXFER_ATTR_ACMODTIME |
                                   SSH_FILEXFER_ATTR_EXTENDED) +
                               U64(0x100000002ull) + U32(1000) + U32(100) + U32(0100644) + U32(11) + U32(22) +
                               U32(2) + Str("acl@example.com") + Str("rw") + Str("x@y") + Str("");
    const std::string attrs2 = U32(SSH_FILEXFER_ATTR_PERMISSIONS) + U32(040755);
    ScriptEngine e;
    e.Answer(std::string(1, static_cast<char>(SSH_FXP_NAME)) + U32(256) + U32(2) + Str("big") +
             Str("-rw-r--r-- big") + attrs1 + Str("sub") + Str("drwxr-xr-x sub") + attrs2);
    auto names = e.Readdir(SftpHandle{"h"});
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2u);
    const SftpAttrs& a = (*names)[0].attrs;
    EXPECT_EQ(a.size, 0x100000002ull);
    EXPECT_EQ(a.uid, 1000u);
    EXPECT_EQ(a.gid, 100u);
    EXPECT_EQ(a.permissions, 0100644u);
    EXPECT_EQ(a.atime, 11u);
    EXPECT_EQ(a.mtime, 22u);
    EXPECT_EQ((*names)[1].filename, "sub");
    EXPECT_EQ((*names)[1].longname, "drwxr-xr-x sub");
    EXPECT_EQ((*names)[1].attrs.flags, SSH_FILEXFER_ATTR_PERMISSIONS);
    EXPECT_EQ((*names)[1].attrs.permissions, 040755u);

    // The same record as an ATTRS answer.
    ScriptEngine s;
    s.Answer(std::string(1, static_cast<char>(SSH_FXP_ATTRS)) + U32(256) + attrs1);
    SftpAttrs got;
    ASSERT_TRUE(s.Stat("/big", got));
    EXPECT_EQ(got.permissions, 0100644u);
    // A truncated extension list is a malformed answer, not a crash.
    ScriptEngine t;
    t.Answer(std::string(1, static_cast<char>(SSH_FXP_ATTRS)) + U32(256) + attrs1.substr(0, attrs1.size() - 3));
    EXPECT_FALSE(t.Stat("/big", got));
    EXPECT_STREQ(t.GetErrorText(), "malformed FXP_ATTRS packet");
}

TEST(SftpEngineScript, OversizedRepliesAreRefusedBeforeAllocation)
{
    // At the limit the packet is read.
    ScriptEngine at;
    at.AnswerRaw(U32(kSftpMaxPacket) + std::string(kSftpMaxPacket, '\0'));
    EXPECT_TRUE(at.ReceivePacket());

    // One byte more (and a length of nearly 4 GiB) is refused without
    // reading on: the stream stays unusable, even for a valid answer next.
    for (const std::uint32_t length : {kSftpMaxPacket + 1, 0xfffffff0u}) {
        ScriptEngine e;
        e.AnswerRaw(U32(length));
        e.Answer(Name1(257, "/fine"));
        EXPECT_FALSE(e.Realpath("."));
        EXPECT_NE(std::string(e.GetErrorText()).find("at most"), std::string::npos) << e.GetErrorText();
        EXPECT_FALSE(e.Realpath("."));
    }
}

TEST(SftpEngineScript, PacketWaitingOnlyForAWholePacketAlreadyReceived)
{
    // A STATUS answer: type, id, code, message, language (25 bytes).
    const std::string status = std::string(1, static_cast<char>(SSH_FXP_STATUS)) + U32(256) + U32(0) + Str("") + Str("");
    const std::string packet = U32(static_cast<std::uint32_t>(status.size())) + status;
    ScriptEngine e;
    EXPECT_FALSE(e.PacketWaiting());
    // Any prefix of a packet, length word included, is not enough.
    for (std::size_t cut = 1; cut < packet.size(); ++cut) {
        ScriptEngine partial;
        partial.AnswerRaw(packet.substr(0, cut));
        EXPECT_FALSE(partial.PacketWaiting()) << cut;
    }
    e.AnswerRaw(packet + packet.substr(0, 6));
    EXPECT_TRUE(e.PacketWaiting());
    ASSERT_TRUE(e.ReceivePacket());
    EXPECT_FALSE(e.PacketWaiting()); // only the start of the second is here
    e.AnswerRaw(packet.substr(6));
    EXPECT_TRUE(e.PacketWaiting());
    ASSERT_TRUE(e.ReceivePacket());
    EXPECT_FALSE(e.PacketWaiting());

    // An empty packet is whole with its length word; a length over the limit
    // counts as waiting, so the read that refuses it comes at once.
    ScriptEngine empty;
    empty.AnswerRaw(U32(0));
    EXPECT_TRUE(empty.PacketWaiting());
    ScriptEngine oversized;
    oversized.AnswerRaw(U32(kSftpMaxPacket + 1));
    EXPECT_TRUE(oversized.PacketWaiting());
    EXPECT_FALSE(oversized.ReceivePacket());
    // Once the stream is broken nothing waits any more.
    oversized.AnswerRaw(packet);
    EXPECT_FALSE(oversized.PacketWaiting());
}

TEST(SftpEngineScript, VersionExchange)
{
    const struct
    {
        std::string answer;
        bool ok;
        const char* error;
    } cases[] = {
        {std::string(1, '\x02') + U32(3), true, ""},
        {std::string(1, '\x02') + U32(2), true, ""},
        {std::string(1, '\x02') + U32(3) + Str("posix-rename@openssh.com") + Str("1"), true, ""},
        {std::string(1, '\x02') + U32(4), false, "remote protocol is more advanced than we support"},
        {std::string(1, '\x65') + U32(3), false, "did not receive FXP_VERSION"},
        {"", false, "did not receive FXP_VERSION"}, // an empty packet has type 0
    };
    for (const auto& c : cases) {
        ScriptEngine e;
        e.Answer(c.answer);
        EXPECT_EQ(e.Init(), c.ok);
        if (!c.ok) {
            EXPECT_STREQ(e.GetErrorText(), c.error);
        }
        // INIT carries no id: length 5, type 1, version 3.
        EXPECT_EQ(e.sent, U32(5) + std::string(1, '\x01') + U32(3));
    }
    ScriptEngine silent;
    EXPECT_FALSE(silent.Init());
    EXPECT_STREQ(silent.GetErrorText(), "could not connect");
}

TEST(SftpEngineScript, ReadAnswersLongerThanAskedAreErrors)
{
    ScriptEngine e;
    SftpRequest* r = e.SendRead(SftpHandle{"h"}, 0, 4);
    ASSERT_TRUE(r);
    e.Answer(std::string(1, static_cast<char>(SSH_FXP_DATA)) + U32(256) + Str("12345"));
    SftpPacketPtr p = e.ReceivePacket();
    ASSERT_TRUE(e.FindRequest(p.get()));
    char buffer[4];
    EXPECT_EQ(e.ReceiveRead(p.get(), buffer, 4), -1);
    EXPECT_STREQ(e.GetErrorText(), "READ returned more bytes than requested");
}

std::string Data(std::uint32_t id, const std::string& bytes)
{
    return std::string(1, static_cast<char>(SSH_FXP_DATA)) + U32(id) + Str(bytes);
}

TEST(SftpEngineScript, DownloadHandsOutDataInFileOrderWhateverTheAnswerOrder)
{
    // A full window of reads goes out, 32 KiB each at offsets 0, 32768, ...
    // (ids 256 on); the server may answer them in any order (draft section
    // 6: requests may be handled in parallel).
    ScriptEngine e;
    SftpDownload d(e, SftpHandle{"h"}, 0);
    ASSERT_TRUE(d.Queue());
    EXPECT_EQ(d.Outstanding(), kSftpMaxOutstanding);
    EXPECT_EQ(kSftpMaxOutstanding / kSftpBlock, 64u);
    const std::string a(kSftpBlock, 'a'), b(kSftpBlock, 'b');
    e.Answer(Data(257, b));
    e.Answer(Data(256, a));
    for (std::uint32_t id = 259; id < 256 + 64; ++id) e.Answer(Status(id, SSH_FX_EOF));
    e.Answer(Data(258, std::string(100, 'c')));
    std::string file;
    int packets = 0;
    while (!d.Done()) {
        ASSERT_EQ(d.GotPacket(e.ReceivePacket()), 1) << e.GetErrorText();
        ++packets;
        std::string_view piece;
        while (d.Data(piece)) file += piece;
    }
    EXPECT_EQ(packets, 64);
    EXPECT_FALSE(d.Failed());
    EXPECT_EQ(file, a + b + std::string(100, 'c'));
    // End of file seen: no further reads are sent.
    const std::size_t sent = e.sent.size();
    EXPECT_TRUE(d.Queue());
    EXPECT_EQ(e.sent.size(), sent);
}

TEST(SftpEngineScript, DataAfterAShortReadIsAnError)
{
    ScriptEngine e;
    SftpDownload d(e, SftpHandle{"h"}, 0);
    ASSERT_TRUE(d.Queue());
    e.Answer(Data(256, std::string(10, 'a')));         // the file ends at 10 bytes...
    e.Answer(Data(257, std::string(kSftpBlock, 'b'))); // ...yet data comes from the second block on
    EXPECT_EQ(d.GotPacket(e.ReceivePacket()), 1);
    EXPECT_EQ(d.GotPacket(e.ReceivePacket()), -1);
    EXPECT_STREQ(e.GetErrorText(), "received a short buffer from FXP_READ, but not at EOF");
    EXPECT_TRUE(d.Failed());
    // An answer to no request of this transfer ends it instead of waiting.
    e.Answer(Data(999, "x"));
    EXPECT_EQ(d.GotPacket(e.ReceivePacket()), -1);
    EXPECT_TRUE(d.Done());
}

// ----------------------------------------------------- the real server

class SftpEngineServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (FindSftpServer().empty()) GTEST_SKIP() << "no sftp-server (openssh-sftp-server) installed";
        server = std::make_unique<LocalSftpServer>(dir.path());
        ASSERT_TRUE(server->ok());
        engine = std::make_unique<PipeEngine>(server->fd());
        ASSERT_TRUE(engine->Init()) << engine->GetErrorText();
    }

    // Whole-file transfers with the pipelined engine, as the session runs them.
    std::string Download(const std::string& path, std::uint64_t offset)
    {
        auto handle = engine->Open(path, SSH_FXF_READ);
        EXPECT_TRUE(handle) << engine->GetErrorText();
        if (!handle) return {};
        std::string out;
        {
            SftpDownload d(*engine, *handle, offset);
            while (!d.Done()) {
                EXPECT_TRUE(d.Queue());
                EXPECT_GE(d.GotPacket(engine->ReceivePacket()), 0) << engine->GetErrorText();
                std::string_view piece;
                while (d.Data(piece)) out += piece;
            }
            EXPECT_FALSE(d.Failed());
        }
        EXPECT_TRUE(engine->Close(*handle));
        return out;
    }

    void Upload(const std::string& path, const std::string& data, std::uint32_t flags, std::uint64_t offset)
    {
        auto handle = engine->Open(path, flags);
        ASSERT_TRUE(handle) << engine->GetErrorText();
        {
            SftpUpload u(*engine, *handle, offset);
            std::size_t pos = offset;
            while (!u.Done(pos >= data.size())) {
                while (u.Ready() && pos < data.size()) {
                    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kSftpBlock, data.size() - pos));
                    ASSERT_TRUE(u.Data(data.data() + pos, n));
                    pos += n;
                }
                if (u.Outstanding() > 0) {
                    ASSERT_EQ(u.GotPacket(engine->ReceivePacket()), 1) << engine->GetErrorText();
                }
            }
        }
        EXPECT_TRUE(engine->Close(*handle));
    }

    TempDir dir;
    std::unique_ptr<LocalSftpServer> server;
    std::unique_ptr<PipeEngine> engine;
};

TEST_F(SftpEngineServer, PathsAndCanonicalForms)
{
    EXPECT_EQ(engine->ServerVersion(), 3u);
    EXPECT_EQ(engine->Realpath(".").value_or(""), dir.path());
    std::filesystem::create_directory(dir / "sub");
    const struct
    {
        std::string cwd, path, expected;
    } cases[] = {
        {dir.path(), "sub", dir / "sub"},
        {dir.path() + "/", "sub/", dir / "sub"},
        {dir / "sub", "..", dir.path()},
        // Not there yet: the folder is resolved and the name appended.
        {dir.path(), "sub/new.txt", dir / "sub/new.txt"},
        {dir / "sub", "../new.txt", dir / "new.txt"},
        {"/nowhere", dir / "sub/./x", dir / "sub/x"},
        // Neither it nor its folder exists: the plain joined path.
        {dir.path(), "no/such/file", dir / "no/such/file"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine->Canonify(c.cwd, c.path), c.expected) << c.cwd << " " << c.path;
}

TEST_F(SftpEngineServer, FileOperationsAgainstTheFileSystem)
{
    const std::string d = dir / "made";
    ASSERT_TRUE(engine->Mkdir(d)) << engine->GetErrorText();
    EXPECT_TRUE(std::filesystem::is_directory(d));
    SftpAttrs a;
    ASSERT_TRUE(engine->Stat(d, a));
    EXPECT_EQ(a.permissions & 0170000u, 0040000u); // S_IFDIR
    EXPECT_FALSE(engine->Mkdir(d));
    EXPECT_STREQ(engine->GetErrorText(), "failure"); // EEXIST has no code of its own in version 3

    WriteFile(dir / "f.txt", "hello");
    SftpAttrs perm;
    perm.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
    perm.permissions = 0640;
    ASSERT_TRUE(engine->Setstat(dir / "f.txt", perm));
    struct stat st{};
    ASSERT_EQ(::stat((dir / "f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_TRUE(engine->Stat(dir / "f.txt", a));
    EXPECT_EQ(a.size, 5u);

    ASSERT_TRUE(engine->Rename(dir / "f.txt", d + "/g.txt"));
    EXPECT_EQ(ReadFile(d + "/g.txt"), "hello");
    EXPECT_FALSE(engine->Rmdir(d));
    EXPECT_STREQ(engine->GetErrorText(), "failure");
    ASSERT_TRUE(engine->Remove(d + "/g.txt"));
    ASSERT_TRUE(engine->Rmdir(d));
    EXPECT_FALSE(std::filesystem::exists(d));

    EXPECT_FALSE(engine->Open(dir / "absent", SSH_FXF_READ));
    EXPECT_STREQ(engine->GetErrorText(), "no such file or directory");
    EXPECT_EQ(engine->GetErrorStatus(), SSH_FX_NO_SUCH_FILE);
    EXPECT_EQ(engine->OutstandingRequests(), 0);
}

TEST_F(SftpEngineServer, DirectoryListingEndsWithEndOfFile)
{
    std::set<std::string> made;
    for (int i = 0; i < 300; ++i) { // more than one NAME answer of sftp-server
        const std::string name = "file" + std::to_string(i);
        WriteFile(dir / name, name);
        made.insert(name);
    }
    auto handle = engine->Opendir(dir.path());
    ASSERT_TRUE(handle);
    std::set<std::string> seen;
    int answers = 0;
    while (auto names = engine->Readdir(*handle)) {
        ++answers;
        for (const auto& n : *names) {
            if (n.filename == "." || n.filename == "..") continue;
            seen.insert(n.filename);
            EXPECT_NE(n.longname.find(n.filename), std::string::npos);
            EXPECT_EQ(n.attrs.size, n.filename.size());
        }
    }
    EXPECT_EQ(engine->GetErrorStatus(), SSH_FX_EOF);
    EXPECT_GT(answers, 1);
    EXPECT_EQ(seen, made);
    EXPECT_TRUE(engine->Close(*handle));
}

TEST_F(SftpEngineServer, PipelinedTransfersKeepEveryByte)
{
    // Sizes around the request and the window of requests; the multiples of
    // the request end on a STATUS end of file instead of a short read.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{kSftpBlock},
                                   std::size_t{kSftpMaxOutstanding}, std::size_t{kSftpBlock * 5 + 7},
                                   std::size_t{3 * 1024 * 1024 + 11}}) {
        WriteRandomFile(dir / "src", size, static_cast<std::uint32_t>(size));
        const std::string data = ReadFile(dir / "src");
        Upload(dir / "up", data, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC, 0);
        EXPECT_EQ(Sha256File(dir / "up"), Sha256File(dir / "src")) << size;
        EXPECT_EQ(Download(dir / "up", 0), data) << size;
        // Resumed from the middle, both ways.
        const std::size_t half = size / 2;
        EXPECT_EQ(Download(dir / "src", half), data.substr(half)) << size;
        WriteFile(dir / "part", data.substr(0, half));
        Upload(dir / "part", data, SSH_FXF_WRITE, half);
        EXPECT_EQ(Sha256File(dir / "part"), Sha256File(dir / "src")) << size;
    }
    EXPECT_EQ(engine->OutstandingRequests(), 0);
}

TEST_F(SftpEngineServer, DrainAfterAnAbandonedDownloadKeepsTheEngineUsable)
{
    WriteRandomFile(dir / "big", 100000, 7);
    auto handle = engine->Open(dir / "big", SSH_FXF_READ);
    ASSERT_TRUE(handle);
    {
        SftpDownload d(*engine, *handle, 0);
        ASSERT_TRUE(d.Queue());
        EXPECT_EQ(engine->OutstandingRequests(), static_cast<int>(kSftpMaxRequests));
        ASSERT_EQ(d.GotPacket(engine->ReceivePacket()), 1);
    } // abandoned with reads outstanding: their answers are orphaned
    // A request answered on the spot skips the late answers.
    EXPECT_EQ(engine->Realpath(dir / "big").value_or(""), dir / "big");
    EXPECT_TRUE(engine->Close(*handle));
    EXPECT_EQ(engine->OutstandingRequests(), 0);

    auto again = engine->Open(dir / "big", SSH_FXF_READ);
    ASSERT_TRUE(again);
    {
        SftpDownload d(*engine, *again, 0);
        ASSERT_TRUE(d.Queue());
    }
    engine->Drain();
    EXPECT_EQ(engine->OutstandingRequests(), 0);
    EXPECT_TRUE(engine->Close(*again));
}

} // namespace
} // namespace korvit::test
