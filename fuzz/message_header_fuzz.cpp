// Fuzz target: a message's 1024-byte header record (zero-filled when the input is shorter)
// and, in the bytes after it, the message text cut into the reader's lines.
#include "browser/message_base.h"
#include "browser/reader.h"
#include "fuzz_check.h"

namespace {

using varnelle::TextSplitter;

// The text fed to the splitter in pieces whose lengths come from the text itself.
std::vector<std::string> split_in_pieces(std::string_view text, bool whole) {
    TextSplitter splitter;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t n = whole ? text.size() : 1 + static_cast<unsigned char>(text[at]) % 97;
        n = std::min(n, text.size() - at);
        splitter.feed(text.substr(at, n), lines);
        at += n;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    std::vector<std::byte> rec(kHeaderRecordLength);
    std::copy_n(fuzz::as_bytes(data, size).begin(), std::min(size, kHeaderRecordLength),
                rec.begin());
    // A damaged header is read too: a text without its NUL is taken to its field's width.
    const MessageHeader h = decode_header(rec);
    fuzz::check(h.from.size() <= kNameWidth && h.to.size() <= kNameWidth &&
                    h.subject.size() <= kNameWidth && h.attached_file.size() <= kAttachedWidth &&
                    h.date.size() <= kDateWidth,
                "a header text runs past its field");
    fuzz::check(view_header(rec).unterminated() ==
                    (h.from.size() == kNameWidth || h.to.size() == kNameWidth || h.subject.size() == kNameWidth ||
                     h.attached_file.size() == kAttachedWidth || h.date.size() == kDateWidth),
                "a text without its NUL is not told");
    fuzz::check(fit_name(h.from).size() == 16 && fit_name(h.to).size() == 16,
                "a fitted name is not 16 wide");
    fuzz::check(fit_subject(h.subject).size() == 28, "a fitted subject is not 28 wide");
    fuzz::check(thread_key(h.subject).size() == kThreadSubjectWidth,
                "a thread key is not 41 wide");
    const std::string words = flag_words(h.flags);
    fuzz::check(words.rfind((h.flags & kFlagPrivate) ? "<PRIVATE>" : "<PUBLIC>", 0) == 0,
                "the flag words do not begin with PRIVATE or PUBLIC", [&] { return words; });

    if (size <= kHeaderRecordLength) return 0;
    const std::string_view text =
        fuzz::as_text(data + kHeaderRecordLength, size - kHeaderRecordLength);
    const std::vector<std::string> lines = split_in_pieces(text, true);
    for (const auto& l : lines)
        fuzz::check(l.size() <= TextSplitter::kLineWidth && l.find('\r') == std::string::npos,
                    "a text line is too long or holds a CR", [&] { return fuzz::shown(l); });
    fuzz::check(split_in_pieces(text, false) == lines,
                "the text lines depend on how the text was read");
    return 0;
}
