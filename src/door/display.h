// Output to both screens: DISPLAY with its colour-code language, the colour table and the
// small screen operations built on it.
#pragma once

#include <string>
#include <string_view>

namespace varnelle {

struct AnsiColour {
    std::string foreground;  // ESC + "[0;30;" ...
    std::string background;  // "40m" ...
};

AnsiColour ANSICOLOR(int foreground, int background);

// What of a text may reach the caller's terminal; the local screen always gets the text as it
// is. A message's header field (from, to, subject, attached file, date) goes out with every
// byte below 32 and 127 as "?"; a message's text goes out through caller_safe_text.
enum class CallerText { kAsIs, kHeaderField, kMessageText };

// How DISPLAY shows a text. Row and column 0 keep the cursor where it is; letter case 1
// makes the text upper case, -1 lower case; with colour codes the text's own colour
// characters are taken (see display_parts).
struct DisplayOptions {
    int foreground = 15;
    int background = 0;
    bool blink = false;
    bool beep = false;
    int row = 0;
    int column = 0;
    bool newline = false;
    bool centre = false;
    int letter_case = 0;
    bool colour_codes = false;
    CallerText caller_text = CallerText::kAsIs;
};

// DISPLAY(text, {.foreground = 11, .newline = true}). Gives back the text after its
// letter-case change.
std::string DISPLAY(std::string_view text, const DisplayOptions& options);
// DISPLAY(text, foreground, background, blink, beep, row, column, new line, centre, letter case,
// colour codes): the positional form of the same; blink, beep and new line count when not 0,
// centre when 1.
std::string DISPLAY(std::string_view text, int foreground, int background, int blink, int beep,
                    int row, int column, int newline, int centre, int letter_case,
                    int colour_codes);

// Clears the text window; gives back the background it used, folded into 0 to 7.
int CLRSCR(int background = 0);
void NEWLINES(int count);
void CLREOL(int row, int column, int background);
void CLRSOL(int row, int column, int background);
// Blanks `width` columns ending at `end_column` and leaves the cursor at their start; a width
// larger than the end column is cut to it. Gives back the width blanked.
int BLANKFIELD(int row, int end_column, int width);

// A message's text as the caller's terminal may get it: the colour and cursor controls of a
// DOS ANSI screen pass (a cursor position below row 24 is put on row 24, as a 24-row terminal
// takes it); every other escape sequence is dropped whole, string controls (OSC, DCS, APC, PM,
// SOS) up to their end and every request a terminal answers (status and cursor reports,
// attributes, window reports), and so is ENQ, which asks for the answerback.
std::string caller_safe_text(std::string_view text);
// A header field's bytes below 32 and 127 as "?".
std::string caller_safe_field(std::string_view text);

// The caller's terminal of any height shows what a 24-row terminal shows, in its top 24 rows:
// an ANSI caller's terminal scrolls rows 1 to 24 only from start-up on, and every way out lifts
// the limit. Both keep the caller's cursor where it was; the local screen gets neither.
void caller_scroll_region_set();
void caller_scroll_region_lift();

// A screen drawn as one: what it sends the caller between its making and send() goes out as
// one write, where each DISPLAY would be a write (and a packet) of its own. A screen left
// before send() (an error on the way) leaves its text to go before the next send.
class OneWrite {
public:
    OneWrite();
    ~OneWrite();
    OneWrite(const OneWrite&) = delete;
    OneWrite& operator=(const OneWrite&) = delete;
    void send();
};

// The pieces DISPLAY builds from a text: the coloured text (colour prefixes and spans, no
// positioning) and the plain copy (colour codes taken out).
struct DisplayParts {
    std::string coloured;
    std::string plain;
};
DisplayParts display_parts(std::string_view text, int foreground, int background, int blink,
                           int colour_codes);

}  // namespace varnelle
