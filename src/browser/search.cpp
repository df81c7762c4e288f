// The search: the list lines of the conference read a block at a time beside its headers (read
// as the scan reads them), each listed header's names (and after a leading "/" its text)
// looked through for the text in any letter case, the found lines written to a list file of
// their own, and the found list shown with the list prompt.
#include "browser/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "browser/browser_state.h"
#include "browser/jam_conference.h"
#include "browser/list_screen.h"
#include "browser/message_base.h"
#include "browser/scan.h"
#include "door/display.h"
#include "door/input.h"
#include "door/session_state.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

// The CP437 letters that come in both cases: small, capital.
constexpr unsigned char kCasePairs[][2] = {
    {0x81, 0x9A},  // u diaeresis
    {0x82, 0x90},  // e acute
    {0x84, 0x8E},  // a diaeresis
    {0x86, 0x8F},  // a ring
    {0x87, 0x80},  // c cedilla
    {0x91, 0x92},  // ae
    {0x94, 0x99},  // o diaeresis
    {0xA4, 0xA5},  // n tilde
    {0xE5, 0xE4},  // sigma
    {0xED, 0xE8},  // phi
};

constexpr std::array<unsigned char, 256> make_upper() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - 'a' + 'A');
    for (const auto& p : kCasePairs) t[p[0]] = p[1];
    return t;
}
constexpr std::array<unsigned char, 256> kUpper = make_upper();

constexpr std::size_t kListBlockLines = 4096;
constexpr std::size_t kPrefetchAhead = 8;  // headers
// Text bytes read at a time: a block that stays in the cache while it is looked through (1.84
// times the plain read of the text file in new_scan_search_bench, against 1.90 with 1 MiB).
constexpr std::size_t kTextBlock = std::size_t{256} << 10;

[[noreturn]] void read_failed(std::string_view what, Place place) {
    throw_file_error(errno, what, place);
}

// Bytes [at, at + size) of a file, as many as there are.
std::size_t read_at(int fd, std::byte* out, std::size_t size, std::int64_t at,
                    std::string_view what, Place place) {
    const ssize_t n = pread_full(fd, out, size, static_cast<off_t>(at));
    if (n < 0) read_failed(what, place);
    return static_cast<std::size_t>(n);
}

// A message's text to look through: where it lies in the text file, and its list line.
struct TextRange {
    std::int64_t offset;
    std::int64_t end;
    std::int64_t line;  // from 0
};

// The text file looked through for the ranges, in the order of their offsets, a block at a
// time. A search from one range's start that finds the text past its end is kept for the
// ranges after it, so that a text found rarely costs one pass over the block.
void search_texts(std::vector<TextRange>& ranges, std::string_view text_path,
                  const FoldedText& text, std::vector<char>& matched) {
    if (ranges.empty() || text.size() == 0) return;
    if (!dos_exists(text_path)) return;
    const std::string linux_path = dos_resolve(text_path);
    const std::string label = dos_path_label(text_path, linux_path);
    const UniqueFd fd(open_retrying(linux_path, O_RDONLY));
    if (!fd) read_failed(label, kPlaceMessageTextFile);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) read_failed(label, kPlaceMessageTextFile);
    const std::int64_t file_size = st.st_size;
    if (!std::is_sorted(ranges.begin(), ranges.end(),
                        [](const TextRange& a, const TextRange& b) { return a.offset < b.offset; }))
        std::stable_sort(ranges.begin(), ranges.end(), [](const TextRange& a, const TextRange& b) {
            return a.offset < b.offset;
        });

    const auto n = static_cast<std::int64_t>(text.size());
    std::vector<unsigned char> block(kTextBlock);
    std::int64_t block_at = 0, block_size = 0;
    std::int64_t cache_from = -1,
                 cache_at = -1;  // the first place found from cache_from (-1: none)
    for (const TextRange& r : ranges) {
        const std::int64_t begin = std::max<std::int64_t>(0, r.offset);
        const std::int64_t end = std::min(r.end, file_size);
        if (end - begin < n) continue;
        if (begin < block_at || end > block_at + block_size) {
            if (end - begin > static_cast<std::int64_t>(kTextBlock)) {
                // a text larger than a block: through its own pieces, each overlapping the next
                bool found = false;
                for (std::int64_t at = begin; !found && at + n <= end;) {
                    const std::size_t want =
                        static_cast<std::size_t>(std::min<std::int64_t>(end - at, kTextBlock));
                    const std::size_t got =
                        read_at(fd.get(), reinterpret_cast<std::byte*>(block.data()), want, at,
                                label, kPlaceMessageTextFile);
                    found = text.find(block.data(), got) != FoldedText::npos;
                    if (got < want) break;
                    at += static_cast<std::int64_t>(got) - (n - 1);
                }
                block_size = 0;
                cache_from = -1;
                if (found) matched[static_cast<std::size_t>(r.line)] = 1;
                continue;
            }
            block_at = begin;
            block_size = static_cast<std::int64_t>(read_at(
                fd.get(), reinterpret_cast<std::byte*>(block.data()),
                static_cast<std::size_t>(std::min<std::int64_t>(file_size - begin, kTextBlock)),
                begin, label, kPlaceMessageTextFile));
            cache_from = -1;
            if (end > block_at + block_size) continue;  // the file shrank meanwhile
        }
        std::int64_t at;
        if (cache_from >= 0 && cache_from <= begin && (cache_at < 0 || cache_at >= begin)) {
            at = cache_at;
        } else {
            const std::size_t p = text.find(block.data(), static_cast<std::size_t>(block_size),
                                            static_cast<std::size_t>(begin - block_at));
            at = p == FoldedText::npos ? -1 : block_at + static_cast<std::int64_t>(p);
            cache_from = begin;
            cache_at = at;
        }
        if (at >= 0 && at + n <= end) matched[static_cast<std::size_t>(r.line)] = 1;
    }
}

// The header record number of a list line (see ListLine: bits 16 to 31 ride in the high bytes
// of the private and deleted fields).
std::int64_t line_header_record(const std::byte* line) {
    return static_cast<std::int64_t>(std::to_integer<std::uint32_t>(line[kLineHeaderRecord]) |
                                     std::to_integer<std::uint32_t>(line[kLineHeaderRecord + 1])
                                         << 8 |
                                     std::to_integer<std::uint32_t>(line[kLinePrivate + 1]) << 16 |
                                     std::to_integer<std::uint32_t>(line[kLineDeleted + 1]) << 24);
}

// Whether the header's from, to or subject (each up to its NUL) holds the text: the three
// fields stand one after the other, so they are looked through in one pass, and a place found
// counts when it lies within one field's text.
bool names_hold(const std::byte* rec, const FoldedText& text) {
    static_assert(kHdrTo == kHdrFrom + kNameWidth && kHdrSubject == kHdrTo + kNameWidth);
    const auto* bytes = reinterpret_cast<const unsigned char*>(rec) + kHdrFrom;
    constexpr std::size_t kSpan = 3 * kNameWidth;
    // looked through a little past the subject, so that the last steps are whole sixteen-byte
    // ones (the record goes on); a place found there belongs to no name
    const std::size_t span = std::min(kHeaderRecordLength - kHdrFrom, kSpan + 15 + text.size());
    for (std::size_t at = text.find(bytes, span); at != FoldedText::npos && at < kSpan;
         at = text.find(bytes, span, at + 1)) {
        const std::size_t start = at / kNameWidth * kNameWidth;
        const void* nul = std::memchr(bytes + start, 0, kNameWidth);
        const std::size_t length =
            nul != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (bytes + start))
                : kNameWidth;
        if (at + text.size() <= start + length) return true;
    }
    return false;
}

// ---- the found list on the screen ----------------------------------------------------------

struct FoundList {
    bool shown = false;  // the list page and the reader read the found list
    std::string text;    // as typed
    std::int64_t found = 0;
    std::int64_t searched = 0;
    // the full list as the search left it
    std::int64_t full_page = 1, full_lines = 0, full_pages = 0;
};
FoundList found_list;

void show_found(std::int64_t page) {
    found_list.shown = true;
    browser.line_count = found_list.found;
    browser.page_count = round_up_div(found_list.found, kLinesPerPage);
    browser.current_page =
        std::clamp<std::int64_t>(page, 1, std::max<std::int64_t>(1, browser.page_count));
}

void show_full() {
    found_list.shown = false;
    browser.current_page = found_list.full_page;
    browser.line_count = found_list.full_lines;
    browser.page_count = found_list.full_pages;
}

void note(std::string_view text) {
    DISPLAY(text, {.foreground = 12, .row = 23, .column = 1});
    GETLINE(
        "  press any key to continue ",
        {.max_length = 1, .time_limit = 180, .answer_fg = 11, .auto_return = true, .echo = false});
}

// The search prompt's answer; empty for no answer (the time-out's too).
std::string ask() {
    NEWLINES(1);
    GETLINE("Search for: ",
            {.max_length = 40, .time_limit = 180, .answer_fg = 11, .cp437_letters = true});
    return session.input_text == "-1" ? std::string() : session.input_text;
}

// Searches the conference for `answer`; how many were found (the found list written when any).
std::int64_t run_search(const std::string& answer) {
    const bool texts = answer.front() == '/';
    const std::string_view text =
        texts ? std::string_view(answer).substr(1) : std::string_view(answer);
    if (blank_search_text(text)) return 0;
    // a linked conference's whole headers and texts are written for its first search
    const bool linked = browser.conference_linked;
    if (linked) build_linked_search_files();
    const std::string header_path = linked ? linked_header_work_file_name() : header_file_path(browser.conference_code);
    const std::string text_path = linked ? linked_text_work_file_name() : text_file_path(browser.conference_code);
    return search_files(header_path, texts ? text_path : std::string(), list_work_file_name(),
                        found_work_file_name(), FoldedText(text));
}

bool is_one_of(std::string_view keys, char c) {
    return c != '\0' && keys.find(c) != std::string_view::npos;
}

// The found list's own loop: the list page and prompt on the found lines.
ListNext found_loop() {
    for (;;) {
        draw_page();
        const std::string a = browser.last_answer;
        const char c = a.size() == 1 ? a[0] : '\0';
        if (a.empty() || a == "+" || a == "-" || is_one_of("RrMmHh", c)) {
            if (list_dispatch() == ListNext::kEnterConference) {
                leave_found_list();
                return ListNext::kEnterConference;
            }
        } else if (is_one_of("Tt", c)) {
            // the conference's threads, read along the full list
            const std::int64_t page = browser.current_page;
            show_full();
            const ListNext next = list_dispatch();
            if (next == ListNext::kEnterConference) {
                remove_if_present(found_work_file_name());
                return next;
            }
            show_found(page);
        } else if (is_one_of("Qq", c)) {
            leave_found_list();
            return ListNext::kRedrawPage;
        } else if (is_one_of("Ss", c)) {
            const std::string answer = ask();
            if (answer.empty()) {
                leave_found_list();
                return ListNext::kRedrawPage;
            }
            const std::int64_t n = run_search(answer);
            if (n == 0) {
                note("Not found");
                continue;
            }
            found_list.text = answer;
            found_list.found = n;
            show_found(1);
        } else if (is_one_of("<>CcGgNn", c)) {
            leave_found_list();
            return list_dispatch();
        }
    }
}

}  // namespace

unsigned char cp437_upper(unsigned char c) { return kUpper[c]; }

void leave_found_list() {
    show_full();
    remove_if_present(found_work_file_name());
}

bool blank_search_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c <= ' ' || c == 127;
    });
}

FoldedText::FoldedText(std::string_view text) {
    for (char ch : text) text_ += static_cast<char>(kUpper[static_cast<unsigned char>(ch)]);
    if (text_.empty()) return;
    auto cases = [](unsigned char upper) {
        std::array<unsigned char, 2> both{upper, upper};
        for (int c = 0; c < 256; ++c)
            if (kUpper[static_cast<std::size_t>(c)] == upper && c != upper)
                both[1] = static_cast<unsigned char>(c);
        return both;
    };
    first_ = cases(static_cast<unsigned char>(text_.front()));
    last_ = cases(static_cast<unsigned char>(text_.back()));
}

std::size_t FoldedText::find(const unsigned char* bytes, std::size_t size, std::size_t from) const {
    const std::size_t n = text_.size();
    if (n == 0) return from <= size ? from : npos;
    if (size < n) return npos;
    const auto* want = reinterpret_cast<const unsigned char*>(text_.data());
    auto same_at = [&](std::size_t at) {
        for (std::size_t k = 0; k < n; ++k)
            if (kUpper[bytes[at + k]] != want[k]) return false;
        return true;
    };
    std::size_t at = from;
#if defined(__SSE2__)
    // places where the first and the last byte both fit, sixteen at a time, then checked whole
    const __m128i f0 = _mm_set1_epi8(static_cast<char>(first_[0])),
                  f1 = _mm_set1_epi8(static_cast<char>(first_[1]));
    const __m128i l0 = _mm_set1_epi8(static_cast<char>(last_[0])),
                  l1 = _mm_set1_epi8(static_cast<char>(last_[1]));
    for (; at + 16 + n - 1 <= size; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + n - 1));
        const __m128i hit =
            _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(a, f0), _mm_cmpeq_epi8(a, f1)),
                          _mm_or_si128(_mm_cmpeq_epi8(b, l0), _mm_cmpeq_epi8(b, l1)));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0;
             mask &= mask - 1) {
            const std::size_t p = at + static_cast<std::size_t>(std::countr_zero(mask));
            if (same_at(p)) return p;
        }
    }
#endif
    for (; at + n <= size; ++at)
        if (kUpper[bytes[at]] == want[0] && same_at(at)) return at;
    return npos;
}

std::int64_t search_files(std::string_view header_path, std::string_view text_path,
                          std::string_view list_path, std::string_view found_path,
                          const FoldedText& text) {
    const RecordFile list(list_path, kListLineLength, Links::kRefuse);
    const std::int64_t line_count = list.record_count();
    const std::string header_label = dos_file_label(header_path);
    std::vector<char> matched(static_cast<std::size_t>(line_count), 0);
    std::vector<TextRange> ranges;
    if (!text_path.empty()) ranges.reserve(static_cast<std::size_t>(line_count));
    std::vector<std::byte> lines(kListBlockLines * kListLineLength);

    // The headers are read as the scan reads them (mapped a window at a time), and of each
    // listed one only the names and the text's place are touched. The list lines name their
    // headers in rising order.
    HeaderWindows headers(header_path);
    std::int64_t k = 0;                             // the next list line, from 0
    std::int64_t block_first = 0, block_lines = 0;  // list lines in `lines`
    const bool texts = !text_path.empty();
    headers.read([&](std::int64_t first, std::span<const std::byte> window) {
        const auto in_window = static_cast<std::int64_t>(window.size() / kHeaderRecordLength);
        for (; k < line_count; ++k) {
            if (k >= block_first + block_lines) {
                block_first = k;
                block_lines = std::min<std::int64_t>(static_cast<std::int64_t>(kListBlockLines),
                                                     line_count - k);
                const auto want = static_cast<std::size_t>(block_lines) * kListLineLength;
                if (read_at(list.fd(), lines.data(), want,
                            k * static_cast<std::int64_t>(kListLineLength), list_path,
                            kPlaceListWorkFile) < want)
                    throw DoorError{kInputPastEnd, kPlaceListWorkFile,
                                    std::string(list_path) + ": shorter than its lines"};
            }
            const std::int64_t r = line_header_record(
                lines.data() + (k - block_first) * static_cast<std::int64_t>(kListLineLength));
            if (r < first)
                throw DoorError{kInputPastEnd, kPlaceListWorkFile,
                                std::string(list_path) + ": lines out of header order"};
            if (r >= first + in_window) return;  // in a later window
            const std::byte* rec =
                window.data() + (r - first) * static_cast<std::int64_t>(kHeaderRecordLength);
            // the names of the headers a few lines on asked for ahead (a prefetch past the
            // window is dropped, never a fault)
            const std::byte* ahead = rec + kPrefetchAhead * kHeaderRecordLength;
            for (std::size_t line = 0; line < 3 + (texts ? 2 : 0); ++line)
                __builtin_prefetch(ahead + 64 * line);
            if (names_hold(rec, text)) {
                matched[static_cast<std::size_t>(k)] = 1;
            } else if (texts) {
                const std::span<const std::byte> fields(rec, kHeaderRecordLength);
                const std::int64_t offset = get_i32(fields, kHdrTextOffset);
                const std::int64_t length = get_i32(fields, kHdrTextLength);
                if (length > 0)
                    ranges.push_back(
                        TextRange{.offset = offset, .end = offset + length, .line = k});
            }
        }
    });
    if (k < line_count)
        throw DoorError{kInputPastEnd, kPlaceFileRead,
                        header_label + ": fewer headers than the list names"};
    if (!text_path.empty()) search_texts(ranges, text_path, text, matched);

    const auto found = static_cast<std::int64_t>(std::count(matched.begin(), matched.end(), 1));
    if (found == 0) return 0;
    // the found lines, in list order
    remove_if_present(found_path);
    RecordFile out(found_path, kListLineLength, Links::kRefuse);
    std::vector<std::byte> kept;
    std::int64_t written = 0;
    for (std::int64_t first = 1; first <= line_count;
         first += static_cast<std::int64_t>(kListBlockLines)) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(kListBlockLines, line_count - first + 1));
        bool any = false;
        for (std::size_t i = 0; i < want && !any; ++i)
            any = matched[static_cast<std::size_t>(first - 1) + i] != 0;
        if (!any) continue;
        read_at(list.fd(), lines.data(), want * kListLineLength,
                (first - 1) * static_cast<std::int64_t>(kListLineLength), list_path,
                kPlaceListWorkFile);
        kept.clear();
        for (std::size_t i = 0; i < want; ++i)
            if (matched[static_cast<std::size_t>(first - 1) + i] != 0)
                kept.insert(kept.end(),
                            lines.begin() + static_cast<std::ptrdiff_t>(i * kListLineLength),
                            lines.begin() + static_cast<std::ptrdiff_t>((i + 1) * kListLineLength));
        const ssize_t n =
            pwrite_full(out.fd(), kept.data(), kept.size(),
                        static_cast<off_t>(written * static_cast<std::int64_t>(kListLineLength)));
        if (n < 0) throw_file_error(errno, found_path, kPlaceListWorkFile);
        if (static_cast<std::size_t>(n) < kept.size())
            throw_file_error(ENOSPC, found_path, kPlaceListWorkFile);
        written += static_cast<std::int64_t>(kept.size() / kListLineLength);
    }
    return found;
}

std::string found_work_file_name() { return "FOUND.MB" + browser.node_text; }

bool search_active() { return found_list.shown; }

std::string shown_list_file_name() {
    return found_list.shown ? found_work_file_name() : list_work_file_name();
}

std::int64_t shown_list_line_count() {
    if (!found_list.shown) return list_line_count();
    RecordFile file(found_work_file_name(), kListLineLength, Links::kRefuse);
    return file.record_count();
}

void draw_found_status_row() {
    DISPLAY("`Found: `" + std::to_string(found_list.found) + " of " +
                std::to_string(found_list.searched),
            {.foreground = 14, .row = 19, .column = 1, .colour_codes = true});
    DISPLAY("   `Search: `", {.foreground = 14, .colour_codes = true});
    DISPLAY(found_list.text, {.foreground = 14, .caller_text = CallerText::kHeaderField});
}

ListNext search_list() {
    const std::string answer = ask();
    if (answer.empty()) return ListNext::kRedrawPage;
    const std::int64_t n = run_search(answer);
    if (n == 0) {
        note("Not found");
        return ListNext::kRedrawPage;
    }
    found_list = FoundList{.text = answer,
                           .found = n,
                           .searched = browser.line_count,
                           .full_page = browser.current_page,
                           .full_lines = browser.line_count,
                           .full_pages = browser.page_count};
    show_found(1);
    return found_loop();
}

}  // namespace varnelle
