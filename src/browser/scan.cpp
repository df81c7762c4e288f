// The scan: one pass over the conference's header file as a short pipeline of stages (read,
// decode, fit, list line, thread index, write) that lists the visible messages and counts
// them into threads. The thread records live in the thread work file through a shared
// mapping; only a compact table of their places is private memory.
#include "browser/scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "browser/browser_state.h"
#include "browser/message_base.h"
#include "door/display.h"
#include "dropfiles/caller_record.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

static_assert(std::endian::native == std::endian::little,
              "list lines are built from the header's little-endian fields eight bytes at a time");


constexpr std::size_t kHeadersPerBlock = kScanBlock / kHeaderRecordLength;
static_assert(kScanBlock % kHeaderRecordLength == 0);

void pread_exact(int fd, std::byte* out, std::size_t size, std::int64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (n == -1) {
            if (errno == EINTR) continue;
            throw_sys_error(errno, false, kPlaceScanRead);
        }
        if (n == 0) throw DoorError{kInputPastEnd, kPlaceScanShrank, "header file shrank during the scan"};
        got += static_cast<std::size_t>(n);
    }
}

void pwrite_exact(int fd, const std::byte* data, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n == -1) {
            if (errno == EINTR) continue;
            throw_sys_error(errno == EBADF ? EACCES : errno, false, kPlaceScanWrite);
        }
        if (n == 0) throw DoorError{kDiskFull, kPlaceScanShortWrite, "short write"};
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t load64(const std::byte* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
void store64(std::byte* p, std::uint64_t w) { std::memcpy(p, &w, 8); }

// ---- decode: the lengths of the header's texts ------------------------------------------
//
// Hand-tuned, with the fitting below: each text's NUL is found 16 bytes a step with SSE2,
// without a call. view_header (five memchr calls a header) with encode_list_line and
// put_fitted in place of both takes 18% more scan time at 100,000 headers and 8 to 15% more
// at 1,000,000 (scan_bench --scan-only).

struct Fields {
    std::size_t from, to, subject, attached;  // lengths: up to the NUL, or the field's width
    bool unterminated;                          // some text field has no NUL within its width
    std::uint8_t flags;
};

#if defined(__SSE2__)
// One bit per byte of 16 bytes at p: set where the byte is NUL.
std::uint64_t nul_bits16(const std::byte* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}
#endif

// Length of the text field of `Width` bytes at `Offset`: the place of its first NUL, or the
// width when it has none. The steps may read past the field into the rest of the record; a
// NUL found there does not count.
template <std::size_t Offset, std::size_t Width>
std::size_t field_length(const std::byte* rec) {
    static_assert(Offset + (Width + 15) / 16 * 16 <= kHeaderRecordLength, "the last step stays in the record");
#if defined(__SSE2__)
    for (std::size_t at = 0; at < Width; at += 16) {
        if (const std::uint64_t bits = nul_bits16(rec + Offset + at); bits != 0)
            return std::min(Width, at + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    return Width;
#else
    return header_text(std::span(rec, kHeaderRecordLength), Offset, Width).size();
#endif
}

Fields decode(const std::byte* rec) {
    Fields f;
    f.from = field_length<kHdrFrom, kNameWidth>(rec);
    f.to = field_length<kHdrTo, kNameWidth>(rec);
    f.subject = field_length<kHdrSubject, kNameWidth>(rec);
    f.attached = field_length<kHdrAttached, kAttachedWidth>(rec);
    f.unterminated = f.from == kNameWidth || f.to == kNameWidth || f.subject == kNameWidth ||
                     f.attached == kAttachedWidth || field_length<kHdrDate, kDateWidth>(rec) == kDateWidth;
    f.flags = std::to_integer<std::uint8_t>(rec[kHdrFlags]);
    return f;
}

// ---- fit: a text cut and blank-padded to its field ---------------------------------------
//
// Hand-tuned: sixteen bytes at a time as one vector value (the compiler's vector extension:
// SSE2 registers on x86-64, plain words elsewhere) instead of put_fitted's memcpy and memset
// of a varying length; see decode for the figure.

typedef unsigned char Bytes16 __attribute__((vector_size(16)));
constexpr Bytes16 kPlaces = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr Bytes16 kBlanks16 = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
Bytes16 load16(const std::byte* p) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return v;
}
void store16(std::byte* p, Bytes16 v) { std::memcpy(p, &v, 16); }

// Bytes `from` to `from` + 15 of a text fitted so that its first `keep` bytes stay and the
// rest are blanks.
Bytes16 fitted16(const std::byte* text, std::size_t from, std::size_t keep) {
    const auto kept = reinterpret_cast<Bytes16>(kPlaces + static_cast<unsigned char>(from) <
                                                static_cast<unsigned char>(keep));
    return (load16(text + from) & kept) | (kBlanks16 & ~kept);
}

// ---- list line ---------------------------------------------------------------------------
//
// The bytes encode_list_line writes (its table-driven test and the scan's tests compare
// them), built from the header in place: the flags, record and message number as two words,
// the date as stored, the three texts fitted.

void put_list_line(std::byte* line, const std::byte* rec, const Fields& f, std::uint64_t record) {
    // the header record number's bits 16-23 and 24-31 ride in the high bytes of the private
    // and deleted fields (see ListLine)
    store64(line + kLinePrivate,
            ((f.flags & kFlagPrivate) ? 1u : 0u) | ((record >> 16) & 0xFFu) << 8 |
                std::uint64_t{(f.flags & kFlagDeleted) ? 1u : 0u} << 16 | ((record >> 24) & 0xFFu) << 24 |
                std::uint64_t{f.attached != 0 ? 1u : 0u} << 32 | (record & 0xFFFFu) << 48);
    std::memcpy(line + kLineNumber, rec + kHdrNumber, 4);
    std::memcpy(line + kLineDate, rec + kHdrDate, 8);
    store16(line + kLineFrom, fitted16(rec + kHdrFrom, 0, std::min(f.from, kNameKeep)));
    store16(line + kLineTo, fitted16(rec + kHdrTo, 0, std::min(f.to, kNameKeep)));
    const std::size_t subject_keep = std::min(f.subject, kListSubjectWidth);
    store16(line + kLineSubject, fitted16(rec + kHdrSubject, 0, subject_keep));
    store16(line + kLineSubject + 12, fitted16(rec + kHdrSubject, 12, subject_keep));
}

// ---- thread index ------------------------------------------------------------------------

// A thread key as five words: the subject's first 40 bytes, blank-padded (the 41st byte of
// every key is a blank), with its hash.
struct ThreadKey {
    std::uint64_t w[5];
    std::uint64_t hash;
};

std::uint64_t mum(std::uint64_t x, std::uint64_t y) {
    const unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

ThreadKey thread_key_of(const std::byte* rec, const Fields& f) {
    ThreadKey key;
    auto* bytes = reinterpret_cast<std::byte*>(key.w);
    const std::size_t keep = std::min(f.subject, kThreadKeyKeep);
    store16(bytes, fitted16(rec + kHdrSubject, 0, keep));
    store16(bytes + 16, fitted16(rec + kHdrSubject, 16, keep));
    store16(bytes + 24, fitted16(rec + kHdrSubject, 24, keep));
    // five words mixed in two independent products and one more: a short dependency chain
    const std::uint64_t a = mum(key.w[0] ^ 0xA0761D6478BD642Full, key.w[1] ^ 0xE7037ED1A0B428DBull);
    const std::uint64_t b = mum(key.w[2] ^ 0x8EBC6AF09C88C6E3ull, key.w[3] ^ 0x589965CC75374CC3ull);
    key.hash = mum(a ^ b ^ key.w[4], 0x1D8E4E27C47D124Full);
    return key;
}

// Anonymous memory for the index's table: zero-filled by the kernel as it is touched, and
// given back whole when the table grows. (Offering it for huge pages gained 0 to 5% in
// scan_bench, within the noise: not kept.)
class AnonMemory {
public:
    AnonMemory() = default;
    explicit AnonMemory(std::size_t bytes) : bytes_(bytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        p_ = static_cast<std::uint64_t*>(p);
    }
    ~AnonMemory() {
        if (p_ != nullptr) ::munmap(p_, bytes_);
    }
    AnonMemory(AnonMemory&& o) noexcept : p_(std::exchange(o.p_, nullptr)), bytes_(o.bytes_) {}
    AnonMemory& operator=(AnonMemory&& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(bytes_, o.bytes_);
        return *this;
    }
    std::uint64_t* get() const { return p_; }

private:
    std::uint64_t* p_ = nullptr;
    std::size_t bytes_ = 0;
};

// Thread key -> thread record, the records written in place in the thread work file through
// a shared mapping, as the file holds them (43 bytes: key and 16-bit count): their pages are
// the file's, which the kernel may write back and drop. The private table holds per slot a
// record number and 32 bits of its key's hash (8 bytes, at most half the slots used: 16 to 32
// bytes a thread, whatever the subjects); a probe reads a record only when the hashes agree,
// and then compares the whole key, so equal subjects always group and different ones never.
// (Hand-tuned: 3 to 8 times faster than std::unordered_map on the same keys.)
class ThreadIndex {
public:
    // `most`: the threads there can be at most (the conference's headers).
    ThreadIndex(int fd, std::int64_t most) : fd_(fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw_sys_error(errno, false, kPlaceScanThreadFile);
        old_size_ = st.st_size;
        ready_ = static_cast<std::size_t>(st.st_size);
        map_bytes_ = std::max<std::size_t>(static_cast<std::size_t>(most) * kThreadRecordLength, 1);
        void* p = ::mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) throw_sys_error(errno, false, kPlaceScanMap);
        map_ = static_cast<std::byte*>(p);
    }
    ~ThreadIndex() { ::munmap(map_, map_bytes_); }
    ThreadIndex(const ThreadIndex&) = delete;
    ThreadIndex& operator=(const ThreadIndex&) = delete;

    // A hint for a key about to be added: its table slot, so that the memory latency of a
    // large table overlaps the headers decoded meanwhile.
    // (always inlined: g++ takes a function whose only effect is a prefetch for one without
    // effects and drops its calls)
    [[gnu::always_inline]] void prefetch(std::uint64_t hash) const {
        if (slots_ != 0) __builtin_prefetch(&table_.get()[tag(hash) & (slots_ - 1)]);
    }

    // Counts one more message with this key, making a new thread when it is new.
    void add(const ThreadKey& key) {
        if ((count_ + 1) * 2 > slots_) grow();
        const std::size_t mask = slots_ - 1;
        const std::uint32_t t = tag(key.hash);
        std::uint64_t* table = table_.get();
        std::size_t at = t & mask;
        for (;; at = (at + 1) & mask) {
            const std::uint64_t slot = table[at];
            if (slot == 0) break;
            if (static_cast<std::uint32_t>(slot >> 32) != t) continue;
            std::byte* rec = record(static_cast<std::uint32_t>(slot));
            if (((load64(rec) ^ key.w[0]) | (load64(rec + 8) ^ key.w[1]) | (load64(rec + 16) ^ key.w[2]) |
                 (load64(rec + 24) ^ key.w[3]) | (load64(rec + 32) ^ key.w[4])) != 0)
                continue;
            const auto c = static_cast<std::uint16_t>(std::to_integer<unsigned>(rec[kThreadCount]) |
                                                      std::to_integer<unsigned>(rec[kThreadCount + 1]) << 8);
            if (c < 32767) {  // the 16-bit count saturates
                rec[kThreadCount] = static_cast<std::byte>((c + 1) & 0xFF);
                rec[kThreadCount + 1] = static_cast<std::byte>((c + 1) >> 8);
            }
            return;
        }
        ++count_;
        make_room(count_ * kThreadRecordLength);
        std::byte* rec = record(static_cast<std::uint32_t>(count_));
        for (std::size_t i = 0; i < 5; ++i) store64(rec + 8 * i, key.w[i]);
        rec[kThreadKeyKeep] = std::byte{' '};
        rec[kThreadCount] = std::byte{1};
        rec[kThreadCount + 1] = std::byte{0};
        table[at] = (std::uint64_t{t} << 32) | count_;
    }

    std::size_t size() const { return count_; }

    // The file ends after the last thread record, or where it ended before when that is
    // further: records past the thread count stay as an earlier scan left them.
    void finish() {
        const auto end = std::max<std::int64_t>(old_size_, static_cast<std::int64_t>(count_ * kThreadRecordLength));
        if (static_cast<std::size_t>(end) != ready_ && ::ftruncate(fd_, end) != 0)
            throw_sys_error(errno, false, kPlaceScanThreadFile);
    }

private:
    static constexpr std::size_t kRoomStep = std::size_t{1} << 20;
    static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
    std::byte* record(std::uint32_t r) const { return map_ + std::size_t{r - 1} * kThreadRecordLength; }

    // The file's blocks reserved up to `bytes` before the mapping writes there, a megabyte
    // or a quarter more at a time: a full disk is an error here, not a SIGBUS at the write.
    void make_room(std::size_t bytes) {
        if (bytes <= ready_) return;
        const std::size_t want = std::min(map_bytes_, std::max(bytes, ready_ + std::max(ready_ / 4, kRoomStep)));
        const int err = ::posix_fallocate(fd_, static_cast<off_t>(ready_), static_cast<off_t>(want - ready_));
        if (err != 0) {
            if (err == ENOSPC) throw DoorError{kDiskFull, kPlaceScanThreadFile, "no room for the thread work file"};
            throw_sys_error(err, false, kPlaceScanThreadFile);
        }
        ready_ = want;
    }

    void grow() {
        const std::size_t slots = slots_ == 0 ? 1024 : slots_ * 2;
        AnonMemory bigger(slots * sizeof(std::uint64_t));
        std::uint64_t* to = bigger.get();
        const std::size_t mask = slots - 1;
        for (std::size_t i = 0; i < slots_; ++i) {
            const std::uint64_t slot = table_.get()[i];
            if (slot == 0) continue;
            std::size_t at = (slot >> 32) & mask;
            while (to[at] != 0) at = (at + 1) & mask;
            to[at] = slot;
        }
        table_ = std::move(bigger);
        slots_ = slots;
    }

    int fd_;
    std::int64_t old_size_ = 0;
    std::size_t ready_ = 0;  // bytes of the file that the mapping may write
    std::byte* map_ = nullptr;
    std::size_t map_bytes_ = 0;
    AnonMemory table_;  // 0 = empty; else tag << 32 | record number
    std::size_t slots_ = 0;
    std::size_t count_ = 0;
};

// ---- write: the list lines to the list work file -----------------------------------------

// List lines gathered and written a few hundred kilobytes at a time. (Handing the lines, with
// the thread keys, to a second thread that writes them and runs the thread index was
// measured: no gain at 100,000 headers, 12% less wall time at 1,000,000 with 500,000
// threads, for 30 to 40% more processor time: not kept.)
class ListWriter {
public:
    explicit ListWriter(int fd) : fd_(fd), buffer_(kLinesPerWrite * kListLineLength) {}
    std::byte* next_line() {
        if (lines_ == kLinesPerWrite) flush();
        return buffer_.data() + lines_++ * kListLineLength;
    }
    void flush() {
        pwrite_exact(fd_, buffer_.data(), lines_ * kListLineLength, written_ * static_cast<std::int64_t>(kListLineLength));
        written_ += static_cast<std::int64_t>(lines_);
        lines_ = 0;
    }

private:
    static constexpr std::size_t kLinesPerWrite = 4096;  // 320 KiB
    int fd_;
    std::vector<std::byte> buffer_;
    std::size_t lines_ = 0;
    std::int64_t written_ = 0;
};

// The header's name without its trailing blanks equals the caller's name, letter case aside.
// A caller name that is empty (no alias) stands for nobody.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool same_name(std::string_view header_name, std::string_view caller_name) {
    if (caller_name.empty()) return false;
    const auto end = header_name.find_last_not_of(' ');
    header_name = end == std::string_view::npos ? std::string_view{} : header_name.substr(0, end + 1);
    if (header_name.size() != caller_name.size()) return false;
    for (std::size_t i = 0; i < header_name.size(); ++i)
        if (ascii_upper(header_name[i]) != ascii_upper(caller_name[i])) return false;
    return true;
}

}  // namespace

// ---- read: the header file a block at a time ---------------------------------------------
//
// Blocks of a whole number of headers read with pread into one buffer. Mapping the file was
// measured and does not pay: mapping 16 MiB windows and touching the four cache lines a
// header needs took 1.2 to 1.4 times a plain 1 MiB-block read of the same file (its page
// cache filled by 1 MiB writes), and a file that shrinks under a mapping raises SIGBUS. A
// read here that comes up short is an error that says so.

HeaderBlocks::HeaderBlocks(std::string_view header_path)
    : file_(header_path, kHeaderRecordLength), count_(file_.record_count()) {
    buffer_.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(count_, 1, kHeadersPerBlock)) * kHeaderRecordLength);
}

std::span<const std::byte> HeaderBlocks::next() {
    if (next_ > count_) return {};
    first_ = next_;
    const auto headers = static_cast<std::size_t>(std::min<std::int64_t>(kHeadersPerBlock, count_ - first_ + 1));
    next_ += static_cast<std::int64_t>(headers);
    pread_exact(file_.fd(), buffer_.data(), headers * kHeaderRecordLength,
                (first_ - 1) * static_cast<std::int64_t>(kHeaderRecordLength));
    return std::span<const std::byte>(buffer_).first(headers * kHeaderRecordLength);
}

bool message_visible(const Viewer& viewer, std::uint8_t flags, std::string_view from,
                     std::string_view to) {
    const bool sysop = viewer.security_level >= viewer.sysop_level;
    if (flags & kFlagDeleted) return sysop;
    if (!(flags & kFlagPrivate)) return true;
    return same_name(from, viewer.user_name) || same_name(to, viewer.user_name) ||
           same_name(from, viewer.alias) || same_name(to, viewer.alias) || sysop;
}

ScanResult scan_files(std::string_view header_path, std::string_view list_path,
                      std::string_view thread_path, const Viewer& viewer) {
    HeaderBlocks headers(header_path);
    remove_if_present(list_path);  // the list work file holds exactly the lines of this scan
    RecordFile list(list_path, kListLineLength);
    RecordFile threads(thread_path, kThreadRecordLength);
    ThreadIndex index(threads.fd(), headers.count());
    ListWriter lines(list.fd());
    ScanResult result;

    // Thread keys are added a batch behind the headers they come from, so that the table
    // slot fetched when a key is made has a batch's work to arrive in. Adding each key at
    // once takes 20% more scan time at 100,000 headers and 45% more at 1,000,000 with
    // 500,000 threads (scan_bench --scan-only).
    constexpr std::size_t kBatch = 64;
    ThreadKey batch[kBatch];
    std::size_t batched = 0;
    const auto add_batch = [&] {
        for (std::size_t k = 0; k < batched; ++k) index.add(batch[k]);
        batched = 0;
    };

    for (auto block = headers.next(); !block.empty(); block = headers.next()) {
        const std::int64_t first = headers.first_record();
        for (std::size_t i = 0; i < block.size() / kHeaderRecordLength; ++i) {
            const std::byte* rec = block.data() + i * kHeaderRecordLength;
            const auto record = first + static_cast<std::int64_t>(i);
            const Fields f = decode(rec);
            if (f.unterminated && result.unterminated++ == 0) result.first_unterminated = record;
            if ((f.flags & (kFlagPrivate | kFlagDeleted)) != 0 &&
                !message_visible(viewer, f.flags, {reinterpret_cast<const char*>(rec + kHdrFrom), f.from},
                                 {reinterpret_cast<const char*>(rec + kHdrTo), f.to}))
                continue;
            put_list_line(lines.next_line(), rec, f, static_cast<std::uint64_t>(record));
            ++result.listed;
            batch[batched] = thread_key_of(rec, f);
            index.prefetch(batch[batched].hash);
            if (++batched == kBatch) add_batch();
        }
    }
    add_batch();
    lines.flush();
    index.finish();
    result.threads = static_cast<std::int64_t>(index.size());
    return result;
}

void scan_conference() {
    CLRSCR(0);
    DISPLAY("}Scanning} " + browser.conference_name,
            {.foreground = 11, .blink = true, .row = 1, .column = 1, .colour_codes = true});
    const Viewer viewer{.user_name = caller.user_name,
                        .alias = caller.alias,
                        .security_level = caller.security_level,
                        .sysop_level = browser.sysop_security_level};
    const std::string header_path = header_file_path(browser.conference_code);
    const ScanResult r = scan_files(header_path, list_work_file_name(), thread_work_file_name(), viewer);
    browser.listed_count = r.listed;
    browser.thread_count = r.threads;
    if (r.unterminated != 0)
        diagnose(dos_path_label(header_path, dos_resolve(header_path)) + ": conference " +
                 std::to_string(browser.current_conference) + ", header record " + std::to_string(r.first_unterminated) +
                 " has a text field without its NUL, taken to the field's width" +
                 (r.unterminated > 1 ? " (" + std::to_string(r.unterminated) + " such headers in this scan)" : ""));
}

}  // namespace varnelle
