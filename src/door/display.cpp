// Output to both screens: DISPLAY with its colour-code language, the colour table, and the
// screen operations built on them (clear screen, line breaks, line clearing, blank fields).
#include "door/display.h"

#include <algorithm>
#include <array>
#include <string>

#include "door/caller_screen.h"
#include "door/door_state.h"
#include "door/session_state.h"
#include "door/sysop.h"
#include "dropfiles/caller_record.h"
#include "platform/console.h"
#include "serial/serial.h"

namespace varnelle {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kCrLf = "\r\n";
constexpr int kLastTextRow = 23;
constexpr int kLastColumn = 80;

// ANSI pieces of the 16 PC foregrounds and 8 backgrounds.
constexpr std::array<std::string_view, 16> kForegroundPieces = {
    "[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;", "[0;33;", "[0;37;",
    "[1;30;", "[1;34;", "[1;32;", "[1;36;", "[1;31;", "[1;35;", "[1;33;", "[1;37;",
};
constexpr std::array<std::string_view, 8> kBackgroundPieces = {
    "40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m",
};

struct ColourCode {
    char code;
    int colour;
};
// The in-band colour codes a text may carry.
constexpr ColourCode kColourCodes[] = {
    {.code = '@', .colour = 11}, {.code = '^', .colour = 12}, {.code = '|', .colour = 13},
    {.code = '{', .colour = 14}, {.code = '}', .colour = 15}, {.code = '~', .colour = 9},
    {.code = '`', .colour = 10},
};

int code_colour(char c) {
    for (const auto& entry : kColourCodes)
        if (entry.code == c) return entry.colour;
    return -1;
}
bool is_code(char c) { return code_colour(c) >= 0; }
bool is_mark(char c) { return c == '*' || c == '%'; }
bool is_mark_pair(char a, char b) { return (a == '%' && b == '*') || (a == '*' && b == '%'); }

std::string colour_prefix(int foreground, int background) {
    AnsiColour piece = ANSICOLOR(foreground, background);
    return piece.foreground + piece.background;
}

// A prefixed text made to blink: dim colours get "5" for their "0"; bright ones keep their
// "1" in a first copy of the prefix and blink through a second copy.
std::string blinked(std::string prefixed, int foreground, int background) {
    if (foreground <= 7) {
        prefixed[2] = '5';
    } else {
        prefixed.insert(0, colour_prefix(foreground, background));
        prefixed[12] = '5';
    }
    return prefixed;
}

// Takes every mark group ("%*", "*%", "*", "%") that stands before a code character out of
// the plain copy, together with that code character.
void strip_marks(std::string& plain) {
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (i + 2 < plain.size() && is_mark_pair(plain[i], plain[i + 1]) && is_code(plain[i + 2]))
            plain.erase(i, 3);
        if (i + 1 < plain.size() && is_mark(plain[i]) && is_code(plain[i + 1])) plain.erase(i, 2);
    }
}

void remove_first_two(std::string& plain, char c) {
    for (int n = 0; n < 2; ++n) {
        std::size_t at = plain.find(c);
        if (at == std::string::npos) return;
        plain.erase(at, 1);
    }
}

void to_case(std::string& text, int letter_case) {
    for (char& c : text) {
        if (letter_case == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (letter_case == -1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

void hold_cursor() {
    session.cursor_row = std::clamp(session.cursor_row, 1, kLastTextRow);
    session.cursor_col = std::clamp(session.cursor_col, 1, kLastColumn);
}

void local_cursor_at(int row, int column) {
    console().model().set_cursor(row, column);
    console().flush();
}

}  // namespace

AnsiColour ANSICOLOR(int foreground, int background) {
    if (caller.colour != -1) return {.foreground = "\x1b[1;37;", .background = "40m"};
    std::string_view fg = (foreground >= 0 && foreground <= 15) ? kForegroundPieces[foreground]
                                                                : kForegroundPieces[15];
    std::string_view bg = (background >= 1 && background <= 7) ? kBackgroundPieces[background]
                                                               : kBackgroundPieces[0];
    return {.foreground = "\x1b" + std::string(fg), .background = std::string(bg)};
}

DisplayParts display_parts(std::string_view text, int foreground, int background, int blink,
                           int colour_codes) {
    DisplayParts parts;
    parts.coloured = colour_prefix(foreground, background) + std::string(text);
    if (blink != 0) parts.coloured = blinked(parts.coloured, foreground, background);
    parts.plain = std::string(text);
    if (colour_codes == 0) return parts;

    if (parts.plain.find_first_of("*%") != std::string::npos) strip_marks(parts.plain);

    std::string& coloured = parts.coloured;
    std::size_t p = 0;
    while (p < coloured.size()) {
        const char c = coloured[p];
        int colour = code_colour(c);
        const std::size_t q = colour >= 0 ? coloured.find(c, p + 1) : std::string::npos;
        if (q == std::string::npos) {
            ++p;
            continue;
        }
        remove_first_two(parts.plain, c);
        bool span_blinks = false;
        std::size_t before_end = p;
        if (p >= 2 && is_mark_pair(coloured[p - 2], coloured[p - 1])) {
            before_end = p - 2;
            colour -= 8;
            span_blinks = true;
        } else if (p >= 1 && coloured[p - 1] == '*') {
            before_end = p - 1;
            colour -= 8;
        } else if (p >= 1 && coloured[p - 1] == '%') {
            before_end = p - 1;
            span_blinks = true;
        }
        std::string inside = colour_prefix(colour, background) + coloured.substr(p + 1, q - p - 1);
        if (span_blinks) inside = blinked(inside, colour, background);
        std::string rest = colour_prefix(foreground, background) + coloured.substr(q + 1);
        if (blink != 0) rest = blinked(rest, foreground, background);
        coloured = coloured.substr(0, before_end) + std::string(kReset) + inside +
                   std::string(kReset) + rest;
        // The new text holds a reset and a prefix (no code characters) where the opening
        // character stood, so the scan goes on into the span's own text.
        p = p + 1;
    }
    return parts;
}

std::string DISPLAY(std::string_view shown, const DisplayOptions& o) {
    if (o.row != 0) session.cursor_row = o.row;
    if (o.column != 0) session.cursor_col = o.column;
    std::string text(shown);
    to_case(text, o.letter_case);
    DisplayParts parts =
        display_parts(text, o.foreground, o.background, o.blink ? 1 : 0, o.colour_codes ? 1 : 0);
    hold_cursor();
    if (o.centre && parts.plain.size() <= kLastColumn) {
        int pad = kLastColumn - static_cast<int>(parts.plain.size());
        session.cursor_col = pad > 1 ? pad / 2 : 1;
    }

    const auto bytes_of = [](const DisplayParts& p) {
        if (caller.ansi != -1) return p.plain;
        return "\x1b[" + std::to_string(session.cursor_row) + ";" +
               std::to_string(session.cursor_col) + "f" +
               (caller.colour == -1 ? p.coloured : p.plain) + std::string(kReset);
    };
    const std::string out = bytes_of(parts);

    write_local_copy(session.cursor_row, session.cursor_col, out);
    if (caller.local_mode == 0) {
        std::string sent = out;
        if (o.caller_text != CallerText::kAsIs) {
            const std::string safe = o.caller_text == CallerText::kHeaderField
                                         ? caller_safe_field(text)
                                         : caller_safe_text(text);
            sent = bytes_of(display_parts(safe, o.foreground, o.background, o.blink ? 1 : 0,
                                          o.colour_codes ? 1 : 0));
        }
        if (o.beep) sent += '\a';
        serial_send(sent);
    }
    session.cursor_col = static_cast<int>(
        std::min<std::size_t>(kLastColumn, session.cursor_col + parts.plain.size()));
    if (o.newline) NEWLINES(1);
    console().model().set_attr(0x0F);
    caller_screen().set_attr(0x0F);
    return text;
}

std::string DISPLAY(std::string_view text, int foreground, int background, int blink, int beep,
                    int row, int column, int newline, int centre, int letter_case,
                    int colour_codes) {
    return DISPLAY(text, {.foreground = foreground,
                          .background = background,
                          .blink = blink != 0,
                          .beep = beep != 0,
                          .row = row,
                          .column = column,
                          .newline = newline != 0,
                          .centre = centre == 1,
                          .letter_case = letter_case,
                          .colour_codes = colour_codes != 0});
}

void NEWLINES(int count) {
    for (int i = 0; i < count; ++i) {
        if (caller.local_mode == 0) serial_send(kCrLf);
        if (caller.screen_display == -1) hold_cursor();
        write_local_copy(std::clamp(session.cursor_row, 1, kLastTextRow),
                         std::clamp(session.cursor_col, 1, kLastColumn), kCrLf);
        ++session.cursor_row;
        if (session.cursor_row > kLastTextRow) {
            session.cursor_row = kLastTextRow;
            if (session.input_text != "\r" && caller.local_mode == 0) serial_send(kCrLf);
        }
        session.cursor_col = 1;
    }
}

int CLRSCR(int background) {
    session.cursor_row = 1;
    session.cursor_col = 1;
    if (background >= 32 || background < 0) background = 0;
    else background %= 8;

    const std::string clear = colour_prefix(15, background) + "\x1b[2J";
    if (caller.local_mode == 0) serial_send(caller.ansi == -1 ? std::string_view(clear) : "\f");
    if (caller.ansi == -1) {
        write_local_copy(1, 1, clear + std::string(kCrLf));
    } else {
        const auto attr = static_cast<std::uint8_t>(background * 16 + 15);
        caller_screen().clear_rows(1, kLastTextRow, attr);
        caller_screen().set_cursor(1, 1);
        if (caller.screen_display == -1) {
            ScreenModel& model = console().model();
            model.clear_rows(1, kLastTextRow, attr);
            model.set_cursor(1, 1);
            console().flush();
        }
    }
    if (caller.screen_display == -1) note_both_screens_cleared();
    else note_local_copy_lost();
    STATUSLINES();
    // The status lines leave the sysop's screen writing in 15 on 0; the copy follows it.
    caller_screen().set_attr(0x0F);
    return background;
}

// The local copies of CLREOL and CLRSOL write no line break after the clear: on the last row
// of the text window it would scroll the sysop's screen away from what the caller sees.
void CLREOL(int row, int column, int background) {
    if (row < 1 || row > kLastTextRow || column < 1 || column > kLastColumn) return;
    const std::string clear = colour_prefix(15, background) + "\x1b[0K";
    write_local_copy(row, column, clear);
    if (caller.local_mode == 0) {
        DISPLAY({}, {.foreground = 0, .row = row, .column = column});
        serial_send(clear);
    }
    DISPLAY({}, {.foreground = 0, .row = session.cursor_row, .column = session.cursor_col});
    local_cursor_at(session.cursor_row, session.cursor_col);
}

void CLRSOL(int row, int column, int background) {
    if (row < 1 || row > kLastTextRow || column < 1 || column > kLastColumn) return;
    const std::string clear = colour_prefix(15, background) + std::string(column, ' ');
    // Cell by cell, so that clearing up to column 80 of row 23 cannot scroll the window.
    const int bg = (background >= 1 && background <= 7 && caller.colour == -1) ? background : 0;
    const auto clear_start = [&](ScreenModel& model) {
        for (int c = 1; c <= column; ++c)
            model.put_cell(row, c, ' ', static_cast<std::uint8_t>(bg * 16 + 15));
        model.set_cursor(row, 1);
    };
    clear_start(caller_screen());
    if (caller.screen_display == -1) {
        clear_start(console().model());
        console().flush();
    } else {
        note_local_copy_lost();
    }
    if (caller.local_mode == 0) {
        DISPLAY({}, {.foreground = 0, .row = row, .column = 1});
        serial_send(clear);
    }
    DISPLAY({}, {.foreground = 0, .row = session.cursor_row, .column = session.cursor_col});
    local_cursor_at(session.cursor_row, session.cursor_col);
}

int BLANKFIELD(int row, int end_column, int width) {
    if (width > end_column) width = end_column;
    const int start = end_column - width + 1;
    DISPLAY(std::string(static_cast<std::size_t>(std::max(width, 0)), ' '),
            {.row = row, .column = start});
    DISPLAY({}, {.row = row, .column = start});
    return width;
}

namespace {

// The CSI sequences of a DOS ANSI screen: cursor moves and positions, erasing, colours, the
// saved cursor, and its own modes (ESC [ = n h, ESC [ ? 7 h).
bool dos_ansi_control(std::string_view params, char final_byte) {
    if (final_byte == 'h' || final_byte == 'l') {
        if (params == "?7") return true;
        return params.size() > 1 && params[0] == '=' &&
               params.find_first_not_of("0123456789", 1) == std::string_view::npos;
    }
    if (std::string_view("ABCDHfJKmsu").find(final_byte) == std::string_view::npos) return false;
    return params.find_first_not_of("0123456789;") == std::string_view::npos;
}

// ESC [ row ; column H with the row put on row 24 at most.
std::string cursor_position_within_24(std::string_view params, char final_byte) {
    const std::size_t semi = params.find(';');
    const std::string_view row = params.substr(0, semi);
    std::size_t digits = row.find_first_not_of('0');
    const std::string_view value =
        digits == std::string_view::npos ? std::string_view{} : row.substr(digits);
    if (value.size() < 2 || (value.size() == 2 && value <= "24"))
        return "\x1b[" + std::string(params) + final_byte;
    const std::string rest = semi == std::string_view::npos ? "" : std::string(params.substr(semi));
    return "\x1b[24" + rest + final_byte;
}

bool string_control_opener(char c) {
    return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

}  // namespace

std::string caller_safe_text(std::string_view text) {
    constexpr char kEsc = '\x1b';
    constexpr char kEnq = '\x05';
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == kEnq) {
            ++i;
            continue;
        }
        if (c != kEsc) {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) break;  // an ESC at the end: nothing it could start
        const char kind = text[i + 1];
        if (kind == '[') {
            // parameters and intermediates, then the final byte; any other byte ends it unfinished
            std::size_t j = i + 2;
            while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x3F) ++j;
            if (j < text.size() && text[j] >= 0x40 && text[j] <= 0x7E) {
                const std::string_view params = text.substr(i + 2, j - i - 2);
                const char final_byte = text[j];
                if (dos_ansi_control(params, final_byte))
                    out += final_byte == 'H' || final_byte == 'f'
                               ? cursor_position_within_24(params, final_byte)
                               : std::string(text.substr(i, j + 1 - i));
                i = j + 1;
            } else {
                i = j;  // dropped; the byte that broke it is taken on its own
            }
            continue;
        }
        if (string_control_opener(kind)) {
            // up to BEL or ESC \ (dropped with it), or up to any other ESC, or to the end
            std::size_t j = i + 2;
            while (j < text.size() && text[j] != '\a' && text[j] != kEsc) ++j;
            if (j < text.size() && text[j] == '\a') ++j;
            else if (j + 1 < text.size() && text[j] == kEsc && text[j + 1] == '\\') j += 2;
            i = j;
            continue;
        }
        // ESC, intermediates, a final byte: none of them a DOS ANSI screen's control
        std::size_t j = i + 1;
        while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x2F) ++j;
        if (j < text.size() && text[j] >= 0x30 && text[j] <= 0x7E) ++j;
        i = j;
    }
    return out;
}

std::string caller_safe_field(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
}

void caller_scroll_region_set() {
    if (caller.local_mode != 0 || caller.ansi != -1) return;
    // ESC 7 and ESC 8 around it: setting the region homes the cursor
    serial_send("\x1b" "7\x1b[1;24r\x1b" "8");
    door_state.scroll_region_set = true;
}

void caller_scroll_region_lift() {
    if (!door_state.scroll_region_set) return;
    door_state.scroll_region_set = false;
    if (caller.local_mode == 0) serial_send("\x1b" "7\x1b[r\x1b" "8");
}

OneWrite::OneWrite() { serial_hold_sends(); }
OneWrite::~OneWrite() { serial_stop_holding(); }
void OneWrite::send() { serial_send_held(); }

}  // namespace varnelle
