// The scan: one pass over the conference's header file that writes the visible messages'
// list lines and counts them into threads, with the thread index kept in memory so that the
// pass costs little more than reading the headers.
#include "browser/scan.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "browser/message_base.h"
#include "platform/door_error.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

static_assert(std::endian::native == std::endian::little,
              "header fields are read and list lines built eight little-endian bytes at a time");

constexpr int kInputPastEnd = 62;
constexpr int kDiskFull = 61;
constexpr int kBadHeader = 5;
// Place numbers of the scan's own failures in the error log, fixed so that a log line names
// the same place from one build to the next.
constexpr int kPlaceRead = 49;
constexpr int kPlaceShrank = 51;
constexpr int kPlaceWrite = 62;
constexpr int kPlaceShortWrite = 64;
constexpr int kPlaceNoNul = 74;

constexpr std::size_t kHeadersPerRead = kScanReadBlock / kHeaderRecordLength;
constexpr std::size_t kHeadersPerBatch = 64;  // headers whose thread keys go through a stage together
constexpr std::size_t kHeadersAhead = 4;      // headers whose cache lines are fetched early
constexpr std::size_t kLinesPerWrite = 4096;  // 320 KiB per write of the list work file
constexpr std::size_t kNameKeep = 14;         // of a name's 16 characters in the list line
constexpr std::size_t kSubjectKeep = 28;
constexpr std::size_t kKeyKeep = kThreadSubjectWidth - 1;  // 40; the key's 41st byte is a blank
static_assert(kScanReadBlock % kHeaderRecordLength == 0);

std::uint64_t load64(const std::byte* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
void store64(std::byte* p, std::uint64_t w) { std::memcpy(p, &w, 8); }

// Memory for the scan's large arrays (read and write buffers, thread index). An array of a
// quarter huge page or more is rounded up to whole 2 MiB huge pages, aligned to them and
// offered to the kernel for transparent huge pages, so that it costs one page fault per 2 MiB
// instead of one per 4 KiB (on a virtual machine a fault can cost as much as reading 30
// headers).
constexpr std::size_t kHugePage = std::size_t{2} << 20;
struct AlignedFree {
    std::align_val_t align;
    void operator()(std::byte* p) const { ::operator delete(p, align); }
};
using ScanMemory = std::unique_ptr<std::byte, AlignedFree>;
// The bytes scan_memory allocates for an array of `bytes`.
std::size_t scan_memory_size(std::size_t bytes) {
    return bytes >= kHugePage / 4 ? (bytes + kHugePage - 1) / kHugePage * kHugePage : bytes;
}
ScanMemory scan_memory(std::size_t bytes) {
    const bool huge = bytes >= kHugePage / 4;
    bytes = scan_memory_size(bytes);
    const std::align_val_t align{huge ? kHugePage : 64};
    ScanMemory m(static_cast<std::byte*>(::operator new(bytes, align)), AlignedFree{align});
    if (huge) ::madvise(m.get(), bytes, MADV_HUGEPAGE);  // a hint only: without it, small pages
    return m;
}

// Sixteen bytes as one vector value (the compiler's vector extension: SSE2 registers on
// x86-64, plain words elsewhere), for fitting texts to their blank-padded fields.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
constexpr Bytes16 kPlaces = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr Bytes16 kBlanks16 = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
Bytes16 load16(const std::byte* p) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return v;
}
void store16(std::byte* p, Bytes16 v) { std::memcpy(p, &v, 16); }
// The 16 bytes of a text from its byte `from` on, with the text's first `keep` bytes kept
// and the rest blank.
Bytes16 fitted16(const std::byte* text, std::size_t from, std::size_t keep) {
    const auto kept = reinterpret_cast<Bytes16>(kPlaces + static_cast<unsigned char>(from) <
                                                static_cast<unsigned char>(keep));
    return (load16(text + from) & kept) | (kBlanks16 & ~kept);
}

// Length of the header's text field of `Width` bytes at `Offset`: the place of its first NUL.
// The search reads whole 16-byte (or 8-byte) steps and may reach past the field into the rest
// of the record; a NUL found there does not count.
[[noreturn]] void no_nul() { throw DoorError{kBadHeader, kPlaceNoNul, "header text field without its NUL"}; }

#if defined(__SSE2__)
// One bit per byte of 16 bytes at p: set where the byte is NUL.
std::uint64_t nul_bits16(const std::byte* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}
#endif

template <std::size_t Offset, std::size_t Width>
std::size_t field_length(const std::byte* rec) {
    static_assert(Offset + (Width + 15) / 16 * 16 <= kHeaderRecordLength, "the last step stays in the record");
    const std::byte* const p = rec + Offset;
#if defined(__SSE2__)
    if constexpr (Width <= 64) {  // names and subject: four steps, no branch until the end
        std::uint64_t bits = 0;
        for (std::size_t at = 0; at < Width; at += 16) bits |= nul_bits16(p + at) << at;
        if constexpr (Width < 64) bits &= (std::uint64_t{1} << Width) - 1;
        if (bits == 0) no_nul();
        return static_cast<std::size_t>(std::countr_zero(bits));
    } else {
        for (std::size_t at = 0; at < Width; at += 16) {
            if (const std::uint64_t bits = nul_bits16(p + at); bits != 0) {
                const std::size_t n = at + static_cast<std::size_t>(std::countr_zero(bits));
                if (n < Width) return n;
                break;
            }
        }
        no_nul();
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    for (std::size_t at = 0; at < Width; at += 8) {
        const std::uint64_t w = load64(p + at);
        // the lowest byte flagged here is the first NUL (a borrow only runs upwards from it)
        const std::uint64_t nul = (w - kOnes) & ~w & kHighs;
        if (nul != 0) {
            const std::size_t n = at + static_cast<std::size_t>(std::countr_zero(nul)) / 8;
            if (n < Width) return n;
            break;
        }
    }
    no_nul();
#endif
}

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

void pread_exact(int fd, std::byte* out, std::size_t size, std::int64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (n == -1) {
            if (errno == EINTR) continue;
            throw_sys_error(errno, false, kPlaceRead);
        }
        if (n == 0) throw DoorError{kInputPastEnd, kPlaceShrank, "header file shrank during the scan"};
        got += static_cast<std::size_t>(n);
    }
}

void pwrite_exact(int fd, const std::byte* data, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n == -1) {
            if (errno == EINTR) continue;
            throw_sys_error(errno == EBADF ? EACCES : errno, false, kPlaceWrite);
        }
        if (n == 0) throw DoorError{kDiskFull, kPlaceShortWrite, "short write"};
        done += static_cast<std::size_t>(n);
    }
}

// A thread key as five words: the subject's first 40 bytes, blank-padded (the 41st byte of
// every key is a blank), with its hash.
struct ThreadKey {
    std::uint64_t w[5];
    std::uint64_t hash;
};

// The thread index: thread key -> thread record, the records kept as the thread work file
// will hold them (43 bytes: key and 16-bit count) in fixed 2 MiB blocks, so that memory grows
// with the number of threads alone, without a reallocation spike, and the file is written
// straight from the blocks. A table slot holds a record number and 32 bits of its key's hash,
// so a probe touches a record only when the hashes agree; a table outgrown becomes blocks.
class ThreadIndex {
public:
    static constexpr std::size_t kRecordsPerBlock = kHugePage / kThreadRecordLength;

    // Five words mixed in two independent products and one more: a short dependency chain.
    static std::uint64_t hash(const std::uint64_t (&w)[5]) {
        const std::uint64_t a = mum(w[0] ^ 0xA0761D6478BD642Full, w[1] ^ 0xE7037ED1A0B428DBull);
        const std::uint64_t b = mum(w[2] ^ 0x8EBC6AF09C88C6E3ull, w[3] ^ 0x589965CC75374CC3ull);
        return mum(a ^ b ^ w[4], 0x1D8E4E27C47D124Full);
    }

    // Hints for a key about to be added: its table slot, then (once the slot is in cache) the
    // record it names, so that the memory latency of a large index overlaps.
    // (always inlined: g++ takes a function whose only effect is a prefetch for one without
    // effects and drops its calls)
    [[gnu::always_inline]] void prefetch_slot(std::uint64_t h) const {
        if (slots_ != 0) __builtin_prefetch(&table()[tag(h) & (slots_ - 1)]);
    }
    [[gnu::always_inline]] void prefetch_record(std::uint64_t h) const {
        if (slots_ == 0) return;
        const std::uint64_t slot = table()[tag(h) & (slots_ - 1)];
        if (slot != 0 && tag_of(slot) == tag(h)) {  // a record may straddle two cache lines
            const std::byte* rec = record(record_of(slot));
            __builtin_prefetch(rec);
            __builtin_prefetch(rec + kThreadRecordLength - 1);
        }
    }

    // Counts one more message with this key, making a new thread when it is new.
    void add(const ThreadKey& key) {
        if ((std::size_t{count_} + 1) * 2 > slots_) grow();
        const std::size_t mask = slots_ - 1;
        const std::uint32_t t = tag(key.hash);
        std::size_t at = t & mask;
        for (;; at = (at + 1) & mask) {
            const std::uint64_t slot = table()[at];
            if (slot == 0) break;
            if (tag_of(slot) != t) continue;
            std::byte* rec = record(record_of(slot));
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
        if (count_ % kRecordsPerBlock == 0) new_block();
        ++count_;
        std::byte* rec = record(count_);
        for (std::size_t i = 0; i < 5; ++i) store64(rec + 8 * i, key.w[i]);
        rec[kKeyKeep] = std::byte{' '};
        rec[kThreadCount] = std::byte{1};
        rec[kThreadCount + 1] = std::byte{0};
        table()[at] = (std::uint64_t{t} << 32) | count_;
    }

    std::size_t size() const { return count_; }
    // Block i of the records (from 0) and the number of records it holds.
    const std::byte* block(std::size_t i) const { return blocks_[i]; }
    std::size_t records_in_block(std::size_t i) const {
        return std::min(kRecordsPerBlock, std::size_t{count_} - i * kRecordsPerBlock);
    }
    std::size_t block_count() const { return blocks_.size(); }

private:
    static std::uint64_t mum(std::uint64_t x, std::uint64_t y) {
        const unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
        return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
    }
    static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
    static std::uint32_t tag_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }
    static std::uint32_t record_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
    std::byte* record(std::uint32_t r) const {
        const std::size_t i = r - 1;
        return blocks_[i / kRecordsPerBlock] + (i % kRecordsPerBlock) * kThreadRecordLength;
    }
    std::uint64_t* table() const { return reinterpret_cast<std::uint64_t*>(table_.get()); }
    void grow() {
        const std::size_t slots = slots_ == 0 ? 1024 : slots_ * 2;
        ScanMemory bigger = scan_memory(slots * sizeof(std::uint64_t));
        std::memset(bigger.get(), 0, slots * sizeof(std::uint64_t));
        auto* to = reinterpret_cast<std::uint64_t*>(bigger.get());
        const std::size_t mask = slots - 1;
        for (std::size_t i = 0; i < slots_; ++i) {
            const std::uint64_t slot = table()[i];
            if (slot == 0) continue;
            std::size_t at = tag_of(slot) & mask;
            while (to[at] != 0) at = (at + 1) & mask;
            to[at] = slot;
        }
        // a table given up that fills whole huge pages holds thread records from now on: its
        // memory is in place already, and the index needs no more of it than before
        if (const std::size_t size = scan_memory_size(slots_ * sizeof(std::uint64_t)); size % kHugePage == 0) {
            for (std::size_t at = 0; at < size; at += kHugePage) spare_blocks_.push_back(table_.get() + at);
            memory_.push_back(std::move(table_));
        }
        table_ = std::move(bigger);
        slots_ = slots;
    }
    void new_block() {
        if (spare_blocks_.empty()) {
            memory_.push_back(scan_memory(kHugePage));
            spare_blocks_.push_back(memory_.back().get());
        }
        blocks_.push_back(spare_blocks_.back());
        spare_blocks_.pop_back();
    }
    std::vector<ScanMemory> memory_;        // record blocks and the tables turned into them
    std::vector<std::byte*> blocks_;        // of records, 2 MiB each, in record order
    std::vector<std::byte*> spare_blocks_;  // 2 MiB pieces of memory_ not used yet
    ScanMemory table_{nullptr, AlignedFree{std::align_val_t{64}}};  // 0 = empty; else tag << 32 | record number
    std::size_t slots_ = 0;
    std::uint32_t count_ = 0;
};

}  // namespace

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
    RecordFile headers(header_path, kHeaderRecordLength);
    const std::int64_t m = headers.record_count();
    remove_if_present(list_path);  // the list work file holds exactly the lines of this scan
    RecordFile list(list_path, kListLineLength);
    RecordFile threads(thread_path, kThreadRecordLength);

    ScanResult result;
    ThreadIndex index;
    // buffers no larger than the conference needs: headers per read, lines per write
    const auto need = [m](std::size_t most) {
        return static_cast<std::size_t>(std::clamp<std::int64_t>(m, 1, static_cast<std::int64_t>(most)));
    };
    const std::size_t in_bytes = need(kHeadersPerRead) * kHeaderRecordLength;
    const ScanMemory buffers = scan_memory(in_bytes + need(kLinesPerWrite) * kListLineLength);
    std::byte* const in = buffers.get();
    std::byte* const out = in + in_bytes;
    std::size_t out_lines = 0;
    std::int64_t written = 0;  // list lines already in the file
    // Thread keys pass three stages a batch of headers apart: made (their table slots fetched
    // then), their records fetched, added to the index. Every fetch so has a batch's header
    // work to arrive in, and the index still takes the keys in list order.
    struct KeyBatch {
        ThreadKey keys[kHeadersPerBatch];
        std::size_t count = 0;
    };
    KeyBatch stages[3];
    std::size_t batch_no = 0;
    const auto next_batch = [&] {
        const KeyBatch& fetch = stages[(batch_no + 2) % 3];  // made one batch ago
        KeyBatch& add = stages[(batch_no + 1) % 3];          // made two batches ago, made again next
        // one loop for both, so that the fetches spread among the adds
        for (std::size_t k = 0; k < std::max(fetch.count, add.count); ++k) {
            if (k < fetch.count) index.prefetch_record(fetch.keys[k].hash);
            if (k < add.count) index.add(add.keys[k]);
        }
        add.count = 0;
        ++batch_no;
    };

    for (std::int64_t first = 1; first <= m; first += static_cast<std::int64_t>(kHeadersPerRead)) {
        const auto in_block = static_cast<std::size_t>(std::min<std::int64_t>(kHeadersPerRead, m - first + 1));
        pread_exact(headers.fd(), in, in_block * kHeaderRecordLength,
                    (first - 1) * static_cast<std::int64_t>(kHeaderRecordLength));
        for (std::size_t b = 0; b < in_block; b += kHeadersPerBatch) {
            const std::size_t batch_end = std::min(in_block, b + kHeadersPerBatch);
            KeyBatch& made = stages[batch_no % 3];
            for (std::size_t i = b; i < batch_end; ++i) {
                const std::byte* rec = in + i * kHeaderRecordLength;
                if (i + kHeadersAhead < in_block) {  // the four lines the scan reads of a header
                    const std::byte* next = rec + kHeadersAhead * kHeaderRecordLength;
                    __builtin_prefetch(next);
                    __builtin_prefetch(next + 64);
                    __builtin_prefetch(next + 128);
                    __builtin_prefetch(next + 256);
                }
                const std::size_t from_len = field_length<kHdrFrom, kNameWidth>(rec);
                const std::size_t to_len = field_length<kHdrTo, kNameWidth>(rec);
                const std::size_t subject_len = field_length<kHdrSubject, kNameWidth>(rec);
                const std::size_t attached_len = field_length<kHdrAttached, kAttachedWidth>(rec);
                field_length<kHdrDate, kDateWidth>(rec);
                const auto flags = std::to_integer<std::uint8_t>(rec[kHdrFlags]);
                if ((flags & (kFlagPrivate | kFlagDeleted)) != 0 &&
                    !message_visible(viewer, flags,
                                     {reinterpret_cast<const char*>(rec + kHdrFrom), from_len},
                                     {reinterpret_cast<const char*>(rec + kHdrTo), to_len}))
                    continue;

                // the list line, laid out as encode_list_line does: the header record number's
                // bits 16-23 and 24-31 in the high bytes of the private and deleted fields
                std::byte* line = out + out_lines * kListLineLength;
                const auto record = static_cast<std::uint64_t>(first) + i;
                store64(line + kLinePrivate,
                        ((flags & kFlagPrivate) ? 1u : 0u) | ((record >> 16) & 0xFFu) << 8 |
                            std::uint64_t{(flags & kFlagDeleted) ? 1u : 0u} << 16 | ((record >> 24) & 0xFFu) << 24 |
                            std::uint64_t{attached_len != 0 ? 1u : 0u} << 32 | (record & 0xFFFFu) << 48);
                std::memcpy(line + kLineNumber, rec + kHdrNumber, 4);
                std::memcpy(line + kLineDate, rec + kHdrDate, 8);
                store16(line + kLineFrom, fitted16(rec + kHdrFrom, 0, std::min(from_len, kNameKeep)));
                store16(line + kLineTo, fitted16(rec + kHdrTo, 0, std::min(to_len, kNameKeep)));
                const std::size_t subject_keep = std::min(subject_len, kSubjectKeep);
                store16(line + kLineSubject, fitted16(rec + kHdrSubject, 0, subject_keep));
                store16(line + kLineSubject + 12, fitted16(rec + kHdrSubject, 12, subject_keep));

                ThreadKey& key = made.keys[made.count++];
                const std::size_t key_keep = std::min(subject_len, kKeyKeep);
                auto* key_bytes = reinterpret_cast<std::byte*>(key.w);  // 40 bytes
                store16(key_bytes, fitted16(rec + kHdrSubject, 0, key_keep));
                store16(key_bytes + 16, fitted16(rec + kHdrSubject, 16, key_keep));
                store16(key_bytes + 24, fitted16(rec + kHdrSubject, 24, key_keep));
                key.hash = ThreadIndex::hash(key.w);
                index.prefetch_slot(key.hash);

                ++result.listed;
                if (++out_lines == kLinesPerWrite) {
                    pwrite_exact(list.fd(), out, out_lines * kListLineLength,
                                 written * static_cast<std::int64_t>(kListLineLength));
                    written += static_cast<std::int64_t>(out_lines);
                    out_lines = 0;
                }
            }
            next_batch();
        }
    }
    next_batch();  // the last two batches through their stages
    next_batch();
    if (out_lines > 0)
        pwrite_exact(list.fd(), out, out_lines * kListLineLength,
                     written * static_cast<std::int64_t>(kListLineLength));

    // The thread records, 1 to the thread count, in the order their subjects were first met.
    for (std::size_t i = 0; i < index.block_count(); ++i)
        pwrite_exact(threads.fd(), index.block(i), index.records_in_block(i) * kThreadRecordLength,
                     static_cast<std::int64_t>(i * ThreadIndex::kRecordsPerBlock * kThreadRecordLength));
    result.threads = static_cast<std::int64_t>(index.size());
    return result;
}

}  // namespace varnelle
