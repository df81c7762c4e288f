// Conference and network selection: the conference prompt, the listings and the checks on a
// chosen conference.
#include "browser/conf_select.h"

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/message_base.h"
#include "browser/reader.h"
#include "browser/screens.h"
#include "browser/thread_list.h"
#include "door/display.h"
#include "door/input.h"
#include "door/session_state.h"
#include "dropfiles/caller_record.h"
#include "platform/record_file.h"

namespace varnelle {
namespace {

constexpr std::int32_t kPromptSeconds = 180;
constexpr int kListingLinesPerScreen = 22;

// Bytes 51 and 52 of conference record n, through the 1-byte opening of MCONF.DAT.
std::uint8_t conference_byte(int n, std::size_t offset) {
    RecordFile file(browser.conference_file_path, 1);
    std::byte b{};
    file.read(static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(kConferenceRecordLength) +
                  static_cast<std::int64_t>(offset) + 1,
              std::span<std::byte>(&b, 1));
    return static_cast<std::uint8_t>(b);
}

void refusal(const std::string& text) {
    NEWLINES(1);
    DISPLAY(text, {.foreground = 12, .column = 1, .newline = true});
}

// The conference checks in their order; the first that fails shows its message.
bool conference_acceptable(int n) {
    if (required_level(n) > caller.security_level) {
        refusal("Your security level is too low for this conference!");
        return false;
    }
    if (!has_messages(conference_code(n))) {
        refusal("Conference #" + std::to_string(n) + " is empty!");
        return false;
    }
    if (is_private(n) == 1 && is_member(pointer_user(), n) == 0) {
        refusal("Conference #" + std::to_string(n) + " is private!");
        return false;
    }
    return true;
}

// The listing of all conferences (`chosen_network` 0) or of one network's; always ends at
// the conference prompt.
void listing(std::int64_t chosen_network) {
    NEWLINES(1);
    int shown = 0;
    for (int n = 1; n <= browser.conference_count; ++n) {
        if ((is_private(n) == 1 && is_member(pointer_user(), n) == 0) || required_level(n) > caller.security_level)
            continue;
        bool aliases = allows_aliases(n) == 1;
        bool networked = is_networked(n) == 1;
        std::string name = conference_name_of(n);
        ListingEntry entry = listing_entry(networked, aliases, conference_byte(n, kConfNetworkBits1),
                                           conference_byte(n, kConfNetworkBits2), chosen_network,
                                           [](int m) { return network_name(m); });
        if (!entry.show) continue;
        ++shown;
        DISPLAY(right_aligned(n, 4) + " - ", {.foreground = 10, .column = 1});
        DISPLAY(name, {.foreground = 11});
        DISPLAY(entry.tag, {.newline = true});
        if (shown == kListingLinesPerScreen) {
            GETLINE("More <Y/n>? ",
                    {.max_length = 1, .time_limit = kPromptSeconds, .auto_return = true});
            erase_more_prompt();
            if (session.input_text == "N" || session.input_text == "n") return;
            shown = 0;
        }
    }
}

enum class NetworkChoice { kBack, kListed };

// The network menu; kBack for a choice out of range (back to the list screen).
NetworkChoice network_choice() {
    NEWLINES(1);
    DISPLAY("List of available networks:", {.foreground = 10, .column = 1, .newline = true});
    NEWLINES(1);
    DISPLAY(" 1 - Local", {.foreground = 14, .column = 1, .newline = true});
    std::int64_t networks = network_count();
    for (std::int64_t k = 1; k <= networks; ++k)
        DISPLAY(network_menu_line(k, network_name(static_cast<int>(k))),
                {.foreground = 14, .column = 1, .newline = true});
    NEWLINES(1);
    GETLINE("Please select a network: ",
            {.max_length = 2, .time_limit = kPromptSeconds, .answer_fg = 11, .auto_return = true});
    std::int64_t chosen = answer_number(session.input_text);
    if (chosen < 1 || chosen > networks + 1) return NetworkChoice::kBack;
    listing(chosen);
    return NetworkChoice::kListed;
}

}  // namespace

ListingEntry listing_entry(bool networked, bool aliases, std::uint8_t bits1, std::uint8_t bits2,
                           std::int64_t chosen_network,
                           const std::function<std::string(int)>& network_name_of) {
    ListingEntry e;
    e.show = chosen_network == 0;
    if (!networked) {
        if (chosen_network == 1) e.show = true;
        if (aliases) e.tag = " <Alias>";
        return e;
    }
    e.tag = " <";
    int found = 0;
    for (int m = 1; m <= 16; ++m) {
        std::uint8_t bits = m <= 8 ? bits1 : bits2;
        int bit = m <= 8 ? m - 1 : m - 9;
        if (!(bits & (1u << bit))) continue;
        if (++found > 1) e.tag += ", ";
        e.tag += network_name_of(m);
        if (chosen_network == m + 1) e.show = true;
    }
    e.tag += ">";
    if (aliases) e.tag += " <Alias>";
    return e;
}

std::string network_menu_line(std::int64_t k, const std::string& name) {
    return right_aligned(k + 1, 2) + " - " + name;
}

ListNext select_conference() {
    for (;;) {
        NEWLINES(1);
        std::string prompt = "*}[}A*}]}ll, *}[}N*}]}etwork, Number *}[}1-" +
                             std::to_string(browser.conference_count) + "*}]}: ";
        GETLINE(
            prompt,
            {.max_length = 6, .time_limit = kPromptSeconds, .answer_fg = 11, .auto_return = true});
        const std::string answer = session.input_text;
        if (answer == "A" || answer == "a") {
            listing(0);
            continue;
        }
        if (answer == "N" || answer == "n") {
            if (network_choice() == NetworkChoice::kBack) return ListNext::kRedrawPage;
            continue;
        }
        std::int64_t chosen = answer_number(answer);
        if (chosen == 0) return ListNext::kRedrawPage;
        if (chosen < 1 || chosen > browser.conference_count) continue;
        int n = static_cast<int>(chosen);
        if (!conference_acceptable(n)) continue;
        remove_if_present(list_work_file_name());
        write_door_conference(n);
        return ListNext::kEnterConference;
    }
}

}  // namespace varnelle
