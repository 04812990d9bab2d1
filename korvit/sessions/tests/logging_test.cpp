/*
 * Tests session logging through log_create, log_output, log_event, log_dump_packet and
 * log_release. The tests cover expanding & codes in the file name, what each log type writes, the
 * hex layout of packet dumps with blanked spans, what happens when the file already exists, and
 * retrying a file that cannot be opened yet. Each log file starts with a banner line that
 * WithoutBanner strips before the text is compared. The logs are written under a ScratchStore
 * folder with no frontend.
 */
#include "logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "scratch_store.h"

namespace {

using namespace korvit;

// Binary mode keeps the \r\n line ends exactly as written.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The banner line: fixed texts around the local time "%Y.%m.%d %H:%M:%S".
const std::regex kBanner(
    R"(=~=~=~=~=~=~=~=~=~=~=~= Korvit log \d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d =~=~=~=~=~=~=~=~=~=~=~=\r\n)");

// A missing banner, or one that is not at the start, returns a marker text, so the failure shows
// in the compared values.
std::string WithoutBanner(const std::string& text)
{
    std::smatch m;
    if (!std::regex_search(text, m, kBanner) || m.position(0) != 0) return "<no banner>";
    return text.substr(static_cast<std::size_t>(m.length(0)));
}

// The host "h" is what &H expands to.
Config LogConfig(const std::string& file, int type, int clash = LGXF_OVR)
{
    Config cfg;
    cfg.logfilename = file;
    cfg.logtype = type;
    cfg.logxfovr = clash;
    cfg.host = "h";
    return cfg;
}

TEST(SessionLog, FileNameExpansion)
{
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 2; // March
    when.tm_mday = 7;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 4;
    struct Row
    {
        const char* pattern;
        const char* expanded;
    };
    // Upper- and lower-case codes expand alike: Y, M and D give the date, T gives hhmmss and H
    // gives the host. "&&" gives a single "&", an unknown code is kept as written, and a trailing
    // "&" is dropped. tm_mon 2 prints as month 03.
    const Row rows[] = {
        {"log-&H-&Y&M&D.txt", "log-h-20260307.txt"},
        {"&y&m&d&t&h", "20260307090504h"},
        {"&T.log", "090504.log"},
        {"a&&b", "a&b"},
        {"a&xb", "a&xb"},
        {"end&", "end"},
        {"plain.log", "plain.log"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(log_expand_file_name(r.pattern, "h", when), r.expanded) << r.pattern;
}

TEST(SessionLog, WhatEachTypeRecords)
{
    ScratchStore scratch;
    struct Row
    {
        int type;
        bool output_logged, event_logged, packet_logged;
    };
    const Row rows[] = {
        {LGTYP_NONE, false, false, false},
        {LGTYP_ASCII, true, false, false},
        {LGTYP_DEBUG, true, true, false},
        {LGTYP_PACKETS, false, true, true},
    };
    for (const auto& r : rows) {
        const std::string file = scratch / ("log" + std::to_string(r.type));
        LogContext* ctx = log_create(nullptr, LogConfig(file, r.type));
        // The rows expect output to be written when the type passed matches the log's type, so the
        // packets row passes ASCII output and expects it to be left out.
        log_output(ctx, "out", 3, r.type == LGTYP_PACKETS ? LGTYP_ASCII : r.type);
        log_event(ctx, "ev");
        log_dump_packet(ctx, 0, 2, "SSH2_MSG_IGNORE", "", 0);
        log_release(ctx);
        if (r.type == LGTYP_NONE) {
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        std::string expected;
        if (r.output_logged) expected += "out";
        if (r.event_logged) expected += "Event Log: ev\r\n";
        if (r.packet_logged) expected += "Incoming packet type 2 / 0x02 (SSH2_MSG_IGNORE)\r\n";
        EXPECT_EQ(WithoutBanner(ReadAll(file)), expected) << r.type;
        struct stat st
        {
        };
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The log file must be readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(SessionLog, PacketDumpIsByteExactAndBlanksSecrets)
{
    ScratchStore scratch;
    const std::string file = scratch / "packets.log";
    LogContext* ctx = log_create(nullptr, LogConfig(file, LGTYP_PACKETS));
    // The explicit length of 4 keeps the embedded NUL byte.
    const std::string data = std::string("abcdefghijklmnop") + std::string("\x00\x7f\x80q", 4);
    log_dump_packet(ctx, 1, 5, "SSH2_MSG_SERVICE_REQUEST", data.data(), static_cast<int>(data.size()));
    // A password "cdefghijklmnop\0" (offset 2, 15 bytes) must not appear.
    const LogBlank blank{2, 15};
    log_dump_packet(ctx, 0, 61, "SSH2_MSG_USERAUTH_INFO_RESPONSE", data.data(), static_cast<int>(data.size()),
                    {&blank, 1});
    log_release(ctx);

    // Columns: two blanks, eight-digit offset, two blanks; hexadecimal from
    // column 12, characters from column 61.
    const std::string expected =
        "Outgoing packet type 5 / 0x05 (SSH2_MSG_SERVICE_REQUEST)\r\n"
        "  00000000  61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  abcdefghijklmnop\r\n"
        "  00000010  00 7f 80 71                                      ...q\r\n"
        "Incoming packet type 61 / 0x3d (SSH2_MSG_USERAUTH_INFO_RESPONSE)\r\n"
        "  00000000  61 62 XX XX XX XX XX XX XX XX XX XX XX XX XX XX  abXXXXXXXXXXXXXX\r\n"
        "  00000010  XX 7f 80 71                                      X..q\r\n";
    EXPECT_EQ(WithoutBanner(ReadAll(file)), expected);
}

TEST(SessionLog, FileClash)
{
    ScratchStore scratch;
    const std::string file = scratch / "clash.log";
    struct Row
    {
        int clash;
        bool kept_old, logged;
    };
    // LGXF_APN appends after the old text, and LGXF_OVR replaces it.
    const Row rows[] = {
        {LGXF_APN, true, true},
        {LGXF_OVR, false, true},
        {LGXF_ASK, true, false}, // nobody to ask: no log, the file untouched
    };
    for (const auto& r : rows) {
        WriteAll(file, "old\r\n");
        LogContext* ctx = log_create(nullptr, LogConfig(file, LGTYP_ASCII, r.clash));
        log_output(ctx, "new", 3, LGTYP_ASCII);
        // When nobody can answer, LGXF_ASK turns the log type to LGTYP_NONE.
        EXPECT_EQ(log_type(ctx), r.logged ? LGTYP_ASCII : LGTYP_NONE);
        log_release(ctx);
        const std::string text = ReadAll(file);
        if (!r.logged) {
            EXPECT_EQ(text, "old\r\n");
            continue;
        }
        // When the old text is kept, the first five bytes must be "old\r\n", and the banner and
        // new text must follow them; otherwise "<lost>" makes the comparison fail.
        const std::string rest =
            r.kept_old ? text.substr(0, 5) == "old\r\n" ? text.substr(5) : "<lost>" : text;
        EXPECT_EQ(WithoutBanner(rest), "new") << r.clash;
    }
}

TEST(SessionLog, UnopenableFileIsTriedAgainAndOverlongNamesRefused)
{
    ScratchStore scratch;
    const std::string file = scratch / "later/s.log";
    LogContext* ctx = log_create(nullptr, LogConfig(file, LGTYP_ASCII));
    // The folder does not exist yet, so this output is lost; the next log_output tries to open the
    // file again and succeeds.
    log_output(ctx, "lost", 4, LGTYP_ASCII);
    std::filesystem::create_directory(scratch / "later");
    log_output(ctx, "kept", 4, LGTYP_ASCII);
    EXPECT_EQ(log_current_file_name(ctx), file);
    log_release(ctx);
    EXPECT_EQ(WithoutBanner(ReadAll(file)), "kept");

    // The expanded name must fit 259 characters; a longer one is not cut.
    const std::string long_name = scratch / (std::string(250, 'n') + "&H");
    ctx = log_create(nullptr, LogConfig(long_name, LGTYP_ASCII));
    log_output(ctx, "x", 1, LGTYP_ASCII);
    EXPECT_EQ(log_current_file_name(ctx), "");
    log_release(ctx);
}

} // namespace
