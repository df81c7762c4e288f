// A slow link between the door and a caller's terminal, for tests and benchmarks: every byte
// is held a fixed time in each direction, and the relay counts the round trips the door waits
// for (an answer delivered to the door after the door had sent something since the last one).
// Header-only and without the terminal emulator, so that the benchmarks can use it too.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace e2e {

class DelayRelay {
  public:
    using Clock = std::chrono::steady_clock;
    // What the terminal makes of the door's bytes: its answers (cursor reports), if any.
    using Terminal = std::function<std::string(std::string_view)>;

    // `door_fd`: the relay's end of the door's line (a socket); `one_way_s`: the hold.
    DelayRelay(int door_fd, double one_way_s, Terminal terminal)
        : fd_(door_fd),
          hold_(std::chrono::duration<double>(one_way_s)),
          terminal_(std::move(terminal)) {}

    // Moves bytes both ways until `done` holds after a delivery to the terminal, or until the
    // time-out; false on time-out or when the door's end closes.
    bool run_until(const std::function<bool()>& done, double timeout_s) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(timeout_s));
        for (;;) {
            const auto now = Clock::now();
            while (!to_terminal_.empty() && to_terminal_.front().due <= now) {
                const std::string answer = terminal_(to_terminal_.front().bytes);
                to_terminal_.pop_front();
                if (!answer.empty()) to_door_.push_back({now + hold(), answer});
                if (done()) return true;
            }
            while (!to_door_.empty() && to_door_.front().due <= now) {
                if (!write_all(to_door_.front().bytes)) return false;
                to_door_.pop_front();
                if (door_sent_since_answer_) ++round_trips_;
                door_sent_since_answer_ = false;
            }
            if (now >= deadline) return false;
            auto wake = deadline;
            if (!to_terminal_.empty()) wake = std::min(wake, to_terminal_.front().due);
            if (!to_door_.empty()) wake = std::min(wake, to_door_.front().due);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
            pollfd pfd{.fd = fd_, .events = POLLIN, .revents = 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(ms));
            if (ready > 0) {
                char buf[4096];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
                if (n > 0) {
                    to_terminal_.push_back(
                        {Clock::now() + hold(), std::string(buf, static_cast<std::size_t>(n))});
                    door_sent_since_answer_ = true;
                }
            }
        }
    }

    // Keys from the caller, held like every other byte.
    void send_to_door(std::string_view bytes) {
        to_door_.push_back({Clock::now() + hold(), std::string(bytes)});
    }
    int round_trips() const { return round_trips_; }

  private:
    struct Held {
        Clock::time_point due;
        std::string bytes;
    };
    Clock::duration hold() const { return std::chrono::duration_cast<Clock::duration>(hold_); }
    bool write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    int fd_;
    std::chrono::duration<double> hold_;
    Terminal terminal_;
    std::deque<Held> to_terminal_;
    std::deque<Held> to_door_;
    bool door_sent_since_answer_ = false;
    int round_trips_ = 0;
};

}  // namespace e2e
