// Entering a conference end to end while the host changes its message base: the status rows
// agree with the list when an import adds messages as the door enters, and a header file
// that is missing is named in the diagnostics.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "board/board_door.h"

namespace vb = varnelle::board;
namespace fs = std::filesystem;

namespace {

std::string six_digits(int n) {
    std::string s = std::to_string(n);
    return std::string(6 - s.size(), '0') + s;
}

// The door on a written board, with `env` added to the board's own variables.
std::unique_ptr<e2e::DoorProcess> start_door(const vb::BoardPaths& paths,
                                             const std::map<std::string, std::string>& env) {
    e2e::DoorOptions o;
    o.program = e2e::binary_dir() + "/varnelle";
    o.args = {paths.config};
    o.cwd = paths.node_dir;
    o.env = paths.env;
    o.env.insert(env.begin(), env.end());
    o.link = e2e::CallerLink::kSocketPair;
    return std::make_unique<e2e::DoorProcess>(o);
}

// A conference of 25 messages numbered 101 to 125, the first one deleted (not listed to the
// caller, who is below the sysop level). The header file holds only the first `kept`; the
// rest wait in a file of their own for the import that appends them.
struct GrowingBoard {
    static constexpr int kFirst = 101, kAll = 25, kKept = 20;
    vb::BoardPaths paths;
    std::string appended;  // the headers the import appends
};
GrowingBoard growing_board(const std::string& tag) {
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Main Board",
                     .messages = vb::numbered_messages(GrowingBoard::kAll, GrowingBoard::kFirst)};
    c.messages[0].flags = vb::kDeleted;
    b.conferences = {c};
    GrowingBoard g;
    g.paths = vb::write_board(e2e::make_temp_dir(tag) + "/board", b);
    const std::string header_file = g.paths.header_file(1);
    const std::string headers = e2e::read_file(header_file);
    const std::size_t kept_bytes = std::size_t{GrowingBoard::kKept} * 1024;
    EXPECT_EQ(headers.size(), std::size_t{GrowingBoard::kAll} * 1024);
    g.appended = fs::path(header_file).parent_path().parent_path().string() + "/appended.hdr";
    e2e::write_file(g.appended, headers.substr(kept_bytes));
    fs::resize_file(header_file, kept_bytes);
    return g;
}

// The import lands between the door's count of the headers and its scan (right when the
// "Scanning" line goes out), or not at all: either way the count and the high number on the
// status rows are those of the list, and the last listed message opens by its number. With
// nothing appended the figures are those of the header file as it was.
TEST(ConferenceEntry, TheStatusRowsAgreeWithTheListWhileAnImportAppends) {
    const std::string lib = e2e::binary_dir() + "/append_on_write.so";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    struct Case {
        const char* name;
        bool import_lands;
        int headers;  // the figures the caller must see
    };
    for (const Case& c : {Case{"nothing appended", false, GrowingBoard::kKept},
                          Case{"an import appends during entry", true, GrowingBoard::kAll}}) {
        SCOPED_TRACE(c.name);
        const GrowingBoard g = growing_board("conference_entry");
        std::map<std::string, std::string> env{{"LD_PRELOAD", lib}};
        if (c.import_lands)
            env.insert({{"APPEND_WHEN", "Scanning"},
                        {"APPEND_FROM", g.appended},
                        {"APPEND_TO", g.paths.header_file(1)}});
        auto door = start_door(g.paths, env);
        ASSERT_TRUE(door->wait_caller_text("Next Conf:", 15, 23)) << door->caller().text();
        EXPECT_EQ(fs::file_size(g.paths.header_file(1)), std::uintmax_t(c.headers) * 1024)
            << "the import did not land as the case says";

        const int high = GrowingBoard::kFirst + c.headers - 1;
        const int listed = c.headers - 1;  // the deleted first message is not listed
        EXPECT_EQ(door->caller().row(19), "Number of Messages: " + std::to_string(c.headers) +
                                              "   Low: " + std::to_string(GrowingBoard::kFirst) +
                                              "   High: " + std::to_string(high) + "   Last: NONE");
        // "-" on page 1 shows the last page, whose last line is the high number
        door->send_caller("-");
        const int last_row = 2 + (listed - 15);
        ASSERT_TRUE(door->wait_caller(
            [&](const e2e::VtScreen& s) { return s.row(last_row).rfind(six_digits(high), 0) == 0; },
            15))
            << door->caller().text();
        EXPECT_EQ(door->caller().row(last_row + 1), "");

        door->send_caller("R");
        const std::string range =
            "Number [" + std::to_string(GrowingBoard::kFirst) + "-" + std::to_string(high) + "]:";
        ASSERT_TRUE(door->wait_caller_text(range, 15)) << door->caller().text();
        door->send_caller(std::to_string(high) + "\r");
        ASSERT_TRUE(door->wait_caller_text("Number  : " + std::to_string(high), 15))
            << door->caller().text();
        EXPECT_EQ(door->caller().text().find("That is an invalid message number!"),
                  std::string::npos);
        ASSERT_TRUE(door->wait_caller_text("Text of " + std::to_string(high), 15))
            << door->caller().text();
        door->send_caller("Q");
        ASSERT_TRUE(door->wait_caller_text("Next Conf:", 15, 23)) << door->caller().text();
        door->send_caller("Q");
        EXPECT_EQ(door->wait_exit(15), 0);
    }
}

// The conference's header file is gone: the caller sees the empty conference as the host's
// empty one, and the diagnostics name the file by its DOS name and its Linux path, once: the
// door's opening made it, empty, so the next visit finds an empty conference.
TEST(ConferenceEntry, AMissingHeaderFileIsNamedInTheDiagnostics) {
    vb::Board b = vb::caller_board();
    b.conferences = {vb::Conference{.name = "Main Board", .messages = vb::numbered_messages(3)}};
    const vb::BoardPaths paths =
        vb::write_board(e2e::make_temp_dir("missing_header") + "/board", b);
    ASSERT_TRUE(fs::remove(paths.header_file(1)));
    const std::string told = "H:\\MWORK\\M0001.HDR (" + paths.header_file(1) +
                             "): the header file of conference 1 is missing";
    const std::string log_path = paths.node_dir + "/VARNELLE.LOG";
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE("visit " + std::to_string(visit));
        auto door = start_door(paths, {});
        ASSERT_TRUE(door->wait_caller_text("This conference is empty!", 15, 1))
            << door->caller().text();
        ASSERT_TRUE(door->wait_caller_text("Press any key to continue", 15, 3))
            << door->caller().text();
        door->send_caller(" ");
        EXPECT_EQ(door->wait_exit(15), 0);
        const std::string log = e2e::read_file(log_path);
        std::size_t times = 0;
        for (auto at = log.find(told); at != std::string::npos; at = log.find(told, at + 1))
            ++times;
        EXPECT_EQ(times, 1u) << log;
        EXPECT_TRUE(fs::exists(paths.header_file(1)));
        EXPECT_EQ(fs::file_size(paths.header_file(1)), 0u);
    }
}

}  // namespace
