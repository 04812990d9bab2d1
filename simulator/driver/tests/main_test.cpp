/*
 * Checks that the start-up banner opens with the program and version line and ends with a blank
 * line.
 */
#include "banner.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(Banner, NamesTheProgramAndVersion)
{
    std::ostringstream out;
    PrintBanner(out);
    const std::string text = out.str();
    // rfind from position 0 matches only at the start, so this line must open the text.
    EXPECT_EQ(text.rfind("\n[KYT] Vorniq (Version 2004.10.04) DAMAGE1D\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}
