// Runs a door program the way a host does, for whole-program tests: the sysop's console on a
// pseudo-terminal, the caller on a socket, a TCP connection or the stdio pty, each screen
// read through libvterm. Every wait has a bounded time-out; nothing sleeps a fixed time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A terminal screen kept by libvterm (80 x 25 unless said), fed UTF-8 or raw bytes.
class VtScreen {
public:
    explicit VtScreen(int rows = 25, int cols = 80, bool cp437_input = false);
    ~VtScreen();
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;
    // Bytes as they arrive on the wire; with cp437_input they are turned into UTF-8 first.
    void feed(std::string_view bytes);
    std::string row(int row) const;  // 1-based, UTF-8, trailing blanks removed
    std::string text() const;        // all rows joined by "\n"
    int cursor_row() const;          // 1-based
    int cursor_col() const;
    struct Colour { int fg; int bg; bool bold; bool blink; };  // fg/bg as indexes 0-15 / 0-7
    Colour colour_at(int row, int col) const;
    // Answers that the terminal sends back (cursor-position reports), when replies are on.
    std::string take_output();
    void set_answer_queries(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class CallerLink {
    kNone,        // local visit: no caller line
    kSocketPair,  // PORTICO_COM1=fd:N over a UNIX socketpair
    kTcp,         // PORTICO_COM1=fd:N over a loopback TCP connection (telnet applies)
    kStdioPty,    // the caller on the program's stdio, a pty (as a Linux BBS runs a door)
};

struct DoorOptions {
    std::string program;                 // path of the binary
    std::vector<std::string> args;       // argv[1..]
    std::string cwd;                     // working directory (created by the test)
    std::map<std::string, std::string> env;  // added to (or replacing) the environment
    CallerLink link = CallerLink::kSocketPair;
    bool console_pty = true;             // false: console stdin/stdout not a terminal
    bool caller_answers_ansi = true;     // the caller's terminal answers ESC [6n
    int com_port = 1;                    // PORTICO_COM<n> set for this port
};

class DoorProcess {
public:
    explicit DoorProcess(DoorOptions options);
    ~DoorProcess();  // kills the program if it still runs
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    // Waits until the screen shows `text` somewhere (or on `row`), reading output meanwhile.
    bool wait_caller_text(std::string_view text, double timeout_s = 10, int row = 0);
    bool wait_console_text(std::string_view text, double timeout_s = 10, int row = 0);
    // Waits until `pred` holds for the caller's screen.
    bool wait_caller(const std::function<bool(const VtScreen&)>& pred, double timeout_s = 10);

    VtScreen& caller() { return *caller_; }
    VtScreen& console() { return *console_; }
    // Every byte the caller received so far, as on the wire (telnet included).
    const std::string& caller_bytes() const { return caller_bytes_; }

    void send_caller(std::string_view bytes);
    void send_console(std::string_view bytes);
    void hang_up();                      // closes the caller's end of the line
    void signal(int signo);

    // Waits for the program to end; its exit status, or nullopt on time-out.
    std::optional<int> wait_exit(double timeout_s = 10);
    bool running();
    int pid() const { return pid_; }
    // Reads whatever is waiting from both sides without blocking longer than `timeout_s`.
    void pump(double timeout_s = 0.05);

private:
    DoorOptions options_;
    int pid_ = -1;
    int console_fd_ = -1;   // master side of the console pty
    int caller_fd_ = -1;    // our end of the caller's line
    std::optional<int> exit_status_;
    std::string caller_bytes_;
    std::unique_ptr<VtScreen> caller_;
    std::unique_ptr<VtScreen> console_;
};

// The build directory (VARNELLE_BINARY_DIR) and a fresh temporary directory for a test.
std::string binary_dir();
std::string make_temp_dir(std::string_view tag);
void write_file(const std::string& path, std::string_view contents);
std::string read_file(const std::string& path);

}  // namespace e2e
