// All input of the door: GETLINE over the caller's line and the local keyboard (the watch,
// the status refresh and the sysop's keys run inside it), the ENTER pause, the ANSI probe.
#include "door/input.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "door/caller_screen.h"
#include "door/display.h"
#include "door/session_state.h"
#include "door/spy.h"
#include "door/sysop.h"
#include "door/watch.h"
#include "dropfiles/caller_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "serial/serial.h"

namespace varnelle {
namespace {

constexpr int kEscWaitMs = 50;        // how long a lone ESC waits for the rest of a sequence
constexpr double kProbeWaitSeconds = 2.0;

// Local keys decoded but not yet taken: GETLINE takes one key per pass.
std::deque<int> pending_local_keys;
// A line descriptor that reported a hang-up the serial layer did not act on: polling it again
// would return at once on every pass.
int hung_line_fd = -1;

int ms_to_next_second() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int>(1000 - ts.tv_nsec / 1000000);
}

void take_console_keys() {
    for (int key : console().read_keys()) pending_local_keys.push_back(key);
    for (int key : spy_take_keys()) pending_local_keys.push_back(key);
}

bool line_in_use() { return caller.local_mode == 0; }

// Blocks in one poll until the caller's line or the local keyboard has something, or until
// the next whole second, so that every check of a pass runs at least once a second.
void wait_for_input() {
    if (!pending_local_keys.empty()) return;
    if (line_in_use() && serial_chars_waiting() != 0) return;

    int timeout_ms = ms_to_next_second();
    if (console().key_pending()) timeout_ms = std::min(timeout_ms, kEscWaitMs);

    // The spies see the screen as it stands before the door waits.
    spy_publish();
    std::vector<pollfd> fds;
    int line_slot = -1;
    const int line_fd = line_in_use() ? serial_poll_fd() : -1;
    if (line_fd >= 0 && line_fd != hung_line_fd) {
        line_slot = static_cast<int>(fds.size());
        fds.push_back({.fd = line_fd, .events = POLLIN, .revents = 0});
    }
    const int console_fd = console().poll_fd();
    if (console_fd >= 0) {
        fds.push_back({.fd = console_fd, .events = POLLIN, .revents = 0});
    }
    spy_add_poll_fds(fds);
    const int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (ready > 0) spy_serve(fds);

    if (ready > 0 && line_slot >= 0 && (fds[line_slot].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // The serial layer sees the hang-up when it next reads; if it still reports carrier,
        // the descriptor is left out of later polls rather than waking every pass.
        if (serial_chars_waiting() == 0 && serial_carrier_lost() == 0) hung_line_fd = line_fd;
    }
    // Keys that arrived are read by the next pass; an ESC that nothing followed is a key now.
    if (ready == 0 && console().key_pending()) {
        for (int key : console().key_timeout()) pending_local_keys.push_back(key);
    }
}

std::string key_text(int code) {
    if (code >= 0 && code < 256) return std::string(1, static_cast<char>(code));
    return std::string{'\0', static_cast<char>((code >> 8) & 0xFF)};
}

void refresh_status_lines(std::int32_t now) {
    if (now % 30 != 0) {
        session.status_refresh_second = -1;
        return;
    }
    if (session.status_refresh_second == now) return;
    session.status_refresh_second = now;
    STATUSLINES();
}

void show_local_cursor() {
    console().model().set_cursor(session.cursor_row, session.cursor_col);
    console().flush();
}

}  // namespace

void KEYCODE(std::string_view key) {
    const unsigned lo = key.size() > 0 ? static_cast<unsigned char>(key[0]) : 0U;
    const unsigned hi = key.size() > 1 ? static_cast<unsigned char>(key[1]) : 0U;
    session.key_code = static_cast<int>(lo | (hi << 8));
}

void GETLINE(int max_length, std::int32_t time_limit, int answer_fg, int answer_bg, int auto_return,
             std::string_view prompt, int prompt_fg, int prompt_bg, int row, int column, int echo) {
    console().model().set_cursor_visible(true);
    session.input_text.clear();
    const std::int32_t start_time = SECONDSNOW();
    // After a prompt that timed out, the caller has shown no sign of life: keep the activity
    // time, so that a prompt asked again and again cannot hold off the inactivity watch.
    if (!session.last_getline_timed_out) session.last_activity = start_time;
    session.last_getline_timed_out = false;

    DISPLAY(prompt, prompt_fg, prompt_bg, 0, 0, row, column, 0, 0, 0, 1);
    const int start_col = session.cursor_col;

    std::string& input = session.input_text;
    std::vector<std::string> finished;  // word-wrapped lines, each with its closing blank
    std::size_t finished_length = 0;
    const bool echo_on = echo == 1;

    for (;;) {
        TIMECHECK(session.last_activity);
        const std::int32_t now = SECONDSNOW();
        refresh_status_lines(now);

        if (hangup_signalled()) CARRIERLOST();
        if (pending_local_keys.empty()) take_console_keys();
        int remote = 0;
        if (line_in_use()) {
            if (serial_carrier_lost() != 0) CARRIERLOST();
            // With a local key waiting the caller's byte stays in the line for the next pass
            // instead of being lost.
            if (pending_local_keys.empty()) {
                remote = serial_receive();
                if (caller.use_fossil == 1 && remote == '*') remote = 0;
            }
        }
        const bool have_local = !pending_local_keys.empty();
        int key = remote;
        if (have_local) {
            key = pending_local_keys.front();
            pending_local_keys.pop_front();
        }

        bool ends = false;
        if (key == 8 || key == 127) {
            // A caller's backspace and ENTER are no activity; a local key is (below).
            if (!input.empty()) {
                input.pop_back();
                if (session.cursor_col > 1) {
                    --session.cursor_col;
                } else if (session.cursor_row > 1) {
                    --session.cursor_row;
                    session.cursor_col = 80;
                }
                if (echo_on) {
                    write_local_copy(session.cursor_row, session.cursor_col, " ");
                    if (line_in_use()) serial_send("\b \b");
                }
                show_local_cursor();
            }
            if (input.empty() && !finished.empty()) {
                input = finished.back();
                finished.pop_back();
                finished_length -= input.size();
                session.cursor_row = std::max(1, session.cursor_row - 1);
                session.cursor_col = (finished.empty() ? start_col : 1) + static_cast<int>(input.size());
                DISPLAY(std::string_view(), answer_fg, answer_bg, 0, 0, session.cursor_row,
                        session.cursor_col, 0, 0, 0, 0);
            }
        } else if (key == 13) {
            ends = true;
        } else if (key >= 32 && key < 127) {
            session.last_activity = SECONDSNOW();
            const std::size_t typed = input.size() + finished_length;
            if (max_length > 0 && typed >= static_cast<std::size_t>(max_length) && auto_return != 1) {
                DISPLAY(std::string_view(), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
            } else {
                const char ch = static_cast<char>(key);
                if (echo_on) DISPLAY(std::string(1, ch), answer_fg, answer_bg, 0, 0, 0, 0, 0, 0, 0, 0);
                input += ch;
                // Word wrap only where the typing is shown: hidden input never moves the cursor.
                if (echo_on && session.cursor_col >= 80) {
                    const std::size_t blank = input.rfind(' ');
                    if (blank != std::string::npos) {
                        std::string word = input.substr(blank + 1);
                        finished.push_back(input.substr(0, blank + 1));
                        finished_length += finished.back().size();
                        const int word_col = session.cursor_col - static_cast<int>(word.size());
                        DISPLAY(std::string(word.size(), ' '), answer_fg, answer_bg, 0, 0,
                                session.cursor_row, word_col, 1, 0, 0, 0);
                        DISPLAY(word, answer_fg, answer_bg, 0, 0, session.cursor_row, 1, 0, 0, 0, 0);
                        input = word;
                    }
                }
                if (max_length > 0 && auto_return == 1 &&
                    input.size() + finished_length >= static_cast<std::size_t>(max_length))
                    ends = true;
            }
        }

        if (have_local) {
            session.last_activity = SECONDSNOW();
            KEYCODE(key_text(key));
            if (session.key_code == 27 && session.chat_active == 1) {
                input = "\x1b";
                return;
            }
            sysop_key(session.key_code);
            // F9 cleared the sysop's screen: it no longer shows the caller's.
            if (caller.screen_display != -1) note_local_copy_lost();
        }

        // An answer completed in this pass stands, even when the limit ran out meanwhile: the
        // caller's key was taken and shown, and must not turn into a time-out.
        if (time_limit != 0 && !ends) {
            const int elapsed = ((SECONDSNOW() - start_time) % kSecondsPerDay + kSecondsPerDay) %
                                kSecondsPerDay;
            if (elapsed > std::abs(time_limit)) {
                input = "-1";
                session.last_getline_timed_out = true;
                return;
            }
        }

        if (ends) {
            if (session.skip_newline_once == 1) session.skip_newline_once = 0;
            else NEWLINES(1);
            if (!finished.empty()) {
                std::string whole;
                for (const auto& line : finished) whole += line;
                input = whole + input;
            }
            return;
        }
        wait_for_input();
    }
}

void WAITENTER() {
    if (session.cursor_row == 23) NEWLINES(1);
    const int saved_row = session.cursor_row;
    const int saved_col = session.cursor_col;
    if (caller.ansi == -1) {
        CLREOL(23, 1, 0);
        DISPLAY(" Press <%}ENTER}> to Continue ", 12, 0, 0, 0, 23, 1, 0, 1, 0, 1);
    } else {
        if (session.cursor_row < 23) NEWLINES(1);
        DISPLAY(std::string(27, ' ') + " Press <ENTER> to Continue ", 15, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    session.skip_newline_once = 1;
    GETLINE(80, 0, 0, 0, 0, "", 11, 0, 0, 0, 0);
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
    for (int attempt = 0; attempt < 2; ++attempt) {
        serial_purge_input();
        serial_send("\x1b[6n");
        // About two seconds for the answer; a complete report (ESC [ row ; column R) ends the
        // wait sooner.
        const double deadline = monotonic_seconds() + kProbeWaitSeconds;
        bool saw_bracket = false;
        bool report_done = false;
        while (!report_done) {
            while (serial_chars_waiting() != 0) {
                const int c = serial_receive();
                if (c == '[') saw_bracket = true;
                else if (c == 'R' && saw_bracket) report_done = true;
            }
            const double left = deadline - monotonic_seconds();
            if (report_done || left <= 0) break;
            const int fd = serial_poll_fd();
            pollfd pfd{.fd = fd, .events = POLLIN, .revents = 0};
            const int ms = static_cast<int>(left * 1000) + 1;
            if (fd < 0 || fd == hung_line_fd) {
                sleep_seconds(left);
            } else if (poll(&pfd, 1, ms) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                if (serial_chars_waiting() == 0 && serial_carrier_lost() == 0) hung_line_fd = fd;
            }
            if (hangup_signalled() || serial_carrier_lost() != 0) break;
        }
        if (saw_bracket) {
            caller.ansi = -1;
            serial_purge_input();
            return;
        }
    }
}

}  // namespace varnelle
