/*
 * Tests the default values of an SshSessionSettings record and its two setters. The defaults are
 * fixed numbers and strings, and every other field is empty or zero. An over-long text is cut but
 * still stored, while an over-long path is refused and leaves the field as it was. A copied record
 * changes without touching the original.
 */
#include "session_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace korvit;

namespace {

TEST(SshSessionSettings, Defaults)
{
    const SshSessionSettings s;
    EXPECT_EQ(s.PortNumber, 22);
    EXPECT_EQ(s.Protocol, 3);
    EXPECT_STREQ(s.ProxyHost, "proxy");
    EXPECT_EQ(s.ProxyPort, 80);
    EXPECT_EQ(s.ProxyDNS, 2);
    // Ends in a backslash and the letter n, not a line feed.
    EXPECT_EQ(std::string(s.ProxyTelnetCommand), std::string("connect %host %port") + '\\' + 'n');
    // Cipher is compared byte for byte as five ints, so its first five entries must be exactly
    // this order.
    const int order[5] = {3, 2, 1, 0, 4};
    EXPECT_EQ(std::memcmp(s.Cipher, order, sizeof order), 0);
    EXPECT_STREQ(s.LogFileName, "korvit.log");
    EXPECT_EQ(s.LogType, 0);
    EXPECT_EQ(s.LogFileClash, -1);
    EXPECT_EQ(s.HostKeyPolicy, 1);

    // Every other text empty, every other number and flag 0.
    for (const char* text : {s.UserName, s.Password, s.HostName, s.PublicKeyFile, s.Passphrase,
                             s.ProxyUsername, s.ProxyPassword, s.PortForwardings, s.LocalUserName})
        EXPECT_STREQ(text, "");
    for (int n : {s.ShellKind, s.ProxyMethod})
        EXPECT_EQ(n, 0);
    for (unsigned char flag :
         {s.Compression, s.LocalPortAcceptAll, s.RemotePortAcceptAll, s.RFCEnviron, s.PassiveTelnet})
        EXPECT_EQ(flag, 0);
}

TEST(SshSessionSettings, TextsAreCutToStayTerminatedAndPathsThatDoNotFitAreRefused)
{
    SshSessionSettings s;
    EXPECT_TRUE(SshSessionSettings::SetText(s.UserName, std::string(49, 'u')));
    EXPECT_EQ(std::strlen(s.UserName), 49u);
    // A text that is too long still overwrites the field with its first 49 characters, though
    // SetText returns false.
    EXPECT_FALSE(SshSessionSettings::SetText(s.UserName, std::string(80, 'v')));
    EXPECT_EQ(std::string(s.UserName), std::string(49, 'v'));

    EXPECT_TRUE(SshSessionSettings::SetPath(s.PublicKeyFile, "/home/u/.ssh/key.qkf"));
    // Unlike SetText, a path of 260 characters is refused whole.
    EXPECT_FALSE(SshSessionSettings::SetPath(s.PublicKeyFile, std::string(260, 'k')));
    EXPECT_STREQ(s.PublicKeyFile, "/home/u/.ssh/key.qkf"); // unchanged

    // The record travels by value.
    SshSessionSettings copy = s;
    SshSessionSettings::SetText(copy.HostName, "other");
    EXPECT_STREQ(s.HostName, "");
}

} // namespace
