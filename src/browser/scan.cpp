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

#include "browser/browser_state.h"
#include "browser/message_base.h"
#include "door/display.h"
#include "dropfiles/caller_record.h"
#include "platform/door_error.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

constexpr int kInputPastEnd = 62;
constexpr int kDiskFull = 61;
constexpr std::int64_t kHeadersPerRead = 64;    // 64 KiB per read of the header file
constexpr std::size_t kLinesPerWrite = 512;     // 40 KiB per write of the list work file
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

// The thread index: thread key -> thread record number, with the records' counts. Keys lie
// in fixed blocks (no reallocation spike), the table holds 32-bit record numbers, so the
// memory grows with the number of threads alone.
class ThreadIndex {
public:
    // Counts one more message with this key; returns nothing, the records are written at the end.
    void add(std::string_view key) {
        if (table_.empty() || (count_ + 1) * 2 > table_.size()) grow();
        const std::size_t mask = table_.size() - 1;
        std::size_t slot = std::hash<std::string_view>{}(key) & mask;
        while (table_[slot] != 0) {
            const std::uint32_t r = table_[slot];
            if (key_of(r) == key) {
                if (counts_[r - 1] < 32767) ++counts_[r - 1];  // the 16-bit count saturates
                return;
            }
            slot = (slot + 1) & mask;
        }
        ++count_;
        if (block_used_ == kKeysPerBlock || blocks_.empty()) {
            blocks_.push_back(std::make_unique<char[]>(kKeysPerBlock * kThreadSubjectWidth));
            block_used_ = 0;
        }
        std::memcpy(blocks_.back().get() + block_used_ * kThreadSubjectWidth, key.data(), kThreadSubjectWidth);
        ++block_used_;
        counts_.push_back(1);
        table_[slot] = static_cast<std::uint32_t>(count_);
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
    void grow() {
        std::vector<std::uint32_t> bigger(table_.empty() ? 1024 : table_.size() * 2, 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::uint32_t r = 1; r <= count_; ++r) {
            std::size_t slot = std::hash<std::string_view>{}(key_of(r)) & mask;
            while (bigger[slot] != 0) slot = (slot + 1) & mask;
            bigger[slot] = r;
        }
        table_.swap(bigger);
    }
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t block_used_ = 0;
    std::vector<std::int16_t> counts_;
    std::vector<std::uint32_t> table_;  // 0 = empty slot
    std::size_t count_ = 0;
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

    for (std::int64_t first = 1; first <= m; first += kHeadersPerRead) {
        const std::int64_t batch = std::min(kHeadersPerRead, m - first + 1);
        pread_exact(headers.fd(), in.data(), static_cast<std::size_t>(batch) * kHeaderRecordLength,
                    (first - 1) * static_cast<std::int64_t>(kHeaderRecordLength));
        for (std::int64_t i = 0; i < batch; ++i) {
            const std::span<const std::byte> rec(in.data() + i * kHeaderRecordLength, kHeaderRecordLength);
            const MessageHeader h = decode_header(rec);
            if (!message_visible(viewer, h.flags, h.from, h.to)) continue;
            ListLine line;
            line.private_flag = (h.flags & kFlagPrivate) ? 1 : 0;
            line.deleted = (h.flags & kFlagDeleted) ? 1 : 0;
            line.attached = h.attached_file.empty() ? 0 : 1;
            line.header_record = static_cast<std::int32_t>(first + i);
            line.message_number = h.message_number;
            line.date = h.date_bytes;
            line.from = fit_name(h.from);
            line.to = fit_name(h.to);
            line.subject = fit_subject(h.subject);
            encode_list_line(line, std::span<std::byte>(out.data() + out_lines * kListLineLength, kListLineLength));
            ++result.listed;
            if (++out_lines == kLinesPerWrite) flush_lines();
            index.add(thread_key(h.subject));
        }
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

void scan_conference() {
    CLRSCR(0);
    DISPLAY("}Scanning} " + browser.conference_name, 11, 0, 1, 0, 1, 1, 0, 0, 0, 1);
    const Viewer viewer{.user_name = caller.user_name,
                        .alias = caller.alias,
                        .security_level = caller.security_level,
                        .sysop_level = browser.sysop_security_level};
    const ScanResult r = scan_files(header_file_path(browser.conference_code), list_work_file_name(),
                                    thread_work_file_name(), viewer);
    browser.listed_count = r.listed;
    browser.thread_count = r.threads;
}

}  // namespace varnelle
