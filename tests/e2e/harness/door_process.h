// Runs a door program the way a host does, for whole-program tests: the sysop's console on a
// pseudo-terminal, the caller on a socket, a TCP connection or the stdio pty, each screen
// read through libvterm. Every wait has a bounded time-out; nothing sleeps a fixed time.
//
//   e2e::DoorOptions o;
//   o.program = e2e::binary_dir() + "/varnelle";
//   o.args = {"DOOR.CFG"};
//   o.cwd = e2e::make_temp_dir("list");            // write the configuration and drop file here
//   o.env = {{"PORTICO_DRIVE_C", board_dir}};
//   e2e::DoorProcess door(o);                       // caller on fd 3, PORTICO_COM1=fd:3
//   ASSERT_TRUE(door.wait_caller_text("Msg#"));     // waits for the caller's screen
//   door.send_caller("Q");
//   EXPECT_EQ(door.wait_exit(), 0);
//
// A freshly started program's console pty is still in line mode (echo, CR to LF): wait for
// the first screen before typing sysop keys.
#pragma once

#include <cstdlib>
#include <termios.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A terminal screen kept by libvterm (80 x 25 unless said), fed UTF-8 or raw bytes.
// Colours are read back as the PC's colour numbers (0 black, 1 blue, 4 red, 14 yellow, 15
// white): the ANSI colour of a cell turned into its PC number, bold making it bright.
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
    Colour colour_at(int row, int col) const;  // 1-based; reverse video shows swapped
    std::string cell(int row, int col) const;  // the cell's character as UTF-8 ("" when empty)
    void resize(int rows, int cols);           // as a terminal window the user resizes
    // Answers that the terminal sends back (cursor-position reports), when replies are on.
    std::string take_output();
    void set_answer_queries(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One CP437 byte as UTF-8 (the glyphs of the PC font; 0 stays NUL). The controls a PC
// terminal acts on (BEL, BS, TAB, LF, FF, CR, ESC) are kept as controls by VtScreen::feed.
std::string cp437_to_utf8(unsigned char byte);

enum class CallerLink {
    kNone,        // local visit: no caller line
    kSocketPair,  // PORTICO_COM1=fd:N over a UNIX socketpair
    kTcp,         // PORTICO_COM1=fd:N over a loopback TCP connection (telnet applies)
    kStdioPty,    // the caller on the program's stdio, a pty (as a Linux BBS runs a door)
    kTtyDevice,   // PORTICO_COM1=/dev/pts/N: a serial line through a device path, a pty pair
    kInherited,   // DoorOptions::inherit_fd handed down (a socket a client outside holds)
};

// The descriptor number the program finds its caller on, for links that hand one down.
inline constexpr int kCallerDescriptor = 3;

struct DoorOptions {
    std::string program;                 // path of the binary
    std::vector<std::string> args;       // argv[1..]
    std::string cwd;                     // working directory (created by the test)
    std::map<std::string, std::string> env;  // added to (or replacing) the environment
    CallerLink link = CallerLink::kSocketPair;
    bool console_pty = true;             // false: console stdin/stdout not a terminal
    // false: the console pty is not the program's controlling terminal, so its hang-up
    // sends no SIGHUP (a door started without a session of its own on a terminal)
    bool console_controlling = true;
    int console_rows = 25;               // the size of the console pty and its screen
    int console_cols = 80;
    int caller_rows = 25;                // the height of the caller's terminal (80 columns)
    bool caller_answers_ansi = true;     // the caller's terminal answers ESC [6n
    int com_port = 1;                    // PORTICO_COM<n> set for this port
    std::string stderr_path;             // set: standard error goes to this file (created)
    bool stderr_on_caller = false;       // kStdioPty: standard error is the caller's pty too
    int uid = -1;                        // >= 0: the program runs as this user (and its group)
    // false: PORTICO_COM<n> is not set by the link (a drop file names the descriptor itself)
    bool set_line_variable = true;
    // The caller's terminal takes UTF-8: it is fed the program's bytes as they are, not CP437
    // turned into UTF-8.
    bool caller_utf8 = false;
    // The caller's bytes come through telnet (a relay in front of a socketpair): telnet
    // commands are taken out before the caller's screen, as on kTcp.
    bool caller_telnet = false;
    int inherit_fd = -1;                 // kInherited: the descriptor handed down as the caller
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
    bool wait_console(const std::function<bool(const VtScreen&)>& pred, double timeout_s = 10);

    VtScreen& caller() { return *caller_; }
    VtScreen& console() { return *console_; }
    // Every byte the caller received so far, as on the wire (telnet included).
    const std::string& caller_bytes() const { return caller_bytes_; }
    // kTtyDevice: the device path the program opens.
    const std::string& caller_device() const { return caller_device_; }
    // Every byte the console (pty, or the pipe of a console that is no terminal) received.
    const std::string& console_bytes() const { return console_bytes_; }

    // Bytes as on the wire (no telnet doubling is added on kTcp). Output keeps being read
    // while sending, so a program that writes while it reads never blocks the test.
    void send_caller(std::string_view bytes);
    void send_console(std::string_view bytes);  // as keys typed on the sysop's terminal
    // The modes of the caller's pty (CallerLink::kStdioPty) as the program sees them; false
    // for other links.
    bool caller_terminal_modes(struct termios& modes) const;
    void hang_up();                      // closes the caller's end of the line
    void hang_up_console();              // closes the sysop's terminal (the pty's master)
    // Resizes the sysop's terminal (its pty and its screen); the program gets SIGWINCH.
    void resize_console(int rows, int cols);
    void signal(int signo);

    // Waits for the program to end; its exit status (128 + signal number when a signal ended
    // it), or nullopt on time-out. Output is drained meanwhile and after the end.
    std::optional<int> wait_exit(double timeout_s = 10);
    bool running();
    int pid() const { return pid_; }
    // Reads whatever is waiting from both sides without blocking longer than `timeout_s`.
    void pump(double timeout_s = 0.05);

private:
    bool wait_for(const std::function<bool()>& done, double timeout_s);
    bool read_side(int& fd, bool caller_side);  // false when nothing was read
    void feed_caller(std::string_view bytes);
    void write_all(int& fd, std::string_view bytes, bool socket);
    bool reap(bool block);

    DoorOptions options_;
    int pid_ = -1;
    int pidfd_ = -1;        // readable when the program ends (-1 where the kernel has none)
    int console_fd_ = -1;   // master side of the console pty, or the read end of its pipe
    int caller_fd_ = -1;    // our end of the caller's line
    int caller_slave_fd_ = -1;  // kStdioPty: a slave descriptor kept open, so the pty's modes
                                // stay as the program leaves them (no reset on last close)
    bool caller_is_socket_ = false;
    std::optional<int> exit_status_;
    std::string caller_bytes_;
    std::string caller_device_;
    std::string console_bytes_;
    int telnet_state_ = 0;  // where the caller's telnet filter stands between reads
    std::unique_ptr<VtScreen> caller_;
    std::unique_ptr<VtScreen> console_;
};

// The build directory: the environment's VARNELLE_BINARY_DIR, else the one the test was
// built for (the macro of the test's own build). Inline, so the macro of the test applies.
inline std::string binary_dir() {
    if (const char* dir = std::getenv("VARNELLE_BINARY_DIR"); dir != nullptr && *dir != '\0') return dir;
#ifdef VARNELLE_BINARY_DIR
    return VARNELLE_BINARY_DIR;
#else
    return ".";
#endif
}

// A fresh directory under $TMPDIR for a test: removed when the test passed, kept with its path
// printed when it failed.
std::string make_temp_dir(std::string_view tag);
void write_file(const std::string& path, std::string_view contents);
std::string read_file(const std::string& path);

}  // namespace e2e
