// Conference selection's pieces: the listing line's tag and show decision, and the lines of
// the network menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace varnelle {

// The listing tag and whether the conference is shown. `chosen_network` is 0 when all
// conferences are listed, 1 for the local ones, k + 1 for network k. Networks are named only
// for a conference flagged as networked, and ">" closes every such tag, found networks or not.
struct ListingEntry {
    bool show = false;
    std::string tag;
};
ListingEntry listing_entry(bool networked, bool aliases, std::uint8_t network_bits1,
                           std::uint8_t network_bits2, std::int64_t chosen_network,
                           const std::function<std::string(int)>& network_name_of);

// Network menu line for network k: its menu number k + 1 right-aligned in two, " - ", name.
std::string network_menu_line(std::int64_t k, const std::string& name);

}  // namespace varnelle
