// Door start-up: the node's lock, the command line and the configuration file, the drop-file
// kind and its reader, the local-mode values, the console, the status lines and the caller's
// port.
#include "door/doorstart.h"

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "door/exit.h"
#include "door/session_state.h"
#include "door/sysop.h"
#include "door/display.h"
#include "door/door_state.h"
#include "door/spy.h"
#include "door/watch.h"
#include "dropfiles/caller_record.h"
#include "dropfiles/drop_check.h"
#include "dropfiles/drop_kinds.h"
#include "platform/caller_charset.h"
#include "dropfiles/drop_formats.h"
#include "dropfiles/text_fields.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/env.h"
#include "platform/line.h"
#include "platform/node_lock.h"
#include "platform/record_file.h"
#include "platform/text_file.h"
#include "serial/serial.h"

namespace varnelle {
namespace {

constexpr int kFossilAnswer = 0x1954;
constexpr int kConfigLinesNeeded = 4;
constexpr int kLightRed = 0x0C;
constexpr int kStartUpEndStatus = 2;  // configuration errors that end without DOOREXIT

constexpr int kCommTelnet = 2;
constexpr int kLastNode = 32767;

void fill_local_values() {
    const LocalTime now = clock_now();
    caller.user_name = "SysOp";
    caller.first_name = "SysOp";
    caller.bbs_name = "Local";
    caller.minutes_left_at_start = 999;
    caller.times_on = 1;
    caller.com_port = 1;
    caller.node = 1;
    caller.local_mode = 1;
    caller.screen_display = -1;
    caller.ansi = -1;
    caller.colour = -1;
    caller.connect_baud = "LOCAL";
    caller.port_baud = "LOCAL";
    caller.logon_time = clock_hhmm(now);
    caller.logon_minute = static_cast<std::int16_t>(minute_of_day(now));
    const std::string mmddyy = clock_mmddyy(now);  // "mm-dd-yy"
    caller.last_call_date = mmddyy.substr(0, 2) + mmddyy.substr(3, 2) + mmddyy.substr(6, 2);
}

// A start-up error that ends the program without DOOREXIT: words on the sysop's screen, and
// `diagnostic` (what is wrong, with the path it concerns) for the diagnostics.
[[noreturn]] void end_start_up(const std::vector<std::string>& lines, const std::string& diagnostic) {
    diagnose(diagnostic);
    console().beep();
    int row = std::clamp(console().model().cursor_row() + 1, 1, 20);
    for (const auto& line : lines) local_message(row++, 1, line, 0x0F);
    sleep_seconds(3);
    throw DoorEnd{kStartUpEndStatus};
}

// A start-up error in the environment: the sysop is told locally and in the diagnostics, the
// caller gets nothing, and the program ends without DOOREXIT.
[[noreturn]] void environment_refused(const std::string& text) { end_start_up({"", text}, text); }

void read_charset_setting() {
    const auto value = env_get("PORTICO_CHARSET");
    const auto setting = charset_setting(value);
    if (!setting) environment_refused("PORTICO_CHARSET=" + *value + " is not auto, cp437 or utf8.");
    door_state.charset_setting = *setting;
    serial_set_charset(door_state.charset_setting == CharsetSetting::utf8 ? CallerCharset::utf8 : CallerCharset::cp437);
}

// PORTICO_NODE names the node for hosts whose DORINFOx.DEF name carries none (DORINFO1.DEF
// written for every node).
void apply_node_setting() {
    const auto value = env_get("PORTICO_NODE");
    if (!value || value->empty()) return;
    const std::string& text = *value;
    const bool digits = text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    const long node = digits ? std::stol(text) : 0;
    if (node < 1 || node > kLastNode)
        environment_refused("PORTICO_NODE=" + text + " is not a node number from 1 to 32767.");
    caller.node = static_cast<std::int16_t>(node);
}

void no_configuration_file() {
    diagnose("no configuration file named on the command line (usage: varnelle CONFIG [LOCAL] [/FD] [/n])");
    local_error_banner();
    console().beep();
    local_message(20, 20, "No Configuration file has been specified!", 0x0F);
    sleep_seconds(3);
    throw DoorEnd{kStartUpEndStatus};
}

void dos_version_refused() {
    diagnose("DOS version " + std::to_string(door_state.dos_major) + " refused: the door needs 3 or above");
    door_set_end_reason("DOS version");
    console().beep();
    local_clear_window();
    local_message(2, 1, "This program requires the use of DOS 3.x and above!!", 0x0F);
    console().beep();
    sleep_seconds(3);
    DOOREXIT("N");
}

void run_reader(const DropKind& kind, const std::string& path) {
    if (kind.read == nullptr) {
        end_start_up({"", "This door cannot read " + std::string(kind.suffix) + " drop files.",
                      "Configure one of the other drop-file kinds."},
                     path + ": this door cannot read " + std::string(kind.suffix) +
                         " drop files (configuration line 1 of " + caller.config_path + ")");
    }
    if (kind.location != 0) CHECKDROPFILE(path, kind.location);
    // A drop file is looked at before it is read: one that is no regular file (a FIFO is
    // never waited on, a device never read) or is larger than any a host writes is refused,
    // and so is a text one with damage in its bytes.
    const bool binary = kind.code == drop_kind::kPcboardSys || kind.code == drop_kind::kUsersSys;
    const FileStart start = read_file_start(path, kLargestDropFile);
    if (!start.irregular.empty())
        throw DropFileRefused{
            .message = {}, .reason = start.irregular + ", not a regular file", .damaged = true};
    if (!binary) {
        const std::string damage = text_drop_file_damage(std::string_view(
            reinterpret_cast<const char*>(start.bytes.data()), start.bytes.size()));
        if (!damage.empty()) throw DropFileRefused{.message = {}, .reason = damage, .damaged = true};
    }
    if (start.longer)
        throw DropFileRefused{
            .message = {},
            .reason = "the file is larger than " + std::to_string(kLargestDropFile) + " bytes",
            .damaged = true};
    try {
        kind.read(caller, path);
    } catch (const DoorError& e) {
        // a file the reader reads beside the drop file (PCBOARD.SYS beside USERS.SYS,
        // PCBOARD.DAT) that is no regular file or too large: refused as the drop file is
        if (e.code != kBadFileMode) throw;
        throw DropFileRefused{.message = {}, .reason = e.detail, .damaged = true};
    }
    if (!binary && !is_caller_name(caller.user_name))
        throw DropFileRefused{.message = {}, .reason = "no caller name", .damaged = true};
}

void read_drop_file(const std::vector<std::string>& config) {
    const std::string path = caller.drop_file_path;
    // a door killed during its write-back left a temporary copy (the password in it) here
    remove_stale_temporaries(path);
    const DropKind* kind = drop_kind_for_path(to_upper(path));
    if (kind == nullptr) {
        end_start_up({"", "Configuration error!  You must specify the path to one of the following:",
                      "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,",
                      "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or HALVIC.SYS", "(or DOOR32.SYS)"},
                     path + ": no drop-file kind has this name (configuration line 1 of " + caller.config_path +
                         "; USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT, DORINFOx.DEF, "
                         "SFDOORS.DAT, GTUSER.BBS, HALVIC.SYS or DOOR32.SYS)");
    }
    if (kind->code == drop_kind::kUserinfoDat) {
        // USERINFO.DAT completes the DOOR.SYS beside it.
        const DropKind* door_sys = drop_kind_for_code(drop_kind::kDoorSys);
        const std::string door_sys_path = userinfo_door_sys_path(path);
        caller.drop_file_path = door_sys_path;
        if (door_sys == nullptr) throw DoorError{kFileNotFound, kPlaceDoorSysBesideUserinfo};
        run_reader(*door_sys, door_sys_path);
        caller.drop_file_path = path;
    } else if (kind->code == drop_kind::kGtuserBbs) {
        const long port = config.size() >= 5 ? text_to_i32(trim_blanks(config[4])) : 0;
        const long node = config.size() >= 6 ? text_to_i32(trim_blanks(config[5])) : 0;
        caller.com_port = static_cast<std::int16_t>(port <= 0 ? 1 : std::min(port, 32767L));
        caller.node = static_cast<std::int16_t>(node <= 0 ? 1 : std::min(node, 32767L));
    }
    run_reader(*kind, path);
    caller.drop_file_type = static_cast<std::int16_t>(kind->code);
    if (kind->code == 6) apply_node_setting();
    // DOOR32.SYS names the line itself: its descriptor, with telnet for a telnet caller
    if (caller.line_handle >= 0) serial_use_handle(caller.line_handle, caller.line_comm_type == kCommTelnet);
}

void open_port() {
    const bool fossil = caller.use_fossil == 1;
    int status = fossil ? 0 : caller.irq;
    serial_open(caller.com_port, status, 0, 0, 0, 3, fossil);
    if (fossil) {
        caller.fossil_status = static_cast<std::int16_t>(status);
        if (status != kFossilAnswer) {
            CLRSCR(0);
            DISPLAY("Fossil driver not initialized!",
                    {.foreground = 12, .blink = true, .row = 10, .newline = true, .centre = true});
            diagnose("COM" + std::to_string(caller.com_port) + ": FOSSIL driver not initialized");
            door_set_end_reason("FOSSIL driver not initialized");
            sleep_seconds(5);
            DOOREXIT("Y");
        }
    }
    serial_set_carrier_handler(&CARRIERLOST);
    serial_enable_carrier_event(true);
}

// The detail of a configuration file that ends before line `lines + 1`.
std::string missing_config_line(std::size_t lines) {
    constexpr const char* kLineNames[] = {"the drop file", "the board's name", "the sysop's first name",
                                          "the sysop's last name"};
    const std::size_t missing = std::min<std::size_t>(lines, std::size(kLineNames) - 1);
    return caller.config_path + ": line " + std::to_string(missing + 1) + " (" + kLineNames[missing] +
           ") is missing; the file has " + std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

// The configuration file's lines. One that is no regular file (a FIFO is never waited on, a
// device never read) or is larger than kLargestWholeFile is a start-up error naming it.
std::vector<std::string> read_configuration_lines() {
    try {
        return read_text_lines(caller.config_path);
    } catch (const DoorError& e) {
        if (e.code != kBadFileMode) throw;
        end_start_up({"", "Error reading the configuration file!", e.detail}, e.detail);
    }
}

// What the visit log calls the line.
std::string line_description() {
    if (caller.local_mode != 0) return "local";
    if (caller.line_handle >= 0) return "DOOR32.SYS handle " + std::to_string(caller.line_handle);
    const std::string variable = "PORTICO_COM" + std::to_string(caller.com_port);
    return "COM" + std::to_string(caller.com_port) + " " + env_get(variable).value_or("stdio");
}

// The drop file as error texts name it: the path as configured and its Linux path.
std::string drop_file_label() {
    std::string resolved;
    try {
        resolved = dos_resolve(caller.drop_file_path);
    } catch (const DoorError&) {
    }
    return dos_path_label(caller.drop_file_path, resolved);
}

// The drop file as the visit log names it: its kind and its path.
std::string drop_file_description() {
    if (door_local_on_command_line()) return "none (LOCAL)";
    const DropKind* kind = drop_kind_for_code(caller.drop_file_type);
    const std::string name = kind != nullptr ? std::string(kind->suffix) : "kind " + std::to_string(caller.drop_file_type);
    return name + " " + drop_file_label();
}

// What standard input or output is when it is no terminal, for the refusal below.
std::string what_descriptor_is(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return "closed";
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISREG(st.st_mode)) return "a file";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode)) return "a device that is no terminal";
    return "no terminal";
}

// A local visit has no caller: the sysop's terminal is its only screen and keyboard. Without
// one (standard output into a pipe) it would show nothing and wait for keys for ever.
void need_local_terminal() {
    if (door_state.local_terminal_for_test) return;
    std::string missing;
    for (const auto& [fd, name] : {std::pair{STDIN_FILENO, "standard input"}, std::pair{STDOUT_FILENO, "standard output"}})
        if (!::isatty(fd)) missing += std::string(missing.empty() ? "" : ", ") + name + " is " + what_descriptor_is(fd);
    if (missing.empty()) return;
    const std::string why = door_local_on_command_line() ? "LOCAL" : "a local visit (the drop file's caller is LOCAL)";
    environment_refused(why + " needs the sysop's terminal on standard input and output: " + missing + ".");
}

bool terminal_console_for(bool local_visit, int port) {
    if (local_visit) return true;
    // a handed-down descriptor other than standard input, output or error leaves the
    // process's terminal to the sysop
    if (caller.line_handle >= 0) return caller.line_handle > STDERR_FILENO;
    try {
        return !line_is_stdio(port);
    } catch (const DoorError&) {
        return false;
    }
}

void start_up(bool& terminal) {
    if (door_state.dos_major < 3) dos_version_refused();
    read_charset_setting();

    // The visit's elapsed time is counted from here on the visit clock.
    visit_clock_start();
    caller.time_taken = 0;
    caller.door_start_minute = static_cast<std::int16_t>(visit_clock_minute_of_day());
    session.last_activity = visit_clock_second_of_day();
    session.cursor_row = 1;
    session.cursor_col = 1;

    const auto& args = door_arguments();
    caller.config_path = args.empty() ? std::string() : args.front();
    read_command_line_options();

    if (door_local_on_command_line()) {
        fill_local_values();
    } else {
        caller.config_path = trim_blanks(caller.config_path);
        if (caller.config_path.empty()) no_configuration_file();
        const std::vector<std::string> config = read_configuration_lines();
        if (config.size() < kConfigLinesNeeded) throw DoorError{kInputPastEnd, kPlaceConfigFile, missing_config_line(config.size())};
        caller.drop_file_path = expand_drop_file_path(config[0]);
        caller.bbs_name = trim_blanks(config[1]);
        caller.sysop_first_name = trim_blanks(config[2]);
        caller.sysop_last_name = trim_blanks(config[3]);
        caller.sysop_name = caller.sysop_first_name + " " + caller.sysop_last_name;
        door_state.node_directory = config.size() >= 5 ? trim_blanks(config[4]) : std::string();
        read_drop_file(config);
    }

    if (caller.first_name.empty()) {
        const auto blank = caller.user_name.find(' ');
        if (blank != std::string::npos) caller.first_name = caller.user_name.substr(0, blank);
    }
    caller.local_mode = caller.connect_baud == "LOCAL" ? 1 : 0;

    // The console follows the visit: the process's terminal, unless the caller is on stdio.
    const bool want_terminal = terminal_console_for(caller.local_mode != 0, caller.com_port);
    if (want_terminal != terminal) {
        console().stop();
        console().start(!want_terminal);
        terminal = want_terminal;
    }

    diagnostics_set_node(caller.node);
    diagnostics_set_stderr_is_caller(caller.local_mode == 0 && (caller.line_handle >= 0
                                                                      ? diagnostics_stderr_is_line(caller.line_handle)
                                                                      : line_stderr_is_caller(caller.com_port)));
    if (caller.local_mode != 0) need_local_terminal();

    STATUSLINES();
    session.cursor_row = std::clamp(console().model().cursor_row(), 1, 23);
    session.cursor_col = std::clamp(console().model().cursor_col(), 1, 80);

    if (caller.local_mode == 0) open_port();
    door_visit_started();
    visit_log_start(caller.user_name, drop_file_description(), line_description());
}

}  // namespace

void door_set_dos_version_for_test(int major) { door_state.dos_major = major; }

void door_allow_local_without_terminal_for_test(bool allow) { door_state.local_terminal_for_test = allow; }

CharsetSetting door_charset_setting() { return door_state.charset_setting; }

std::string expand_drop_file_path(std::string_view config_line) {
    std::string path = to_upper(trim_blanks(config_line));
    for (std::string_view name : {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"}) {
        const std::string placeholder = "%" + std::string(name) + "%";
        const auto at = path.find(placeholder);
        if (at == std::string::npos) continue;
        path.replace(at, placeholder.size(), env_get(name).value_or(""));
    }
    return path;
}

void read_command_line_options() {
    const auto& args = door_arguments();
    // The options follow the configuration path: a Linux path's own slashes (/srv/fdoor/...)
    // neither ask for FOSSIL mode nor name an interrupt line.
    std::string options;
    for (std::size_t i = 1; i < args.size(); ++i) options += (i > 1 ? " " : "") + to_upper(args[i]);
    const std::string& whole = door_command_line();

    caller.use_fossil = options.find("/FD") != std::string::npos ? 1 : 0;
    const auto slash = options.find('/');
    const bool star = options.find('*') != std::string::npos;
    if (slash == std::string::npos && !star) return;
    if (options.find("%IRQ%") != std::string::npos) {
        caller.irq = static_cast<std::int16_t>(text_to_i32(env_get("IRQ").value_or("")));
    } else if (slash != std::string::npos) {
        caller.irq = static_cast<std::int16_t>(text_to_i32(options.substr(slash + 1, 2)));
    } else {
        caller.irq = static_cast<std::int16_t>(text_to_i32(whole.substr(0, 2)));
    }
}

int drop_file_node(const std::vector<std::string>& config) {
    if (config.empty()) return 0;
    const std::string path = expand_drop_file_path(config[0]);
    const DropKind* kind = drop_kind_for_path(path);
    if (kind == nullptr || kind->read == nullptr) return 0;
    if (kind->code == drop_kind::kGtuserBbs) {
        const long node = config.size() >= 6 ? text_to_i32(trim_blanks(config[5])) : 0;
        return static_cast<int>(node <= 0 ? 1 : std::min(node, 32767L));
    }
    CallerRecord record;
    try {
        if (kind->code == drop_kind::kUserinfoDat) {
            const DropKind* door_sys = drop_kind_for_code(drop_kind::kDoorSys);
            if (door_sys == nullptr || door_sys->read == nullptr) return 0;
            door_sys->read(record, userinfo_door_sys_path(path));
        }
        kind->read(record, path);
    } catch (...) {
        return 0;  // no readable drop file: no visit to tell the node by
    }
    return record.node;
}


namespace {

// Why a path that resolved names no file, e.g. "/srv/bbs/node1/DOOR.SYS: No such file or
// directory".
std::string missing_file_detail(std::string_view path) {
    std::string resolved;
    try {
        resolved = dos_resolve(path);
    } catch (const DoorError& e) {
        return e.detail;
    }
    struct stat st{};
    const int err = ::stat(resolved.c_str(), &st) == 0 ? 0 : errno;
    return dos_path_label(path, resolved) + ": " + (err != 0 ? std::strerror(err) : "not readable");
}

}  // namespace

void CHECKDROPFILE(std::string_view path, int location) {
    // An unmapped drive or a missing directory is error 76 "Path not found", as DOS said it;
    // only a missing file is the "Error reading System File!!" of error 53.
    dos_resolve(path);
    if (dos_exists(path)) return;
    local_clear_window();
    console().beep();
    local_message(19, 20, "Error reading System File!!", kLightRed);
    sleep_seconds(4);
    ERRORREPORT(DoorError{kFileNotFound, location, missing_file_detail(path)});
}

namespace {

// The node of a refused start, for its message: the drop file's, read without writing (a
// local visit is node 1); 0 when it cannot be told.
int node_of_refused_start(const std::vector<std::string>& config) {
    return door_local_on_command_line() ? 1 : drop_file_node(config);
}

// The node's lock, taken before any file of the node is written and held in door_state until
// the process ends. A node that another door holds ends the start here, with nothing of the
// node touched. Without a node directory, or where the lock cannot be had, the visit runs
// without it and the diagnostics say so. A configuration that cannot be read is left to the
// start-up that follows, which names what is wrong.
void take_node_lock() {
    // a lock of this process is let go before it is taken again: closing any descriptor of
    // the file would let go the new one too
    door_state.node_lock.reset();
    const auto& args = door_arguments();
    if (args.empty()) return;
    const std::string config_path = trim_blanks(args.front());
    std::vector<std::string> config;
    try {
        config = read_text_lines(config_path);
    } catch (const DoorError&) {
        return;
    }
    // the kit's own configuration has four lines: no node, no lock
    if (config.size() < 5) return;
    const std::string node_directory = trim_blanks(config[4]);
    constexpr const char* kWithout = "; the visit runs without the node's lock";
    if (node_directory.empty()) {
        diagnose(config_path + ": line 5 (the node directory) is blank" + std::string(kWithout));
        return;
    }
    const std::string dos_lock = dos_join(node_directory, kNodeLockName);
    std::string linux_lock;
    try {
        linux_lock = dos_resolve(dos_lock);
    } catch (const DoorError& e) {
        diagnose("node lock: the node directory " + node_directory + " is not found (" + e.detail +
                 ")" + kWithout);
        return;
    }
    // the directory as resolved ("" for the working directory); the file's own name exact
    const auto slash = linux_lock.find_last_of('/');
    const std::string linux_dir =
        slash == std::string::npos ? std::string() : linux_lock.substr(0, slash + 1);
    NodeLockResult lock = node_lock_take(linux_dir);
    // a Linux node directory is named once, with its own separators
    const std::string label = node_directory.front() == '/'
                                  ? node_lock_path(linux_dir)
                                  : dos_path_label(dos_lock, node_lock_path(linux_dir));
    switch (lock.status) {
        case NodeLockStatus::kTaken:
            door_state.node_lock = std::move(lock.fd);
            return;
        case NodeLockStatus::kNoLocking:
            diagnose(label + ": the file system takes no locks (" + std::strerror(lock.error) +
                     "): a second door for this node would not be refused" + kWithout);
            return;
        case NodeLockStatus::kFailed:
        case NodeLockStatus::kFree:
            diagnose(label + ": cannot be opened (" + std::strerror(lock.error) + ")" + kWithout);
            return;
        case NodeLockStatus::kBusy:
            break;
    }
    const int node = node_of_refused_start(config);
    if (node > 0) diagnostics_set_node(node);
    const std::string who =
        lock.holder > 0 ? " (process " + std::to_string(lock.holder) + ")" : std::string();
    const std::string busy =
        (node > 0 ? "node " + std::to_string(node) : "the node of " + node_directory) +
        " is in use: another door" + who + " holds its lock";
    std::string shown = busy;
    shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    end_start_up({"", shown, label + "."},
                 busy + " " + label + "; this door ends without touching the node's files");
}

}  // namespace

void DOORSTART() {
    install_line_signals();
    // Before the drop file names the port, port 1 decides: start-up errors are drawn for the
    // sysop, but never onto a caller who is on standard input and output.
    bool terminal = terminal_console_for(door_local_on_command_line(), 1);
    diagnostics_set_stderr_is_caller(!door_local_on_command_line() && line_stderr_is_caller(1));
    console().start(!terminal);
    try {
        door_state.node_directory.clear();
        take_node_lock();
        start_up(terminal);
        spy_start(door_state.node_directory);
    } catch (const DoorError& e) {
        ERRORREPORT(e);
    } catch (const LineRefused& refused) {
        // a setting that names no line: refused before anything reaches the caller
        end_start_up({"", refused.detail}, refused.detail);
    } catch (const DropFileRefused& refused) {
        diagnose(drop_file_label() + ": refused: " + (refused.reason.empty() ? refused.message : refused.reason));
        // A reader ended the visit before it began: no report, no exit, nothing written back.
        if (refused.damaged) {
            local_clear_window();
            console().beep();
            local_message(19, 20, "Error reading System File!!", kLightRed);
            sleep_seconds(4);
        } else if (!refused.message.empty()) {
            console().beep();
            const int row = std::clamp(console().model().cursor_row() + 1, 1, 20);
            local_message(row, 1, refused.message, 0x0F);
            sleep_seconds(4);
        }
        throw DoorEnd{kStartUpEndStatus};
    }
}

void door_set_command_line(int argc, char** argv) {
    door_state.arguments.clear();
    door_state.local_argument = false;
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (i > 1) joined += ' ';
        joined += arg;
        const std::string up = to_upper(arg);
        if (up == "LOCAL" || up == "/LOCAL") door_state.local_argument = true;
        door_state.arguments.push_back(std::move(arg));
    }
    const auto first = joined.find_first_not_of(' ');
    door_state.command_line = first == std::string::npos ? std::string() : to_upper(joined.substr(first));
}

const std::string& door_command_line() { return door_state.command_line; }
const std::vector<std::string>& door_arguments() { return door_state.arguments; }
bool door_local_on_command_line() { return door_state.local_argument; }

}  // namespace varnelle
