#include "version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <sys/resource.h>

#include "folders.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"
#include "scratch.h"

namespace {

using Bytes = std::vector<std::byte>;

Bytes B(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}
void AppendText(Bytes& out, std::string_view text)
{
    for (char c : text) out.push_back(static_cast<std::byte>(c));
}

class Versions : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        ASSERT_TRUE(kyt::InitWorkingFolder(m_dir.Path()));
        kyt::SetProgramFolder("/opt/kyt");
    }
    void TearDown() override { kyt::ResetFolders(); }

    static std::unique_ptr<CVersion> Make(const char* name, const char* exe, const char* script)
    {
        auto v = std::make_unique<CVersion>();
        v->m_Name = name;
        v->m_Number = "1";
        v->m_Architecture = "x86";
        v->m_Executable = exe;
        v->m_Script = script;
        return v;
    }
    Bytes FileBytes()
    {
        Bytes b;
        EXPECT_TRUE(kyt::ReadFileBytes(CVersionList::FilePath(), b, nullptr));
        return b;
    }
    void WriteFile(const Bytes& b)
    {
        ASSERT_TRUE(kyt::WriteFileAtomic(CVersionList::FilePath(), b, nullptr));
    }

    ScratchFolder m_dir;
    kyt::CRecordingUIService m_ui;
    kyt::ScopedUIService m_scope{m_ui};
};

// The documented example: one record "A", empty description, number "1",
// architecture "x86", executable and script directly in the program folder.
Bytes ExampleBytes()
{
    Bytes b = B({0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x08, 0x00});
    AppendText(b, "CVersion");
    for (int v : {0x01, 0x41, 0x00, 0x01, 0x31, 0x03, 0x78, 0x38, 0x36, 0x07}) b.push_back(std::byte(v));
    AppendText(b, "sim.exe");
    b.push_back(std::byte{0x06});
    AppendText(b, "env.sh");
    return b;
}

TEST_F(Versions, WritesTheDocumentedExampleByteForByte)
{
    CVersionList list;
    auto v = Make("A", "/opt/kyt/sim.exe", "/opt/kyt/env.sh");
    ASSERT_TRUE(list.Add(v));
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(FileBytes(), ExampleBytes());
    EXPECT_EQ(list.GetAt(0)->m_Executable, "/opt/kyt/sim.exe");

    CVersionList back;
    ASSERT_TRUE(back.Load());
    ASSERT_EQ(back.GetCount(), 1u);
    const CVersion& r = *back.GetAt(0);
    EXPECT_EQ(r.m_Name, "A");
    EXPECT_EQ(r.m_Description, "");
    EXPECT_EQ(r.m_Number, "1");
    EXPECT_EQ(r.m_Architecture, "x86");
    EXPECT_EQ(r.m_Executable, "/opt/kyt/sim.exe");
    EXPECT_EQ(r.m_Script, "/opt/kyt/env.sh");
    EXPECT_TRUE(m_ui.Calls().empty());
}

TEST_F(Versions, EmptyListIsTwoZeroBytes)
{
    CVersionList list;
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(FileBytes(), B({0, 0}));
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(Versions, PathsUnderTheProgramFolderAreStoredRelative)
{
    struct Case {
        const char* memory;  // what the record holds
        const char* stored;  // what the file holds
        const char* back;    // what reading gives
    } cases[] = {
        {"/opt/kyt/Bin/Sim.exe", "Bin/Sim.exe", "/opt/kyt/Bin/Sim.exe"}, // case kept
        {"/usr/local/bin/tracksim", "/usr/local/bin/tracksim", "/usr/local/bin/tracksim"},
        {"/opt/kytother/x", "/opt/kytother/x", "/opt/kytother/x"},  // not under the folder
        {"/OPT/KYT/x", "/OPT/KYT/x", "/OPT/KYT/x"},                 // case-sensitive prefix
        {"", "", "/opt/kyt/"},                                     // empty reads as the folder
    };
    for (const auto& c : cases) {
        CVersionList list;
        auto v = Make("n", c.memory, c.memory);
        ASSERT_TRUE(list.Add(v));
        ASSERT_TRUE(list.Save());
        Bytes expectedTail;
        for (int k = 0; k < 2; ++k) {
            expectedTail.push_back(static_cast<std::byte>(std::string_view(c.stored).size()));
            AppendText(expectedTail, c.stored);
        }
        const Bytes file = FileBytes();
        ASSERT_GE(file.size(), expectedTail.size());
        EXPECT_EQ(Bytes(file.end() - static_cast<long>(expectedTail.size()), file.end()), expectedTail) << c.memory;
        CVersionList back;
        ASSERT_TRUE(back.Load());
        EXPECT_EQ(back.GetAt(0)->m_Executable, c.back);
        EXPECT_EQ(back.GetAt(0)->m_Script, c.back);
    }
}

TEST_F(Versions, OldFilesWithBackslashesReadUnderTheProgramFolder)
{
    Bytes b = B({0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x08, 0x00});
    AppendText(b, "CVersion");
    for (int v : {1, int('v'), 0, 0, 0, 11}) b.push_back(std::byte(v));
    AppendText(b, "bin\\sim.exe");
    b.push_back(std::byte{0});
    WriteFile(b);
    CVersionList list;
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(list.GetAt(0)->m_Executable, "/opt/kyt/bin/sim.exe");
    EXPECT_EQ(list.GetAt(0)->m_Script, "/opt/kyt/");
}

TEST_F(Versions, DuplicatesDifferingOnlyInCaseAreRefused)
{
    CVersionList list;
    auto a = Make("Versión Ñ", "/opt/kyt/sim", "/opt/kyt/env.sh");
    auto b = Make("VERSIÓN ñ", "/opt/kyt/SIM", "/opt/kyt/ENV.SH");
    ASSERT_TRUE(list.Add(a));
    EXPECT_FALSE(list.Add(b));
    ASSERT_NE(b, nullptr); // the caller keeps the refused record
    EXPECT_EQ(list.GetCount(), 1u);
    const auto msgs = m_ui.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "No se puede añadir la misma versión mas de una vez");
    EXPECT_EQ(msgs[0].icon, kyt::MsgIcon::Warning);
    EXPECT_TRUE(list.Add(b, true)); // the check can be skipped
    EXPECT_EQ(list.GetCount(), 2u);
    list.RemoveAndDelete(list.GetAt(0));
    CVersion stranger;
    list.RemoveAndDelete(&stranger);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0)->m_Name, "VERSIÓN ñ");
}

TEST_F(Versions, LongTextsTakeTheThreeByteLength)
{
    for (size_t n : {254u, 255u}) {
        CVersionList list;
        auto v = Make("n", "", "");
        v->m_Description = std::string(n, 'd');
        ASSERT_TRUE(list.Add(v));
        ASSERT_TRUE(list.Save());
        const Bytes file = FileBytes();
        // count 2 + tag 2 + schema 2 + length 2 + name 8 + "n" 2 = 18
        if (n == 254)
            EXPECT_EQ(file[18], std::byte{0xFE});
        else
            EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 21), B({0xFF, 0xFF, 0x00}));
        CVersionList back;
        ASSERT_TRUE(back.Load());
        EXPECT_EQ(back.GetAt(0)->m_Description.size(), n);
    }
}

TEST_F(Versions, MissingFileShowsMessage415)
{
    CVersionList list;
    EXPECT_FALSE(list.Load());
    const auto msgs = m_ui.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "Ha ocurrido un error al acceder al fichero " + CVersionList::FilePath() + ". " +
                                kyt::SystemErrorText(ENOENT));
    EXPECT_EQ(msgs[0].icon, kyt::MsgIcon::Error);
}

TEST_F(Versions, DamagedFilesShowMessage415AndKeepWhatWasRead)
{
    CVersionList two;
    auto a = Make("A", "/opt/kyt/a", "/opt/kyt/s");
    auto b = Make("B", "/opt/kyt/b", "/opt/kyt/s");
    ASSERT_TRUE(two.Add(a) && two.Add(b));
    ASSERT_TRUE(two.Save());
    const Bytes full = FileBytes();
    const size_t firstRecordEnd = 2 + 2 + 2 + 2 + 8 + (2 + 1 + 2 + 4 + 2 + 2);
    for (size_t n = 0; n < full.size(); ++n) {
        WriteFile(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        m_ui.Clear();
        CVersionList list;
        EXPECT_FALSE(list.Load()) << n;
        EXPECT_EQ(list.GetCount(), n >= firstRecordEnd ? 1u : 0u) << n;
        ASSERT_EQ(m_ui.Messages().size(), 1u);
        EXPECT_EQ(m_ui.Messages()[0].icon, kyt::MsgIcon::Error);
    }
    // A class other than CVersion, a schema other than 1, a later tag other than 0x8001.
    Bytes otherClass = B({1, 0, 0xFF, 0xFF, 1, 0, 8, 0});
    AppendText(otherClass, "CVersioN");
    Bytes otherSchema = B({1, 0, 0xFF, 0xFF, 2, 0, 8, 0});
    AppendText(otherSchema, "CVersion");
    Bytes badLaterTag = full;
    badLaterTag[firstRecordEnd] = std::byte{0x03};
    for (const Bytes& bad : {otherClass, otherSchema, badLaterTag}) {
        WriteFile(bad);
        m_ui.Clear();
        CVersionList list;
        EXPECT_FALSE(list.Load());
        ASSERT_EQ(m_ui.Messages().size(), 1u);
        EXPECT_NE(m_ui.Messages()[0].text.find(CVersionList::FilePath()), std::string::npos);
    }
}

TEST_F(Versions, DamagedFileIsKeptAsBackupBeforeItIsReplaced)
{
    CVersionList two;
    auto a = Make("A", "/opt/kyt/a", "/opt/kyt/s");
    auto b = Make("B", "/opt/kyt/b", "/opt/kyt/s");
    ASSERT_TRUE(two.Add(a) && two.Add(b));
    ASSERT_TRUE(two.Save());
    Bytes damaged = FileBytes();
    damaged.resize(damaged.size() - 3);
    WriteFile(damaged);
    const std::string backup = CVersionList::FilePath() + ".bak";

    CVersionList list;
    EXPECT_FALSE(list.Load());
    EXPECT_FALSE(kyt::FileExists(backup)); // nothing is written by reading
    ASSERT_TRUE(list.Save());
    Bytes kept;
    ASSERT_TRUE(kyt::ReadFileBytes(backup, kept, nullptr));
    EXPECT_EQ(kept, damaged);
    EXPECT_NE(FileBytes(), damaged);
    // A later save of a list read whole leaves the backup alone.
    CVersionList again;
    EXPECT_TRUE(again.Load());
    ASSERT_TRUE(again.Save());
    ASSERT_TRUE(kyt::ReadFileBytes(backup, kept, nullptr));
    EXPECT_EQ(kept, damaged);
    // A missing file is no damage: no backup of nothing.
    ASSERT_EQ(::unlink(CVersionList::FilePath().c_str()), 0);
    ASSERT_EQ(::unlink(backup.c_str()), 0);
    CVersionList none;
    EXPECT_FALSE(none.Load());
    ASSERT_TRUE(none.Save());
    EXPECT_FALSE(kyt::FileExists(backup));
}

TEST_F(Versions, FailedSaveLeavesThePreviousFile)
{
    CVersionList list;
    auto a = Make("A", "/opt/kyt/a", "/opt/kyt/s");
    ASSERT_TRUE(list.Add(a));
    ASSERT_TRUE(list.Save());
    const Bytes before = FileBytes();
    auto big = Make("B", "/opt/kyt/b", "/opt/kyt/s");
    big->m_Description = std::string(100000, 'x');
    ASSERT_TRUE(list.Add(big));
    // The file-size limit makes the write fail midway (EFBIG), as a full disk would.
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = list.Save();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(FileBytes(), before);
    const auto msgs = m_ui.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "Ha ocurrido un error al acceder al fichero " + CVersionList::FilePath() + ". " +
                                kyt::SystemErrorText(EFBIG));
}

TEST_F(Versions, ReadsUnicodeTaggedStrings)
{
    Bytes b = B({1, 0, 0xFF, 0xFF, 1, 0, 8, 0});
    AppendText(b, "CVersion");
    for (int v : {0xFF, 0xFE, 0xFF, 2, int('N'), 0, 0xF1, 0}) b.push_back(std::byte(v)); // "Nñ" in UTF-16
    for (int v : {0, 0, 0, 0, 0}) b.push_back(std::byte(v));
    WriteFile(b);
    CVersionList list;
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(list.GetAt(0)->m_Name, "Nñ");
}

} // namespace
