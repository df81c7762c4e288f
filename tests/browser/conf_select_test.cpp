// Conference selection's listing tag and show decision, and the network menu lines.
#include "browser/conf_select.h"

#include <gtest/gtest.h>

namespace varnelle {
namespace {

// Table cases check the tag and show decision of listing_entry, and single calls check the number
// column of network_menu_line. listing_entry gets network names through a function it is passed;
// this one turns 3 into NET3, so the tag itself shows which numbers were looked up.
std::string net(int m) { return "NET" + std::to_string(m); }

// Bit 0 of bits1 is network 1 and bit 0 of bits2 is network 9, so 0x81 in bits2 means 9 and 16.
// Choice 0 shows all, 1 the local conferences, and a higher n network n - 1: 17 picks network 16.
TEST(ListingEntry, TagAndShowDecision) {
    struct {
        const char* what;
        bool networked, aliases;
        std::uint8_t bits1, bits2;
        std::int64_t chosen;
        bool show;
        const char* tag;
    } const kCases[] = {
        {"networks 1 and 3 with aliases, all", true, true, 0x05, 0, 0, true, " <NET1, NET3> <Alias>"},
        {"local without aliases, all", false, false, 0, 0, 0, true, ""},
        {"local with aliases, all", false, true, 0, 0, 0, true, " <Alias>"},
        {"local, choice 1", false, false, 0, 0, 1, true, ""},
        {"local, choice 3", false, false, 0x02, 0, 3, false, ""},
        {"networked in network 2, choice 3", true, false, 0x02, 0, 3, true, " <NET2>"},
        {"networked in network 2, choice 1", true, false, 0x02, 0, 1, false, " <NET2>"},
        {"networked in no network", true, false, 0, 0, 0, true, " <>"},
        {"networked in no network, aliases", true, true, 0, 0, 0, true, " <> <Alias>"},
        {"network 9 and 16, choice 17", true, false, 0, 0x81, 17, true, " <NET9, NET16>"},
    };
    for (const auto& c : kCases) {
        auto e = listing_entry(c.networked, c.aliases, c.bits1, c.bits2, c.chosen, net);
        EXPECT_EQ(e.show, c.show) << c.what;
        EXPECT_EQ(e.tag, c.tag) << c.what;
    }
}

TEST(NetworkMenuLine, MenuNumberRightAlignedInTwo) {
    EXPECT_EQ(network_menu_line(1, "Alpha"), " 2 - Alpha");
    EXPECT_EQ(network_menu_line(9, "Nine"), "10 - Nine");
    EXPECT_EQ(network_menu_line(99, "Big"), "100 - Big");
}

}  // namespace
}  // namespace varnelle
