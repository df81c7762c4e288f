// The set-up mistakes a newcomer makes, each on a headless node (the caller on stdio): the
// message names the path or variable it concerns, on standard error and in VARNELLE.LOG, and
// the program ends with its status. Then a local visit without the sysop's terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"
#include "temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kNobody = 65534;

struct Case {
    const char* name;
    std::vector<std::string> args;    // {cfg} is the configuration file
    std::vector<std::string> config;  // its lines; none: no file
    bool with_drop_file;              // {dir}/NODE1/HALVIC.SYS written
    std::map<std::string, std::string> env;
    bool unwritable_cwd;
    int status;
    std::vector<std::string> told;    // each on standard error and, unless unwritable, in the log
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string filled(const std::string& text, const std::string& dir, const std::string& cwd) {
    std::string out = std::regex_replace(text, std::regex("\\{dir\\}"), dir);
    out = std::regex_replace(out, std::regex("\\{DIR\\}"), upper(dir));
    out = std::regex_replace(out, std::regex("\\{cwd\\}"), cwd);
    return std::regex_replace(out, std::regex("\\{cfg\\}"), dir + "/door.cfg");
}

class StartUpMistake : public ::testing::TestWithParam<Case> {};

TEST_P(StartUpMistake, NamesWhatIsWrongOnStderrAndInTheLog) {
    const Case& c = GetParam();
    // a program run as nobody must reach the directory, whatever directory $TMPDIR lies in
    const bool as_nobody = c.unwritable_cwd && ::geteuid() == 0;
    const std::string dir = varnelle::testing::make_test_dir("e2e-startup-mistake", as_nobody);
    if (as_nobody && !varnelle::testing::others_may_enter(dir))
        GTEST_SKIP() << "no directory here that nobody may enter: " << dir;
    const std::string cwd = dir + "/cwd";
    fs::create_directories(cwd);
    fs::create_directories(dir + "/NODE1");
    std::vector<std::string> config;
    for (const auto& line : c.config) config.push_back(filled(line, dir, cwd));
    if (!config.empty()) write_file(dir + "/door.cfg", joined(config));
    if (c.with_drop_file) write_file(dir + "/NODE1/HALVIC.SYS", joined(halvic_lines()));

    DoorOptions o;
    o.program = binary_dir() + "/varnelle";
    for (const auto& a : c.args) o.args.push_back(filled(a, dir, cwd));
    o.cwd = cwd;
    o.link = CallerLink::kStdioPty;
    o.stderr_path = dir + "/stderr.txt";
    o.env = {{"PORTICO_DRIVE_H", ""}};
    for (const auto& [k, v] : c.env) o.env[k] = filled(v, dir, cwd);
    if (c.unwritable_cwd) {
        // root writes into any directory: the program then runs as nobody
        if (as_nobody) {
            o.uid = kNobody;
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
            // the build tree may lie under a directory that nobody cannot enter
            fs::copy_file(o.program, dir + "/varnelle");
            o.program = dir + "/varnelle";
        }
        fs::permissions(cwd, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }

    std::optional<int> status;
    {
        DoorProcess door(o);
        status = door.wait_exit(30);
    }
    EXPECT_EQ(status, c.status);
    const std::string err = read_file(o.stderr_path);
    const std::string log = fs::exists(cwd + "/VARNELLE.LOG") ? read_file(cwd + "/VARNELLE.LOG") : "";
    for (const auto& text : c.told) {
        const std::string want = filled(text, dir, cwd);
        EXPECT_NE(err.find(want), std::string::npos) << "standard error lacks: " << want << "\n" << err;
        if (!c.unwritable_cwd) {
            EXPECT_NE(log.find(want), std::string::npos) << "VARNELLE.LOG lacks: " << want << "\n" << log;
        }
    }
    if (c.unwritable_cwd) {
        EXPECT_FALSE(fs::exists(cwd + "/VARNELLE.LOG"));
    }
    // each diagnostic on standard error is a stamped line of its own
    for (const auto& line : lines_of(err)) {
        if (line.rfind("usage: ", 0) == 0) continue;
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^varnelle: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d node (\d+|\?): )")))
            << line;
    }

    fs::permissions(cwd, fs::perms::owner_all);
}

const std::vector<std::string> kConfig = {"{dir}/NODE1/HALVIC.SYS", "Test Board", "Sam", "Sysop", "{dir}/NODE1"};

const Case kCases[] = {
    {.name = "NoArguments",
     .args = {},
     .config = {},
     .with_drop_file = false,
     .env = {},
     .unwritable_cwd = false,
     .status = 2,
     .told = {"usage: varnelle CONFIG", "no configuration file named on the command line"}},
    {.name = "ConfigurationFileMissing",
     .args = {"{dir}/nodoor.cfg"},
     .config = {},
     .with_drop_file = false,
     .env = {},
     .unwritable_cwd = false,
     .status = 1,
     .told = {"{dir}/nodoor.cfg: No such file or directory (error 53 File not found, line "}},
    {.name = "WrongDropFilePath",
     .args = {"{cfg}"},
     .config = {"{dir}/NODE1/DOOR.SYS", "Test Board", "Sam", "Sysop", "{dir}/NODE1"},
     .with_drop_file = false,
     .env = {},
     .unwritable_cwd = false,
     .status = 1,
     .told = {"{DIR}/NODE1/DOOR.SYS ({dir}/NODE1/DOOR.SYS): No such file or directory (error 53 File not found, "
              "line 30)"}},
    {.name = "DropFileDirectoryMissing",
     .args = {"{cfg}"},
     .config = {"{dir}/NODE2/DOOR.SYS", "Test Board", "Sam", "Sysop", "{dir}/NODE2"},
     .with_drop_file = false,
     .env = {},
     .unwritable_cwd = false,
     .status = 1,
     .told = {"{DIR}/NODE2/DOOR.SYS: directory {dir}/NODE2: No such file or directory (error 76 Path not found"}},
    {.name = "UnmappedDrive",
     .args = {"{cfg}"},
     .config = {"H:\\PCB\\NODE1\\DOOR.SYS", "Test Board", "Sam", "Sysop", "H:\\PCB\\NODE1"},
     .with_drop_file = false,
     .env = {},
     .unwritable_cwd = false,
     .status = 1,
     .told = {"H:\\PCB\\NODE1\\DOOR.SYS: drive H is not mapped (set PORTICO_DRIVE_H) (error 76 Path not found"}},
    {.name = "UnwritableWorkingDirectory",
     .args = {"{cfg}"},
     .config = {"{dir}/NODE1/DOOR.SYS", "Test Board", "Sam", "Sysop", "{dir}/NODE1"},
     .with_drop_file = false,
     .env = {},
     .unwritable_cwd = true,
     .status = 1,
     .told = {"{cwd}/VARNELLE.LOG: Permission denied", "({dir}/NODE1/DOOR.SYS): No such file or directory",
              "PORTICO.ERR ({cwd}/PORTICO.ERR): Permission denied"}},
    {.name = "MissingConfigurationLine",
     .args = {"{cfg}"},
     .config = {"{dir}/NODE1/HALVIC.SYS", "Test Board", "Sam"},
     .with_drop_file = true,
     .env = {},
     .unwritable_cwd = false,
     .status = 1,
     .told = {"{dir}/door.cfg: line 4 (the sysop's last name) is missing; the file has 3 lines (error 62 Input "
              "Past End"}},
    {.name = "MissingNodeDirectoryLine",
     .args = {"{cfg}"},
     .config = {"{dir}/NODE1/HALVIC.SYS", "Test Board", "Sam", "Sysop"},
     .with_drop_file = true,
     .env = {},
     .unwritable_cwd = false,
     .status = 1,
     .told = {"{dir}/door.cfg: line 5 (the node directory) is missing; the file has 4 lines"}},
    {.name = "LineDeviceMissing",
     .args = {"{cfg}"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {{"PORTICO_COM1", "{dir}/ttyNOSUCH"}},
     .unwritable_cwd = false,
     .status = 1,
     .told = {"node 3: PORTICO_COM1={dir}/ttyNOSUCH: No such file or directory (error 68 Device unavailable"}},
    // a path that is no line would read as a caller who hung up at once
    {.name = "LineIsDevNull",
     .args = {"{cfg}"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {{"PORTICO_COM1", "/dev/null"}},
     .unwritable_cwd = false,
     .status = 2,
     .told = {"node 3: PORTICO_COM1=/dev/null: a device that is no terminal; a line is stdio, fd:N or a terminal "
              "device"}},
    {.name = "LineIsARegularFile",
     .args = {"{cfg}"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {{"PORTICO_COM1", "{cfg}"}},
     .unwritable_cwd = false,
     .status = 2,
     .told = {"PORTICO_COM1={dir}/door.cfg: a regular file; a line is stdio, fd:N or a terminal device"}},
    {.name = "LineIsADirectory",
     .args = {"{cfg}"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {{"PORTICO_COM1", "{dir}/NODE1"}},
     .unwritable_cwd = false,
     .status = 2,
     .told = {"PORTICO_COM1={dir}/NODE1: a directory; a line is stdio, fd:N or a terminal device"}},
    {.name = "LineOfNoForm",
     .args = {"{cfg}"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {{"PORTICO_COM1", "COM1"}},
     .unwritable_cwd = false,
     .status = 2,
     .told = {"PORTICO_COM1=COM1: names no line; a line is stdio, fd:N or a terminal device"}},
    {.name = "LineDescriptorNotOpen",
     .args = {"{cfg}"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {{"PORTICO_COM1", "fd:77"}},
     .unwritable_cwd = false,
     .status = 2,
     .told = {"PORTICO_COM1=fd:77: the descriptor is not open"}},
    // FOSSIL mode refuses a line that is no line as the built-in driver does; a device that
    // cannot be opened is a driver that does not answer, which ends through the door exit
    {.name = "FossilLineIsDevNull",
     .args = {"{cfg}", "/FD"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {{"PORTICO_COM1", "/dev/null"}},
     .unwritable_cwd = false,
     .status = 2,
     .told = {"PORTICO_COM1=/dev/null: a device that is no terminal"}},
    {.name = "FossilLineDeviceMissing",
     .args = {"{cfg}", "/FD"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {{"PORTICO_COM1", "{dir}/ttyNOSUCH"}},
     .unwritable_cwd = false,
     .status = 0,
     .told = {"node 3: COM1: FOSSIL driver not initialized"}},
    {.name = "CharsetSetting",
     .args = {"{cfg}"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {{"PORTICO_CHARSET", "latin1"}},
     .unwritable_cwd = false,
     .status = 2,
     .told = {"PORTICO_CHARSET=latin1 is not auto, cp437 or utf8."}},
    // the drop file read, the line open: the browser's host files come next
    {.name = "HostFileMissing",
     .args = {"{cfg}"},
     .config = kConfig,
     .with_drop_file = true,
     .env = {},
     .unwritable_cwd = false,
     .status = 1,
     .told = {"{dir}/NODE1/SYSDAT2.DAT): record 1 lies past the end (error 62 Input Past End"}},
    {.name = "UnsupportedKind",
     .args = {"{cfg}"},
     .config = {"{dir}/NODE1/CALLER.TXT", "Test Board", "Sam", "Sysop", "{dir}/NODE1"},
     .with_drop_file = false,
     .env = {},
     .unwritable_cwd = false,
     .status = 2,
     .told = {"{DIR}/NODE1/CALLER.TXT: no drop-file kind has this name (configuration line 1 of {dir}/door.cfg"}},
};

INSTANTIATE_TEST_SUITE_P(Headless, StartUpMistake, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A local visit has no caller: without the sysop's terminal on standard input and output
// (`varnelle CFG LOCAL | cat`) it would show nothing and wait for keys for ever. It says so
// on standard error and ends with status 2.
struct LocalCase {
    const char* name;
    const char* script;  // run by sh with the door as "$0" "$@"; nullptr: the door alone, no terminal
    bool local_drop_file;  // a drop file that makes the visit local instead of LOCAL
    std::string told;
};

void PrintTo(const LocalCase& c, std::ostream* os) { *os << c.name; }

class LocalVisitWithoutTerminal : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalVisitWithoutTerminal, IsRefusedWithStatusTwo) {
    const LocalCase& c = GetParam();
    const std::string dir = make_temp_dir("local-no-terminal");
    std::vector<std::string> drop = halvic_lines();
    drop[12] = "0";  // line 13: speed 0 is a local visit
    write_file(dir + "/door.cfg", joined({dir + "/HALVIC.SYS", "Test Board", "Sam", "Sysop", dir}));
    write_file(dir + "/HALVIC.SYS", joined(drop));
    const std::string door = binary_dir() + "/varnelle";
    std::vector<std::string> args = {dir + "/door.cfg"};
    if (!c.local_drop_file) args.push_back("LOCAL");

    DoorOptions o;
    o.cwd = dir;
    o.link = CallerLink::kNone;
    o.stderr_path = dir + "/stderr.txt";
    o.env = {{"STATUS", dir + "/status"}};
    if (c.script != nullptr) {
        o.program = "/bin/sh";
        o.args = {"-c", c.script, door};
        o.args.insert(o.args.end(), args.begin(), args.end());
    } else {
        o.program = door;
        o.args = args;
        o.console_pty = false;
    }
    std::optional<int> status;
    {
        DoorProcess process(o);
        status = process.wait_exit(30);
        ASSERT_TRUE(status.has_value()) << "still running";
    }
    if (c.script != nullptr) status = std::stoi(read_file(dir + "/status"));
    EXPECT_EQ(status, 2);
    const std::string err = read_file(o.stderr_path);
    EXPECT_NE(err.find(c.told), std::string::npos) << err;
    EXPECT_EQ(read_file(dir + "/HALVIC.SYS"), joined(drop));
}

const LocalCase kLocalCases[] = {
    {.name = "StandardOutputAPipe",
     .script = R"({ "$0" "$@"; echo $? >"$STATUS"; } | cat)",
     .local_drop_file = false,
     .told = "node 1: LOCAL needs the sysop's terminal on standard input and output: standard output is a pipe."},
    {.name = "StandardInputAPipe",
     .script = R"(true | { "$0" "$@"; echo $? >"$STATUS"; })",
     .local_drop_file = false,
     .told = "LOCAL needs the sysop's terminal on standard input and output: standard input is a pipe."},
    {.name = "LocalDropFileOutputAPipe",
     .script = R"({ "$0" "$@"; echo $? >"$STATUS"; } | cat)",
     .local_drop_file = true,
     .told = "node 3: a local visit (the drop file's caller is LOCAL) needs the sysop's terminal on standard input "
             "and output: standard output is a pipe."},
    {.name = "NeitherATerminal",
     .script = nullptr,
     .local_drop_file = false,
     .told = "standard input is a device that is no terminal, standard output is a pipe."},
};

INSTANTIATE_TEST_SUITE_P(Local, LocalVisitWithoutTerminal, ::testing::ValuesIn(kLocalCases),
                         [](const ::testing::TestParamInfo<LocalCase>& p) { return std::string(p.param.name); });

// A caller on stdio whose standard error is the same terminal never reads the diagnostics:
// they go to the log alone.
TEST(StartUpMistakeOnTheCallersLine, DiagnosticsStayOffTheCaller) {
    const std::string dir = make_temp_dir("startup-mistake-caller");
    write_file(dir + "/door.cfg", joined({dir + "/DOOR.SYS", "Test Board", "Sam", "Sysop", dir}));
    DoorOptions o;
    o.program = binary_dir() + "/varnelle";
    o.args = {dir + "/door.cfg"};
    o.cwd = dir;
    o.link = CallerLink::kStdioPty;
    o.stderr_on_caller = true;
    DoorProcess door(o);
    EXPECT_EQ(door.wait_exit(30), 1);
    EXPECT_EQ(door.caller_bytes().find("varnelle:"), std::string::npos) << door.caller_bytes();
    EXPECT_EQ(door.caller_bytes().find("No such file"), std::string::npos) << door.caller_bytes();
    const std::string log = read_file(dir + "/VARNELLE.LOG");
    EXPECT_NE(log.find("/DOOR.SYS): No such file or directory"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
