// The browser's run-wide records: what it knows about the host and the current conference
// (browser state) and where the reader stands (reader state). One instance of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace varnelle {

struct BrowserState {
    std::string program_title = "Varnelle";
    std::string program_version = " v1.1";  // with its leading blank
    std::string node_directory;              // always ends with "\"
    std::string node_text;                   // caller.node as decimal digits
    std::string system_directory;            // from SYSDAT2.DAT, used exactly as stored
    std::string message_work_directory;      // system directory + "MWORK\"
    std::string door_record_path;            // node directory + "NWORK\DOORS.TMP"
    std::string conference_file_path;        // message work directory + "MCONF.DAT"
    std::string pointer_file_path;           // message work directory + "USERS.SPM"
    std::int16_t sysop_security_level = 0;   // from SYSDAT1.DAT
    std::int32_t conference_count = 0;       // MCONF.DAT length / 1024
    std::int16_t current_conference = 0;     // 1 = first record of MCONF.DAT
    std::string conference_code;             // "0007"
    std::string conference_name;
    bool conference_linked = false;          // a linked JAM conference, read into its work files
    std::int32_t linked_last_read = 0;       // the caller's .JLR pointer there, as last read or written
    std::string conference_total_text;       // right-aligned in 7 (a wider figure in full)
    std::int64_t message_count = 0;          // headers in the conference's header file
    std::string low_number_text;
    std::string high_number_text;
    std::int64_t listed_count = 0;           // list lines written by the latest scan
    std::int64_t thread_count = 0;           // valid records of the thread work file
    std::int64_t current_page = 1;
    std::int64_t line_count = 0;             // list work file length / 80
    std::int64_t page_count = 0;             // line count / 15 rounded up
    std::int64_t thread_page_count = 0;      // thread count / 17 rounded up
    std::string last_answer;                 // the last list-prompt answer

    // Door record 1 as read at the last conference entry (42 bytes); a conference change
    // writes it back whole with only the conference number changed.
    std::vector<std::byte> door_record;

    // The last pointer this visit wrote for each (user, conference): a higher pointer found in
    // USERS.SPM that is not this visit's own was raised by another node and stays.
    std::map<std::pair<int, int>, std::int32_t> pointers_written;
};

struct ReaderState {
    std::int64_t list_position = 0;          // list line of the message shown; 0 = before line 1
    std::int32_t header_record = 0;          // record number in the header file
    int thread_mode = 0;                     // 1 while reading along a thread
    std::string thread_subject;              // 28-character subject, trailing blanks removed
    std::int32_t pointer_at_list_time = 0;   // last-read pointer as the list screen last read it
    int optional_lines = 0;                  // "Reply To" and "Attached" lines shown (0 to 2)
    std::int64_t text_lines = 0;
    std::int64_t text_page = 0;
    std::int64_t text_page_count = 0;
    std::int64_t first_line = 0;
    std::int64_t last_line = 0;
    std::int64_t thread_page = 1;            // thread list page, from 1
};

extern BrowserState browser;
extern ReaderState reader;

// Quotient plus 1 when the division leaves a remainder (0 for 0).
constexpr std::int64_t round_up_div(std::int64_t count, std::int64_t per) {
    return count / per + (count % per != 0 ? 1 : 0);
}

}  // namespace varnelle
