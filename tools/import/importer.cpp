// The import run: locks, the state file with its journal of the batch in progress, the
// recovery of a batch that stopped half way, and the host's files written in the order a
// scanning door can follow.
#include "import/importer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <unordered_map>

#include "board/board_writer.h"
#include "jam/jam_base.h"
#include "jam/message_map.h"
#include "platform/node_lock.h"

namespace varnelle::import {
namespace {

namespace fs = std::filesystem;
using varnelle::node_lock_path;
using varnelle::node_lock_probe;
using varnelle::NodeLockResult;
using varnelle::NodeLockStatus;
namespace hdr = board::header;

constexpr std::size_t kHeader = board::kHeaderSize;
constexpr std::size_t kConf = board::kConferenceSize;
constexpr std::size_t kPointer = board::kPointerSize;

// A failure that ends the run; the host's files are as the message says.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A write that failed (disk full among them): errno and the file.
struct WriteFailure : std::runtime_error {
    WriteFailure(int e, const std::string& path)
        : std::runtime_error("cannot write " + path + ": " + std::strerror(e)), err(e) {}
    int err;
};

std::string sys(int e) { return std::strerror(e); }

std::uint32_t crc32(std::string_view s) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : s) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::string hex8(std::uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::string absolute_base(const std::string& base) {
    std::error_code ec;
    auto p = fs::weakly_canonical(fs::absolute(base), ec);
    return ec ? fs::absolute(base).lexically_normal().string() : p.string();
}

// A file descriptor closed on scope exit.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
};

std::string symlink_refusal(const std::string& path) {
    return path +
           " is a symbolic link: halvic-import writes no file through one; put the file "
           "itself there (nothing was written to what the link points at)";
}

// Every file the run writes (and the state file it reads) is opened without following a
// symlink, and must be a regular file; -1 only for a file that is missing and not to be made.
int open_file(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT && !(flags & O_CREAT)) return -1;
        if (e == ELOOP) throw Failure(symlink_refusal(path));
        throw Failure("cannot open " + path + ": " + sys(e));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(path + " is not a regular file; halvic-import leaves it alone");
    }
    return fd;
}

Fd open_rw(const std::string& path) { return Fd(open_file(path, O_RDWR | O_CREAT)); }

// A file about to be replaced by a rename must not be a symlink either.
void refuse_symlink(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw Failure(symlink_refusal(path));
}

std::int64_t file_size(int fd, const std::string& path) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw Failure("cannot read " + path + ": " + sys(errno));
    return st.st_size;
}

void pread_all(int fd, void* buf, std::size_t n, std::int64_t at, const std::string& path) {
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(at + static_cast<std::int64_t>(got)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw Failure("cannot read " + path + ": " + sys(errno));
        if (r == 0) throw Failure(path + " is shorter than expected");
        got += static_cast<std::size_t>(r);
    }
}

// One positioned write of all of `n` bytes (a 1024-byte header at a 1024-byte boundary
// lies in one page, so a reader sees all of it or none). Throws WriteFailure.
void pwrite_all(int fd, const void* buf, std::size_t n, std::int64_t at, const std::string& path) {
    const auto* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(at + static_cast<std::int64_t>(done)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw WriteFailure(errno, path);
        if (r == 0) throw WriteFailure(ENOSPC, path);
        done += static_cast<std::size_t>(r);
    }
}

void sync_file(int fd, const std::string& path) {
    if (::fdatasync(fd) != 0) throw WriteFailure(errno, path);
}

std::uint32_t get32(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
void put32(std::string& s, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    s.append(b, 4);
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

// A file replaced whole: written beside it as path.new and synced, then renamed over it.
void write_beside(const std::string& path, std::string_view bytes) {
    std::string tmp = path + ".new";
    refuse_symlink(path);
    Fd f(open_file(tmp, O_WRONLY | O_CREAT | O_TRUNC));
    try {
        pwrite_all(f.fd, bytes.data(), bytes.size(), 0, tmp);
        if (::fsync(f.fd) != 0) throw WriteFailure(errno, tmp);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

void rename_over(const std::string& path) {
    std::string tmp = path + ".new";
    refuse_symlink(path);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw WriteFailure(e, path);
    }
    Fd dir(::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
}

void replace_file(const std::string& path, std::string_view bytes) {
    write_beside(path, bytes);
    rename_over(path);
}

// ---- State file ----

// A message imported: its JAM number, where the host keeps it, and a fingerprint of its
// header that finds it again after a pack has renumbered the base (0: not known).
struct Entry {
    std::uint32_t jam_number = 0;
    std::uint32_t host_record = 0;  // header record, from 1
    std::int32_t host_number = 0;
    std::uint32_t fingerprint = 0;
};

struct Pending {
    std::uint32_t next_number = 0;   // the first JAM number not taken once the batch is in
    std::uint32_t header_start = 0;  // whole header records before the batch
    std::uint64_t text_start = 0;    // text file length before the batch
    std::int32_t total_before = 0;   // the conference total before the batch
    std::vector<Entry> entries;
};

struct State {
    std::string base;
    std::uint32_t next_number = 0;   // the first JAM number not taken yet
    std::uint32_t date_created = 0;  // the base's, when last read (0: not known)
    std::vector<Entry> entries;
    std::optional<Pending> pending;
    // A state file of the first version counted index positions: the position to go on from
    // when no entry tells the base number it was counted from.
    std::optional<std::uint32_t> legacy_position;
};

constexpr char kStateMagic[4] = {'V', 'J', 'I', 'S'};
constexpr std::uint32_t kStateVersion = 2;

void put_entries(std::string& s, const std::vector<Entry>& v) {
    put32(s, static_cast<std::uint32_t>(v.size()));
    for (const auto& e : v) {
        put32(s, e.jam_number);
        put32(s, e.host_record);
        put32(s, static_cast<std::uint32_t>(e.host_number));
        put32(s, e.fingerprint);
    }
}

// Version 2: "VJIS", 2, the base's path, the next JAM number, the base's creation date, the
// entries (number, record, host number, fingerprint), then the batch in progress if any.
std::string encode_state(const State& st) {
    std::string s;
    s.reserve(64 + st.base.size() + 16 * (st.entries.size() + (st.pending ? st.pending->entries.size() : 0)));
    s.append(kStateMagic, 4);
    put32(s, kStateVersion);
    put32(s, static_cast<std::uint32_t>(st.base.size()));
    s += st.base;
    put32(s, st.next_number);
    put32(s, st.date_created);
    put_entries(s, st.entries);
    put32(s, st.pending ? 1 : 0);
    if (st.pending) {
        put32(s, st.pending->next_number);
        put32(s, st.pending->header_start);
        put64(s, st.pending->text_start);
        put32(s, static_cast<std::uint32_t>(st.pending->total_before));
        put_entries(s, st.pending->entries);
    }
    return s;
}

class StateReader {
public:
    StateReader(std::string_view bytes, std::string path) : b_(bytes), path_(std::move(path)) {}
    std::uint32_t u32() {
        need(4);
        auto v = get32(reinterpret_cast<const unsigned char*>(b_.data() + at_));
        at_ += 4;
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t lo = u32();
        return lo | static_cast<std::uint64_t>(u32()) << 32;
    }
    std::string text(std::size_t n) {
        need(n);
        std::string s(b_.substr(at_, n));
        at_ += n;
        return s;
    }
    // Version 2 entries; with `positions` (version 1) each also gives its index position,
    // returned in `positions` and not kept.
    std::vector<Entry> entries(std::vector<std::uint32_t>* positions = nullptr) {
        std::uint32_t n = u32();
        need(std::size_t{n} * 16);
        std::vector<Entry> v(n);
        for (auto& e : v) {
            if (positions) {
                positions->push_back(u32());
                e.jam_number = u32();
                e.host_record = u32();
                e.host_number = static_cast<std::int32_t>(u32());
            } else {
                e.jam_number = u32();
                e.host_record = u32();
                e.host_number = static_cast<std::int32_t>(u32());
                e.fingerprint = u32();
            }
        }
        return v;
    }

private:
    void need(std::size_t n) {
        if (b_.size() - at_ < n) throw Failure(path_ + ": the import state file is damaged (cut short)");
    }
    std::string_view b_;
    std::string path_;
    std::size_t at_ = 0;
};

// A first-version state file, which counted index positions: a position p was the JAM number
// (entry's number - entry's position) + p, the base number of the run that took the entry.
State load_state_v1(StateReader& r) {
    State st;
    st.base = r.text(r.u32());
    std::uint32_t next_position = r.u32();
    std::vector<std::uint32_t> positions;
    st.entries = r.entries(&positions);
    std::optional<std::uint32_t> base_number;
    if (!st.entries.empty()) base_number = st.entries.back().jam_number - positions.back();
    if (r.u32() != 0) {
        Pending p;
        std::uint32_t pending_next = r.u32();
        p.header_start = r.u32();
        p.text_start = r.u64();
        p.total_before = static_cast<std::int32_t>(r.u32());
        std::vector<std::uint32_t> pending_positions;
        p.entries = r.entries(&pending_positions);
        if (!p.entries.empty())
            base_number = p.entries.back().jam_number - pending_positions.back();
        p.next_number = base_number ? *base_number + pending_next : 0;
        st.pending = std::move(p);
    }
    if (base_number)
        st.next_number = *base_number + next_position;
    else
        st.legacy_position = next_position;
    return st;
}

std::optional<State> load_state(const std::string& path) {
    Fd f(open_file(path, O_RDONLY));
    if (f.fd < 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(file_size(f.fd, path)), '\0');
    if (!bytes.empty()) pread_all(f.fd, bytes.data(), bytes.size(), 0, path);
    StateReader r(bytes, path);
    if (r.text(4) != std::string(kStateMagic, 4))
        throw Failure(path + ": not an import state file");
    std::uint32_t version = r.u32();
    if (version == 1) return load_state_v1(r);
    if (version != kStateVersion)
        throw Failure(path + ": an import state file of version " + std::to_string(version) +
                      ", which this halvic-import does not know");
    State st;
    st.base = r.text(r.u32());
    st.next_number = r.u32();
    st.date_created = r.u32();
    st.entries = r.entries();
    if (r.u32() != 0) {
        Pending p;
        p.next_number = r.u32();
        p.header_start = r.u32();
        p.text_start = r.u64();
        p.total_before = static_cast<std::int32_t>(r.u32());
        p.entries = r.entries();
        st.pending = std::move(p);
    }
    return st;
}

// ---- The host's files ----

struct BoardFiles {
    std::string mwork, conf_file, pointer_file, header_file, text_file;
};

BoardFiles board_files(const std::string& board, int conference) {
    BoardFiles f;
    f.mwork = board + "/MWORK";
    f.conf_file = f.mwork + "/MCONF.DAT";
    f.pointer_file = f.mwork + "/USERS.SPM";
    f.header_file = f.mwork + "/M" + board::conference_code(conference) + ".HDR";
    f.text_file = f.mwork + "/M" + board::conference_code(conference) + ".TXT";
    return f;
}

// An exclusive lock held while the run lasts (flock: it goes with the process, so a killed
// run leaves no lock behind). A dry run only looks whether another run holds it, and makes no
// lock file.
class LockFile {
public:
  LockFile(const std::string& path, const std::string& busy_text, bool probe_only = false) {
      fd_ = open_file(path, probe_only ? O_RDONLY : O_RDWR | O_CREAT);
      if (fd_ < 0) return;  // a dry run: no lock file, so nobody holds it
      if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
          int e = errno;
          ::close(fd_);
          if (e == EWOULDBLOCK)
              throw Failure(busy_text + " (lock file " + path + "); try again when it has ended");
          throw Failure("cannot lock " + path + ": " + sys(e));
      }
  }
  ~LockFile() {
      if (fd_ >= 0) ::close(fd_);
  }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    int fd_ = -1;
};

std::int32_t header_number(int fd, std::int64_t record, const std::string& path) {
    unsigned char b[4];
    pread_all(fd, b, 4, (record - 1) * static_cast<std::int64_t>(kHeader) + hdr::kNumber, path);
    return static_cast<std::int32_t>(get32(b));
}

std::int32_t read_total(int fd, int conference, const std::string& path) {
    unsigned char b[4];
    pread_all(fd, b, 4, (conference - 1) * static_cast<std::int64_t>(kConf) + board::conference::kTotal, path);
    return static_cast<std::int32_t>(get32(b));
}

void write_total(int fd, int conference, std::int32_t total, const std::string& path) {
    std::string b;
    put32(b, static_cast<std::uint32_t>(total));
    pwrite_all(fd, b.data(), 4, (conference - 1) * static_cast<std::int64_t>(kConf) + board::conference::kTotal, path);
}

// ORs `bits` into the flags byte of header `record`; false when they were all set already.
bool or_flags(int fd, std::int64_t record, std::uint8_t bits, const std::string& path) {
    std::int64_t at = (record - 1) * static_cast<std::int64_t>(kHeader) + hdr::kFlags;
    unsigned char f = 0;
    pread_all(fd, &f, 1, at, path);
    if ((f & bits) == bits) return false;
    f |= bits;
    pwrite_all(fd, &f, 1, at, path);
    return true;
}

// ---- Whether a door holds the board ----

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

std::vector<std::string> node_directories(const ImportOptions& o) {
    std::vector<std::string> dirs;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(o.board, ec)) {
        if (!d.is_directory(ec)) continue;
        for (const auto& f : fs::directory_iterator(d.path(), ec))
            if (upper(f.path().filename().string()) == "SYSDAT2.DAT") {
                dirs.push_back(fs::weakly_canonical(d.path(), ec).string());
                break;
            }
    }
    for (const auto& d : o.node_dirs) dirs.push_back(fs::weakly_canonical(fs::absolute(d), ec).string());
    return dirs;
}

// Refuses (throws) unless it is sure that no door runs on the board: a running door holds the
// lock of its node directory for the whole visit, so work files an ended visit left behind
// are no sign of one. Where the file system takes no locks, a work file is taken for a visit.
void check_no_door(const ImportOptions& o, std::FILE* err) {
    auto dirs = node_directories(o);
    if (dirs.empty())
        throw Failure("cannot tell whether a door runs on the board: no node directory (one holding "
                      "SYSDAT2.DAT) under " + o.board + "; name each with --node-dir");
    static const std::regex work_file(R"(^(M[0-9]{4,}\.MB[0-9]+|THREADS\.MB[0-9]+|MSGTXT\.MB[0-9]+)$)");
    for (const auto& d : dirs) {
        std::error_code ec;
        if (!fs::is_directory(d, ec)) throw Failure("node directory " + d + " does not exist");
        NodeLockResult lock = node_lock_probe(d);
        if (lock.status == NodeLockStatus::kBusy)
            throw Failure("node directory " + d + " is in use: a door holds its lock " +
                          node_lock_path(d) +
                          (lock.holder > 0 ? " (process " + std::to_string(lock.holder) + ")"
                                           : std::string()) +
                          "; the conference count cannot change now");
        if (lock.status == NodeLockStatus::kFailed)
            throw Failure("cannot tell whether a door runs in node directory " + d + ": its lock " +
                          node_lock_path(d) + " cannot be read: " + sys(lock.error) +
                          "; nothing changed");
        if (lock.status != NodeLockStatus::kNoLocking) continue;
        std::fprintf(
            err,
            "halvic-import: the file system of node directory %s takes no locks (%s); a door's "
            "work file there is taken for a visit in progress\n",
            d.c_str(), sys(lock.error).c_str());
        for (const auto& f : fs::directory_iterator(d, ec)) {
            std::string name = f.path().filename().string();
            if (std::regex_match(upper(name), work_file))
                throw Failure(
                    "node directory " + d + " holds the door's work file " + name +
                    " and its file system takes no locks: a visit may be in progress there (if "
                    "none is, remove the file); the conference count cannot change now");
        }
    }
    // A program running in a node directory is a door (or the host) on that node.
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        std::string pid = p.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        if (std::stol(pid) == ::getpid()) continue;
        std::error_code e2;
        auto cwd = fs::read_symlink(p.path() / "cwd", e2);
        if (e2) continue;
        for (const auto& d : dirs) {
            auto rel = cwd.lexically_relative(d);
            if (!rel.empty() && *rel.begin() != "..")
                throw Failure("process " + pid + " runs in node directory " + d +
                              ": a door holds the board; the conference count cannot change now");
        }
    }
}

// The names of NETWORK.DAT's whole records, network 1 first. The door names a network by its
// record's text up to the NUL of its 41 bytes, and shows network k as k + 1 on its network
// menu, after "1 - Local".
std::vector<std::string> network_names(const BoardFiles& f) {
    std::string path = f.mwork + "/NETWORK.DAT";
    std::vector<std::string> names;
    Fd n(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (n.fd < 0) {
        if (errno == ENOENT) return names;
        throw Failure("cannot open " + path + ": " + sys(errno));
    }
    std::string bytes(
        static_cast<std::size_t>(file_size(n.fd, path)) / board::kNetworkSize * board::kNetworkSize,
        '\0');
    if (!bytes.empty()) pread_all(n.fd, bytes.data(), bytes.size(), 0, path);
    for (std::size_t at = 0; at < bytes.size(); at += board::kNetworkSize) {
        std::string_view field(bytes.data() + at + board::network::kName,
                               board::network::kNameWidth);
        auto nul = field.find('\0');
        if (nul == std::string_view::npos)
            throw Failure(path + " record " + std::to_string(at / board::kNetworkSize + 1) +
                          ": the name has no NUL in its 41 bytes, so the door cannot show it");
        names.emplace_back(field.substr(0, nul));
    }
    return names;
}

std::string menu_line(int menu_number, const std::string& name) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d", menu_number);
    return std::string(number) + " - " + name;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The NETWORK.DAT record (1 to 16) of --network, given as the number the door's network menu
// shows or as the name it shows; 0 for Local (a conference of no network).
int network_record(const ImportOptions& o, const BoardFiles& f) {
    if (o.network.empty()) return 0;
    auto names = network_names(f);
    std::optional<std::size_t> menu;
    if (std::all_of(o.network.begin(), o.network.end(), ::isdigit) && o.network.size() <= 5) {
        menu = std::stoul(o.network);
    } else if (same_name(o.network, "Local")) {
        menu = 1;
    } else {
        for (std::size_t k = 0; k < names.size() && !menu; ++k)
            if (same_name(o.network, names[k])) menu = k + 2;
    }
    std::string shown = "1 Local";
    for (std::size_t k = 0; k < names.size(); ++k)
        shown += ", " + std::to_string(k + 2) + " " + names[k];
    if (!menu || *menu < 1 || *menu > names.size() + 1)
        throw Failure("network " + o.network + " is not on the door's network menu (" + shown +
                      ", from " + f.mwork + "/NETWORK.DAT); nothing changed");
    if (*menu > 17)
        throw Failure(
            "network " + o.network + " is " + names[*menu - 2] +
            ", but a conference belongs to networks 2 to 17 of the menu only; nothing changed");
    return static_cast<int>(*menu - 1);
}

// A new conference's files, laid out in memory and checked before anything is written.
struct NewConference {
    std::string conf_bytes, laid_out;
    std::string name;
    std::size_t users = 0;
};

// Checks --create and lays out the conference record appended and USERS.SPM for the new
// count: user u's record for conference n moves from (u - 1) x old + n to (u - 1) x
// (old + 1) + n, every byte kept; the new conference's records are empty (no pointer, not a
// member). Writes nothing.
NewConference prepare_conference(const ImportOptions& o, const BoardFiles& f, int old_count,
                                 int network, std::FILE* err) {
    check_no_door(o, err);
    NewConference n;
    std::string& conf_bytes = n.conf_bytes;
    std::string spm_bytes;
    {
        Fd c(open_file(f.conf_file, O_RDONLY));
        if (c.fd < 0) throw Failure("cannot open " + f.conf_file + ": " + sys(ENOENT));
        conf_bytes.resize(static_cast<std::size_t>(old_count) * kConf);
        if (old_count > 0) pread_all(c.fd, conf_bytes.data(), conf_bytes.size(), 0, f.conf_file);
    }
    {
        Fd s(open_file(f.pointer_file, O_RDONLY));
        if (s.fd >= 0) {
            spm_bytes.resize(static_cast<std::size_t>(file_size(s.fd, f.pointer_file)));
            if (!spm_bytes.empty())
                pread_all(s.fd, spm_bytes.data(), spm_bytes.size(), 0, f.pointer_file);
        }
    }
    std::size_t old_row = static_cast<std::size_t>(old_count) * kPointer;
    if ((old_count == 0 && !spm_bytes.empty()) || (old_row > 0 && spm_bytes.size() % old_row != 0))
        throw Failure(f.pointer_file + " holds " + std::to_string(spm_bytes.size()) +
                      " bytes, no whole number of users for " + std::to_string(old_count) +
                      " conferences; nothing changed");
    n.users = old_row ? spm_bytes.size() / old_row : 0;
    n.laid_out.reserve(n.users * (old_row + kPointer));
    for (std::size_t u = 0; u < n.users; ++u) {
        n.laid_out.append(spm_bytes, u * old_row, old_row);
        n.laid_out.append(kPointer, '\0');
    }
    board::Conference c;
    c.name = *o.create_name;
    c.required_level = static_cast<std::int16_t>(o.level);
    if (network > 0) c.networks = {network};
    c.networked = network > 0;
    c.is_private = o.is_private;
    c.total = 0;
    auto rec = board::conference_record(c);
    conf_bytes.append(reinterpret_cast<const char*>(rec.data()), rec.size());
    refuse_symlink(f.conf_file);
    refuse_symlink(f.pointer_file);
    n.name = c.name;
    return n;
}

// Puts a prepared conference in place.
void create_conference(const NewConference& n, const BoardFiles& f, int old_count, std::FILE* out) {
    // Both new files are written before either replaces its old one; the pointer file goes
    // first. A run that stops between the two renames leaves MCONF.DAT.new alone, which the
    // next run puts in place (finish_create).
    write_beside(f.conf_file, n.conf_bytes);
    write_beside(f.pointer_file, n.laid_out);
    rename_over(f.pointer_file);
    rename_over(f.conf_file);
    std::fprintf(out,
                 "halvic-import: made conference %d \"%s\"; USERS.SPM laid out again for %d "
                 "conferences (%zu users)\n",
                 old_count + 1, n.name.c_str(), old_count + 1, n.users);
}

// A --create that stopped half way: with both new files still beside the old ones nothing
// changed yet, and they go; with USERS.SPM already in its new layout, the conference file
// follows it.
void finish_create(const BoardFiles& f, std::FILE* err) {
    std::string conf_new = f.conf_file + ".new", spm_new = f.pointer_file + ".new";
    if (!fs::exists(conf_new)) return;
    if (fs::exists(spm_new)) {
        ::unlink(spm_new.c_str());
        ::unlink(conf_new.c_str());
        std::fprintf(err, "halvic-import: an earlier --create stopped before changing the board; its files are removed\n");
    } else {
        rename_over(f.conf_file);
        std::fprintf(err, "halvic-import: an earlier --create stopped half way; its new conference file is put in place\n");
    }
}

// ---- The run ----

struct NewMessage {
    std::uint32_t jam_number = 0;
    std::uint32_t fingerprint = 0;
    std::uint32_t jam_reply_to = 0;
    HostMessage host;
};

struct Collected {
    std::vector<NewMessage> messages;
    std::uint32_t next_number = 0;               // the first JAM number not taken
    std::vector<std::uint32_t> deleted_records;  // host records whose JAM message is deleted
    int skipped = 0;
    std::string stopped;  // why the run stops before the end of the base (a text not there yet)
};

// The message a reply answers, by its MSGID, for writers that leave a reply's ReplyTo at 0
// (crashmail does, though it keeps the REPLY kludge). The MSGIDs of the base are gathered
// the first time a reply needs them.
class MsgIdIndex {
public:
    explicit MsgIdIndex(const jam::Base& base) : base_(base) {}
    std::uint32_t number_of(const std::string& reply_id) {
        if (!built_) {
            built_ = true;
            for (std::size_t pos = 0; pos < base_.index().size(); ++pos) {
                auto d = base_.header_at(pos);
                if (!d.header) continue;
                if (const jam::Subfield* id = d.header->find(jam::kMsgId)) by_id_.emplace(id->data, base_.number_of(pos));
            }
        }
        auto it = by_id_.find(reply_id);
        return it == by_id_.end() ? 0 : it->second;
    }

private:
    const jam::Base& base_;
    bool built_ = false;
    std::unordered_map<std::string, std::uint32_t> by_id_;
};

// What stays of a message through a pack: its date, names, subject, MSGID and text length
// (never its number, offsets or attributes). Never 0.
std::uint32_t fingerprint(const jam::MessageHeader& h) {
    std::string s;
    put32(s, h.date_written);
    put32(s, h.txt_len);
    for (std::uint16_t id : {jam::kSenderName, jam::kReceiverName, jam::kSubject, jam::kMsgId}) {
        const jam::Subfield* f = h.find(id);
        s += f ? f->data : std::string();
        s += '\0';
    }
    std::uint32_t v = crc32(s);
    return v == 0 ? 1 : v;
}

// The index position of JAM number `number`, if the base holds that number.
std::optional<std::size_t> position_of(const jam::Base& base, std::uint32_t number) {
    std::uint32_t first = base.fixed().base_msg_num;
    if (number < first || number - first >= base.index().size()) return std::nullopt;
    return number - first;
}

// Whether the numbers the state knows still name the same messages: the newest imported
// message the base still holds must have its fingerprint. Numbers that went backwards (a pack
// that renumbered), or a base made anew, fail this.
bool numbers_kept(const jam::Base& base, const State& st) {
    if (st.date_created != 0 && st.date_created != base.fixed().date_created) return false;
    bool any_beyond = false;
    for (auto e = st.entries.rbegin(); e != st.entries.rend(); ++e) {
        auto pos = position_of(base, e->jam_number);
        if (!pos) {
            if (e->jam_number >= base.fixed().base_msg_num) any_beyond = true;
            continue;
        }
        auto d = base.header_at(*pos);
        if (!d.header) continue;  // deleted or damaged since: an older one tells
        return e->fingerprint == 0 || fingerprint(*d.header) == e->fingerprint;
    }
    // No imported message left at its number: the numbers still hold unless the base now
    // ends before numbers it had (it may have been renumbered below them).
    return !any_beyond || base.index().empty();
}

// A base renumbered by a pack: each imported message is found again by its fingerprint, in
// the order the pack kept, and takes its new number; one no longer in the base is dropped
// from the state (the host keeps its copy). The messages after the last one found are new.
void renumber(const jam::Base& base, State& st, std::FILE* err) {
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> at;  // fingerprint: positions
    for (std::size_t pos = 0; pos < base.index().size(); ++pos) {
        auto d = base.header_at(pos);
        if (d.header) at[fingerprint(*d.header)].push_back(pos);
    }
    std::unordered_map<std::uint32_t, std::size_t> used;  // fingerprint: positions passed
    std::size_t cursor = 0;
    std::optional<std::size_t> last;
    std::vector<Entry> kept;
    for (Entry e : st.entries) {
        auto it = at.find(e.fingerprint);
        if (e.fingerprint == 0 || it == at.end()) continue;
        std::size_t& k = used[e.fingerprint];
        while (k < it->second.size() && it->second[k] < cursor) ++k;
        if (k == it->second.size()) continue;
        std::size_t pos = it->second[k++];
        e.jam_number = base.number_of(pos);
        kept.push_back(e);
        cursor = pos + 1;
        last = pos;
    }
    std::uint32_t next = last ? base.number_of(*last + 1) : base.fixed().base_msg_num;
    std::fprintf(
        err,
        "halvic-import: warning: the numbers of %s changed (the base was packed and renumbered, "
        "or made anew): %zu of the %zu messages imported before are still in it; the messages "
        "from JAM number %u on are new\n",
        base.jhr_name().c_str(), kept.size(), st.entries.size(), next);
    st.entries = std::move(kept);
    st.next_number = next;
}

// The base as the state knows it: a first-version state's positions made numbers, missing
// fingerprints filled in, and a renumbered base's numbers followed.
void follow_base(const jam::Base& base, State& st, std::FILE* err) {
    if (st.legacy_position) {
        st.next_number = base.fixed().base_msg_num + *st.legacy_position;
        st.legacy_position.reset();
    }
    for (auto& e : st.entries)
        if (e.fingerprint == 0)
            if (auto pos = position_of(base, e.jam_number))
                if (auto d = base.header_at(*pos); d.header) e.fingerprint = fingerprint(*d.header);
    if (!numbers_kept(base, st)) renumber(base, st, err);
    st.date_created = base.fixed().date_created;
}

Collected collect(const jam::Base& base, State& st, std::FILE* err) {
    follow_base(base, st, err);
    Collected c;
    MsgIdIndex replies(base);
    const auto& index = base.index();
    const std::uint32_t first = base.fixed().base_msg_num;
    // From the first number not taken; numbers below the base's first were purged.
    std::size_t from = st.next_number > first ? st.next_number - first : 0;
    c.next_number = std::max(st.next_number, base.number_of(index.size()));
    // Headers a window at a time, then the window's texts in one read of the .JDT when they
    // lie close together (as a tosser writes them), else one read each.
    constexpr std::size_t kWindow = 4096;
    constexpr std::uint64_t kSpanLimit = 64u << 20;
    for (; from < index.size() && c.stopped.empty(); from += kWindow) {
        std::size_t to = std::min(index.size(), from + kWindow);
        std::vector<std::pair<std::size_t, jam::MessageHeader>> window;
        std::uint64_t lo = UINT64_MAX, hi = 0, sum = 0;
        for (std::size_t pos = from; pos < to; ++pos) {
            auto d = base.header_at(pos);
            if (!d.header && d.error.empty()) continue;  // no message at this number
            if (!d.header) {
                std::fprintf(err, "halvic-import: warning: message %u skipped for good: %s of %s\n",
                             base.number_of(pos), d.error.c_str(), base.jhr_name().c_str());
                ++c.skipped;
                continue;
            }
            const auto& h = *d.header;
            if (std::uint64_t{h.txt_offset} + h.txt_len <= base.jdt_size()) {
                lo = std::min<std::uint64_t>(lo, h.txt_offset);
                hi = std::max<std::uint64_t>(hi, std::uint64_t{h.txt_offset} + h.txt_len);
                sum += h.txt_len;
            }
            window.emplace_back(pos, std::move(*d.header));
        }
        std::optional<std::string> span;
        if (hi > lo && hi - lo <= kSpanLimit && hi - lo <= 2 * sum + 65536) span = base.text_span(lo, hi - lo);
        for (auto& [pos, h] : window) {
            std::uint32_t number = base.number_of(pos);
            std::optional<std::string> text;
            if (std::uint64_t{h.txt_offset} + h.txt_len > base.jdt_size()) text = std::nullopt;
            else if (span) text = span->substr(h.txt_offset - lo, h.txt_len);
            else text = base.text_of(h);
            if (!text) {
                // Not there yet (a writer that puts headers down first, a .JDT cut short):
                // the run ends here, and the next one starts at this message.
                char why[256];
                std::snprintf(why, sizeof why,
                              "message %u: its text (offset %u, %u bytes) lies past the end of %s",
                              number, h.txt_offset, h.txt_len, base.jdt_name().c_str());
                c.stopped = why;
                c.next_number = number;
                break;
            }
            NewMessage m;
            m.jam_number = number;
            m.fingerprint = fingerprint(h);
            m.jam_reply_to = h.reply_to;
            if (m.jam_reply_to == 0)
                if (const jam::Subfield* r = h.find(jam::kReplyId)) m.jam_reply_to = replies.number_of(r->data);
            m.host = map_message(h, *text);
            c.messages.push_back(std::move(m));
        }
    }
    // Messages imported before and deleted in the base since.
    for (const auto& e : st.entries) {
        auto pos = position_of(base, e.jam_number);
        if (!pos) continue;  // purged: the host keeps its copy
        auto d = base.header_at(*pos);
        bool gone = !d.header && d.error.empty();
        if (gone || (d.header && (d.header->attribute & jam::kAttrDeleted))) c.deleted_records.push_back(e.host_record);
    }
    return c;
}

// "<HAS REPLIES>" on the parents of replies, given by their host numbers and found among the
// messages the state knows (in the order of their host numbers); the flags reach the disk
// before the caller goes on.
void flag_parents(int fd, const State& st, const std::vector<std::int32_t>& parents,
                  const std::string& path) {
    auto by_number = [](const Entry& e, std::int32_t n) { return e.host_number < n; };
    bool any = false;
    for (std::int32_t number : parents) {
        auto parent = std::lower_bound(st.entries.begin(), st.entries.end(), number, by_number);
        if (parent == st.entries.end() || parent->host_number != number) continue;
        any |= or_flags(fd, parent->host_record, board::kHasReplies, path);
    }
    if (any) sync_file(fd, path);
}

// The reply-to numbers of header records first..last (from 1).
std::vector<std::int32_t> replied_to(int fd, std::int64_t first, std::int64_t last,
                                     const std::string& path) {
    std::vector<std::int32_t> v;
    for (std::int64_t r = first; r <= last; ++r) {
        unsigned char b[4];
        pread_all(fd, b, 4, (r - 1) * static_cast<std::int64_t>(kHeader) + hdr::kReplyTo, path);
        if (get32(b) != 0) v.push_back(static_cast<std::int32_t>(get32(b)));
    }
    return v;
}

// A batch that stopped half way: the headers on disk tell how far it came.
void recover(State& st, const BoardFiles& f, int conference, std::FILE* err, const std::string& state_path) {
    Pending& p = *st.pending;
    Fd h = open_rw(f.header_file);
    Fd t = open_rw(f.text_file);
    Fd c = open_rw(f.conf_file);
    std::int64_t size = file_size(h.fd, f.header_file);
    std::int64_t records = size / static_cast<std::int64_t>(kHeader);
    if (size % static_cast<std::int64_t>(kHeader) != 0 && ::ftruncate(h.fd, records * static_cast<std::int64_t>(kHeader)) != 0)
        throw Failure("cannot cut the partial header off " + f.header_file + ": " + sys(errno));
    std::size_t done = 0;
    while (done < p.entries.size() && p.entries[done].host_record <= records &&
           header_number(h.fd, p.entries[done].host_record, f.header_file) == p.entries[done].host_number)
        ++done;
    std::uint64_t text_end = p.text_start;
    if (done > 0) {
        unsigned char b[8];
        pread_all(h.fd, b, 8, (p.entries[done - 1].host_record - 1) * static_cast<std::int64_t>(kHeader) + hdr::kTextOffset,
                  f.header_file);
        text_end = static_cast<std::uint64_t>(get32(b)) + get32(b + 4);
    }
    if (static_cast<std::uint64_t>(file_size(t.fd, f.text_file)) > text_end)
        if (::ftruncate(t.fd, static_cast<off_t>(text_end)) != 0)
            throw Failure("cannot cut " + f.text_file + ": " + sys(errno));
    write_total(c.fd, conference, p.total_before + static_cast<std::int32_t>(done), f.conf_file);
    std::fprintf(err, "halvic-import: the last run stopped half way: %zu of its %zu messages were in; completing it\n",
                 done, p.entries.size());
    st.entries.insert(st.entries.end(), p.entries.begin(), p.entries.begin() + static_cast<std::ptrdiff_t>(done));
    st.next_number = done == p.entries.size() ? p.next_number : p.entries[done].jam_number;
    // The run may have stopped before it flagged the parents of the batch's replies.
    flag_parents(h.fd, st,
                 replied_to(h.fd, p.header_start + 1,
                            p.header_start + static_cast<std::int64_t>(done), f.header_file),
                 f.header_file);
    st.pending.reset();
    replace_file(state_path, encode_state(st));
}

struct Written {
    std::size_t messages = 0;
    std::int32_t first_number = 0, last_number = 0;
};

// Writes the collected messages in batches; on a failed write the conference keeps a whole
// prefix, the state says which, and WriteFailure says why.
Written write_messages(State& st, const Collected& c, const BoardFiles& f, int conference,
                       const std::string& state_path, std::size_t& written_out) {
    Fd h = open_rw(f.header_file);
    Fd t = open_rw(f.text_file);
    Fd cf = open_rw(f.conf_file);
    std::int64_t records = file_size(h.fd, f.header_file) / static_cast<std::int64_t>(kHeader);
    std::int32_t high = records > 0 ? header_number(h.fd, records, f.header_file) : 0;
    // Where each imported JAM message went, for the reply-to numbers.
    struct Placed {
        std::int32_t number;
        std::uint32_t record;
    };
    std::unordered_map<std::uint32_t, Placed> by_jam;
    for (const auto& e : st.entries) by_jam[e.jam_number] = Placed{e.host_number, e.host_record};
    Written w;

    for (std::size_t start = 0; start < c.messages.size(); start += kImportBatch) {
        std::size_t end = std::min(c.messages.size(), start + kImportBatch);
        Pending p;
        p.next_number = end == c.messages.size() ? c.next_number : c.messages[end].jam_number;
        p.header_start = static_cast<std::uint32_t>(records);
        p.text_start = static_cast<std::uint64_t>(file_size(t.fd, f.text_file));
        p.total_before = read_total(cf.fd, conference, f.conf_file);
        for (std::size_t i = start; i < end; ++i)
            p.entries.push_back(Entry{
                c.messages[i].jam_number,
                static_cast<std::uint32_t>(records + static_cast<std::int64_t>(i - start) + 1),
                high + static_cast<std::int32_t>(i - start) + 1, c.messages[i].fingerprint});
        st.pending = p;
        replace_file(state_path, encode_state(st));  // the journal: what this batch is about to write

        // Texts first: a header never points at text that is not there yet.
        std::string texts;
        std::vector<std::uint64_t> offsets;
        for (std::size_t i = start; i < end; ++i) {
            offsets.push_back(p.text_start + texts.size());
            texts += c.messages[i].host.text;
        }
        try {
            pwrite_all(t.fd, texts.data(), texts.size(), static_cast<std::int64_t>(p.text_start), f.text_file);
            sync_file(t.fd, f.text_file);
        } catch (const WriteFailure&) {
            if (::ftruncate(t.fd, static_cast<off_t>(p.text_start)) == 0) {
                st.pending.reset();
                try {
                    replace_file(state_path, encode_state(st));
                } catch (const WriteFailure&) {
                    // the journal stays; the next run finds no header of this batch
                }
            }
            throw;
        }

        std::size_t done = 0;
        std::vector<std::array<std::byte, kHeader>> recs(end - start);
        // Parents in earlier records, with the batch index of the reply that names each.
        std::vector<std::int32_t> parents;
        std::vector<std::size_t> parent_of;
        auto parents_in = [&](std::size_t headers) {
            return static_cast<std::size_t>(
                std::lower_bound(parent_of.begin(), parent_of.end(), headers) - parent_of.begin());
        };
        for (std::size_t i = start; i < end; ++i) {
            const auto& m = c.messages[i];
            const Entry& e = p.entries[i - start];
            board::Message bm;
            bm.number = e.host_number;
            bm.from = m.host.from;
            bm.to = m.host.to;
            bm.subject = m.host.subject;
            bm.date = m.host.date;
            bm.time = m.host.time;
            bm.flags = m.host.flags;
            if (m.jam_reply_to != 0) {
                auto it = by_jam.find(m.jam_reply_to);
                if (it != by_jam.end()) {
                    bm.reply_to = it->second.number;
                    std::int64_t parent = it->second.record;
                    if (parent > records) {
                        recs[parent - records - 1][hdr::kFlags] |= std::byte{board::kHasReplies};
                    } else {
                        parents.push_back(it->second.number);
                        parent_of.push_back(i - start);
                    }
                }
            }
            recs[i - start] = board::header_record(bm, static_cast<std::int32_t>(offsets[i - start]),
                                                   static_cast<std::int32_t>(m.host.text.size()));
            by_jam[e.jam_number] = Placed{e.host_number, e.host_record};
        }
        try {
            for (; done < recs.size(); ++done)
                pwrite_all(h.fd, recs[done].data(), kHeader, (records + static_cast<std::int64_t>(done)) * static_cast<std::int64_t>(kHeader),
                           f.header_file);
            sync_file(h.fd, f.header_file);
        } catch (const WriteFailure&) {
            // A header cut short is taken off again; the ones before it stay.
            if (::ftruncate(h.fd, (records + static_cast<std::int64_t>(done)) *
                                      static_cast<std::int64_t>(kHeader)) == 0) {
                try {
                    // The journal stays until the parents of the headers in are flagged.
                    write_total(cf.fd, conference, p.total_before + static_cast<std::int32_t>(done),
                                f.conf_file);
                    st.entries.insert(st.entries.end(), p.entries.begin(),
                                      p.entries.begin() + static_cast<std::ptrdiff_t>(done));
                    st.next_number = p.entries[done].jam_number;
                    flag_parents(h.fd, st,
                                 std::vector<std::int32_t>(
                                     parents.begin(), parents.begin() + static_cast<std::ptrdiff_t>(
                                                                            parents_in(done))),
                                 f.header_file);
                    st.pending.reset();
                    replace_file(state_path, encode_state(st));
                } catch (const std::exception&) {
                    // the journal stays; the next run completes the batch from the headers
                }
            }
            written_out = w.messages + done;
            throw;
        }
        write_total(cf.fd, conference, p.total_before + static_cast<std::int32_t>(recs.size()), f.conf_file);
        st.entries.insert(st.entries.end(), p.entries.begin(), p.entries.end());
        st.next_number = p.next_number;
        // Parents in earlier records are flagged while the journal still names this batch, so
        // that a run that stops here has the next one flag them.
        flag_parents(h.fd, st, parents, f.header_file);
        st.pending.reset();
        replace_file(state_path, encode_state(st));
        if (w.messages == 0) w.first_number = p.entries.front().host_number;
        w.last_number = p.entries.back().host_number;
        w.messages += recs.size();
        written_out = w.messages;
        records += static_cast<std::int64_t>(recs.size());
        high = w.last_number;
    }
    if (c.messages.empty()) {
        st.next_number = c.next_number;
        replace_file(state_path, encode_state(st));
    }
    return w;
}

int conference_count(const BoardFiles& f) {
    struct stat s{};
    if (::stat(f.conf_file.c_str(), &s) != 0)
        throw Failure("not a board: cannot read " + f.conf_file + ": " + sys(errno));
    return static_cast<int>(s.st_size / static_cast<off_t>(kConf));
}

}  // namespace

int list_networks(const std::string& board, std::FILE* out, std::FILE* err) {
    try {
        BoardFiles f = board_files(board, 1);
        conference_count(f);  // a board at all
        std::fprintf(out, "%s\n", menu_line(1, "Local").c_str());
        auto names = network_names(f);
        for (std::size_t k = 0; k < names.size(); ++k)
            std::fprintf(out, "%s\n", menu_line(static_cast<int>(k) + 2, names[k]).c_str());
        return 0;
    } catch (const Failure& e) {
        std::fprintf(err, "halvic-import: %s\n", e.what());
        return 1;
    }
}

std::string base_key(const std::string& base, const std::string& board) {
    const fs::path at = absolute_base(base);
    const fs::path inside = at.lexically_relative(absolute_base(board));
    // a path from the board exists between two absolute paths; a base on another machine's
    // own root the board cannot reach is known by its absolute path
    return inside.empty() ? at.generic_string() : inside.generic_string();
}

std::string legacy_state_file_name(const std::string& base, int conference) {
    return "M" + board::conference_code(conference) + "-" + hex8(crc32(absolute_base(base))) + ".JIS";
}

std::string state_file_name(const std::string& base, const std::string& board, int conference) {
    return "M" + board::conference_code(conference) + "-" + hex8(crc32(base_key(base, board))) + ".JIS";
}

// The link file of a conference: MWORK/M<cccc>.JAM (whatever letter case it has on disk).
std::string link_file(const BoardFiles& f, int conference) {
    const std::string name = "M" + board::conference_code(conference) + ".JAM";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(f.mwork, ec))
        if (same_name(e.path().filename().string(), name)) return e.path().string();
    return f.mwork + "/" + name;
}

// --link and --unlink: the link file written whole (beside it, then renamed over it, never
// through a symlink) or removed; a conference made for the link starts empty, with its host
// files, which stay an empty host conference while the link lasts.
int link_step(const ImportOptions& o, const BoardFiles& f, const std::optional<NewConference>& made, int count,
              std::FILE* out) {
    const std::string path = link_file(f, o.conference);
    if (o.unlink) {
        if (o.dry_run) {
            std::fprintf(out, "would unlink conference %d\n", o.conference);
            return 0;
        }
        refuse_symlink(path);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw Failure("cannot remove " + path + ": " + sys(errno));
        std::fprintf(out, "halvic-import: conference %d is a host conference again\n", o.conference);
        return 0;
    }
    { jam::Base base(o.base, o.lock_wait_s); }  // a base that can be read at all
    const std::string contents = absolute_base(o.base) + "\r\n" + o.address + "\r\n" + o.origin + "\r\n";
    refuse_symlink(path);
    for (const std::string* p : {&f.header_file, &f.text_file}) refuse_symlink(*p);
    if (o.dry_run) {
        if (made) std::fprintf(out, "would make conference %d \"%s\"\n", o.conference, o.create_name->c_str());
        std::fprintf(out, "would link conference %d to %s\n", o.conference, absolute_base(o.base).c_str());
        return 0;
    }
    if (made) create_conference(*made, f, count, out);
    for (const std::string* p : {&f.header_file, &f.text_file}) open_rw(*p);
    replace_file(path, contents);
    std::fprintf(out, "halvic-import: conference %d is linked to %s\n", o.conference, absolute_base(o.base).c_str());
    return 0;
}

int run_import(const ImportOptions& o, std::FILE* out, std::FILE* err) {
    const BoardFiles f = board_files(o.board, o.conference);
    const std::string state_path = f.mwork + "/" + state_file_name(o.base, o.board, o.conference);
    // where this machine's importers before kept it: named by the base's absolute path here
    const std::string old_state_path = f.mwork + "/" + legacy_state_file_name(o.base, o.conference);
    try {
        // A dry run takes every step of a real one up to the first write, with its refusals.
        std::optional<LockFile> board_lock, conf_lock;
        conference_count(f);  // a board at all
        bool unfinished = fs::exists(f.conf_file + ".new");
        if (unfinished || o.create_name)
            board_lock.emplace(f.mwork + "/MCONF.LCK",
                               "another halvic-import is changing the board's conferences",
                               o.dry_run);
        if (unfinished && !o.dry_run) finish_create(f, err);
        if (unfinished && o.dry_run)
            std::fprintf(out, "would settle an earlier --create that stopped half way\n");
        conf_lock.emplace(
            f.mwork + "/M" + board::conference_code(o.conference) + ".LCK",
            "another halvic-import is importing into conference " + std::to_string(o.conference),
            o.dry_run);
        const int count = conference_count(f);  // as it is now that the locks are held
        const bool create = o.conference > count;
        if (create && !o.create_name)
            throw Failure("conference " + std::to_string(o.conference) + " does not exist (the board has " +
                          std::to_string(count) + "); --create NAME makes it");
        if (create && o.conference != count + 1)
            throw Failure("conference " + std::to_string(o.conference) + " cannot be made: the board has " +
                          std::to_string(count) + " conferences, so the next one is " + std::to_string(count + 1));
        const int network = network_record(o, f);
        std::optional<NewConference> made;
        if (create) made = prepare_conference(o, f, count, network, err);
        if (o.link || o.unlink) return link_step(o, f, made, count, out);

        // The directory listed once: on a network file system a listing refreshes the
        // client's cached names, so that a state file another machine replaced a moment ago
        // is opened as it is now, not as this client last saw it.
        {
            std::error_code ec;
            for (auto it = fs::directory_iterator(f.mwork, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec)) {
            }
        }
        State st;
        const std::string key = base_key(o.base, o.board);
        bool migrate = false;
        if (auto loaded = load_state(state_path)) {
            st = std::move(*loaded);
        } else if (old_state_path != state_path) {
            // A state file named by the base's absolute path, as importers before kept it,
            // is taken over under the name every machine finds.
            if (auto old = load_state(old_state_path); old && old->base == absolute_base(o.base)) {
                st = std::move(*old);
                st.base = key;
                migrate = true;
            }
        }
        if (!st.base.empty() && st.base != key)
            throw Failure(state_path + " belongs to the base " + st.base + ", not " + key);
        st.base = key;
        // The files the run writes, refused here already when a symlink stands in the place of
        // one, so that a dry run refuses what the real run would.
        for (const std::string* path : {&state_path, &f.header_file, &f.text_file, &f.conf_file})
            refuse_symlink(*path);
        if (migrate && !o.dry_run) {
            replace_file(state_path, encode_state(st));
            ::unlink(old_state_path.c_str());
            std::fprintf(out, "halvic-import: the import state %s is now %s\n", old_state_path.c_str(),
                         state_path.c_str());
        }
        if (st.pending && !create) {
            if (o.dry_run)
                std::fprintf(out, "would complete the last run, which stopped half way\n");
            else
                recover(st, f, o.conference, err, state_path);
        }

        Collected c;
        {
            jam::Base base(o.base, o.lock_wait_s);
            c = collect(base, st, err);
        }  // the base's lock is let go before the host's files are written
        const std::string stop_text =
            c.stopped.empty() ? std::string()
                              : "halvic-import: the run ends at " + c.stopped +
                                    " (a writer may still be at work, or the base needs "
                                    "mending); the next run goes on from there\n";

        if (o.dry_run) {
            if (create) std::fprintf(out, "would make conference %d \"%s\"\n", o.conference, o.create_name->c_str());
            std::fprintf(out, "would import %zu new messages into conference %d, flag %zu deleted, skip %d\n",
                         c.messages.size(), o.conference, c.deleted_records.size(), c.skipped);
            for (const auto& m : c.messages)
                std::fprintf(out, "  JAM %u: %s -> %s: %s (%s)\n", m.jam_number, m.host.from.c_str(), m.host.to.c_str(),
                             m.host.subject.c_str(), m.host.date.c_str());
            std::fputs(stop_text.c_str(), err);
            return c.stopped.empty() ? 0 : 1;
        }
        if (made) create_conference(*made, f, count, out);

        std::size_t written = 0;
        Written w;
        try {
            w = write_messages(st, c, f, o.conference, state_path, written);
        } catch (const WriteFailure& e) {
            bool full = e.err == ENOSPC || e.err == EFBIG || e.err == EDQUOT;
            std::fprintf(err, "halvic-import: %s%s\nhalvic-import: %zu of %zu new messages are in conference %d, whole; "
                              "the next run brings the rest\n",
                         full ? "disk full: " : "", e.what(), written, c.messages.size(), o.conference);
            return 1;
        }
        std::size_t flagged = 0;
        if (!c.deleted_records.empty()) {
            Fd h = open_rw(f.header_file);
            std::int64_t records = file_size(h.fd, f.header_file) / static_cast<std::int64_t>(kHeader);
            for (auto r : c.deleted_records)
                if (r <= records && or_flags(h.fd, r, board::kDeleted, f.header_file)) ++flagged;
        }
        if (w.messages > 0)
            std::fprintf(out, "halvic-import: conference %d: %zu new messages (numbers %d to %d)", o.conference, w.messages,
                         w.first_number, w.last_number);
        else
            std::fprintf(out, "halvic-import: conference %d: no new messages", o.conference);
        std::fprintf(out, ", %zu flagged deleted, %d skipped\n", flagged, c.skipped);
        std::fputs(stop_text.c_str(), err);
        return c.stopped.empty() ? 0 : 1;
    } catch (const WriteFailure& e) {
        std::fprintf(err, "halvic-import: %s; conference %d is as it was before this step\n", e.what(), o.conference);
        return 1;
    } catch (const jam::BaseError& e) {
        std::fprintf(err, "halvic-import: %s; nothing imported\n", e.what());
        return 1;
    } catch (const Failure& e) {
        std::fprintf(err, "halvic-import: %s\n", e.what());
        return 1;
    }
}

}  // namespace varnelle::import
