// The door's end of the node spy: the listening Unix socket in the node directory and the
// spies attached to it, served from the door's one poll (no thread, no timer).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/screen_model.h"
#include "platform/spy_protocol.h"

namespace varnelle {

class SpyServer {
public:
    // What a spy may have queued before the door stops queueing changes for it and sends it
    // one whole picture instead, once it reads again.
    static constexpr std::size_t kBacklogBytes = 64 * 1024;
    static constexpr std::size_t kMaxSpies = 8;
    // A spy is stalled when it has sent no whole frame yet, none for kQuietSeconds (a live one
    // sends one every kSpyKeepAliveSeconds), or has held part of a frame for kPartSeconds. With
    // every place taken, a new spy takes the place of the stalled one that came first; a spy
    // that sends no whole frame for kSpyStallSeconds is dropped whatever the places.
    static constexpr double kQuietSeconds = 2.5 * kSpyKeepAliveSeconds;
    static constexpr double kPartSeconds = 1;
    // Refused and dropped spies are noted at most once in this time; the rest are counted and
    // noted together when it has passed (or when the socket closes).
    static constexpr double kNoteSeconds = 60;

    // `clock` gives monotonic seconds; the time-outs are looked at each time the door serves.
    explicit SpyServer(std::function<double()> clock = monotonic_seconds) : clock_(std::move(clock)) {}
    ~SpyServer();
    SpyServer(const SpyServer&) = delete;
    SpyServer& operator=(const SpyServer&) = delete;

    // Listens on `path` (mode 0600). A socket file that no process listens on is replaced; one
    // that a live door holds, or any other file, is left alone. Returns "" when listening,
    // otherwise why not (for the diagnostics).
    std::string listen(const std::string& path, int node);
    bool listening() const { return listen_fd_ >= 0; }
    const std::string& path() const { return path_; }
    // Drops every spy, closes the socket and removes its file (when it is still the one this
    // door made).
    void close();

    // The descriptors to poll: the listening socket, and every spy (for its keys, and for
    // room to write while it has output waiting).
    void add_poll_fds(std::vector<pollfd>& fds) const;
    // After the poll, timed out or not: takes new spies in, writes what they can take, reads
    // their keys and drops the stalled ones. `fds` is the whole poll set; entries of other
    // descriptors are passed over.
    void serve(const std::vector<pollfd>& fds);
    // Keys sent by the spies since the last call, in order of arrival.
    std::vector<int> take_keys();
    // Notes for the diagnostics (a refused peer, a spy that sent garbage or stalled), since the
    // last call.
    std::vector<std::string> take_notes();

    // Brings every spy up to `picture`: the changes since the last publish are queued for each
    // and written as far as each spy takes them, never waiting.
    void publish(const ScreenModel& picture);
    // The visit's end: `picture` is published, then every spy is told the visit ended. Waits
    // at most `seconds` for the spies to take it, then drops them all.
    void end_visit(const ScreenModel& picture, double seconds);

    std::size_t spies() const { return spies_.size(); }
    // Bytes queued in the door for spy `index` (not yet in its socket).
    std::size_t backlog(std::size_t index) const { return spies_.at(index).queued; }

private:
    struct Spy {
        int fd = -1;
        std::deque<std::string> chunks;  // whole frames, the front one perhaps partly sent
        std::size_t front_sent = 0;
        std::size_t queued = 0;
        bool needs_picture = false;  // its backlog overflowed: a whole picture replaces it
        SpyKeyReader keys;
        double came = 0;        // when it was taken in
        double heard = 0;       // its last whole frame, or when it came
        double part_since = -1; // since when part of a frame has waited, or -1
    };
    void accept_spies(double now);
    bool stalled(const Spy& spy, double now) const;
    void drop_stalled(double now);
    // A refused or dropped spy, for the notes at most once in kNoteSeconds.
    void note(double now, bool refused, std::string text);
    void note_held(double now, bool whatever_the_time);
    void queue(Spy& spy, std::string chunk);
    // False when the spy is gone (write error).
    bool write_out(Spy& spy);
    // False when the spy is gone or sent what no spy sends.
    bool read_keys(Spy& spy, double now);
    void drop(std::size_t index);

    std::function<double()> clock_;
    int listen_fd_ = -1;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int node_ = 0;
    std::vector<Spy> spies_;
    ScreenModel published_;
    std::vector<int> keys_;
    std::vector<std::string> notes_;
    double noted_ = 0;        // when the last refused or dropped spy was noted
    bool noted_once_ = false;
    int held_refused_ = 0;    // refused and dropped since, not noted yet
    int held_dropped_ = 0;
    std::string held_last_;
};

}  // namespace varnelle
