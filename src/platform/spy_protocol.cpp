// The node spy's frames: writing them from screen models and key codes, and reading them back
// with every field checked, so that a hostile stream is refused rather than believed.
#include "platform/spy_protocol.h"

namespace varnelle {
namespace {

constexpr int kRows = ScreenModel::kRows;
constexpr int kCols = ScreenModel::kCols;
// Equal cells between two changed stretches of a row that still go into one run frame: a
// frame header costs five bytes, two cells cost four.
constexpr int kRunGap = 2;

void put_u16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

unsigned get_u16(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

std::string frame(char type, std::string_view payload) {
    std::string out;
    out.reserve(kSpyFrameHeader + payload.size());
    out += type;
    put_u16(out, static_cast<unsigned>(payload.size()));
    out.append(payload);
    return out;
}

void put_cursor(std::string& out, const ScreenModel& m) {
    out += static_cast<char>(m.cursor_row());
    out += static_cast<char>(m.cursor_col());
    out += static_cast<char>(m.cursor_visible() ? 1 : 0);
}

void put_cell_bytes(std::string& out, const Cell& c) {
    out += static_cast<char>(c.ch);
    out += static_cast<char>(c.attr);
}

int node_field(int node) { return node < 0 ? 0 : node > 0xFFFF ? 0xFFFF : node; }

// Cursor bytes (row, column, shown) at `at`; false when any is out of range.
bool apply_cursor(std::string_view p, std::size_t at, ScreenModel& screen) {
    const int row = static_cast<unsigned char>(p[at]);
    const int col = static_cast<unsigned char>(p[at + 1]);
    const int shown = static_cast<unsigned char>(p[at + 2]);
    if (row < 1 || row > kRows || col < 1 || col > kCols || shown > 1) return false;
    screen.set_cursor(row, col);
    screen.set_cursor_visible(shown == 1);
    return true;
}

}  // namespace

std::string spy_hello_frame(int node) {
    std::string payload;
    put_u16(payload, static_cast<unsigned>(node_field(node)));
    return frame('H', payload);
}

std::string spy_end_frame(int node) {
    std::string payload;
    put_u16(payload, static_cast<unsigned>(node_field(node)));
    return frame('E', payload);
}

std::string spy_key_frame(int code) {
    std::string payload;
    put_u16(payload, static_cast<unsigned>(code) & 0xFFFF);
    return frame('K', payload);
}

std::string spy_picture_frame(const ScreenModel& picture) {
    std::string payload;
    payload.reserve(kSpyPictureBytes);
    for (int row = 1; row <= kRows; ++row)
        for (int col = 1; col <= kCols; ++col) put_cell_bytes(payload, picture.cell(row, col));
    put_cursor(payload, picture);
    return frame('P', payload);
}

std::string spy_change_frames(const ScreenModel& last, const ScreenModel& next) {
    std::string out;
    for (int row = 1; row <= kRows; ++row) {
        int col = 1;
        while (col <= kCols) {
            if (last.cell(row, col) == next.cell(row, col)) {
                ++col;
                continue;
            }
            // A stretch of changes, taking in gaps of at most kRunGap equal cells.
            const int first = col;
            int end = col;  // one past the last changed cell
            while (col <= kCols) {
                if (!(last.cell(row, col) == next.cell(row, col))) {
                    end = ++col;
                } else if (col - end < kRunGap) {
                    ++col;
                } else {
                    break;
                }
            }
            std::string payload;
            payload += static_cast<char>(row);
            payload += static_cast<char>(first);
            for (int c = first; c < end; ++c) put_cell_bytes(payload, next.cell(row, c));
            out += frame('C', payload);
            col = end;
        }
    }
    if (last.cursor_row() != next.cursor_row() || last.cursor_col() != next.cursor_col() ||
        last.cursor_visible() != next.cursor_visible()) {
        std::string payload;
        put_cursor(payload, next);
        out += frame('U', payload);
    }
    return out;
}

bool spy_key_code_valid(int code) {
    if (code >= 1 && code <= 0xFF) return true;
    return (code & 0xFF) == 0 && code >= 0x100 && code <= 0xFF00;
}

bool SpyFrameReader::next(Frame& out) {
    if (broken_) return false;
    const std::size_t have = buffer_.size() - start_;
    if (have < kSpyFrameHeader) {
        if (start_ > 0) {  // keep the buffer no bigger than one frame
            buffer_.erase(0, start_);
            start_ = 0;
        }
        return false;
    }
    const std::size_t length = get_u16(buffer_, start_ + 1);
    if (length > kSpyMaxPayload) {
        broken_ = true;
        buffer_.clear();
        start_ = 0;
        return false;
    }
    if (have < kSpyFrameHeader + length) {
        buffer_.erase(0, start_);
        start_ = 0;
        return false;
    }
    out.type = buffer_[start_];
    out.payload = std::string_view(buffer_).substr(start_ + kSpyFrameHeader, length);
    start_ += kSpyFrameHeader + length;
    return true;
}

bool SpyKeyReader::feed(std::string_view bytes, std::vector<int>& keys) {
    if (broken_) return false;
    frames_.feed(bytes);
    SpyFrameReader::Frame f;
    while (frames_.next(f)) {
        if (f.type != 'K' || f.payload.size() != 2) {
            broken_ = true;
            return false;
        }
        const int code = static_cast<int>(get_u16(f.payload, 0));
        if (!spy_key_code_valid(code)) {
            broken_ = true;
            return false;
        }
        keys.push_back(code);
        ++frames_read_;
    }
    if (frames_.broken()) broken_ = true;
    return !broken_;
}

bool SpyScreenReader::apply(const SpyFrameReader::Frame& f, ScreenModel& screen) {
    const std::string_view p = f.payload;
    switch (f.type) {
        case 'H':
            if (p.size() != 2 || state_ != State::kWaiting) return false;
            node_ = static_cast<int>(get_u16(p, 0));
            state_ = State::kAttached;
            return true;
        case 'E':
            if (p.size() != 2 || state_ != State::kAttached) return false;
            node_ = static_cast<int>(get_u16(p, 0));
            state_ = State::kEnded;
            return true;
        case 'P': {
            if (p.size() != kSpyPictureBytes || state_ != State::kAttached) return false;
            // the cursor is checked before any cell changes, so a refused frame changes nothing
            ScreenModel check;
            if (!apply_cursor(p, kSpyPictureBytes - 3, check)) return false;
            std::size_t at = 0;
            for (int row = 1; row <= kRows; ++row)
                for (int col = 1; col <= kCols; ++col, at += 2)
                    screen.put_cell(row, col, static_cast<std::uint8_t>(p[at]),
                                    static_cast<std::uint8_t>(p[at + 1]));
            return apply_cursor(p, at, screen);
        }
        case 'C': {
            if (p.size() < 4 || p.size() % 2 != 0 || state_ != State::kAttached) return false;
            const int row = static_cast<unsigned char>(p[0]);
            const int col = static_cast<unsigned char>(p[1]);
            const int count = static_cast<int>((p.size() - 2) / 2);
            if (row < 1 || row > kRows || col < 1 || col + count - 1 > kCols) return false;
            for (int i = 0; i < count; ++i)
                screen.put_cell(row, col + i, static_cast<std::uint8_t>(p[2 + 2 * i]),
                                static_cast<std::uint8_t>(p[3 + 2 * i]));
            return true;
        }
        case 'U':
            if (p.size() != 3 || state_ != State::kAttached) return false;
            return apply_cursor(p, 0, screen);
        default:
            return false;
    }
}

SpyScreenReader::State SpyScreenReader::feed(std::string_view bytes, ScreenModel& screen) {
    if (state_ == State::kBroken || state_ == State::kEnded) return state_;
    frames_.feed(bytes);
    SpyFrameReader::Frame f;
    while (state_ != State::kEnded && frames_.next(f)) {
        if (!apply(f, screen)) {
            state_ = State::kBroken;
            return state_;
        }
    }
    if (frames_.broken()) state_ = State::kBroken;
    return state_;
}

}  // namespace varnelle
