// What the end-to-end tests around JAM bases share: crashmail's settings for a node 2:200/1
// with one echo area TEST, the news server jamnntpd on a loopback port of its own, a
// line-at-a-time NNTP client with bounded waits, and the caller on the door's stdio pty.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "../import/run_program.h"
#include "board/board_door.h"
#include "harness/door_process.h"

namespace jam_peers {

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// crashmail's settings under `root` (its directories made): node 2:200/1 with the areas
// NETMAIL, BAD and TEST in JAM under root/msg, the uplink 2:200/2 known. `strip_re` stores
// replies' subjects without "Re:"; `export_to_uplink` makes SCAN pack TEST's local messages
// for the uplink. Returns the settings file's path.
inline std::string write_crashmail_prefs(const std::string& root, bool strip_re, bool export_to_uplink) {
    for (const char* d : {"msg", "pkt", "write", "tmp", "out"}) std::filesystem::create_directories(root + "/" + d);
    const std::string prefs = root + "/crashmail.prefs";
    write_text(prefs, "SYSOP \"Sam Sysop\"\nLOGFILE \"" + root + "/crashmail.log\"\nLOGLEVEL 3\n"
                      "INBOUND \"" + root + "/pkt\"\nOUTBOUND \"" + root + "/out\"\nTEMPDIR \"" + root + "/tmp\"\n"
                      "CREATEPKTDIR \"" + root + "/tmp\"\nPACKETDIR \"" + root + "/out\"\n"
                      "STATSFILE \"" + root + "/crashmail.stats\"\nDEFAULTZONE 2\n" +
                      (strip_re ? "STRIPRE\n" : "") +
                      "JAM_LINK\nAKA 2:200/1.0\nDOMAIN \"FidoNet\"\nNODE 2:200/2.0 \"\" \"\"\n"
                      "NETMAIL \"NETMAIL\" 2:200/1.0 JAM \"" + root + "/msg/NETMAIL\"\n"
                      "AREA \"BAD\" 2:200/1.0 JAM \"" + root + "/msg/BAD\"\n"
                      "AREA \"TEST\" 2:200/1.0 JAM \"" + root + "/msg/TEST\"\n" +
                      (export_to_uplink ? "EXPORT 2:200/2\n" : ""));
    return prefs;
}

// A line-at-a-time NNTP client with bounded waits.
class Nntp {
public:
    explicit Nntp(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Nntp() { ::close(fd_); }
    Nntp(const Nntp&) = delete;
    Nntp& operator=(const Nntp&) = delete;

    bool connected() const { return connected_; }
    std::string line() {
        std::string l;
        char c;
        while (::read(fd_, &c, 1) == 1) {
            if (c == '\n') return l;
            if (c != '\r') l += c;
        }
        return l;
    }
    std::string command(const std::string& text) {
        send(text + "\r\n");
        return line();
    }
    void send(const std::string& text) { (void)!::write(fd_, text.data(), text.size()); }
    // The header lines of a HEAD answer, up to its closing ".".
    std::vector<std::string> head(int article) {
        std::vector<std::string> v;
        if (command("HEAD " + std::to_string(article)).substr(0, 3) != "221") return v;
        for (std::string l = line(); l != "." && !l.empty(); l = line()) v.push_back(l);
        return v;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// jamnntpd serving the JAM area TEST (`base`) on a loopback port of its own choosing (the
// preloaded bind_loopback library writes it), stopped at the end; its files under `dir`.
class NewsServer {
public:
    NewsServer(const std::string& dir, const std::string& base) : log_(dir + "/nntp.log") {
        write_text(dir + "/groups", "TEST A 2:200/1.0 " + base + "\n");
        write_text(dir + "/allow", "127.0.0.1 * *\n");
        write_text(dir + "/users", "");
        write_text(dir + "/xlat",
                   "defaultread LATIN-1\nread LATIN-1 iso-8859-1\ndefaultpost iso-8859-1\npost iso-8859-1 LATIN-1\n");
        const std::string port_file = dir + "/port";
        // The server's arguments and environment made before the fork: the child makes only
        // async-signal-safe calls (a malloc there can wait for ever on another thread's lock).
        std::vector<std::string> args = {"jamnntpd", "-p", "119", "-g", dir + "/groups", "-a", dir + "/allow",
                                         "-u", dir + "/users", "-x", dir + "/xlat", "-l", log_, "-noecholog"};
        std::vector<std::string> env = {"LD_PRELOAD=" + e2e::binary_dir() + "/bind_loopback.so",
                                        "BIND_LOOPBACK_PORT_FILE=" + port_file};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "BIND_LOOPBACK_PORT_FILE=", 24) != 0)
                env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::execve("/usr/sbin/jamnntpd", argv.data(), envp.data());
            ::_exit(127);
        }
        // The server is up once it has bound its socket (and the library wrote the port).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string port = std::filesystem::exists(port_file)
                                         ? varnelle::import_test::read_file(port_file)
                                         : std::string();
            if (!port.empty()) port_ = std::stoi(port);
            else ::poll(nullptr, 0, 20);
        }
    }
    ~NewsServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    NewsServer(const NewsServer&) = delete;
    NewsServer& operator=(const NewsServer&) = delete;

    int port() const { return port_; }
    std::string log() const { return varnelle::import_test::read_file(log_); }

    // Posts one article to TEST (its body lines end with CR LF); a failure is the test's.
    void post(const std::string& from, const std::string& subject, const std::string& body) {
        Nntp n(port_);
        ASSERT_TRUE(n.connected());
        EXPECT_EQ(n.line().substr(0, 3), "200");
        EXPECT_EQ(n.command("GROUP TEST").substr(0, 3), "211");
        ASSERT_EQ(n.command("POST").substr(0, 3), "340");
        n.send("From: " + from + "\r\nNewsgroups: TEST\r\nSubject: " + subject +
               "\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\n" + body + ".\r\n");
        EXPECT_EQ(n.line().substr(0, 3), "240") << log();
        n.command("QUIT");
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The caller on the door's stdio pty, as a Linux BBS runs it.
class Visit {
public:
    explicit Visit(const varnelle::board::BoardPaths& p) {
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {p.config};
        o.cwd = p.node_dir;
        o.env = p.env;
        o.link = e2e::CallerLink::kStdioPty;
        door_ = std::make_unique<e2e::DoorProcess>(o);
    }
    bool wait(const std::string& text, int row = 0) { return door_->wait_caller_text(text, 20, row); }
    bool type(const std::string& keys, const std::string& text, int row = 0) {
        door_->send_caller(keys);
        return wait(text, row);
    }
    std::string screen() { return door_->caller().text(); }
    // The first row that holds all of `parts`, or "".
    std::string row_with(std::initializer_list<std::string> parts) {
        for (int r = 1; r <= 25; ++r) {
            std::string row = door_->caller().row(r);
            bool all = true;
            for (const auto& p : parts) all = all && row.find(p) != std::string::npos;
            if (all) return row;
        }
        return "";
    }
    // Q from the reader, then Q from the list: the visit ends with status 0.
    void quit() {
        door_->send_caller("Q");
        EXPECT_TRUE(wait("Next Conf:")) << screen();
        door_->send_caller("Q");
        EXPECT_EQ(door_->wait_exit(20), 0);
    }
    e2e::DoorProcess& door() { return *door_; }

private:
    std::unique_ptr<e2e::DoorProcess> door_;
};

}  // namespace jam_peers
