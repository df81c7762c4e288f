// The checks of the cluster rig (make test-cluster): two machines that mount one GlusterFS
// volume, each with its own host name, run the door, the spy and the importer on one board.
// The rig (tests/cluster/cluster_rig.sh) sets the machines up and names them in CLUSTER_*
// variables; without them every check is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_door.h"
#include "harness/door_process.h"
#include "import/jam_writer.h"
#include "platform/diagnostics.h"

namespace {

namespace fs = std::filesystem;
namespace vb = varnelle::board;

const std::string kNumberPrompt = "ew, Number [";
const std::string kReaderPrompt = "[Q]uit:";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// One machine of the rig: where it mounts the volume and its own UTS namespace.
struct Machine {
    std::string mount;  // the volume's mount point on this machine
    std::string uts;    // the namespace file that gives it its host name
    std::string host;
};

Machine machine(char which) {
    const std::string m(1, which);
    return {env(("CLUSTER_MOUNT_" + m).c_str()), env(("CLUSTER_UTS_" + m).c_str()),
            env(("CLUSTER_HOST_" + m).c_str())};
}

bool rig_present() { return !env("CLUSTER_MOUNT_A").empty() && !env("CLUSTER_BRICK").empty(); }
bool strict_mount() { return env("CLUSTER_STRICT") == "1"; }

#define NEED_RIG() \
    if (!rig_present()) GTEST_SKIP() << "not in the cluster rig (make test-cluster runs it)"

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A board on the volume, written through machine A's mount, for node 1 and node 2, both of
// whose callers are user record 2; `name` is its directory in the volume.
struct ClusterBoard {
    std::string name;
    vb::Board board;
    explicit ClusterBoard(const std::string& dir_name, int messages = 30) : name(dir_name) {
        board = vb::caller_board();
        board.conferences = {vb::Conference{.name = "Main", .messages = vb::numbered_messages(messages)},
                             vb::Conference{.name = "Echo"}};
        const std::string root = machine('A').mount + "/" + name;
        fs::remove_all(root);
        for (int node : {1, 2}) {
            board.node = node;
            board.drop->node = node;
            vb::write_board(root, board);
        }
    }
    std::string root(const Machine& m) const { return m.mount + "/" + name; }
    std::string node_dir(const Machine& m, int node) const {
        return root(m) + "/NODE" + std::to_string(node);
    }
    // The caller's pointer in conference 1 as the brick holds it (past every client's cache).
    std::int32_t pointer_on_brick() const {
        const std::string spm = read_all(env("CLUSTER_BRICK") + "/" + name + "/MWORK/USERS.SPM");
        const std::size_t at = static_cast<std::size_t>(1 * 2 + 1 - 1) * 13;  // user 2, conf 1
        if (spm.size() < at + 4) return -1;
        std::int32_t v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(spm[at + k]);
        return v;
    }
};

// A program run on machine `m` (in its UTS namespace), as a host there starts it.
std::unique_ptr<e2e::DoorProcess> run_on(const Machine& m, const std::string& program,
                                         std::vector<std::string> args, const std::string& cwd,
                                         std::map<std::string, std::string> vars,
                                         e2e::CallerLink link = e2e::CallerLink::kSocketPair) {
    e2e::DoorOptions o;
    o.program = "/usr/bin/nsenter";
    o.args = {"--uts=" + m.uts, "--", program};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = cwd;
    o.env = std::move(vars);
    o.link = link;
    return std::make_unique<e2e::DoorProcess>(o);
}

std::unique_ptr<e2e::DoorProcess> door_on(const Machine& m, const ClusterBoard& b, int node) {
    const std::string dir = b.node_dir(m, node);
    return run_on(m, e2e::binary_dir() + "/varnelle", {dir + "/VARNELLE.CFG"}, dir,
                  {{"PORTICO_DRIVE_H", b.root(m)}});
}

bool at_list(e2e::DoorProcess& d) { return d.wait_console_text("Next Conf:", 30, 23); }

void read_message(e2e::DoorProcess& d, int number) {
    d.send_caller("R");
    ASSERT_TRUE(d.wait_console_text(kNumberPrompt, 30)) << d.console().text();
    d.send_caller(std::to_string(number) + "\r");
    ASSERT_TRUE(d.wait_console_text(kReaderPrompt, 30)) << d.console().text();
    d.send_caller("Q");
    ASSERT_TRUE(at_list(d)) << d.console().text();
}

void quit(e2e::DoorProcess& d) {
    d.send_caller("Q");
    EXPECT_EQ(d.wait_exit(30), 0) << d.console_bytes();
}

// One caller on both machines at once, then again on the first: the pointer ends at the
// highest message read on either machine, whatever a machine's client had cached.
TEST(Cluster, PointersEndAtTheHighestMessageReadOnEitherMachine) {
    NEED_RIG();
    const ClusterBoard b("pointers");
    const Machine a = machine('A'), bm = machine('B');
    auto on_a = door_on(a, b, 1);
    auto on_b = door_on(bm, b, 2);
    ASSERT_TRUE(at_list(*on_a)) << on_a->console().text();
    ASSERT_TRUE(at_list(*on_b)) << on_b->console().text();
    read_message(*on_b, 20);
    read_message(*on_a, 12);  // A's list still says 0
    EXPECT_EQ(b.pointer_on_brick(), 20);
    quit(*on_a);
    quit(*on_b);
    auto again = door_on(a, b, 1);
    ASSERT_TRUE(at_list(*again)) << again->console().text();
    read_message(*again, 15);
    read_message(*again, 25);
    quit(*again);
    EXPECT_EQ(b.pointer_on_brick(), 25);
    auto back = door_on(bm, b, 2);
    ASSERT_TRUE(at_list(*back)) << back->console().text();
    read_message(*back, 22);  // B's pages may still say 20
    quit(*back);
    EXPECT_EQ(b.pointer_on_brick(), 25);
}

// A second door for a busy node is refused from either machine, and the first goes on.
TEST(Cluster, ASecondDoorForABusyNodeIsRefusedFromEitherMachine) {
    NEED_RIG();
    const ClusterBoard b("busy");
    for (const char first : {'A', 'B'}) {
        SCOPED_TRACE(std::string("first door on machine ") + first);
        const Machine one = machine(first), other = machine(first == 'A' ? 'B' : 'A');
        auto door = door_on(one, b, 1);
        ASSERT_TRUE(at_list(*door)) << door->console().text();
        auto second = door_on(other, b, 1);
        EXPECT_EQ(second->wait_exit(30), 2) << second->console_bytes();
        EXPECT_NE(second->console_bytes().find("node 1 is in use"), std::string::npos)
            << second->console_bytes();
        EXPECT_TRUE(fs::exists(b.node_dir(one, 1) + "/varnelle.spy"));
        read_message(*door, 3);
        quit(*door);
    }
}

// The spy on the other machine names the machine the visit runs on.
TEST(Cluster, TheSpyOnTheOtherMachineNamesTheMachine) {
    NEED_RIG();
    const ClusterBoard b("spy");
    const Machine a = machine('A'), bm = machine('B');
    auto door = door_on(a, b, 1);
    ASSERT_TRUE(at_list(*door)) << door->console().text();
    auto spy = run_on(bm, e2e::binary_dir() + "/varnelle",
                      {"--spy", b.node_dir(bm, 1) + "/VARNELLE.CFG"}, b.node_dir(bm, 1),
                      {{"PORTICO_DRIVE_H", b.root(bm)}}, e2e::CallerLink::kNone);
    EXPECT_EQ(spy->wait_exit(30), 3) << spy->console_bytes();
    EXPECT_NE(spy->console_bytes().find("Node 1 is in use on " + a.host + "; run --spy there"),
              std::string::npos)
        << spy->console_bytes();
    quit(*door);
}

// Two processes on each machine append to one VARNELLE.LOG: every line is whole.
TEST(Cluster, TwoMachinesLogLinesAllWhole) {
    NEED_RIG();
    constexpr int kLinesEach = 400;
    const std::string long_text(300, 'x');
    const std::string dir_a = machine('A').mount + "/logs", dir_b = machine('B').mount + "/logs";
    fs::remove_all(dir_a);
    fs::create_directories(dir_a);
    ASSERT_TRUE(fs::exists(dir_b));  // the directory seen from the other machine
    std::vector<pid_t> writers;
    for (int w = 1; w <= 4; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir((w % 2 ? dir_a : dir_b).c_str()) != 0) ::_exit(1);
            varnelle::diagnostics_set_node(w);
            varnelle::diagnostics_set_stderr_is_caller(true);
            for (int i = 0; i < kLinesEach; ++i) varnelle::diagnose(std::to_string(i) + " " + long_text);
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream log(read_all(env("CLUSTER_BRICK") + "/logs/VARNELLE.LOG"));
    const std::regex kLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node (\d): (\d+) (x+)$)");
    std::vector<int> next(5, 0);
    int lines = 0, torn = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        std::smatch m;
        if (!std::regex_match(line, m, kLine) || m[3].length() != 300 ||
            std::stoi(m[2]) != next[std::stoi(m[1])]++)
            ++torn;
    }
    EXPECT_EQ(lines, 4 * kLinesEach);
    EXPECT_EQ(torn, 0);
    std::printf("log: %d lines from two machines, %d torn\n", lines, torn);
}

// A base on the volume imported on one machine is never imported again on the other, which
// mounts it at another path; a message tossed on one machine is seen at the next entry on
// the other (on a strict mount at once).
TEST(Cluster, TheSameBaseAtAnotherPathImportsNothingTwice) {
    NEED_RIG();
    const ClusterBoard b("import", 2);
    const Machine a = machine('A'), bm = machine('B');
    const struct {
        const char* what;
        std::string base;  // below the mount
        int conference;
    } kCases[] = {{"under the board", b.name + "/JAM/echo", 1}, {"beside the board", "jam/echo", 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(fs::path(a.mount + "/" + c.base).parent_path());
        std::vector<varnelle::jam::WriteMessage> messages;
        for (int i = 1; i <= 5; ++i)
            messages.push_back({.from = "Writer", .to = "All", .subject = "S" + std::to_string(i),
                                .text = "Text " + std::to_string(i) + "\r"});
        varnelle::jam::write_base(a.mount + "/" + c.base, messages);
        const auto import_on = [&](const Machine& m) {
            auto p = run_on(m, e2e::binary_dir() + "/halvic-import",
                            {m.mount + "/" + c.base, "--board", b.root(m), "--conference",
                             std::to_string(c.conference)},
                            m.mount, {}, e2e::CallerLink::kNone);
            EXPECT_EQ(p->wait_exit(60), 0) << p->console_bytes();
            return p->console_bytes();
        };
        EXPECT_NE(import_on(a).find("5 new messages"), std::string::npos);
        EXPECT_NE(import_on(bm).find("no new messages"), std::string::npos);
        EXPECT_NE(import_on(a).find("no new messages"), std::string::npos);
    }
    // a sixth message tossed and imported on A, the door started on B at once
    std::vector<varnelle::jam::WriteMessage> six;
    for (int i = 1; i <= 6; ++i)
        six.push_back({.from = "Writer", .to = "All", .subject = "S" + std::to_string(i),
                       .text = "Text " + std::to_string(i) + "\r"});
    varnelle::jam::write_base(a.mount + "/" + b.name + "/JAM/echo", six);
    auto imp = run_on(a, e2e::binary_dir() + "/halvic-import",
                      {a.mount + "/" + b.name + "/JAM/echo", "--board", b.root(a), "--conference", "1"},
                      a.mount, {}, e2e::CallerLink::kNone);
    ASSERT_EQ(imp->wait_exit(60), 0) << imp->console_bytes();
    ASSERT_NE(imp->console_bytes().find("1 new messages (numbers 8 to 8)"), std::string::npos)
        << imp->console_bytes();
    auto door = door_on(bm, b, 2);
    ASSERT_TRUE(at_list(*door)) << door->console().text();
    door->send_caller("R");
    ASSERT_TRUE(door->wait_console_text(kNumberPrompt, 30)) << door->console().text();
    const bool seen = door->console().text().find("[1-8]") != std::string::npos;
    std::printf("new message seen at the next entry on the other machine: %s (%s mount)\n",
                seen ? "yes" : "no", strict_mount() ? "strict" : "default");
    if (strict_mount()) {
        EXPECT_TRUE(seen) << door->console().text();
    }
    door->send_caller("\r");
    ASSERT_TRUE(at_list(*door));
    quit(*door);
}

// The volume goes away during a visit (its brick stops): the door ends through its error
// path within its time-outs, and the pointer it wrote before stays as it was.
TEST(Cluster, AVolumeThatGoesAwayEndsTheVisitAndLowersNoPointer) {
    NEED_RIG();
    if (env("CLUSTER_VOLUME_STOP").empty()) GTEST_SKIP() << "the rig gives no way to stop the volume";
    const ClusterBoard b("away");
    const Machine a = machine('A');
    auto door = door_on(a, b, 1);
    ASSERT_TRUE(at_list(*door)) << door->console().text();
    read_message(*door, 10);
    ASSERT_EQ(b.pointer_on_brick(), 10);
    ASSERT_EQ(std::system(env("CLUSTER_VOLUME_STOP").c_str()), 0);
    door->send_caller("R");
    if (door->wait_console_text(kNumberPrompt, 20)) door->send_caller("20\r");
    const auto status = door->wait_exit(120);
    const int restarted = std::system(env("CLUSTER_VOLUME_START").c_str());
    ASSERT_TRUE(status.has_value()) << "the door still runs: " << door->console().text();
    EXPECT_EQ(*status, 1) << door->console_bytes();
    ASSERT_EQ(restarted, 0);
    EXPECT_EQ(b.pointer_on_brick(), 10);
    std::printf("volume stopped during a visit: the door ended with status %d\n", *status);
}

}  // namespace
