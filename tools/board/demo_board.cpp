// The demo board's contents, generated the same way on every run.
#include "board/demo_board.h"

#include <cstdio>

namespace varnelle::board {
namespace {

// A small deterministic generator, so that every run builds the same board.
struct Lcg {
    std::uint32_t state;
    // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The lowest 8 bits are
    // dropped because in a generator of this kind they repeat after short periods.
    std::uint32_t next() {
        state = state * 1103515245u + 12345u;
        return (state >> 8) & 0xFFFFFF;
    }
    // Gives 0 to n - 1; n must be above 0. Each call moves the state on, so adding, removing or
    // reordering a call changes what is drawn after it from the same generator.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

constexpr const char* kNames[] = {
    "SysOp",          "John Doe",     "Mary Jones",       "Alice Cartwright", "Bob Miller",
    "Christopher Wainwright",         "Dana Scully",      "Eddie Vance",      "Frank Lloyd",
    "Grace Hopkins",  "Hank Pym",     "Ivy Greenbough",   "Jack Sprat",
};

// Subjects: some carry colour codes, one is longer than the list shows, one is longer than a
// thread record keeps.
constexpr const char* kSubjects[] = {
    "Welcome to Halvic!",
    "Modem settings for 14.4",
    "`Hot` new files this week",
    "}Blinking} announcement",
    "Best BBS games of all time",
    "Looking for a ZMODEM fix",
    "Hello",
    "hello",
    "Sysop's corner: rules of the house and how to behave",
    "Trade wars strategy",
    "A very long subject that goes on past forty characters",
    "ANSI art contest",
};

constexpr const char* kWords[] = {
    "the", "board", "modem", "caller", "night", "files", "download", "message", "reply",
    "sysop", "door", "game", "baud", "line", "ANSI", "colour", "echo", "network", "node",
    "upload", "ratio", "chat", "time", "bank", "trade", "ship", "planet", "port",
};

// Days stop at 28, so every date is valid in its month: 0 gives 01-01-96, 28 gives 02-01-96, and
// 336 starts again at 01-01-96.
std::string date_of(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d-%02d-96", 1 + (i / 28) % 12, 1 + i % 28);
    return buf;
}

// Times are spread over the day and do not rise with i: 5 gives 11:05.
std::string time_of(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", (i * 7) % 24, (i * 13) % 60);
    return buf;
}

std::string prose(Lcg& rng, int lines) {
    std::vector<std::string> out;
    for (int l = 0; l < lines; ++l) {
        std::string line;
        // From 4 to 12 words, never none, so line[0] below exists.
        int words = 4 + rng.below(9);
        for (int w = 0; w < words; ++w) {
            if (!line.empty()) line += ' ';
            line += kWords[rng.below(static_cast<int>(std::size(kWords)))];
        }
        line[0] = static_cast<char>(line[0] >= 'a' && line[0] <= 'z' ? line[0] - 32 : line[0]);
        line += '.';
        out.push_back(line);
    }
    return text_of_lines(out);
}

std::vector<Message> main_conference(int count) {
    Lcg rng{1996};
    std::vector<Message> msgs;
    std::int32_t number = 1000;
    // The number of the last message in each subject, to answer to.
    std::vector<std::int32_t> last_in_subject(std::size(kSubjects), 0);
    for (int i = 0; i < count; ++i) {
        // The first message is 1001. At i = 36 the step is 3, so 1036 is followed by 1039.
        number += (i % 37 == 36) ? 3 : 1;  // the host's numbers have gaps
        Message m;
        m.number = number;
        int s = rng.below(static_cast<int>(std::size(kSubjects)));
        // Zero marks a subject not used yet, which works because numbers start above 1000. The
        // second draw is made only when there is a message to answer, so the count of draws varies
        // from message to message.
        bool reply = last_in_subject[s] != 0 && rng.below(3) != 0;
        m.subject = reply && rng.below(2) == 0 ? std::string("Re: ") + kSubjects[s] : kSubjects[s];
        if (reply) m.reply_to = last_in_subject[s];
        last_in_subject[s] = number;
        m.from = kNames[rng.below(static_cast<int>(std::size(kNames)))];
        m.to = rng.below(4) == 0 ? kNames[rng.below(static_cast<int>(std::size(kNames)))] : "All";
        m.date = date_of(i);
        m.time = time_of(i);
        if (rng.below(4) == 0) m.flags |= kEcho;
        if (rng.below(10) == 0) m.flags |= kReceived;
        // The cases from here that go by i alone fall on fixed messages and use no draws. For
        // example, i = 5 is private and keeps its drawn addressee, while i = 22 is private and
        // even and goes to SysOp.
        if (i % 41 == 0) m.flags |= kPermanent;
        if (i % 23 == 7) m.flags |= kDeleted;
        if (i % 17 == 5) {
            m.flags |= kPrivateMsg;
            if (i % 2 == 0) m.to = "SysOp";
        }
        if (i % 19 == 3) m.attached = "FILE" + std::to_string(i) + ".ZIP";
        // Every 29th message, from i = 11, has 60 to 99 lines; the others have 3 to 14.
        int lines = (i % 29 == 11) ? 60 + rng.below(40) : 3 + rng.below(12);
        m.text = prose(rng, lines);
        if (i % 31 == 2) m.text += std::string(100, '-') + '\r';  // wider than the screen
        msgs.push_back(std::move(m));
    }
    // Who has replies: a message that another one answers.
    for (auto& m : msgs)
        for (const auto& r : msgs)
            if (r.reply_to == m.number) {
                // Needs a pass of its own, since an answer comes after the message it answers.
                // Messages that answer nothing hold 0, which matches no number here. The pass
                // compares messages in pairs, so its time grows with the square of the count.
                m.flags |= kHasReplies;
                break;
            }
    return msgs;
}

std::vector<Message> small_conference(std::uint32_t seed, int count, std::int32_t first,
                                      std::vector<std::string> subjects) {
    // Subjects are taken in turn, so the list must not be empty. Each conference has its own seed,
    // so changing one leaves the texts of the others alone.
    Lcg rng{seed};
    std::vector<Message> msgs;
    for (int i = 0; i < count; ++i) {
        Message m;
        m.number = first + i;
        m.subject = subjects[static_cast<std::size_t>(i) % subjects.size()];
        m.from = kNames[rng.below(static_cast<int>(std::size(kNames)))];
        m.to = "All";
        m.date = date_of(i + 100);
        m.time = time_of(i);
        m.text = prose(rng, 2 + rng.below(6));
        msgs.push_back(std::move(m));
    }
    return msgs;
}

}  // namespace

Board demo_board(int main_messages) {
    Board b;
    b.bbs_name = "Halvic Demo";
    b.networks = {"HalvicNet", "FidoLink", "RetroMail"};

    Conference main{.name = "Main Board", .messages = main_conference(main_messages)};
    Conference lounge{.name = "Sysop Lounge", .is_private = true,
                      .messages = small_conference(2, 12, 1, {"Board upkeep", "New hardware"})};
    Conference inner{.name = "Inner Circle", .is_private = true,
                     .messages = small_conference(3, 6, 1, {"Secret plans"})};
    Conference empty{.name = "Empty Hall"};
    Conference elite{.name = "Elite Vault", .required_level = 200,
                     .messages = small_conference(5, 8, 1, {"Elite only"})};
    Conference echo{.name = "HalvicNet Echo", .networks = {1, 2}, .networked = true, .aliases = true,
                    .messages = small_conference(6, 40, 501, {"Net news", "Re: Net news", "Ping"})};
    Conference retro{.name = "Retro Chat", .networks = {3}, .networked = true, .aliases = true,
                     .messages = small_conference(7, 25, 1, {"Old machines", "C64 forever"})};
    Conference chatter{.name = "Local Chatter", .aliases = true,
                       .messages = small_conference(8, 18, 1, {"Weather", "Local meet"})};
    // The position here is the conference number, so the order must agree with the demo constants
    // used below and with the loop's limit of 8.
    b.conferences = {main, lounge, inner, empty, elite, echo, retro, chatter};
    // The host's own figure, not the count.
    b.conferences[0].total = static_cast<std::int32_t>(main_messages + 1234);

    // User 1 is the sysop (the local visit's pointers), user 2 the caller of HALVIC.SYS.
    User sysop, caller;
    // With 100 messages this is the one at index 50, number 1053 because of the gap. An empty
    // conference has no such message, hence the test.
    std::int32_t half = main_messages > 0 ? b.conferences[0].messages[main_messages / 2].number : 0;
    for (int n = 1; n <= 8; ++n) {
        bool member = n != demo::kInnerCircle;
        sysop.pointers[n] = Pointer{.last_read = n == demo::kMain ? half : 0, .member = member};
        caller.pointers[n] = Pointer{.last_read = 0, .member = member};
    }
    // Set after the loop, which would put it back to 0. The echo's numbers run from 501 to 540, so
    // 510 leaves 30 messages unread.
    sysop.pointers[demo::kHalvicNetEcho].last_read = 510;
    b.users = {sysop, caller};

    // Record 2 is the second entry of b.users, so this caller gets the pointers set above for it.
    // The baud fields keep their default of "0", a local visit.
    b.drop = HalvicSys{.user_record_number = 2, .user_name = "Demo Caller", .security_level = 50};
    return b;
}

}  // namespace varnelle::board
