// All input of the door: GETLINE over the caller's line and the local keyboard (the watch,
// the status refresh and the sysop's keys run inside it), the ENTER pause, the ANSI probe.
#include "door/input.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "door/caller_screen.h"
#include "door/display.h"
#include "door/door_state.h"
#include "door/doorstart.h"
#include "door/session_state.h"
#include "door/spy.h"
#include "door/sysop.h"
#include "door/watch.h"
#include "dropfiles/caller_record.h"
#include "platform/caller_charset.h"
#include "platform/caller_input.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/pc_keys.h"
#include "serial/serial.h"

namespace varnelle {
namespace {

constexpr int kEscWaitMs = 50;        // how long a lone ESC waits for the rest of a sequence
constexpr double kProbeWaitSeconds = 2.0;
constexpr std::int32_t kStatusRefreshSeconds = 30;

// Milliseconds to the visit clock's next whole second (the seconds SECONDSNOW counts).
int ms_to_next_second() {
    const double now = visit_clock_seconds();
    return static_cast<int>(1000 - static_cast<int>((now - std::floor(now)) * 1000));
}

void take_console_keys() {
    for (int key : console().read_keys()) door_state.pending_local_keys.push_back(key);
    for (int key : spy_take_keys()) door_state.pending_local_keys.push_back(key);
}

bool line_in_use() { return caller.local_mode == 0; }

// A visit without a line has only the console's terminal: once that has hung up nobody is left
// to type, and the visit ends as a caller's hang-up ends it, not by the inactivity watch.
bool console_visit_lost() { return caller.local_mode != 0 && console().terminal_lost(); }

// The caller's line to poll: its descriptor, or -1 when there is none or it is the one that
// reported a hang-up the serial layer did not act on.
int line_fd_to_poll() {
    const int fd = serial_poll_fd();
    return fd == door_state.hung_line_fd ? -1 : fd;
}

// After a poll of the line: a hang-up reported while the serial layer still has carrier (it
// sees the hang-up when it next reads) leaves the descriptor out of later polls rather than
// waking every pass.
void note_line_poll(int fd, short revents) {
    if (!(revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    if (serial_chars_waiting() == 0 && serial_carrier_lost() == 0) door_state.hung_line_fd = fd;
}

// Blocks in one poll until the caller's line or the local keyboard has something, or until
// the next whole second, so that every check of a pass runs at least once a second.
void wait_for_input() {
    if (!door_state.pending_local_keys.empty() || !door_state.read_ahead_keys.empty()) return;
    if (line_in_use() && serial_chars_waiting() != 0) return;

    int timeout_ms = ms_to_next_second();
    if (console().key_pending()) timeout_ms = std::min(timeout_ms, kEscWaitMs);

    // The spies see the screen as it stands before the door waits.
    spy_publish();
    std::vector<pollfd> fds;
    int line_slot = -1;
    const int line_fd = line_in_use() ? line_fd_to_poll() : -1;
    if (line_fd >= 0) {
        line_slot = static_cast<int>(fds.size());
        fds.push_back({.fd = line_fd, .events = POLLIN, .revents = 0});
    }
    const int console_fd = console().poll_fd();
    if (console_fd >= 0) {
        fds.push_back({.fd = console_fd, .events = POLLIN, .revents = 0});
        // the next pass's key read draws the picture anew at the terminal's new size
        if (resize_fd() >= 0) fds.push_back({.fd = resize_fd(), .events = POLLIN, .revents = 0});
    }
    spy_add_poll_fds(fds);
    const int ready = poll(fds.data(), fds.size(), timeout_ms);
    // served on a time-out too: a stalled spy is dropped from this poll's timeout
    if (ready >= 0) spy_serve(fds);

    if (ready > 0 && line_slot >= 0) note_line_poll(line_fd, fds[line_slot].revents);
    // Keys that arrived are read by the next pass; an ESC that nothing followed is a key now.
    if (ready == 0 && console().key_pending()) {
        for (int key : console().key_timeout()) door_state.pending_local_keys.push_back(key);
    }
}

std::string key_text(int code) {
    if (code >= 0 && code < 256) return std::string(1, static_cast<char>(code));
    return std::string{'\0', static_cast<char>((code >> 8) & 0xFF)};
}

void show_local_cursor() {
    console().model().set_cursor(session.cursor_row, session.cursor_col);
    console().flush();
}

// The answer to a cursor position request: ESC [ row ; column R.
struct CursorReport {
    bool saw_bracket = false;  // any answer at all: the terminal takes ANSI
    int row = 0;               // 0 unless a whole, well-formed report came
    int col = 0;
};

// Waits for the answer to "ESC [ 6 n" until `deadline` (monotonic seconds); a whole report
// ends the wait sooner. Every byte received meanwhile is taken, so none of it reaches a prompt.
CursorReport read_cursor_report(double deadline) {
    CursorReport report;
    bool in_report = false;  // after "[": digits, one ";" and digits, then "R"
    int fields[2] = {0, 0};
    int field = 0;
    bool digits = false;
    for (;;) {
        while (serial_chars_waiting() != 0) {
            const int c = serial_receive();
            if (c == '[') {
                report.saw_bracket = true;
                in_report = true;
                fields[0] = fields[1] = 0;
                field = 0;
                digits = false;
            } else if (!in_report) {
                continue;
            } else if (c >= '0' && c <= '9') {
                fields[field] = std::min(fields[field] * 10 + (c - '0'), 9999);
                digits = true;
            } else if (c == ';' && field == 0 && digits) {
                field = 1;
                digits = false;
            } else if (c == 'R') {
                if (field == 1 && digits && fields[0] > 0 && fields[1] > 0) {
                    report.row = fields[0];
                    report.col = fields[1];
                }
                return report;
            } else {
                in_report = false;  // malformed: wait for the next report
            }
        }
        const double left = deadline - monotonic_seconds();
        if (left <= 0) return report;
        const int fd = line_fd_to_poll();
        pollfd pfd{.fd = fd, .events = POLLIN, .revents = 0};
        const int ms = static_cast<int>(left * 1000) + 1;
        if (fd < 0) sleep_seconds(left);
        else if (poll(&pfd, 1, ms) > 0) note_line_poll(fd, pfd.revents);
        if (hangup_signalled() || serial_carrier_lost() != 0) return report;
    }
}

// The ANSI question, and with PORTICO_CHARSET=auto the character-set question right after it
// in the same write, so that both answers come back in one round trip. The second asks
// whether the terminal takes UTF-8: U+FEFF (a zero-width no-break space) written at column 1
// leaves a UTF-8 terminal's cursor where it was; a CP437 terminal shows its three bytes as
// three glyphs, which are erased again.
constexpr std::string_view kAnsiQuestion = "\x1b[6n";
constexpr std::string_view kBothQuestions = "\x1b[6n\r\xEF\xBB\xBF\x1b[6n";
// A terminal that answered neither printed what it did not understand of the character-set
// question (the CR took it to column 1): at most three glyphs and ESC [6n shown as four.
constexpr std::string_view kEraseUnanswered = "\r       \r";

// The character set from the second answer. The caller's cursor goes back to where the first
// answer put it, so the door's own idea of it stays right.
void settle_charset(const CursorReport& before, const CursorReport& after) {
    // Three glyphs moved it three columns. A terminal that showed the character in one cell
    // decoded it as UTF-8 all the same.
    const bool utf8 = after.row > 0 && (after.col == 1 || after.col == 2);
    std::string out;
    if (after.col != 1) out += "\r   ";
    if (before.row > 0)
        out += "\x1b[" + std::to_string(before.row) + ";" + std::to_string(before.col) + "H";
    serial_send(out);
    if (utf8) serial_set_charset(CallerCharset::utf8);
}

}  // namespace

void status_refresh_at(std::int32_t now) {
    const std::int32_t last = session.status_refresh_second;
    // A pass that comes late (a loaded machine, a clock that runs fast) still refreshes: what
    // counts is that a 30-second mark has come, not that the pass fell on it.
    if (last >= 0 && last / kStatusRefreshSeconds == now / kStatusRefreshSeconds) return;
    STATUSLINES();
    session.status_refresh_second = now;
}

void KEYCODE(std::string_view key) {
    const unsigned lo = key.size() > 0 ? static_cast<unsigned char>(key[0]) : 0U;
    const unsigned hi = key.size() > 1 ? static_cast<unsigned char>(key[1]) : 0U;
    session.key_code = static_cast<int>(lo | (hi << 8));
}

namespace {

// The answer GETLINE is taking: the text on the current line (session.input_text) and the
// lines that word wrap has finished above it, each with its closing blank.
class Answer {
public:
  explicit Answer(const GetlineOptions& o)
      : max_length_(o.max_length),
        auto_return_(o.auto_return),
        fg_(o.answer_fg),
        bg_(o.answer_bg),
        echo_(o.echo),
        start_col_(session.cursor_col) {}

  // Backspace (8, or 127 from a terminal): the last character goes; at the start of a
  // wrapped line the line above becomes the current one again. No activity.
  void backspace();
  // A printable character, shown and wrapped at column 80; true when it completes an
  // auto-return answer.
  bool printable(char ch);
  // ENTER: the cursor to the next line (unless the ENTER pause keeps it) and the whole
  // answer, wrapped lines first, into session.input_text.
  void finish();

private:
    std::size_t typed() const { return input_.size() + finished_length_; }
    void wrap_last_word();

    int max_length_;
    bool auto_return_;
    int fg_, bg_;
    bool echo_;
    int start_col_;
    std::string& input_ = session.input_text;
    std::vector<std::string> finished_;
    std::size_t finished_length_ = 0;
};

void Answer::backspace() {
    if (!input_.empty()) {
        input_.pop_back();
        if (session.cursor_col > 1) {
            --session.cursor_col;
        } else if (session.cursor_row > 1) {
            --session.cursor_row;
            session.cursor_col = 80;
        }
        if (echo_) {
            write_local_copy(session.cursor_row, session.cursor_col, " ");
            if (line_in_use()) serial_send("\b \b");
        }
        show_local_cursor();
    }
    if (input_.empty() && !finished_.empty()) {
        input_ = finished_.back();
        finished_.pop_back();
        finished_length_ -= input_.size();
        session.cursor_row = std::max(1, session.cursor_row - 1);
        session.cursor_col = (finished_.empty() ? start_col_ : 1) + static_cast<int>(input_.size());
        DISPLAY({}, {.foreground = fg_,
                     .background = bg_,
                     .row = session.cursor_row,
                     .column = session.cursor_col});
    }
}

bool Answer::printable(char ch) {
    session.last_activity = SECONDSNOW();
    if (max_length_ > 0 && typed() >= static_cast<std::size_t>(max_length_) && !auto_return_) {
        DISPLAY({}, {.foreground = 0, .beep = true});  // full: the bell
        return false;
    }
    if (echo_) DISPLAY(std::string(1, ch), {.foreground = fg_, .background = bg_});
    input_ += ch;
    // Word wrap only where the typing is shown: hidden input never moves the cursor.
    if (echo_ && session.cursor_col >= 80) wrap_last_word();
    return max_length_ > 0 && auto_return_ && typed() >= static_cast<std::size_t>(max_length_);
}

// The word being typed at the right edge moves to the start of the next line.
void Answer::wrap_last_word() {
    const std::size_t blank = input_.rfind(' ');
    if (blank == std::string::npos) return;
    std::string word = input_.substr(blank + 1);
    finished_.push_back(input_.substr(0, blank + 1));
    finished_length_ += finished_.back().size();
    const int word_col = session.cursor_col - static_cast<int>(word.size());
    DISPLAY(std::string(word.size(), ' '), {.foreground = fg_,
                                            .background = bg_,
                                            .row = session.cursor_row,
                                            .column = word_col,
                                            .newline = true});
    DISPLAY(word, {.foreground = fg_, .background = bg_, .row = session.cursor_row, .column = 1});
    input_ = word;
}

void Answer::finish() {
    if (session.skip_newline_once == 1) session.skip_newline_once = 0;
    else NEWLINES(1);
    if (finished_.empty()) return;
    std::string whole;
    for (const auto& line : finished_) whole += line;
    input_ = whole + input_;
}

// The key of this pass: a local key first, else the caller's byte (0 when none came).
struct PassKey {
    int code = 0;
    bool local = false;
};

// The hang-up checks of a pass, each ending the door through the carrier-loss handler: a
// hang-up signal, the terminal of a visit without a line, the caller's carrier.
void hang_up_checks() {
    if (hangup_signalled()) CARRIERLOST();
    if (console_visit_lost()) CARRIERLOST();
    if (line_in_use() && serial_carrier_lost() != 0) CARRIERLOST();
}

// The caller's next key: one read ahead first, else a byte from the line (0 when none waits).
int caller_key() {
    if (!door_state.read_ahead_keys.empty()) {
        const int code = door_state.read_ahead_keys.front();
        door_state.read_ahead_keys.pop_front();
        return code;
    }
    int code = serial_receive();
    if (code != 0) code = std::max(0, door_state.caller_sequences.feed(code, monotonic_seconds()));
    return caller.use_fossil == 1 && code == '*' ? 0 : code;
}

PassKey next_key() {
    if (door_state.pending_local_keys.empty()) take_console_keys();
    hang_up_checks();
    PassKey key;
    // With a local key waiting the caller's byte stays in the line for the next pass instead
    // of being lost.
    if (line_in_use() && door_state.pending_local_keys.empty()) key.code = caller_key();
    if (!door_state.pending_local_keys.empty()) {
        key = {.code = door_state.pending_local_keys.front(), .local = true};
        door_state.pending_local_keys.pop_front();
    }
    return key;
}

// A key from the local keyboard is activity and goes to the sysop's keys; true when it ends
// the GETLINE (the sysop's ESC in a chat, left as the answer).
bool local_key(int code) {
    session.last_activity = SECONDSNOW();
    KEYCODE(key_text(code));
    if (session.key_code == pc_key::kEsc && session.chat_active == 1) {
        session.input_text = "\x1b";
        return true;
    }
    sysop_key(session.key_code);
    // F9 cleared the sysop's screen: it no longer shows the caller's.
    if (caller.screen_display != -1) note_local_copy_lost();
    return false;
}

bool time_ran_out(std::int32_t start_time, std::int32_t time_limit) {
    if (time_limit == 0) return false;
    const int elapsed =
        ((SECONDSNOW() - start_time) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
    return elapsed > std::abs(time_limit);
}

}  // namespace

void GETLINE(std::string_view prompt, const GetlineOptions& o) {
    console().model().set_cursor_visible(true);
    session.input_text.clear();
    const std::int32_t start_time = SECONDSNOW();
    // After a prompt that timed out, the caller has shown no sign of life: keep the activity
    // time, so that a prompt asked again and again cannot hold off the inactivity watch.
    if (!session.last_getline_timed_out) session.last_activity = start_time;
    session.last_getline_timed_out = false;

    DISPLAY(prompt, {.foreground = o.prompt_fg,
                     .background = o.prompt_bg,
                     .row = o.row,
                     .column = o.column,
                     .colour_codes = true});
    Answer answer(o);

    for (;;) {
        TIMECHECK(session.last_activity);
        status_refresh_at(SECONDSNOW());

        const PassKey key = next_key();
        bool ends = false;
        // A caller's backspace and ENTER are no activity; a local key is (below).
        if (key.code == pc_key::kBackspace || key.code == pc_key::kDel127) answer.backspace();
        else if (key.code == pc_key::kEnter) ends = true;
        else if (key.code >= 32 && key.code < 127) ends = answer.printable(static_cast<char>(key.code));
        else if (o.cp437_letters && key.code >= 128 && key.code < 255)
            ends = answer.printable(static_cast<char>(key.code));

        if (key.local && local_key(key.code)) return;

        // An answer completed in this pass stands, even when the limit ran out meanwhile: the
        // caller's key was taken and shown, and must not turn into a time-out.
        if (!ends && time_ran_out(start_time, o.time_limit)) {
            session.input_text = "-1";
            session.last_getline_timed_out = true;
            return;
        }
        if (ends) {
            answer.finish();
            return;
        }
        wait_for_input();
    }
}

namespace {

// A key from the line for a look ahead: 0 when none waits. Characters waiting (which asks for
// carrier first) only where the byte leaves it open whether one came: a NUL, a FOSSIL "*".
int line_key_ahead() {
    for (;;) {
        int code = serial_receive();
        if (code != 0)
            code = std::max(0, door_state.caller_sequences.feed(code, monotonic_seconds()));
        if (caller.use_fossil == 1 && code == '*') code = 0;
        if (code != 0 || serial_chars_waiting() == 0) return code;
    }
}

bool answer_key(int code) { return code == pc_key::kEnter || (code >= 32 && code < 127); }

// The checks of a pass but the caller's carrier, which the next look ahead asks once the
// typed-ahead keys have run out (a few thousand keys at the most); then the answer stands as
// the prompt would leave it, with `activity` telling whether a printable key was taken.
void take_answer_quietly(std::string answer, bool activity) {
    const std::int32_t now = SECONDSNOW();
    timecheck_at(session.last_activity, now);
    status_refresh_at(now);
    if (hangup_signalled()) CARRIERLOST();
    // As GETLINE: the prompt renews the activity time unless the last one timed out, and a
    // printable key always does.
    if (!session.last_getline_timed_out || activity) session.last_activity = now;
    session.last_getline_timed_out = false;
    session.input_text = std::move(answer);
    if (session.skip_newline_once == 1) session.skip_newline_once = 0;
}

constexpr std::size_t kLineLookAhead = 256;  // keys read ahead for a line answer at the most

}  // namespace

int typed_ahead_answer() {
    if (!line_in_use() || !door_state.pending_local_keys.empty()) return 0;
    auto& keys = door_state.read_ahead_keys;
    for (;;) {
        if (keys.empty()) {
            const int code = line_key_ahead();
            if (code == 0) return 0;
            keys.push_back(code);
        }
        // A one-key prompt with nothing typed yet passes over every other key, backspace too.
        if (answer_key(keys.front())) return keys.front();
        keys.pop_front();
    }
}

void take_typed_ahead_answer() {
    auto& keys = door_state.read_ahead_keys;
    const int code = keys.empty() ? 0 : keys.front();
    if (!keys.empty()) keys.pop_front();
    const bool empty = code == pc_key::kEnter || code == 0;
    take_answer_quietly(empty ? "" : std::string(1, static_cast<char>(code)),
                        code != pc_key::kEnter);
}

std::optional<std::string> typed_ahead_line(int max_length) {
    if (!line_in_use() || !door_state.pending_local_keys.empty()) return std::nullopt;
    auto& keys = door_state.read_ahead_keys;
    std::string answer;
    for (std::size_t i = 0;; ++i) {
        if (i == keys.size()) {
            const int code = keys.size() < kLineLookAhead ? line_key_ahead() : 0;
            if (code == 0) return std::nullopt;
            keys.push_back(code);
        }
        const int code = keys[i];
        if (code == pc_key::kEnter) return answer;
        if (code == pc_key::kBackspace || code == pc_key::kDel127) {
            if (!answer.empty()) answer.pop_back();
        } else if (code >= 32 && code < 127) {
            // a key the prompt would refuse with its bell: the prompt is shown after all
            if (max_length > 0 && answer.size() >= static_cast<std::size_t>(max_length))
                return std::nullopt;
            answer += static_cast<char>(code);
        }
    }
}

void take_typed_ahead_line() {
    auto& keys = door_state.read_ahead_keys;
    std::string answer;
    bool activity = false;
    while (!keys.empty()) {
        const int code = keys.front();
        keys.pop_front();
        if (code == pc_key::kEnter) break;
        if (code == pc_key::kBackspace || code == pc_key::kDel127) {
            if (!answer.empty()) answer.pop_back();
        } else if (code >= 32 && code < 127) {
            answer += static_cast<char>(code);
            activity = true;
        }
    }
    take_answer_quietly(std::move(answer), activity);
}

void GETLINE(int max_length, std::int32_t time_limit, int answer_fg, int answer_bg, int auto_return,
             std::string_view prompt, int prompt_fg, int prompt_bg, int row, int column, int echo) {
    GETLINE(prompt, {.max_length = max_length,
                     .time_limit = time_limit,
                     .answer_fg = answer_fg,
                     .answer_bg = answer_bg,
                     .auto_return = auto_return == 1,
                     .prompt_fg = prompt_fg,
                     .prompt_bg = prompt_bg,
                     .row = row,
                     .column = column,
                     .echo = echo == 1});
}

void WAITENTER() {
    if (session.cursor_row == 23) NEWLINES(1);
    const int saved_row = session.cursor_row;
    const int saved_col = session.cursor_col;
    if (caller.ansi == -1) {
        CLREOL(23, 1, 0);
        DISPLAY(" Press <%}ENTER}> to Continue ",
                {.foreground = 12, .row = 23, .column = 1, .centre = true, .colour_codes = true});
    } else {
        if (session.cursor_row < 23) NEWLINES(1);
        DISPLAY(std::string(27, ' ') + " Press <ENTER> to Continue ", {});
    }
    session.skip_newline_once = 1;
    GETLINE("", {.max_length = 80, .answer_fg = 0, .prompt_fg = 11, .echo = false});
    if (caller.ansi == -1) {
        CLREOL(23, 1, 0);
        session.cursor_row = saved_row;
        session.cursor_col = saved_col;
    }
}

void PROBEANSI() {
    if (caller.local_mode != 0) {
        caller.ansi = -1;
        return;
    }
    door_state.read_ahead_keys.clear();
    const bool ask_charset = door_charset_setting() == CharsetSetting::automatic;
    for (int attempt = 0; attempt < 2; ++attempt) {
        serial_purge_input();
        serial_send(ask_charset ? kBothQuestions : kAnsiQuestion);
        const double deadline = monotonic_seconds() + kProbeWaitSeconds;
        const CursorReport report = read_cursor_report(deadline);
        if (report.saw_bracket) {
            caller.ansi = -1;
            // A terminal that answers the first question only is a CP437 one.
            if (ask_charset) settle_charset(report, read_cursor_report(deadline));
            serial_purge_input();
            return;
        }
        if (ask_charset) serial_send(kEraseUnanswered);
    }
}
}  // namespace varnelle
