// The node spy's stream and the door's socket end: frames read back in any pieces, hostile
// frames refused without changing the spy's screen, the socket file's life, the peers' keys,
// the bounded backlog of a spy that does not read, stalled spies giving way and dropped, and
// the notes of refused and dropped spies at most once a minute.
#include "platform/spy_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/spy_protocol.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

// A picture with text on some rows, the cursor somewhere, in colours chosen by `seed`.
ScreenModel picture(int seed) {
    // The seed sets how densely the cells are filled, so two seeds usually differ in many places.
    // With seed 4 the rows are 1, 3, ... 25 and the columns 5, 7, ... 79; the cell at row 1,
    // column 5 gets 'A' + 10, a 'K', in attribute 69.
    ScreenModel m;
    for (int row = 1; row <= 25; row += 1 + seed % 3)
        for (int col = 1 + seed % 7; col <= 80; col += 2)
            m.put_cell(row, col, static_cast<std::uint8_t>('A' + (row + col + seed) % 26),
                       static_cast<std::uint8_t>((seed * 17 + row) & 0xFF));
    // The remainders keep the cursor on the 25 by 80 screen for any seed from 0 up: seed 1999
    // gives row 25, column 80, the last cell.
    m.set_cursor(1 + seed % 25, 1 + seed % 80);
    m.set_cursor_visible(seed % 2 == 0);
    return m;
}

// Builds a frame by hand, so that tests can send payloads the real frame builders would not make.
// The length goes low byte first, 100 bytes as 0x64 0x00, and has two bytes, so a payload must
// stay below 65536.
std::string frame(char type, const std::string& payload) {
    std::string out{type, static_cast<char>(payload.size() & 0xFF), static_cast<char>(payload.size() >> 8)};
    return out + payload;
}

TEST(SpyProtocol, PicturesAndChangesReadBackTheSameInAnyPieces) {
    const ScreenModel first = picture(1), second = picture(4), third = picture(9);
    // Each change is relative to the picture before it, so the order matters: the reader reaches
    // `third` only by applying both changes to `first`. The change from `third` to itself adds no
    // bytes.
    const std::string stream = spy_hello_frame(3) + spy_picture_frame(first) + spy_change_frames(first, second) +
                               spy_change_frames(second, third) + spy_change_frames(third, third) + spy_end_frame(3);
    EXPECT_TRUE(spy_change_frames(third, third).empty());
    // One byte at a time splits every header and payload; seven lets frame borders fall inside
    // pieces. The reader must keep an unfinished frame between feeds, as a socket may deliver it
    // in parts.
    for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{4000}}) {
        SpyScreenReader reader;
        ScreenModel screen;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const auto state = reader.feed(std::string_view(stream).substr(at, piece), screen);
            ASSERT_NE(state, SpyScreenReader::State::kBroken) << "piece " << piece << " at " << at;
        }
        EXPECT_EQ(reader.state(), SpyScreenReader::State::kEnded);
        EXPECT_EQ(reader.node(), 3);
        EXPECT_TRUE(screen.same_picture(third)) << "piece " << piece;
    }
}

TEST(SpyProtocol, HostileDoorFramesBreakTheStreamAndChangeNothing) {
    const std::string hello = spy_hello_frame(2);
    std::string bad_cursor = spy_picture_frame(picture(2));
    // The cursor row is the third byte from the end of the picture frame. Everything before it
    // stays valid, so a reader that copied cells before checking the cursor would be caught by the
    // unchanged screen.
    bad_cursor[bad_cursor.size() - 3] = 26;  // row 26
    // Payloads with a zero byte need their explicit length, or the string would end there. The run
    // past column 80 starts at row 5, column 0x50 = 80 and brings two cells, so the second would
    // land in column 81. The last case has only a header: its length of 65535 is refused without
    // waiting for the payload.
    const struct {
        const char* what;
        std::string frames;
    } kCases[] = {
        {"a picture before the greeting", spy_picture_frame(picture(2))},
        {"a second greeting", hello + hello},
        {"an unknown frame", hello + frame('Z', "ab")},
        {"a short picture", hello + frame('P', std::string(100, 'x'))},
        {"a picture whose cursor is off the screen", hello + bad_cursor},
        {"a run on row 0", hello + frame('C', std::string("\x00\x01xy", 4))},
        {"a run past column 80", hello + frame('C', std::string("\x05\x50xyxy", 6))},
        {"a run of half a cell", hello + frame('C', std::string("\x05\x01xyz", 5))},
        {"a cursor shown as 2", hello + frame('U', std::string("\x01\x01\x02", 3))},
        {"a frame longer than any the door sends", hello + std::string("C\xff\xff", 3)},
    };
    for (const auto& c : kCases) {
        SpyScreenReader reader;
        // The screen starts with a picture that none of the frames carry, so any cell written
        // before the refusal shows up in the comparison.
        ScreenModel screen = picture(5);
        const ScreenModel before = screen;
        EXPECT_EQ(reader.feed(c.frames, screen), SpyScreenReader::State::kBroken) << c.what;
        EXPECT_TRUE(screen.same_picture(before)) << c.what;
        EXPECT_EQ(reader.feed(hello + spy_picture_frame(picture(1)), screen), SpyScreenReader::State::kBroken)
            << c.what << ": a broken stream stays broken";
    }
}

TEST(SpyProtocol, KeyFramesGiveConsoleKeysAndAnythingElseIsRefused) {
    // Keys read before a bad frame are still handed over: 'x' followed by 0x4801 gives 'x' and a
    // refusal. Two bytes of a frame are neither a key nor an error, since the rest may still come.
    const struct {
        const char* what;
        std::string stream;
        std::vector<int> keys;
        bool ok;
    } kCases[] = {
        {"characters and extended keys", spy_key_frame('a') + spy_key_frame(0x4800) + spy_key_frame(27), {'a', 0x4800, 27}, true},
        {"half a frame waits", spy_key_frame(0x4400).substr(0, 2), {}, true},
        {"code 0", spy_key_frame(0), {}, false},
        {"a code no key has", spy_key_frame('x') + spy_key_frame(0x4801), {'x'}, false},
        {"a screen frame", spy_picture_frame(ScreenModel{}), {}, false},
        {"a key frame of three bytes", frame('K', "abc"), {}, false},
        {"a length beyond any frame", std::string("K\xff\xff", 3), {}, false},
    };
    for (const auto& c : kCases) {
        for (std::size_t piece : {c.stream.size() + 1, std::size_t{1}}) {
            SpyKeyReader reader;
            std::vector<int> keys;
            bool ok = true;
            // feed stands to the left of && so that it runs even after a refusal; the later bytes
            // must then add no keys. `ok` remembers a refusal from any piece.
            for (std::size_t at = 0; at < c.stream.size(); at += piece)
                ok = reader.feed(std::string_view(c.stream).substr(at, piece), keys) && ok;
            EXPECT_EQ(ok, c.ok) << c.what;
            EXPECT_EQ(keys, c.keys) << c.what;
        }
    }
}

// Returns a connected descriptor that the caller closes, or -1. The connection succeeds as soon as
// it is queued at the listening socket, so the door counts the spy only after a serve_once.
int connect_to(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // copy adds no terminator; the zeroed address and the byte held back provide it. A longer path
    // would be cut short here.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One poll of the server's descriptors (at most `ms`) and its service, as GETLINE does it.
void serve_once(SpyServer& server, int ms = 1000) {
    std::vector<pollfd> fds;
    server.add_poll_fds(fds);
    if (::poll(fds.data(), fds.size(), ms) >= 0) server.serve(fds);
}

// Reads what the door sent into `screen` until `done` holds (or 5 seconds of polls pass).
template <class Done>
bool read_until(SpyServer& server, int fd, SpyScreenReader& reader, ScreenModel& screen, Done done) {
    // Door and spy share one thread, so the door must be served between reads or its queued bytes
    // would never move. 500 rounds of at most 10 ms waiting make the 5 seconds.
    for (int round = 0; round < 500 && !done(); ++round) {
        serve_once(server, 0);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The door closed the connection or the read failed. What arrived before may already
        // satisfy `done`, so it is asked once more.
        if (n <= 0) return done();
        reader.feed(std::string_view(buf, static_cast<std::size_t>(n)), screen);
    }
    return done();
}

TEST(SpyServer, SocketFileIsPrivateReplacedWhenStaleAndNeverTakenFromALiveDoor) {
    testing::TempDir dir;
    const std::string path = dir / "varnelle.spy";
    {
        // left behind by a door that was killed: bound once, nobody listening
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        // bind creates the socket file, and closing the descriptor does not remove it. A later
        // connect is refused, which tells this leftover from a living door's socket.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    SpyServer door;
    ASSERT_EQ(door.listen(path, 3), "");
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SpyServer other;
    EXPECT_NE(other.listen(path, 3).find("another door of this node directory listens on it"), std::string::npos);
    EXPECT_FALSE(other.listening());
    // Closing a server whose listen was refused must not unlink the path, because the file belongs
    // to the other door.
    other.close();
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "the refused door left the socket alone";

    const int spy = connect_to(path);
    ASSERT_GE(spy, 0);
    serve_once(door);
    EXPECT_EQ(door.spies(), 1u);
    ::close(spy);

    door.close();
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "closed, the door removed its socket file";
}

TEST(SpyServer, PlacesThatCannotHoldTheSocketAreRefusedWithTheReason) {
    testing::TempDir dir;
    dir.write("in-the-way", "a file");
    const struct {
        std::string path;
        const char* reason;
    } kCases[] = {
        {dir.path() + "/" + std::string(120, 'n') + "/varnelle.spy", "too long for a Unix socket"},
        {dir / "in-the-way", "a file that is no socket is in the way"},
        {dir / "missing/varnelle.spy", "No such file or directory"},
    };
    // A vector, because the read-only case can be added only when the test does not run as root.
    std::vector<std::pair<std::string, const char*>> cases;
    for (const auto& c : kCases) cases.emplace_back(c.path, c.reason);
    if (::geteuid() != 0) {  // root writes into a read-only directory all the same
        ::mkdir((dir / "read-only").c_str(), 0500);
        cases.emplace_back(dir / "read-only/varnelle.spy", "Permission denied");
    }
    for (const auto& c : cases) {
        SpyServer server;
        const std::string why = server.listen(c.first, 1);
        EXPECT_NE(why.find(c.second), std::string::npos) << why;
        EXPECT_NE(why.find("the visit runs without a spy"), std::string::npos) << why;
        EXPECT_FALSE(server.listening());
    }
    EXPECT_EQ(dir.read("in-the-way"), "a file");
}

TEST(SpyServer, SpiesGetTheScreenAndSendKeysAndGarbageDropsOnlyItsSender) {
    testing::TempDir dir;
    SpyServer door;
    ASSERT_EQ(door.listen(dir / "varnelle.spy", 7), "");
    // Published before anyone is connected: a spy that comes later must still get the current
    // picture, not just the changes after it.
    door.publish(picture(1));

    const int spy = connect_to(dir / "varnelle.spy");
    ASSERT_GE(spy, 0);
    serve_once(door);
    SpyScreenReader reader;
    ScreenModel screen;
    ASSERT_TRUE(read_until(door, spy, reader, screen, [&] { return screen.same_picture(picture(1)); }));
    EXPECT_EQ(reader.node(), 7);
    door.publish(picture(2));
    ASSERT_TRUE(read_until(door, spy, reader, screen, [&] { return screen.same_picture(picture(2)); }));

    const int hostile = connect_to(dir / "varnelle.spy");
    ASSERT_GE(hostile, 0);
    serve_once(door);
    ASSERT_EQ(door.spies(), 2u);
    const std::string keys = spy_key_frame(0x4800) + spy_key_frame('y');
    ASSERT_EQ(::send(spy, keys.data(), keys.size(), 0), static_cast<ssize_t>(keys.size()));
    ASSERT_EQ(::send(hostile, "GET / HTTP/1.0\r\n", 16, 0), 16);
    std::vector<int> got;
    // Keys and the drop may come in different rounds, so the loop collects until both are there.
    // The exact comparison afterwards also shows that take_keys gives each key once.
    for (int round = 0; round < 100 && (got.size() < 2 || door.spies() > 1); ++round) {
        serve_once(door, 50);
        for (int k : door.take_keys()) got.push_back(k);
    }
    EXPECT_EQ(got, (std::vector<int>{0x4800, 'y'}));
    EXPECT_EQ(door.spies(), 1u);
    const std::vector<std::string> notes = door.take_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("spy dropped"), std::string::npos);

    // The last picture has to go out ahead of the end frame, so once the reader has ended, its
    // screen must already show picture 3.
    door.end_visit(picture(3), 5);
    ASSERT_TRUE(read_until(door, spy, reader, screen, [&] { return reader.state() == SpyScreenReader::State::kEnded; }));
    EXPECT_TRUE(screen.same_picture(picture(3)));
    ::close(spy);
    ::close(hostile);
}

TEST(SpyServer, SpyThatDoesNotReadHasABoundedBacklogAndThenGetsTheWholePicture) {
    testing::TempDir dir;
    SpyServer door;
    ASSERT_EQ(door.listen(dir / "varnelle.spy", 1), "");
    const int spy = connect_to(dir / "varnelle.spy");
    ASSERT_GE(spy, 0);
    int small = 4096;
    ::setsockopt(spy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    serve_once(door);
    ASSERT_EQ(door.spies(), 1u);

    std::size_t most = 0;
    // Nothing reads the spy's end during these 2000 pictures, so publish must return without
    // waiting for it.
    for (int n = 0; n < 2000; ++n) {
        door.publish(picture(n));
        most = std::max(most, door.backlog(0));
    }
    EXPECT_GT(most, SpyServer::kBacklogBytes / 2) << "the spy's socket filled and the backlog was used";
    // The backlog may pass its limit by one frame of the largest size, header included, but no
    // further.
    EXPECT_LE(most, SpyServer::kBacklogBytes + kSpyFrameHeader + kSpyMaxPayload);

    SpyScreenReader reader;
    ScreenModel screen;
    // Pictures in between may be skipped, but the stream must stay readable and end at the last
    // one published, n = 1999.
    EXPECT_TRUE(read_until(door, spy, reader, screen, [&] { return screen.same_picture(picture(1999)); }));
    EXPECT_NE(reader.state(), SpyScreenReader::State::kBroken);
    ::close(spy);
}


void send_all(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// True once the door closed `fd` (what it sent before is read and passed over), serving the
// door meanwhile; false after 5 seconds of polls.
bool closed_by_door(SpyServer& door, int fd) {
    for (int round = 0; round < 500; ++round) {
        serve_once(door, 0);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

// A door whose clock the test moves, and the spies the test attaches to it one at a time (the
// listening queue is short, and the test is the only one to serve it).
struct SpyDoor {
    SpyDoor() : door([this] { return now; }) { EXPECT_EQ(door.listen(dir / "varnelle.spy", 4), ""); }
    ~SpyDoor() {
        for (int fd : fds) ::close(fd);
    }
    // Connects, sends `first`, and serves until the door has taken it in (or refused it).
    int attach(const std::string& first) {
        const int fd = connect_to(dir / "varnelle.spy");
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        if (!first.empty()) send_all(fd, first);
        for (int round = 0; round < 100; ++round) {
            std::vector<pollfd> poll_set;
            door.add_poll_fds(poll_set);
            if (::poll(poll_set.data(), 1, 0) == 0) break;  // nobody waits at the socket
            serve_once(door, 10);
        }
        return fd;
    }
    // What spy `fd` has been sent, read until it shows `picture` (or the door's greeting).
    struct View {
        SpyScreenReader reader;
        ScreenModel screen;
    };
    bool greeted(int fd) {
        View& v = views[fd];
        return read_until(door, fd, v.reader, v.screen,
                          [&] { return v.reader.state() == SpyScreenReader::State::kAttached; });
    }
    bool shows(int fd, const ScreenModel& picture) {
        View& v = views[fd];
        return read_until(door, fd, v.reader, v.screen, [&] { return v.screen.same_picture(picture); });
    }
    // Moves the clock on in steps of one second; the live spies send their keep-alive on each.
    void pass(double seconds, const std::vector<int>& live) {
        for (double done = 0; done < seconds; done += 1) {
            now += std::min(1.0, seconds - done);
            for (int fd : live) send_all(fd, spy_key_frame(kSpyKeepAliveKey));
            serve_once(door, 0);
        }
    }
    testing::TempDir dir;
    double now = 1000;
    SpyServer door;
    std::vector<int> fds;
    std::map<int, View> views;
};

TEST(SpyServer, StalledSpiesGiveTheirPlaceToANewSpyAndAreDroppedAfterTenSeconds) {
    const std::string keep_alive = spy_key_frame(kSpyKeepAliveKey);
    const std::string half = spy_key_frame('a').substr(0, 2);
    const struct {
        const char* what;
        std::string sent;   // by each of the eight, once
        double stall_for;   // then the time that passes before the new spy comes
    } kCases[] = {
        {"half a frame", half, 0},
        {"nothing at all", "", 0},
        {"a keep-alive, then half a frame", keep_alive + half, SpyServer::kPartSeconds},
        {"a keep-alive, then nothing", keep_alive, SpyServer::kQuietSeconds},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        SpyDoor d;
        std::vector<int> stalled;
        for (std::size_t i = 0; i < SpyServer::kMaxSpies; ++i) {
            stalled.push_back(d.attach(c.sent));
            d.now += 0.01;
        }
        ASSERT_EQ(d.door.spies(), SpyServer::kMaxSpies);
        d.pass(c.stall_for, {});
        ASSERT_EQ(d.door.spies(), SpyServer::kMaxSpies) << "no spy was dropped before its time";

        // a real spy, whose first frame comes at once, takes the place of the first stalled one
        const int spy = d.attach(keep_alive);
        EXPECT_TRUE(d.greeted(spy));
        EXPECT_EQ(d.door.spies(), SpyServer::kMaxSpies);
        EXPECT_TRUE(closed_by_door(d.door, stalled[0]));
        const std::vector<std::string> notes = d.door.take_notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], "spy dropped: a new spy took the place of this stalled one");

        // ten seconds on, the others are dropped; the spy that keeps alive stays, and its
        // keep-alives are no keys
        d.pass(kSpyStallSeconds - c.stall_for, {spy});
        EXPECT_EQ(d.door.spies(), 1u);
        for (std::size_t i = 1; i < stalled.size(); ++i) EXPECT_TRUE(closed_by_door(d.door, stalled[i])) << i;
        EXPECT_TRUE(d.door.take_keys().empty());
        d.door.publish(picture(2));
        EXPECT_TRUE(d.shows(spy, picture(2)));

        // and it is dropped in turn once it falls silent
        d.pass(kSpyStallSeconds, {});
        EXPECT_EQ(d.door.spies(), 0u);
    }
}

TEST(SpyServer, LiveSpiesKeepTheirPlacesAndANinthIsRefused) {
    SpyDoor d;
    const std::string keep_alive = spy_key_frame(kSpyKeepAliveKey);
    std::vector<int> live;
    for (std::size_t i = 0; i < SpyServer::kMaxSpies; ++i) live.push_back(d.attach(keep_alive));
    d.pass(3 * kSpyStallSeconds, live);
    ASSERT_EQ(d.door.spies(), SpyServer::kMaxSpies);
    const int ninth = d.attach(keep_alive);
    EXPECT_FALSE(d.greeted(ninth));
    EXPECT_TRUE(closed_by_door(d.door, ninth));
    EXPECT_EQ(d.door.spies(), SpyServer::kMaxSpies);
    EXPECT_EQ(d.door.take_notes(), std::vector<std::string>{"spy refused: 8 spies are attached already"});
}

TEST(SpyServer, RefusedAndDroppedSpiesAreNotedAtMostOnceAMinuteWithACount) {
    SpyDoor d;
    const std::string keep_alive = spy_key_frame(kSpyKeepAliveKey);
    std::vector<int> live;
    for (std::size_t i = 0; i < SpyServer::kMaxSpies; ++i) live.push_back(d.attach(keep_alive));
    const std::string stalled = "spy dropped: no whole frame came from it for 10 s";
    const std::string full = "spy refused: 8 spies are attached already";
    const struct {
        double at;    // seconds after the first refusal
        int refused;  // spies refused then
        int fall_silent;  // live spies that stop sending then (and are dropped ten seconds on)
        std::vector<std::string> notes;
    } kSteps[] = {
        {0, 1, 0, {full}},
        {1, 3, 0, {}},
        {30, 2, 0, {}},
        {59.5, 0, 0, {}},
        {60, 0, 0, {"spies refused or dropped since the last note: 5 refused, 0 dropped; the last: " + full}},
        {61, 0, 2, {}},
        {119.5, 0, 0, {}},
        {120, 0, 0, {"spies refused or dropped since the last note: 0 refused, 2 dropped; the last: " + stalled}},
        {130, 0, 1, {}},
        {150, 0, 0, {}},
    };
    const double start = d.now;
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.at);
        d.pass(start + step.at - d.now, live);
        for (int i = 0; i < step.refused; ++i) EXPECT_TRUE(closed_by_door(d.door, d.attach(keep_alive)));
        for (int i = 0; i < step.fall_silent; ++i) live.pop_back();
        EXPECT_EQ(d.door.take_notes(), step.notes);
    }
    EXPECT_EQ(d.door.spies(), SpyServer::kMaxSpies - 3);
    // what is held when the socket closes is noted then: one spy, in its own words
    d.door.close();
    EXPECT_EQ(d.door.take_notes(), std::vector<std::string>{stalled});
}

}  // namespace
}  // namespace varnelle
