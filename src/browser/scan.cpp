// The scan: one pass over the conference's header file that writes the visible messages'
// list lines and counts them into threads, with the thread index kept in memory so that the
// pass costs no more than reading the headers.
#include "browser/scan.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "browser/message_base.h"
#include "platform/door_error.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

constexpr int kInputPastEnd = 62;
constexpr int kDiskFull = 61;
constexpr std::int64_t kHeadersPerRead = 64;    // 64 KiB per read of the header file
constexpr std::size_t kLinesPerWrite = 4096;    // 320 KiB per write of the list work file
constexpr std::size_t kThreadsPerWrite = 1024;  // 43 KiB per write of the thread work file

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The header's name without its trailing blanks equals the caller's name, letter case aside.
// A caller name that is empty (no alias) stands for nobody.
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
            throw_sys_error(errno);
        }
        if (n == 0) throw DoorError{kInputPastEnd, place_of(), "header file shrank during the scan"};
        got += static_cast<std::size_t>(n);
    }
}

void pwrite_exact(int fd, const std::byte* data, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n == -1) {
            if (errno == EINTR) continue;
            throw_sys_error(errno == EBADF ? EACCES : errno);
        }
        if (n == 0) throw DoorError{kDiskFull, place_of(), "short write"};
        done += static_cast<std::size_t>(n);
    }
}

// A text field of the header as a view into the record; no NUL within its width is the
// same run-time error as in decode_header.
std::string_view field_view(const std::byte* rec, std::size_t offset, std::size_t width) {
    const char* p = reinterpret_cast<const char*>(rec) + offset;
    const void* nul = std::memchr(p, 0, width);
    if (nul == nullptr) throw DoorError{5, place_of(), "header text field without its NUL"};
    return {p, static_cast<std::size_t>(static_cast<const char*>(nul) - p)};
}

// Writes `text` fitted to `width` blank-padded characters, cut to `keep` when longer than `keep`
// (names: 14 of 16 kept; subjects: 28 of 28).
void put_fitted(char* out, std::string_view text, std::size_t width, std::size_t keep) {
    const std::size_t n = text.size() > keep ? keep : text.size();
    std::memcpy(out, text.data(), n);
    std::memset(out + n, ' ', width - n);
}

// The thread index: thread key -> thread record number, with the records' counts. Keys lie
// in fixed blocks (no reallocation spike); a table slot holds a record number and 32 bits of
// its key's hash, so a probe touches a key only when the hashes agree. Memory grows with the
// number of threads alone.
class ThreadIndex {
public:
    // A 41-byte key mixed eight bytes at a time (multiply and fold); the table is indexed by
    // the high 32 bits, which are also kept in the slot, so growing the table never reads a key.
    static std::uint64_t hash(std::string_view key) {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        std::size_t i = 0;
        for (; i + 8 <= key.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, key.data() + i, 8);
            h = mix(h ^ w);
        }
        for (; i < key.size(); ++i) h = mix(h ^ static_cast<unsigned char>(key[i]));
        return h;
    }

    // Hints for a key about to be added: its table slot, then (once the slot is in cache) the
    // key it holds. The scan issues them a batch ahead, so that the memory latency of a large
    // index overlaps.
    void prefetch_slot(std::uint64_t h) const {
        if (!table_.empty()) __builtin_prefetch(&table_[tag(h) & (table_.size() - 1)]);
    }
    void prefetch_key(std::uint64_t h) const {
        if (table_.empty()) return;
        const std::uint64_t slot = table_[tag(h) & (table_.size() - 1)];
        if (slot != 0 && tag_of(slot) == tag(h)) __builtin_prefetch(key_of(record_of(slot)).data());
    }

    // Counts one more message with this key (hash `h`), making a new thread when it is new.
    void add(std::string_view key, std::uint64_t h) {
        if (table_.empty() || (count_ + 1) * 2 > table_.size()) grow();
        const std::size_t mask = table_.size() - 1;
        std::size_t at = tag(h) & mask;
        while (table_[at] != 0) {
            const std::uint64_t slot = table_[at];
            if (tag_of(slot) == tag(h) && key_of(record_of(slot)) == key) {
                std::int16_t& c = counts_[record_of(slot) - 1];
                if (c < 32767) ++c;  // the 16-bit count saturates
                return;
            }
            at = (at + 1) & mask;
        }
        ++count_;
        if (blocks_.empty() || block_used_ == kKeysPerBlock) {
            blocks_.push_back(std::make_unique<char[]>(kKeysPerBlock * kThreadSubjectWidth));
            block_used_ = 0;
        }
        std::memcpy(blocks_.back().get() + block_used_ * kThreadSubjectWidth, key.data(), kThreadSubjectWidth);
        ++block_used_;
        counts_.push_back(1);
        table_[at] = (std::uint64_t{tag(h)} << 32) | count_;
    }
    std::size_t size() const { return count_; }
    std::string_view key_of(std::uint32_t r) const {
        const std::size_t i = r - 1;
        return {blocks_[i / kKeysPerBlock].get() + (i % kKeysPerBlock) * kThreadSubjectWidth,
                kThreadSubjectWidth};
    }
    std::int16_t count_of(std::uint32_t r) const { return counts_[r - 1]; }

private:
    static constexpr std::size_t kKeysPerBlock = 4096;
    static std::uint64_t mix(std::uint64_t x) {
        const unsigned __int128 p = static_cast<unsigned __int128>(x) * 0xD6E8FEB86659FD93ull;
        return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
    }
    static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
    static std::uint32_t tag_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }
    static std::uint32_t record_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
    void grow() {
        std::vector<std::uint64_t> bigger(table_.empty() ? 1024 : table_.size() * 2, 0);
        const std::size_t mask = bigger.size() - 1;
        for (const std::uint64_t slot : table_) {
            if (slot == 0) continue;
            std::size_t at = tag_of(slot) & mask;
            while (bigger[at] != 0) at = (at + 1) & mask;
            bigger[at] = slot;
        }
        table_.swap(bigger);
    }
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t block_used_ = 0;
    std::vector<std::int16_t> counts_;
    std::vector<std::uint64_t> table_;  // 0 = empty; else tag << 32 | record number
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
    std::vector<std::byte> in(static_cast<std::size_t>(kHeadersPerRead) * kHeaderRecordLength);
    std::vector<std::byte> out(kLinesPerWrite * kListLineLength);
    std::size_t out_lines = 0;
    std::int64_t written = 0;  // list lines already in the file
    auto flush_lines = [&] {
        pwrite_exact(list.fd(), out.data(), out_lines * kListLineLength,
                     written * static_cast<std::int64_t>(kListLineLength));
        written += static_cast<std::int64_t>(out_lines);
        out_lines = 0;
    };

    // the thread keys of one batch of headers, added once the batch's list lines are made
    std::vector<char> keys(static_cast<std::size_t>(kHeadersPerRead) * kThreadSubjectWidth);
    std::vector<std::uint64_t> hashes(static_cast<std::size_t>(kHeadersPerRead));
    for (std::int64_t first = 1; first <= m; first += kHeadersPerRead) {
        std::size_t batch_keys = 0;
        const std::int64_t batch = std::min(kHeadersPerRead, m - first + 1);
        pread_exact(headers.fd(), in.data(), static_cast<std::size_t>(batch) * kHeaderRecordLength,
                    (first - 1) * static_cast<std::int64_t>(kHeaderRecordLength));
        for (std::int64_t i = 0; i < batch; ++i) {
            const std::byte* rec = in.data() + i * kHeaderRecordLength;
            const std::string_view from = field_view(rec, kHdrFrom, kNameWidth);
            const std::string_view to = field_view(rec, kHdrTo, kNameWidth);
            const std::string_view subject = field_view(rec, kHdrSubject, kNameWidth);
            const std::string_view attached = field_view(rec, kHdrAttached, kAttachedWidth);
            field_view(rec, kHdrDate, kDateWidth);
            const auto flags = static_cast<std::uint8_t>(rec[kHdrFlags]);
            if (!message_visible(viewer, flags, from, to)) continue;

            // the list line, laid out as encode_list_line does
            std::byte* line = out.data() + out_lines * kListLineLength;
            const auto record = static_cast<std::uint32_t>(first + i);
            const std::span<std::byte> span(line, kListLineLength);
            put_u16(span, kLinePrivate, static_cast<std::uint16_t>(((flags & kFlagPrivate) ? 1u : 0u) |
                                                                   (((record >> 16) & 0xFFu) << 8)));
            put_u16(span, kLineDeleted, static_cast<std::uint16_t>(((flags & kFlagDeleted) ? 1u : 0u) |
                                                                   (((record >> 24) & 0xFFu) << 8)));
            put_u16(span, kLineAttached, attached.empty() ? 0 : 1);
            put_u16(span, kLineHeaderRecord, static_cast<std::uint16_t>(record & 0xFFFFu));
            std::memcpy(line + kLineNumber, rec + kHdrNumber, 4);
            std::memcpy(line + kLineDate, rec + kHdrDate, 8);
            char* text = reinterpret_cast<char*>(line);
            put_fitted(text + kLineFrom, from, 16, 14);
            put_fitted(text + kLineTo, to, 16, 14);
            put_fitted(text + kLineSubject, subject, 28, 28);
            ++result.listed;
            if (++out_lines == kLinesPerWrite) flush_lines();

            char* key = keys.data() + batch_keys * kThreadSubjectWidth;
            put_fitted(key, subject, kThreadSubjectWidth, kThreadSubjectWidth - 1);
            hashes[batch_keys] = ThreadIndex::hash(std::string_view(key, kThreadSubjectWidth));
            index.prefetch_slot(hashes[batch_keys]);
            ++batch_keys;
        }
        for (std::size_t k = 0; k < batch_keys; ++k) index.prefetch_key(hashes[k]);
        for (std::size_t k = 0; k < batch_keys; ++k)
            index.add(std::string_view(keys.data() + k * kThreadSubjectWidth, kThreadSubjectWidth), hashes[k]);
    }
    if (out_lines > 0) flush_lines();

    // The thread records, 1 to the thread count, in the order their subjects were first met.
    std::vector<std::byte> trec(kThreadsPerWrite * kThreadRecordLength);
    for (std::size_t first = 1; first <= index.size(); first += kThreadsPerWrite) {
        const std::size_t batch = std::min(kThreadsPerWrite, index.size() - first + 1);
        for (std::size_t i = 0; i < batch; ++i) {
            const auto r = static_cast<std::uint32_t>(first + i);
            const std::span<std::byte> rec(trec.data() + i * kThreadRecordLength, kThreadRecordLength);
            std::memcpy(rec.data() + kThreadSubject, index.key_of(r).data(), kThreadSubjectWidth);
            put_u16(rec, kThreadCount, static_cast<std::uint16_t>(index.count_of(r)));
        }
        pwrite_exact(threads.fd(), trec.data(), batch * kThreadRecordLength,
                     static_cast<std::int64_t>(first - 1) * static_cast<std::int64_t>(kThreadRecordLength));
    }
    result.threads = static_cast<std::int64_t>(index.size());
    return result;
}

}  // namespace varnelle
