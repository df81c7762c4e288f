// The scan: one pass over the conference's header file as a short pipeline of stages (read,
// decode, fit, list line, thread index, write) that lists the visible messages and counts
// them into threads. The header file is read through a mapping, and the thread records are
// read back from the thread work file through another; only a compact table of their places
// and their counts are private memory. For a large conference, three helper threads take the
// work beside the decoding: the thread index, the list work file's writes, and the mapping of
// the header file's windows ahead of the reading.
#include "browser/scan.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "browser/browser_state.h"
#include "browser/jam_conference.h"
#include "browser/message_base.h"
#include "door/display.h"
#include "dropfiles/caller_record.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

static_assert(std::endian::native == std::endian::little,
              "list lines are built from the header's little-endian fields eight bytes at a time");


static_assert(kScanWindow % kHeaderRecordLength == 0);

// Writes all `size` bytes at `offset`; `place` names the work file in the error.
void pwrite_exact(int fd, const std::byte* data, std::size_t size, std::int64_t offset, Place place) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n == -1) {
            if (errno == EINTR) continue;
            throw_sys_error(errno == EBADF ? EACCES : errno, false, place);
        }
        if (n == 0) throw DoorError{kDiskFull, kPlaceScanShortWrite, "short write"};
        done += static_cast<std::size_t>(n);
    }
}

// The blocks of each write of a work file past its first 64 KiB reserved just before the
// write (fallocate, the size unchanged): writes into reserved blocks cost the file system less
// than writes that must find blocks page by page. For an 8 MB list work file written 320 KiB
// at a time: 0.72 times the time without. Reserving 4 MiB or more ahead instead, and giving
// back what lies past the file's end at the end, costs as much in the writes and adds 0.3 to
// 0.6 ms for the truncation of each file. Nothing is reserved past what is written. The
// reservation only helps: where the file system has none, or the disk has no room for it, the
// writes meet and report what they meet.
class SpaceAhead {
public:
    explicit SpaceAhead(int fd) : fd_(fd) {}
    SpaceAhead(const SpaceAhead&) = delete;
    SpaceAhead& operator=(const SpaceAhead&) = delete;
    void before_write(std::int64_t at, std::size_t size) {
        const std::int64_t end = at + static_cast<std::int64_t>(size);
        if (size == 0 || end <= kSmall || !works_) return;
        if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, end - at) != 0) works_ = false;
    }

private:
    static constexpr std::int64_t kSmall = std::int64_t{64} << 10;  // a file this small is written as it comes
    int fd_;
    bool works_ = true;
};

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

// The five cache lines of the fields of the header at `rec` asked for ahead of their decoding,
// kPrefetchAhead headers ahead: the mapped file's lines then arrive in parallel, where the
// decoding would wait for them one header at a time. (12% less scan time at 100,000 headers:
// scan_bench --scan-only.)
constexpr std::size_t kPrefetchAhead = 8;
[[gnu::always_inline]] inline void prefetch_fields(const std::byte* rec) {
    static_assert(kHdrFlags < 5 * 64, "the fields lie in the record's first five cache lines");
    for (std::size_t line = 0; line < 5; ++line) __builtin_prefetch(rec + 64 * line);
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

// Where the fields the list line and the thread key take lie: in a header record, or where a
// source that has them at hand keeps them (each text readable for kScanReadable bytes).
struct Texts {
    const std::byte* from;
    const std::byte* to;
    const std::byte* subject;
    const std::byte* date;    // its first 8 bytes
    const std::byte* number;  // 4 bytes, little-endian
};
static_assert(kScanReadable >= 40 && kScanReadable <= kHeaderRecordLength - kHdrSubject,
              "the fitting reads 16 bytes from a name and 40 from a subject");

Texts texts_of(const std::byte* rec) {
    return {rec + kHdrFrom, rec + kHdrTo, rec + kHdrSubject, rec + kHdrDate, rec + kHdrNumber};
}

void put_list_line(std::byte* line, const Texts& t, const Fields& f, std::uint64_t record) {
    // the header record number's bits 16-23 and 24-31 ride in the high bytes of the private
    // and deleted fields (see ListLine)
    store64(line + kLinePrivate,
            ((f.flags & kFlagPrivate) ? 1u : 0u) | ((record >> 16) & 0xFFu) << 8 |
                std::uint64_t{(f.flags & kFlagDeleted) ? 1u : 0u} << 16 | ((record >> 24) & 0xFFu) << 24 |
                std::uint64_t{f.attached != 0 ? 1u : 0u} << 32 | (record & 0xFFFFu) << 48);
    std::memcpy(line + kLineNumber, t.number, 4);
    std::memcpy(line + kLineDate, t.date, 8);
    store16(line + kLineFrom, fitted16(t.from, 0, std::min(f.from, kNameKeep)));
    store16(line + kLineTo, fitted16(t.to, 0, std::min(f.to, kNameKeep)));
    const std::size_t subject_keep = std::min(f.subject, kListSubjectWidth);
    store16(line + kLineSubject, fitted16(t.subject, 0, subject_keep));
    store16(line + kLineSubject + 12, fitted16(t.subject, 12, subject_keep));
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

// (The words come out of the fitted vectors as registers: storing the vectors and loading
// words that straddle two of the stores stalled every header, 40% of the header loop's own
// time in a profile of 100,000 headers.)
typedef std::uint64_t Words2 __attribute__((vector_size(16)));
ThreadKey thread_key_of(const Texts& t, const Fields& f) {
    const std::size_t keep = std::min(f.subject, kThreadKeyKeep);
    const auto first = reinterpret_cast<Words2>(fitted16(t.subject, 0, keep));   // bytes 0-15
    const auto second = reinterpret_cast<Words2>(fitted16(t.subject, 16, keep));  // 16-31
    const auto last = reinterpret_cast<Words2>(fitted16(t.subject, 24, keep));    // 24-39
    ThreadKey key{.w = {first[0], first[1], second[0], second[1], last[1]}, .hash = 0};
    // five words mixed in two independent products and one more: a short dependency chain
    const std::uint64_t a = mum(key.w[0] ^ 0xA0761D6478BD642Full, key.w[1] ^ 0xE7037ED1A0B428DBull);
    const std::uint64_t b = mum(key.w[2] ^ 0x8EBC6AF09C88C6E3ull, key.w[3] ^ 0x589965CC75374CC3ull);
    key.hash = mum(a ^ b ^ key.w[4], 0x1D8E4E27C47D124Full);
    return key;
}

// Anonymous memory, zero-filled, given back whole when it is let go: the index's table, made
// whole at once (`made_whole`), and its counts, made by the kernel page by page as they are
// touched. (The table's pages faulted in one by one took 7% of the scan at 100,000 headers
// and 12 to 20% at 1,000,000 with 500,000 threads; huge pages on top gained nothing that
// could be told from the noise: not kept.)
class AnonMemory {
public:
    AnonMemory() = default;
    AnonMemory(std::size_t bytes, bool made_whole) : bytes_(bytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | (made_whole ? MAP_POPULATE : 0), -1, 0);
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

// Thread key -> thread record. A new thread's record (43 bytes: key and 16-bit count, as the
// thread work file holds them) goes to the file through a small buffer, and is read back for
// comparison through a read-only shared mapping of the file: its pages are the file's, which
// the kernel may write back and drop. (Writing the records in place through a writable
// mapping costs a file-system page fault a page: 3.4 ms for 2 MB of new records, where
// writing them costs 0.8 ms.)
// The private table holds per slot a record number and 32 bits of its key's hash (8 bytes,
// at most half the slots used: 16 to 32 bytes a thread, whatever the subjects); a probe reads
// a record only when the hashes agree, and then compares the whole key, so equal subjects
// always group and different ones never. The counts (2 bytes a thread) are private too, and
// go into the records at the end. (Hand-tuned: 3 to 8 times faster than std::unordered_map
// on the same keys.)
class ThreadIndex {
public:
    // `most`: the threads there can be at most (the conference's headers).
    ThreadIndex(int fd, std::int64_t most)
        : fd_(fd),
          space_(fd),
          buffer_(std::make_unique_for_overwrite<std::byte[]>(kBufferRecords * kThreadRecordLength)),
          counts_memory_(std::max<std::size_t>(static_cast<std::size_t>(most), 1) * sizeof(std::uint16_t), false),
          counts_(reinterpret_cast<std::uint16_t*>(counts_memory_.get())) {
        map_bytes_ = std::max<std::size_t>(static_cast<std::size_t>(most) * kThreadRecordLength, 1);
        // The table starts with a slot a header, room for a thread for every second header,
        // so that a conference of many threads grows it seldom. Against a table that starts
        // at 1,024 slots: 10 to 20% less conference entry time at 100,000 headers with 50,000
        // threads and at 1,000,000 with 500,000. Against room for every fourth header: 59 to
        // 71 ms against 70 to 77 ms at 1,000,000 headers with 500,000 threads, the same within
        // the noise at 100,000 with 50,000 (entry_bench, paired runs).
        first_slots_ = std::max<std::size_t>(1024, std::bit_ceil(static_cast<std::size_t>(most)));
        void* p = ::mmap(nullptr, map_bytes_, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) throw_sys_error(errno, false, kPlaceScanMap);
        map_ = static_cast<const std::byte*>(p);
    }
    ~ThreadIndex() { let_go(); }
    ThreadIndex(const ThreadIndex&) = delete;
    ThreadIndex& operator=(const ThreadIndex&) = delete;

    // Counts one more message with this key, a batch later. Its table slot is fetched now,
    // so that the memory latency of a large table overlaps the headers decoded meanwhile.
    // (Adding each key at once takes 20% more scan time at 100,000 headers and 45% more at
    // 1,000,000 with 500,000 threads: scan_bench --scan-only.)
    void count(const ThreadKey& key) {
        if (slots_ != 0) __builtin_prefetch(&table_.get()[tag(key.hash) & (slots_ - 1)]);
        batch_[batched_] = key;
        if (++batched_ == kBatch) add_batch();
    }

    std::size_t size() const { return count_; }

    // Writes the counts into the records, read back through the records' buffer a write at a
    // time, and lets go of the index's memory (its size stays). (Read back through the
    // mapping, into a buffer of 1 MiB, it took 1.3 to 2 ms at 50,000 threads, most of it page
    // faults; this way 0.3 to 0.5 ms.) The file ends after the last thread record, or where it
    // ended before when that is further: records past the thread count stay as an earlier
    // scan left them.
    void finish() {
        add_batch();
        flush();
        std::byte* chunk = buffer_.get();
        for (std::size_t first = 0; first < count_; first += kBufferRecords) {
            const std::size_t n = std::min(kBufferRecords, count_ - first);
            const auto at = static_cast<off_t>(first * kThreadRecordLength);
            const ssize_t got = pread_full(fd_, chunk, n * kThreadRecordLength, at);
            if (got == -1) throw_sys_error(errno, false, kPlaceScanThreadFile);
            if (static_cast<std::size_t>(got) != n * kThreadRecordLength)
                throw DoorError{kInputPastEnd, kPlaceScanThreadFile, "thread work file shrank during the scan"};
            for (std::size_t i = 0; i < n; ++i) {
                std::byte* rec = chunk + i * kThreadRecordLength;
                rec[kThreadCount] = static_cast<std::byte>(counts_[first + i] & 0xFF);
                rec[kThreadCount + 1] = static_cast<std::byte>(counts_[first + i] >> 8);
            }
            pwrite_exact(fd_, chunk, n * kThreadRecordLength, at, kPlaceScanThreadFile);
        }
        let_go();
    }

private:
    static constexpr std::size_t kBatch = 64;
    // 256 KiB of new records a write. (Written 64 KiB at a time, each write reserved as it
    // comes, conference entry at 100,000 headers took a median of 1.65 times the plain read
    // against 1.46: entry_bench, paired runs.)
    static constexpr std::size_t kBufferRecords = 6096;
    static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

    void add_batch() {
        for (std::size_t k = 0; k < batched_; ++k) add(batch_[k]);
        batched_ = 0;
    }

    // One more message with this key, making a new thread when it is new.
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
            const auto r = static_cast<std::uint32_t>(slot);
            const std::byte* rec = record(r);
            if (((load64(rec) ^ key.w[0]) | (load64(rec + 8) ^ key.w[1]) | (load64(rec + 16) ^ key.w[2]) |
                 (load64(rec + 24) ^ key.w[3]) | (load64(rec + 32) ^ key.w[4])) != 0)
                continue;
            if (counts_[r - 1] < 32767) ++counts_[r - 1];  // the 16-bit count saturates
            return;
        }
        if (buffered_ == kBufferRecords) flush();
        std::byte* rec = buffer_.get() + buffered_++ * kThreadRecordLength;
        for (std::size_t i = 0; i < 5; ++i) store64(rec + 8 * i, key.w[i]);
        rec[kThreadKeyKeep] = std::byte{' '};
        counts_[count_++] = 1;
        table[at] = (std::uint64_t{t} << 32) | count_;
    }

    // Record r (from 1): in the file once written, else still in the buffer.
    const std::byte* record(std::uint32_t r) const {
        return r > flushed_ ? buffer_.get() + (r - flushed_ - 1) * kThreadRecordLength
                            : map_ + std::size_t{r - 1} * kThreadRecordLength;
    }

    void flush() {
        if (buffered_ == 0) return;
        const auto at = static_cast<std::int64_t>(flushed_ * kThreadRecordLength);
        space_.before_write(at, buffered_ * kThreadRecordLength);
        pwrite_exact(fd_, buffer_.get(), buffered_ * kThreadRecordLength, at, kPlaceScanThreadFile);
        flushed_ += buffered_;
        buffered_ = 0;
    }

    void let_go() {
        if (map_ != nullptr) ::munmap(const_cast<std::byte*>(map_), map_bytes_);
        map_ = nullptr;
        table_ = AnonMemory();
        slots_ = 0;
        counts_memory_ = AnonMemory();
        buffer_.reset();
    }

    void grow() {
        const std::size_t slots = slots_ == 0 ? first_slots_ : slots_ * 2;
        AnonMemory bigger(slots * sizeof(std::uint64_t), true);  // keys spread over all its pages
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
    SpaceAhead space_;
    const std::byte* map_ = nullptr;
    std::size_t map_bytes_ = 0;
    std::unique_ptr<std::byte[]> buffer_;  // records after the written ones (its pages made as written)
    std::size_t buffered_ = 0;
    std::size_t flushed_ = 0;        // records written to the file
    AnonMemory counts_memory_;       // touched as threads are made
    std::uint16_t* counts_;          // by record number less 1
    AnonMemory table_;  // 0 = empty; else tag << 32 | record number
    std::size_t slots_ = 0;
    std::size_t first_slots_ = 1024;
    std::size_t count_ = 0;
    ThreadKey batch_[kBatch];  // keys counted and not yet added
    std::size_t batched_ = 0;
};

// A helper thread of the scan running `body`, started with every signal blocked: it takes
// none (the mapping thread lets in SIGBUS for its own guard). Not joinable where the system
// has no thread to give.
template <class Body>
std::thread start_helper(Body body) {
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread t;
    try {
        t = std::thread(std::move(body));
    } catch (const std::system_error&) {
        // no thread to be had
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return t;
}

// Batches handed from the scan to a thread of its own through a ring of them: the scan fills
// one batch while the thread takes the ones before it in turn, and after the last runs the
// end step, if any. A thread that has caught up sleeps until `wake_after` batches are waiting
// (or the last); a scan that is a whole ring ahead waits for room. The thread takes no
// signals, and an error it meets is thrown to the scan at its next batch or at join().
// `running()` is false where no thread could be had.
template <class Batch>
class BatchThread {
public:
    using Take = void (*)(void* context, const Batch& batch);
    using End = void (*)(void* context);
    // `end`, if any, runs on the thread after the last batch.
    // `ring`: batches, a power of two.
    BatchThread(std::uint64_t ring, std::uint64_t wake_after, Take take, End end, void* context)
        : ring_size_(ring),
          wake_after_(wake_after),
          take_(take),
          end_(end),
          context_(context),
          ring_(kept_ring(ring, fresh_ring_)),
          thread_(start_helper([this] { run(); })) {}
    ~BatchThread() {
        if (thread_.joinable()) {
            stop_.store(true);
            produced_.fetch_add(1);
            produced_.notify_all();
            thread_.join();
        }
        kept() = Kept{std::move(ring_), ring_size_};
    }
    BatchThread(const BatchThread&) = delete;
    BatchThread& operator=(const BatchThread&) = delete;

    bool running() const { return thread_.joinable(); }
    // The batch being filled.
    Batch& filling() { return ring_[produced_here_ & (ring_size_ - 1)].batch; }

    // The batch being filled to the thread; then, once the ring has room, the next is filled.
    void publish() {
        hand_over(false);
        for (std::uint64_t done = consumed_.load(std::memory_order_acquire); produced_here_ - done >= ring_size_;
             done = consumed_.load(std::memory_order_acquire)) {
            if (failed_.load()) {
                thread_.join();
                std::rethrow_exception(error_);
            }
            consumed_.wait(done);
        }
    }
    // The batch being filled to the thread as the last.
    void hand_over_last() { hand_over(true); }
    // Every batch taken and the end run; the thread's error, if it met one, thrown here.
    void join() {
        thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    struct Slot {
        Batch batch;
        bool last;
    };

    // The ring is kept from one scan to the next: letting go of it at the end of a scan (an
    // munmap, with the page-table flushes of every processor the helper threads ran on) cost
    // 0.5 ms of conference entry at 100,000 headers (a median of 16 paired runs). At most one
    // ring of each kind stays, its pages made as a scan first fills them.
    struct Kept {
        std::unique_ptr<Slot[]> ring;
        std::uint64_t size = 0;
    };
    static Kept& kept() {
        static Kept k;
        return k;
    }
    static std::unique_ptr<Slot[]> kept_ring(std::uint64_t size, bool& fresh) {
        Kept& k = kept();
        fresh = !(k.ring && k.size == size);
        if (!fresh) return std::move(k.ring);
        return std::make_unique_for_overwrite<Slot[]>(size);
    }

    // The pages of a fresh ring past its first slot made by the thread before it waits for the
    // first batch, so that the scan, filling the first, meets fewer page faults. (Entry of a
    // linked base of 100,000 messages beyond a one-message base: 7.4 to 8.5 ms against 8.5 to
    // 9.9 ms without: linked_entry_bench.)
    void make_pages() {
        if (!fresh_ring_ || ring_size_ < 2) return;
        constexpr std::uintptr_t kPage = 4096;
        const auto begin = (reinterpret_cast<std::uintptr_t>(&ring_[1]) + kPage - 1) & ~(kPage - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(&ring_[0] + ring_size_) & ~(kPage - 1);
        if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }

    void hand_over(bool last) {
        ring_[produced_here_ & (ring_size_ - 1)].last = last;
        produced_.store(++produced_here_, std::memory_order_release);
        if (last || produced_here_ % wake_after_ == 0) produced_.notify_one();
    }

    void run() {
        make_pages();
        try {
            for (std::uint64_t next = 0;; ++next) {
                for (std::uint64_t p = produced_.load(std::memory_order_acquire); p == next;
                     p = produced_.load(std::memory_order_acquire))
                    produced_.wait(p);
                if (stop_.load()) return;
                const Slot& slot = ring_[next & (ring_size_ - 1)];
                take_(context_, slot.batch);
                const bool last = slot.last;
                consumed_.store(next + 1, std::memory_order_release);
                consumed_.notify_one();
                if (last) {
                    if (end_ != nullptr) end_(context_);
                    return;
                }
            }
        } catch (...) {
            error_ = std::current_exception();
            failed_.store(true);
            consumed_.store(~std::uint64_t{0} >> 1);
            consumed_.notify_all();
        }
    }

    std::uint64_t ring_size_;
    std::uint64_t wake_after_;
    Take take_;
    End end_;
    void* context_;
    bool fresh_ring_ = false;          // made for this scan, its pages not yet made
    std::unique_ptr<Slot[]> ring_;     // kept from the scan before, or made
    std::uint64_t produced_here_ = 0;  // the scan's own count of the batches handed over
    std::atomic<std::uint64_t> produced_{0};
    std::atomic<std::uint64_t> consumed_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;  // written by the thread before failed_
    std::thread thread_;        // last: started once the rest is in place
};

// Whether a conference is large enough for the scan's helper threads (the index, the list
// writer and the windows' mapping): four windows of the header file or more, 65,536 headers
// in the door. Below that, a thread costs more than it saves (see KeyFeed for the figures).
bool large(std::int64_t headers, std::size_t window) {
    return headers >= 4 * static_cast<std::int64_t>(window / kHeaderRecordLength);
}

// The thread index run on a thread of its own for a large conference, fed the keys in batches
// of 64, so that the memory latency of its table and records overlaps the reading of the
// headers. The ring holds 256 batches, and an index thread that has caught up is woken when
// 128 are waiting (a ring of 32 woken every 8 made the thread a loss at 100,000 headers; woken
// every 32 instead of 128, each wake a system call and a processor woken on the scan's way,
// entry took 9.1 ms against 7.4 beyond the one-message conference at 100,000 headers and 79
// against 63 ms at 1,000,000: entry_bench).
// Conference entry beyond a one-message conference, with it and without (entry_bench, paired
// runs): 75 to 86 ms against 105 to 112 ms at 1,000,000 headers with 500,000 threads (1.25 to
// 1.47 times a plain read of the header file, against 1.62 to 1.82); 11 to 13 ms against 16
// to 17 ms at 100,000 headers with 50,000; but 5 to 6 ms against 4 to 5 ms at 30,000 with
// 15,000. Hence a conference of fewer than four windows (65,536 headers), or one for which no
// thread can be had, is counted in place.
class KeyFeed {
public:
    KeyFeed(ThreadIndex& index, std::int64_t headers, std::size_t window) : index_(index) {
        if (large(headers, window)) thread_.emplace(256, 128, take, end, &index_);
        if (thread_ && !thread_->running()) thread_.reset();
        if (thread_) next_batch();
    }
    void count(const ThreadKey& key) {
        if (filling_ == nullptr) return index_.count(key);
        filling_->keys[filling_->size++] = key;
        if (filling_->size == kBatchKeys) {
            thread_->publish();
            next_batch();
        }
    }
    // The last keys handed over; on the index thread, or here without one, the counts then go
    // into the thread records (ThreadIndex::finish).
    void hand_over_last() {
        if (thread_) thread_->hand_over_last();
        else index_.finish();
    }
    // Every key counted and the counts written.
    void join() {
        if (thread_) thread_->join();
    }

private:
    static constexpr std::size_t kBatchKeys = 64;
    struct Keys {
        ThreadKey keys[kBatchKeys];
        std::size_t size;
    };
    static void take(void* index, const Keys& b) {
        for (std::size_t k = 0; k < b.size; ++k) static_cast<ThreadIndex*>(index)->count(b.keys[k]);
    }
    static void end(void* index) { static_cast<ThreadIndex*>(index)->finish(); }
    void next_batch() {
        filling_ = &thread_->filling();
        filling_->size = 0;
    }

    ThreadIndex& index_;
    std::optional<BatchThread<Keys>> thread_;
    Keys* filling_ = nullptr;  // with the index thread: the batch being filled
};

// ---- write: the list lines to the list work file -----------------------------------------

// List lines gathered and written 320 KiB at a time; for a large conference, written on a
// thread of its own up to four buffers behind the scan, so that the scan makes no page of the
// list work file's page cache. (Conference entry at 100,000 headers with 50,000 threads, in
// paired runs: a median of 1.20 times the plain read with the writer thread, 1.39 without.)
class ListWriter {
public:
    ListWriter(int fd, std::int64_t headers, std::size_t window) : out_{fd, SpaceAhead(fd), 0} {
        if (large(headers, window)) thread_.emplace(4, 1, take, nullptr, &out_);
        if (thread_ && !thread_->running()) thread_.reset();
        if (!thread_) own_ = std::make_unique_for_overwrite<Lines>();
        filling_ = thread_ ? &thread_->filling() : own_.get();
        filling_->size = 0;
    }
    std::byte* next_line() {
        if (filling_->size == kLinesPerWrite) hand_over();
        return filling_->lines + filling_->size++ * kListLineLength;
    }
    // The last lines handed over to the writer thread, or written here without one.
    void hand_over_last() {
        if (!thread_) return take(&out_, *filling_);
        thread_->hand_over_last();
        filling_ = nullptr;
    }
    // Every line written.
    void join() {
        if (thread_) thread_->join();
    }

private:
    static constexpr std::size_t kLinesPerWrite = 4096;  // 320 KiB
    struct Lines {
        std::byte lines[kLinesPerWrite * kListLineLength];
        std::size_t size;
    };
    struct Out {
        int fd;
        SpaceAhead space;
        std::int64_t written;  // lines
    };
    static void take(void* out, const Lines& b) {
        Out& o = *static_cast<Out*>(out);
        const auto at = o.written * static_cast<std::int64_t>(kListLineLength);
        o.space.before_write(at, b.size * kListLineLength);
        pwrite_exact(o.fd, b.lines, b.size * kListLineLength, at, kPlaceScanWrite);
        o.written += static_cast<std::int64_t>(b.size);
    }
    void hand_over() {
        if (!thread_) {
            take(&out_, *filling_);
        } else {
            thread_->publish();
            filling_ = &thread_->filling();
        }
        filling_->size = 0;
    }

    Out out_;
    std::unique_ptr<Lines> own_;  // without a thread: the one buffer (its pages made as written)
    std::optional<BatchThread<Lines>> thread_;
    Lines* filling_ = nullptr;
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

// ---- read: the header file a window at a time -------------------------------------------
//
// Each window of the file is mapped and its headers read in place: the scan touches the five
// cache lines of a header's fields, where a read copies all sixteen. Mapping costs 0.4 to 0.5
// times a plain 1 MiB-block read of the same file, whose page cache is warm. A read of a page
// past the end of a file that has shrunk raises SIGBUS; while the windows are read, a handler
// takes the fault of an address inside the window being read back to read_windows, which
// ends the read with a clear error, and the fault of the mapping thread inside the window it
// enters back to that thread. The fault of any other address goes to the action there was
// before.

namespace {

struct BusGuard {
    sigjmp_buf env;
    const std::byte* volatile begin = nullptr;  // the window its thread reads (or enters) now, or none
    std::size_t volatile length = 0;
    struct sigaction before {};
};
thread_local BusGuard* t_bus_guard = nullptr;

void on_bus_error(int, siginfo_t* info, void*) {
    BusGuard* g = t_bus_guard;
    const auto* at = static_cast<const std::byte*>(info->si_addr);
    if (g != nullptr && g->begin != nullptr && at >= g->begin && at < g->begin + g->length) siglongjmp(g->env, 1);
    // not a header read: the instruction faults again under the action there was before
    if (g != nullptr)
        ::sigaction(SIGBUS, &g->before, nullptr);
    else
        ::signal(SIGBUS, SIG_DFL);
}

// The handler in place for one read, however the read ends.
class BusScope {
public:
    explicit BusScope(BusGuard& g) : g_(g), outer_(std::exchange(t_bus_guard, &g)) {
        struct sigaction on_bus {};
        on_bus.sa_sigaction = on_bus_error;
        on_bus.sa_flags = SA_SIGINFO;
        sigemptyset(&on_bus.sa_mask);
        ::sigaction(SIGBUS, &on_bus, &g_.before);
    }
    ~BusScope() {
        ::sigaction(SIGBUS, &g_.before, nullptr);
        t_bus_guard = outer_;
    }
    BusScope(const BusScope&) = delete;
    BusScope& operator=(const BusScope&) = delete;

private:
    BusGuard& g_;
    BusGuard* outer_;
};

// The header file's windows mapped, in turn. For a large conference, a thread of its own maps
// each window up to two ahead of the one being read, has its pages entered in the page tables
// by reading a byte of each, and unmaps each window once it is read: the reading then meets
// no page fault and makes no mapping call. (Conference entry at 100,000 headers with 50,000
// threads, in paired runs: a median of 1.50 times the plain read with the mapping thread,
// 1.70 without. Entering the pages with MADV_POPULATE_READ instead walks them one at a time,
// and cost the thread six times what the faults cost, each of which enters the pages around
// it.) Where no thread can be had, and for a smaller conference, the windows are mapped and
// unmapped as they are read. A page past the end of a file that has shrunk stops the entering
// of pages (a fault the thread's own guard takes), and the reading meets the fault, and its
// error, as it would.
class MappedWindows {
public:
    // `outer`: the guard of the reading, whose action before it the thread's own guard keeps.
    // `path`: the header file, named in the error of a window that cannot be mapped.
    MappedWindows(int fd, std::string_view path, std::int64_t headers, std::size_t window,
                  const BusGuard& outer)
        : fd_(fd),
          path_(path),
          headers_(headers),
          per_window_(static_cast<std::int64_t>(window / kHeaderRecordLength)),
          count_(static_cast<std::uint64_t>((headers + per_window_ - 1) / per_window_)) {
        if (!large(headers, window)) return;
        bus_.before = outer.before;
        thread_ = start_helper([this] { run(); });  // without one, each window is mapped as it is read
    }
    ~MappedWindows() {
        if (thread_.joinable()) {
            stop_.store(true);
            read_.fetch_add(1);
            read_.notify_one();
            thread_.join();
        }
        for (std::uint64_t k = unmapped_; k < mapped_.load(); ++k) unmap(k);
    }
    MappedWindows(const MappedWindows&) = delete;
    MappedWindows& operator=(const MappedWindows&) = delete;

    std::uint64_t count() const { return count_; }
    std::int64_t first_record(std::uint64_t k) const { return static_cast<std::int64_t>(k) * per_window_ + 1; }

    // Window k, once it is mapped.
    std::span<const std::byte> window(std::uint64_t k) {
        if (!thread_.joinable()) {
            map(k);
            mapped_.store(k + 1);
        }
        for (std::uint64_t m = mapped_.load(std::memory_order_acquire); m <= k; m = mapped_.load(std::memory_order_acquire))
            mapped_.wait(m);
        const Slot& s = slots_[k % kSlots];
        if (s.error != 0) throw_file_error(s.error, dos_file_label(path_), kPlaceScanRead);
        return {s.begin, s.length};
    }
    // Window k read: it goes.
    void done(std::uint64_t k) {
        if (!thread_.joinable()) {
            unmap(k);
            unmapped_ = k + 1;
            return;
        }
        read_.store(k + 1, std::memory_order_release);
        read_.notify_one();
    }

private:
    static constexpr std::uint64_t kAhead = 2;       // windows mapped past the one being read
    static constexpr std::uint64_t kSlots = kAhead + 2;
    static constexpr std::size_t kPage = 4096;
    struct Slot {
        const std::byte* begin = nullptr;
        std::size_t length = 0;
        int error = 0;
    };

    void map(std::uint64_t k) {
        Slot& s = slots_[k % kSlots];
        const auto first = first_record(k);
        s.length = static_cast<std::size_t>(std::min(per_window_, headers_ - first + 1)) * kHeaderRecordLength;
        void* p = ::mmap(nullptr, s.length, PROT_READ, MAP_SHARED, fd_,
                         static_cast<off_t>(first - 1) * static_cast<off_t>(kHeaderRecordLength));
        s.error = p == MAP_FAILED ? errno : 0;
        s.begin = p == MAP_FAILED ? nullptr : static_cast<const std::byte*>(p);
        if (s.begin != nullptr) ::madvise(p, s.length, MADV_SEQUENTIAL);
    }
    void unmap(std::uint64_t k) {
        Slot& s = slots_[k % kSlots];
        if (s.begin != nullptr) ::munmap(const_cast<std::byte*>(s.begin), s.length);
        s.begin = nullptr;
    }
    // A byte of each page of window k read: each fault enters the pages around it.
    void enter_pages(std::uint64_t k) {
        const Slot& s = slots_[k % kSlots];
        if (s.begin == nullptr) return;
        bus_.length = s.length;
        bus_.begin = s.begin;
        for (std::size_t at = 0; at < s.length; at += kPage) (void)*static_cast<const volatile std::byte*>(s.begin + at);
        bus_.begin = nullptr;
    }
    void publish() {
        mapped_.store(++next_, std::memory_order_release);
        mapped_.notify_one();
    }

    // The mapping thread: each window mapped while no more than kAhead lie ahead of the one
    // being read (and its slot is free); each window read unmapped; until every window is
    // unmapped or the read stops.
    void run() {
        t_bus_guard = &bus_;
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        if (sigsetjmp(bus_.env, 1) != 0) {
            // a page past the file's end: the window goes to the reading as it is
            bus_.begin = nullptr;
            entering_ = false;
            publish();
        }
        for (std::uint64_t r = read_.load(std::memory_order_acquire); !stop_.load() && unmapped_ < count_;
             r = read_.load(std::memory_order_acquire)) {
            if (next_ < count_ && next_ <= r + kAhead && next_ < unmapped_ + kSlots) {
                map(next_);
                if (entering_) enter_pages(next_);
                publish();
                continue;
            }
            if (unmapped_ < r) {
                unmap(unmapped_++);
                continue;
            }
            read_.wait(r);
        }
    }

    int fd_;
    std::string_view path_;
    std::int64_t headers_;
    std::int64_t per_window_;
    std::uint64_t count_;
    Slot slots_[kSlots];
    BusGuard bus_;                // the thread's own
    std::uint64_t next_ = 0;      // the next window the thread maps
    bool entering_ = true;        // until a page past the file's end
    std::uint64_t unmapped_ = 0;  // windows unmapped: the thread's, or the reading's without one
    std::atomic<std::uint64_t> mapped_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: started once the rest is in place
};

}  // namespace

void read_through_mapping(int fd, std::uint64_t size, const std::string& label,
                          void (*body)(void* context, std::span<const std::byte> bytes), void* context) {
    if (size == 0) return body(context, {});
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) throw_file_error(errno, label, kPlaceScanRead);
    // The pages entered in the page tables by a thread of their own, two mebibytes (a page
    // table's reach) at a time from the second on, ahead of the reading, which enters the first
    // and any it meets first itself. A page past the end of a file that has shrunk ends the
    // entering with an error, never a fault. (Entered by the mapping itself instead, entry of a
    // linked base of 100,000 messages took 1.1 times as long: linked_entry_bench.)
    std::atomic<bool> stop_entering{false};
    std::thread entering = start_helper([p, size, &stop_entering] {
        constexpr std::uint64_t kStep = std::uint64_t{2} << 20;
        for (std::uint64_t at = kStep; at < size && !stop_entering.load(std::memory_order_relaxed); at += kStep)
            if (::madvise(static_cast<std::byte*>(p) + at, std::min(kStep, size - at), MADV_POPULATE_READ) != 0) return;
    });
    struct Join {
        std::thread& t;
        std::atomic<bool>& stop;
        ~Join() {
            stop.store(true);
            if (t.joinable()) t.join();
        }
    };
    // The mapping let go on a thread of its own, which takes the tearing down of its page
    // tables off the scan's way (0.8 ms for a header file of 17 MB); here where no thread can
    // be had.
    struct Unmap {
        void* p;
        std::uint64_t size;
        ~Unmap() {
            std::thread t = start_helper([p = p, size = size] { ::munmap(p, size); });
            if (t.joinable())
                t.detach();
            else
                ::munmap(p, size);
        }
    } unmap{p, size};
    Join join{entering, stop_entering};
    BusGuard guard;
    BusScope scope(guard);
    if (sigsetjmp(guard.env, 1) != 0)
        throw DoorError{kInputPastEnd, kPlaceScanShrank, label + ": the file shrank while the scan read it"};
    guard.length = size;
    guard.begin = static_cast<const std::byte*>(p);
    body(context, {static_cast<const std::byte*>(p), size});
    guard.begin = nullptr;
}

HeaderWindows::HeaderWindows(std::string_view header_path, std::size_t window)
    : file_(header_path, kHeaderRecordLength),
      path_(header_path),
      count_(file_.record_count()),
      window_(window) {}

void HeaderWindows::read_windows(TakeFn take, void* context) {
    BusGuard guard;
    BusScope scope(guard);
    MappedWindows windows(file_.fd(), path_, count_, window_, guard);
    if (sigsetjmp(guard.env, 1) != 0)
        throw DoorError{kInputPastEnd, kPlaceScanShrank,
                        dos_file_label(path_) + ": the header file shrank during the scan"};
    for (std::uint64_t k = 0; k < windows.count(); ++k) {
        const std::span<const std::byte> headers = windows.window(k);
        guard.length = headers.size();
        guard.begin = headers.data();
        take(context, windows.first_record(k), headers);
        guard.begin = nullptr;
        windows.done(k);
    }
}

bool message_visible(const Viewer& viewer, std::uint8_t flags, std::string_view from,
                     std::string_view to) {
    const bool sysop = viewer.security_level >= viewer.sysop_level;
    if (flags & kFlagDeleted) return sysop;
    if (!(flags & kFlagPrivate)) return true;
    return same_name(from, viewer.user_name) || same_name(to, viewer.user_name) ||
           same_name(from, viewer.alias) || same_name(to, viewer.alias) || sysop;
}

namespace {

// Whether the caller may see the decoded header at `rec` (every message without the private
// and deleted flags: the common case, decided on the flags alone).
bool visible(const Viewer& viewer, const Texts& t, const Fields& f) {
    return (f.flags & (kFlagPrivate | kFlagDeleted)) == 0 ||
           message_visible(viewer, f.flags, {reinterpret_cast<const char*>(t.from), f.from},
                           {reinterpret_cast<const char*>(t.to), f.to});
}

}  // namespace

// The stages after the read, for one scan: the visibility, fit and list line, thread index;
// then the last writes of both work files.
struct MessageScan::Stages {
    // (the list work file holds exactly the lines of this scan: removed before it is opened)
    Stages(std::int64_t most, std::string_view list_path, std::string_view thread_path, const Viewer& v,
           std::size_t window)
        : list((remove_if_present(list_path), list_path), kListLineLength, Links::kRefuse),
          threads(thread_path, kThreadRecordLength, Links::kRefuse),
          index(threads.fd(), most),
          keys(index, most, window),
          lines(list.fd(), most, window),
          viewer(v) {}

    void add(const Texts& t, const Fields& f, std::uint64_t record) {
        if (!visible(viewer, t, f)) return;
        put_list_line(lines.next_line(), t, f, record);
        keys.count(thread_key_of(t, f));
        ++result.listed;
    }

    // The ends of both work files, on the helper threads at once where they run. (One after
    // the other on this thread, with the index's memory let go of here: a median of 1.65
    // times the plain read at 100,000 headers against 1.46, in 20 paired runs.)
    ScanResult finish() {
        lines.hand_over_last();
        keys.hand_over_last();
        lines.join();
        keys.join();
        result.threads = static_cast<std::int64_t>(index.size());
        return result;
    }

    RecordFile list;
    RecordFile threads;
    ThreadIndex index;
    KeyFeed keys;
    ListWriter lines;
    const Viewer& viewer;
    ScanResult result;
};

MessageScan::MessageScan(std::int64_t most, std::string_view list_path, std::string_view thread_path,
                         const Viewer& viewer, std::size_t window)
    : stages_(std::make_unique<Stages>(most, list_path, thread_path, viewer, window)) {}

MessageScan::~MessageScan() = default;

void MessageScan::add(const ScanMessage& m) {
    ScanResult& r = stages_->result;
    if (r.headers++ == 0) r.first_number = m.number;
    r.last_number = m.number;
    const Texts t{m.from, m.to, m.subject, m.date, reinterpret_cast<const std::byte*>(&m.number)};
    const Fields f{.from = m.from_length, .to = m.to_length, .subject = m.subject_length, .attached = 0,
                   .unterminated = false, .flags = m.flags};
    stages_->add(t, f, static_cast<std::uint64_t>(r.headers));
}

ScanResult MessageScan::finish() { return stages_->finish(); }

// The stages in their order for each header of each window: read (the mapping, its fields
// asked for ahead), decode, the visibility, fit and list line, thread index; then the last
// writes of both work files.
ScanResult scan_files(std::string_view header_path, std::string_view list_path,
                      std::string_view thread_path, const Viewer& viewer, std::size_t window) {
    HeaderWindows headers(header_path, window);
    MessageScan::Stages stages(headers.count(), list_path, thread_path, viewer, window);
    ScanResult& result = stages.result;

    headers.read([&](std::int64_t first, std::span<const std::byte> window_headers) {
        const std::size_t in_window = window_headers.size() / kHeaderRecordLength;
        if (in_window == 0) return;
        if (first == 1) std::memcpy(&result.first_number, window_headers.data() + kHdrNumber, 4);
        std::memcpy(&result.last_number,
                    window_headers.data() + (in_window - 1) * kHeaderRecordLength + kHdrNumber, 4);
        // (a prefetch past the window's end is dropped, never a fault)
        for (std::size_t i = 0; i < in_window; ++i) {
            const std::byte* rec = window_headers.data() + i * kHeaderRecordLength;
            prefetch_fields(rec + kPrefetchAhead * kHeaderRecordLength);
            const auto record = first + static_cast<std::int64_t>(i);
            const Fields f = decode(rec);
            if (f.unterminated && result.unterminated++ == 0) result.first_unterminated = record;
            stages.add(texts_of(rec), f, static_cast<std::uint64_t>(record));
        }
    });
    result.headers = headers.count();
    return stages.finish();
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
    const ScanResult r = browser.conference_linked
                             ? scan_linked_conference(viewer)
                             : scan_files(header_path, list_work_file_name(), thread_work_file_name(), viewer);
    browser.listed_count = r.listed;
    browser.thread_count = r.threads;
    // The figures of the status rows are those of the headers listed: an import that added
    // messages since the count at entry shows in the count and the high number as in the list.
    browser.message_count = r.headers;
    browser.low_number_text = std::to_string(r.first_number);
    browser.high_number_text = std::to_string(r.last_number);
    if (r.unterminated != 0)
        diagnose(dos_path_label(header_path, dos_resolve(header_path)) + ": conference " +
                 std::to_string(browser.current_conference) + ", header record " + std::to_string(r.first_unterminated) +
                 " has a text field without its NUL, taken to the field's width" +
                 (r.unterminated > 1 ? " (" + std::to_string(r.unterminated) + " such headers in this scan)" : ""));
}

}  // namespace varnelle
