// Start-up failures of the real program (build/kitdoor): what the sysop sees, the exit status
// and the error log, for each configuration error and for a missing drop file.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"

namespace e2e {
namespace {

// One start-up failure. In the table, status 2 goes with no log and status 1 with a logged error
// number. `shown` is searched for as plain text, but `logged` is a regular expression, so special
// characters in it need escaping.
struct Case {
    const char* name;
    bool with_config;                 // the configuration path is given on the command line
    std::vector<std::string> config;  // its lines ({} and with_config: the file is missing)
    int status;
    const char* shown;   // on the sysop's console
    const char* logged;  // the PORTICO.ERR line up to " ON ", or "" for no log at all
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KitStartUp : public ::testing::TestWithParam<Case> {};

TEST_P(KitStartUp, EndsWithItsMessageStatusAndLog) {
    const Case& c = GetParam();
    const std::string dir = make_temp_dir("kit-startup");
    std::vector<std::string> config = c.config;
    // The temporary directory is not known when the table is built, so "{dir}/HALVIC.SYS" gets its
    // real path here. Lines without the placeholder pass unchanged.
    for (auto& line : config) line = std::regex_replace(line, std::regex("\\{dir\\}"), dir);
    // With no lines the file is not written, so a case that still names it on the command line
    // tests a missing configuration.
    if (!config.empty()) write_file(dir + "/door.cfg", joined(config));

    DoorOptions o;
    o.program = binary_dir() + "/kitdoor";
    if (c.with_config) o.args = {dir + "/door.cfg"};
    // The working directory is also where PORTICO.ERR is looked for below.
    o.cwd = dir;
    DoorProcess door(o);
    EXPECT_TRUE(door.wait_console_text(c.shown, 15)) << door.console().text();
    EXPECT_EQ(door.wait_exit(20), c.status);
    EXPECT_EQ(door.caller_bytes(), "") << "nothing reaches the caller before the line is open";

    const std::string log_path = dir + "/PORTICO.ERR";
    if (std::string(c.logged).empty()) {
        EXPECT_FALSE(std::filesystem::exists(log_path));
    } else {
        ASSERT_TRUE(std::filesystem::exists(log_path));
        const std::string log = read_file(log_path);
        // regex_match must cover the whole file, so a second entry or a missing CR LF fails.
        // `logged` ends with a blank and the suffix starts with one, so two blanks stand before
        // "ON".
        EXPECT_TRUE(std::regex_match(log, std::regex(std::string(c.logged) +
                                                     R"( ON \d\d-\d\d-\d{4} AT \d\d:\d\d:\d\d\r\n)")))
            << log;
    }
}

// The short configuration has three lines where the other files have four. Only the missing drop
// file pins the logged line number, 73; the other logged cases accept any number.
const Case kCases[] = {
    {"NoConfigurationNamed", false, {}, 2, "No Configuration file has been specified!", ""},
    {"ConfigurationMissing", true, {}, 1, "File not found  Aborting", R"(Portico: ERROR #  53  in Line \d+ )"},
    {"ConfigurationShort", true, {"{dir}/HALVIC.SYS", "Board", "Sam"}, 1, "Input Past End  Aborting",
     R"(Portico: ERROR #  62  in Line \d+ )"},
    {"DropFileNameNotRecognised", true, {"{dir}/CALLER.TXT", "Board", "Sam", "Sysop"}, 2,
     "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or HALVIC.SYS", ""},
    {"DropFileMissing", true, {"{dir}/HALVIC.SYS", "Board", "Sam", "Sysop"}, 1, "Error reading System File!!",
     R"(Portico: ERROR #  53  in Line 73 )"},
    {"DosDriveNotMapped", true, {"Q:\\NODE1\\DOOR.SYS", "Board", "Sam", "Sysop"}, 1, "Path not found  Aborting",
     R"(Portico: ERROR #  76  in Line \d+ )"},
};

// The case name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kit, KitStartUp, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(KitStartUpScreen, UnrecognisedNameShowsAllThreeLines) {
    const std::string dir = make_temp_dir("kit-startup-lines");
    write_file(dir + "/door.cfg", joined({dir + "/CALLER.TXT", "Board", "Sam", "Sysop"}));
    DoorOptions o;
    o.program = binary_dir() + "/kitdoor";
    o.args = {dir + "/door.cfg"};
    o.cwd = dir;
    DoorProcess door(o);
    // Waits for the end of the last line, so that the screen copied next holds the whole message.
    ASSERT_TRUE(door.wait_console_text("GTUSER.BBS or HALVIC.SYS", 15)) << door.console().text();
    const std::string screen = door.console().text();
    EXPECT_NE(screen.find("Configuration error!  You must specify the path to one of the following:\n"
                          "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,\n"
                          "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or HALVIC.SYS"),
              std::string::npos)
        << screen;
    EXPECT_EQ(door.wait_exit(20), 2);
}

// No configuration is named, so the program ends with status 2 as in the first table case, but
// here the caller is on its stdio. The bytes are checked after the exit so that late output counts
// too.
TEST(KitStartUpScreen, StdioCallerNeverSeesAStartUpError) {
    const std::string dir = make_temp_dir("kit-startup-stdio");
    DoorOptions o;
    o.program = binary_dir() + "/kitdoor";
    o.cwd = dir;
    o.link = CallerLink::kStdioPty;
    DoorProcess door(o);
    EXPECT_EQ(door.wait_exit(20), 2);
    EXPECT_EQ(door.caller_bytes(), "");
}

}  // namespace
}  // namespace e2e
