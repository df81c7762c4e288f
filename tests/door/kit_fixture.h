// The kit's unit-test fixture: a fake caller's line over a pipe (what the door sends is kept,
// what the test types is read back through a real descriptor, so GETLINE's poll works), a
// headless console, and a caller record for a remote visit with time to spare.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_state.h"
#include "door/session_state.h"
#include "door/watch.h"
#include "dropfiles/caller_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/screen_model.h"
#include "serial/serial.h"
#include "temp_dir.h"

namespace varnelle::kit_test {

struct FakeLineState {
    std::string sent;
    bool carrier = true;
    int read_fd = -1;   // the line's side of the pipe
    int write_fd = -1;  // the test types here
    // Sent back when the door asks for the cursor position (ESC [6n); empty: a silent terminal.
    std::string cursor_report;
    // Sent back instead, one for each later request in turn (the charset probe's second
    // question); once used up, cursor_report answers again.
    std::vector<std::string> later_reports;
    int reports_sent = 0;
    // "open" and "close" of the line in order; tests of the line watch add their own waits.
    std::vector<std::string> events;
};

class FakeLine : public Line {
public:
    explicit FakeLine(FakeLineState* state) : s_(state) {}
    // A line with no caller on it cannot be had.
    bool open() override {
        s_->events.push_back("open");
        return s_->carrier;
    }
    void close() override { s_->events.push_back("close"); }
    void read_available(std::string& out) override {
        char buf[256];
        for (;;) {
            const ssize_t n = ::read(s_->read_fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    bool write(std::string_view bytes) override {
        if (!s_->carrier) return false;
        s_->sent += bytes;
        // each question of the write answered in turn
        for (auto at = bytes.find("\x1b[6n"); at != std::string_view::npos; at = bytes.find("\x1b[6n", at + 1)) {
            const std::size_t later = static_cast<std::size_t>(s_->reports_sent++) - 1;
            const std::string& report = s_->reports_sent > 1 && later < s_->later_reports.size()
                                            ? s_->later_reports[later]
                                            : s_->cursor_report;
            const ssize_t n = ::write(s_->write_fd, report.data(), report.size());
            EXPECT_EQ(n, static_cast<ssize_t>(report.size()));
        }
        return true;
    }
    bool carrier() override { return s_->carrier; }
    int poll_fd() const override { return s_->read_fd; }
    void purge_input() override {
        std::string dropped;
        read_available(dropped);
    }

private:
    FakeLineState* s_;
};

class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        line_.read_fd = fds[0];
        line_.write_fd = fds[1];

        console().stop();
        console().model() = ScreenModel{};
        caller = CallerRecord{};
        session = SessionState{};
        reset_door_state();
        visit_clock_start();
        caller.user_name = "John Smith";
        caller.connect_baud = "2400";
        caller.local_mode = 0;
        caller.com_port = 1;
        caller.node = 1;
        caller.screen_display = -1;
        caller.ansi = -1;
        caller.colour = -1;
        caller.drop_file_type = 9;  // writes nothing at exit
        caller.bbs_name = "Test Board";
        caller.door_name = "Varnelle";
        caller.door_version = " v1.1";
        caller.minutes_left_at_start = 999;
        caller.minutes_left = 999;
        caller.door_start_minute = static_cast<std::int16_t>(visit_clock_minute_of_day());
        caller.logon_minute = caller.door_start_minute;

        serial_use_line_for_test(std::make_unique<FakeLine>(&line_));
        int status = 0;
        serial_open(1, status, 0, 0, 0, 3, false);
        serial_set_carrier_handler(&CARRIERLOST);
        serial_enable_carrier_event(true);
    }

    void TearDown() override {
        serial_close();
        serial_set_charset(CallerCharset::cp437);
        serial_use_line_for_test(nullptr);
        ::close(line_.read_fd);
        ::close(line_.write_fd);
    }

    // Bytes the caller types, waiting in the line before the door reads them.
    void type(std::string_view keys) {
        ASSERT_EQ(::write(line_.write_fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    std::string take_sent() {
        std::string out;
        out.swap(line_.sent);
        return out;
    }
    std::string row(int r) const {
        std::string text = console().model().row_text(r);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }

    FakeLineState line_;
};

// Runs the test in a fresh temporary directory (the error log and drop files go there).
class TempDir : public testing::TempDir {
public:
    TempDir() : testing::TempDir("kit"), old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path());
    }
    ~TempDir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

}  // namespace varnelle::kit_test
