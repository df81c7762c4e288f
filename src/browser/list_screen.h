// The browser's home: entering a conference, the list page with its status rows and the
// one-key command prompt with its dispatch.
#pragma once

#include <cstdint>
#include <string>

#include "browser/screens.h"

namespace varnelle {

// Enter conference: reads the current conference from the door record, loads it and scans
// it (page 1 becomes current). An empty conference ends the visit here.
void enter_conference();

// Draws the current list page and its five status rows, then prompts; the answer becomes
// browser.last_answer.
void draw_page();

// Acts on browser.last_answer. Quit and Goodbye end the visit; the rest say what comes next.
ListNext list_dispatch();

// Enter conference, then draw, prompt and dispatch until the visit ends.
[[noreturn]] void list_loop();

// Message number as the list shows it: zeros (dark grey) that make it six digits, and the
// digits (light cyan); seven digits and more stand in full with no zeros.
struct NumberField {
    std::string zeros;
    std::string digits;
};
NumberField number_field(std::int32_t message_number);

// Lines on `page` of a list of `count` lines with `per_page` lines a page.
std::int64_t lines_on_page(std::int64_t count, std::int64_t page, std::int64_t per_page);

}  // namespace varnelle
