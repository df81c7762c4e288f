// The board writer: the host's record layouts laid down byte by byte, and large buffered
// writes for the message base.
#include "board/board_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace varnelle::board {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

void put_le16(std::span<std::byte> rec, std::size_t at, std::int32_t v) {
    auto u = static_cast<std::uint16_t>(v);
    rec[at] = std::byte(u & 0xFF);
    rec[at + 1] = std::byte(u >> 8);
}

void put_le32(std::span<std::byte> rec, std::size_t at, std::int64_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) rec[at + static_cast<std::size_t>(i)] = std::byte((u >> (8 * i)) & 0xFF);
}

// At most `width` bytes; a NUL follows when there is room.
void put_field(std::span<std::byte> rec, std::size_t at, std::size_t width, std::string_view text) {
    std::size_t n = std::min(width, text.size());
    for (std::size_t i = 0; i < n; ++i) rec[at + i] = std::byte(static_cast<unsigned char>(text[i]));
    if (n < width) rec[at + n] = std::byte{0};
}

}  // namespace

int create_file(const std::string& path) {
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ELOOP)
        throw std::runtime_error(
            path +
            " is a symbolic link: the board writer writes no file through one; "
            "remove the link (nothing was written to what it points at)");
    if (fd < 0) fail("cannot create", path, errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path + " is not a regular file; the board writer leaves it alone");
    }
    return fd;
}

namespace {

// Whole-file writes: a buffer in memory, written with write(2) in large pieces.
class FileOut {
public:
    explicit FileOut(const std::string& path) : path_(path) {
        fd_ = create_file(path);
        buf_.reserve(kBuffer);
    }
    ~FileOut() {
        try {
            close();
        } catch (...) {
        }
    }
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;

    void write(std::span<const std::byte> bytes) {
        if (buf_.size() + bytes.size() > kBuffer) flush();
        if (bytes.size() >= kBuffer) {
            write_all(bytes);
            return;
        }
        buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    }
    void write(std::string_view text) { write(std::as_bytes(std::span(text.data(), text.size()))); }

    void close() {
        if (fd_ < 0) return;
        flush();
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("cannot close", path_, errno);
    }

private:
    static constexpr std::size_t kBuffer = 1 << 20;

    void flush() {
        write_all(buf_);
        buf_.clear();
    }
    void write_all(std::span<const std::byte> bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("cannot write", path_, errno);
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
    }

    std::string path_;
    int fd_ = -1;
    std::vector<std::byte> buf_;
};

void write_whole(const std::string& path, std::span<const std::byte> bytes) {
    FileOut out(path);
    out.write(bytes);
    out.close();
}

void make_dirs(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create directory " + dir + ": " + ec.message());
}

// A directory as the host stores it: with its closing separator.
std::string stored_dir(const Board& board, const std::string& linux_path, std::string_view dos_rel) {
    if (board.drive == 0) return linux_path + "/";
    std::string s;
    s += board.drive;
    s += ":\\";
    if (!dos_rel.empty()) {
        s += dos_rel;
        s += "\\";
    }
    return s;
}

std::string node_name(int node) { return "NODE" + std::to_string(node); }

}  // namespace

std::string conference_code(int conference) {
    std::string digits = std::to_string(conference);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return digits;
}

std::string BoardPaths::header_file(int conference) const {
    return mwork + "/M" + conference_code(conference) + ".HDR";
}
std::string BoardPaths::text_file(int conference) const {
    return mwork + "/M" + conference_code(conference) + ".TXT";
}

std::string text_of_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += '\r';
    }
    return text;
}

std::array<std::byte, kHeaderSize> header_record(const Message& m, std::int32_t text_offset,
                                                 std::int32_t text_length) {
    std::array<std::byte, kHeaderSize> rec{};
    using namespace header;
    put_field(rec, kFrom, kFromWidth, m.from);
    put_field(rec, kTo, kToWidth, m.to);
    put_field(rec, kSubject, kSubjectWidth, m.subject);
    put_field(rec, kAttached, kAttachedWidth, m.attached);
    put_field(rec, kDate, kDateWidth, m.date);
    put_field(rec, kTime, kTimeWidth, m.time);
    put_le32(rec, kTextOffset, text_offset);
    put_le32(rec, kTextLength, text_length);
    put_le32(rec, kNumber, m.number);
    put_le32(rec, kReplyTo, m.reply_to);
    rec[header::kFlags] = std::byte(m.flags);
    return rec;
}

std::array<std::byte, kConferenceSize> conference_record(const Conference& c) {
    std::array<std::byte, kConferenceSize> rec{};
    using namespace conference;
    put_field(rec, kName, kNameWidth, c.name);
    put_le16(rec, kRequiredLevel, c.required_level);
    put_le32(rec, kTotal, c.total.value_or(static_cast<std::int32_t>(c.messages.size())));
    std::uint8_t bits1 = 0, bits2 = 0;
    for (int n : c.networks) {
        if (n >= 1 && n <= 8) bits1 |= static_cast<std::uint8_t>(1u << (n - 1));
        else if (n >= 9 && n <= 16) bits2 |= static_cast<std::uint8_t>(1u << (n - 9));
        else throw std::runtime_error("network number out of 1 to 16: " + std::to_string(n));
    }
    rec[kNetBits1] = std::byte(bits1);
    rec[kNetBits2] = std::byte(bits2);
    std::uint8_t flags = 0;
    if (c.networked) flags |= kNetworked;
    if (c.is_private) flags |= kPrivate;
    if (c.aliases) flags |= kAliases;
    rec[conference::kFlags] = std::byte(flags);
    return rec;
}

std::array<std::byte, kPointerSize> pointer_record(const Pointer& p, bool host_pattern) {
    std::array<std::byte, kPointerSize> rec{};
    if (host_pattern)
        for (std::size_t i = 4; i < pointer::kFlags; ++i) rec[i] = std::byte(0xA0 + i);
    put_le32(rec, pointer::kLastRead, p.last_read);
    // The other bits of the flags byte are the host's; the pattern sets one the door must keep.
    std::uint8_t flags = host_pattern ? 0x80 : 0;
    if (p.member) flags |= pointer::kMember;
    rec[pointer::kFlags] = std::byte(flags);
    return rec;
}

struct MessageBaseWriter::Out : FileOut {
    using FileOut::FileOut;
};

MessageBaseWriter::MessageBaseWriter(const std::string& header_path, const std::string& text_path)
    : header_(new Out(header_path)), text_(nullptr) {
    try {
        text_ = new Out(text_path);
    } catch (...) {
        delete header_;
        throw;
    }
}

MessageBaseWriter::~MessageBaseWriter() {
    delete header_;
    delete text_;
}

void MessageBaseWriter::add(const Message& m) {
    auto offset = m.text_offset.value_or(static_cast<std::int32_t>(text_size_));
    auto length = m.text_length.value_or(static_cast<std::int32_t>(m.text.size()));
    auto rec = header_record(m, offset, length);
    header_->write(rec);
    text_->write(m.text);
    text_size_ += static_cast<std::int64_t>(m.text.size());
    ++count_;
}

void MessageBaseWriter::close() {
    header_->close();
    text_->close();
}

void write_halvic_sys(const std::string& path, const HalvicSys& d) {
    const std::string lines[] = {
        std::to_string(d.user_record_number),
        d.user_name,
        d.password,
        std::to_string(d.security_level),
        d.expert_mode,
        d.ansi ? "Y" : "N",
        std::to_string(d.minutes_left),
        d.phone,
        d.city,
        d.birth_date,
        std::to_string(d.node),
        std::to_string(d.com_port),
        d.connect_baud,
        d.port_baud,
        d.line15,
        d.error_correcting ? "Y" : "N",
        d.board_name,
        d.sysop_name,
    };
    FileOut out(path);
    for (const auto& l : lines) {
        out.write(l);
        out.write("\r\n");
    }
    out.close();
}

void write_config(const BoardPaths& paths, const Board& board) {
    std::string node_rel = node_name(board.node);
    std::string drop = board.drive == 0 ? paths.node_dir + "/" + board.drop_name
                                        : stored_dir(board, paths.node_dir, node_rel) + board.drop_name;
    // The node directory without its closing separator: the browser adds one.
    std::string node_dir = board.drive == 0 ? paths.node_dir
                                            : std::string(1, board.drive) + ":\\" + node_rel;
    FileOut out(paths.config);
    for (const std::string& l : {drop, board.bbs_name, board.sysop_first, board.sysop_last, node_dir}) {
        out.write(l);
        out.write("\r\n");
    }
    out.close();
}

BoardPaths write_board(const std::string& root_in, const Board& board) {
    make_dirs(root_in);
    BoardPaths p;
    p.root = fs::absolute(root_in).lexically_normal().string();
    while (p.root.size() > 1 && p.root.back() == '/') p.root.pop_back();
    p.mwork = p.root + "/MWORK";
    p.node_dir = p.root + "/" + node_name(board.node);
    p.config = p.node_dir + "/VARNELLE.CFG";
    p.drop_file = p.node_dir + "/" + board.drop_name;
    p.door_record = p.node_dir + "/NWORK/DOORS.TMP";
    if (board.drive != 0) p.env[std::string("PORTICO_DRIVE_") + board.drive] = p.root;
    make_dirs(p.mwork);
    make_dirs(p.node_dir + "/NWORK");

    std::string system_dir = stored_dir(board, p.root, "");
    if (system_dir.size() >= sysdat2::kSystemDirWidth)
        throw std::runtime_error("system directory longer than 80 characters: " + system_dir);
    std::array<std::byte, kSysdat2Size> s2{};
    put_field(s2, sysdat2::kSystemDir, sysdat2::kSystemDirWidth, system_dir);
    write_whole(p.node_dir + "/SYSDAT2.DAT", s2);

    std::vector<std::byte> s1(kSysdat1Size);
    put_le16(s1, sysdat1::kSysopLevel, board.sysop_level);
    write_whole(p.root + "/SYSDAT1.DAT", s1);

    std::array<std::byte, kDoorRecordSize> door{};
    if (board.host_pattern)
        for (std::size_t i = 0; i < kDoorRecordSize; ++i) door[i] = std::byte(0x30 + i);
    put_le16(door, door_record::kCurrentConference, board.current_conference);
    door[door_record::kNodeFlags] = std::byte(board.node_flags);
    write_whole(p.door_record, door);

    {
        FileOut out(p.mwork + "/MCONF.DAT");
        for (const auto& c : board.conferences) out.write(conference_record(c));
        out.close();
    }
    {
        FileOut out(p.mwork + "/NETWORK.DAT");
        for (const auto& name : board.networks) {
            std::array<std::byte, kNetworkSize> rec{};
            put_field(rec, network::kName, network::kNameWidth, name);
            out.write(rec);
        }
        out.close();
    }
    {
        FileOut out(p.mwork + "/USERS.SPM");
        for (const auto& u : board.users)
            for (int n = 1; n <= static_cast<int>(board.conferences.size()); ++n) {
                auto it = u.pointers.find(n);
                out.write(pointer_record(it == u.pointers.end() ? Pointer{} : it->second,
                                         board.host_pattern));
            }
        out.close();
    }
    for (std::size_t i = 0; i < board.conferences.size(); ++i) {
        const auto& c = board.conferences[i];
        int n = static_cast<int>(i + 1);
        if (!c.write_message_files) {
            std::error_code ec;
            fs::remove(p.header_file(n), ec);
            fs::remove(p.text_file(n), ec);
            continue;
        }
        MessageBaseWriter w(p.header_file(n), p.text_file(n));
        for (const auto& m : c.messages) w.add(m);
        w.close();
    }
    write_config(p, board);
    if (board.drop) write_halvic_sys(p.drop_file, *board.drop);
    return p;
}

std::vector<std::byte> read_bytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open", path, errno);
    std::vector<std::byte> out;
    std::byte buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            fail("cannot read", path, e);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

}  // namespace varnelle::board
