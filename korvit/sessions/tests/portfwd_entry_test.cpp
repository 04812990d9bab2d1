// Forwarding entries of the settings record, read the way both SSH versions
// set up their forwardings.
#include "portfwd.h"

#include <gtest/gtest.h>

namespace korvit {
namespace {

struct EntryCase {
    const char* entry;
    FwdEntryStatus status;
    char kind;
    const char* source_address;
    int source_port;
    const char* dest_host;
    int dest_port;
};

TEST(FwdEntry, EntriesGiveKindSourceAndDestination)
{
    using S = FwdEntryStatus;
    const EntryCase cases[] = {
        {"L8080\tlocalhost:80", S::ok, 'L', "", 8080, "localhost", 80},
        {"L127.0.0.1:8080\tdest:22", S::ok, 'L', "127.0.0.1", 8080, "dest", 22},
        // With several colons only the text between the last two is the address.
        {"La:b:8080\th:1", S::ok, 'L', "b", 8080, "h", 1},
        {"R2222\tinner.example:65535", S::ok, 'R', "", 2222, "inner.example", 65535},
        // Service names are looked up (IANA: http is 80/tcp).
        {"Dhttp", S::ok, 'D', "", 80, "", 0},
        {"R65536\th:1", S::bad_source_port, 'R', "", 0, "", 0},
        {"Lno-such-service-here\th:1", S::bad_source_port, 'L', "", 0, "", 0},
        {"L8080\th:99999", S::bad_dest_port, 'L', "", 8080, "h", 0},
        {"L8080\th:", S::bad_dest_port, 'L', "", 8080, "h", 0},
        {"L8080", S::skip, 'L', "", 0, "", 0},
        {"X1\th:1", S::skip, 'X', "", 0, "", 0},
        {"", S::end, 0, "", 0, "", 0},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.entry);
        FwdEntry e;
        ASSERT_EQ(fwd_parse_entry(c.entry, e), c.status);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.source_address, c.source_address);
        EXPECT_EQ(e.source_port_number, c.source_port);
        EXPECT_EQ(e.dest_host, c.dest_host);
        EXPECT_EQ(e.dest_port_number, c.dest_port);
    }
}

TEST(FwdEntry, PortTextNamesTheServiceWithItsNumber)
{
    EXPECT_EQ(fwd_port_text("8080", 8080), "8080");
    EXPECT_EQ(fwd_port_text("http", 80), "http(80)");
}

} // namespace
} // namespace korvit
