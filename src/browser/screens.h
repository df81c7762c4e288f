// The screens reached from the list prompt besides the help legend: reader, thread list and
// conference selection. Each tells the list screen what comes next.
#pragma once

namespace varnelle {

enum class ListNext {
    kRedrawPage,       // draw the current list page again (browser.current_page)
    kEnterConference,  // the door record holds a new conference and the list work file is
                       // removed: enter it (scan, page 1)
};

// A more prompt's closing new line has scrolled it to row 22: erased there, with the cursor
// at the row's start, so that the next output overwrites it.
void erase_more_prompt();

// "M": the number prompt; moves browser.current_page to the page holding the message.
ListNext choose_message();
// "R": the number prompt, then the reader at that message.
ListNext choose_and_read();
// "T": the thread list; the list screen has set reader.thread_page = 1 and thread_mode = 1.
ListNext thread_list();
// "C": conference and network selection. An accepted conference has been written into the
// door record (write_door_conference) and the old list work file removed.
ListNext select_conference();

}  // namespace varnelle
