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

// DISPLAY(text, foreground, background, blink, beep, row, column, new line, centre, letter case,
// colour codes). The text is taken by reference: a letter-case change is made in it.
void DISPLAY(std::string& text, int foreground, int background, int blink, int beep, int row,
             int column, int newline, int centre, int letter_case, int colour_codes);
// The same for a text the caller does not keep.
void DISPLAY(std::string_view text, int foreground, int background, int blink, int beep, int row,
             int column, int newline, int centre, int letter_case, int colour_codes);

// The background is folded into 0 to 7 in the caller's variable; the const form is for
// literals and values the caller does not keep.
void CLRSCR(int& background);
void CLRSCR(const int& background = 0);
void NEWLINES(int count);
void CLREOL(int row, int column, int background);
void CLRSOL(int row, int column, int background);
// A width larger than the end column is cut to it in the caller's variable.
void BLANKFIELD(int row, int end_column, int& width);
void BLANKFIELD(int row, int end_column, const int& width);

// The pieces DISPLAY builds from a text: the coloured text (colour prefixes and spans, no
// positioning) and the plain copy (colour codes taken out).
struct DisplayParts {
    std::string coloured;
    std::string plain;
};
DisplayParts display_parts(std::string_view text, int foreground, int background, int blink,
                           int colour_codes);

}  // namespace varnelle
