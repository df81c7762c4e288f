// The kit's own variables for the visit: the tracked cursor, the last answer, activity time
// and the switches of input, chat and the help lines.
#pragma once

#include <cstdint>
#include <string>

namespace varnelle {

struct SessionState {
    int cursor_row = 1;  // 1 to 23
    int cursor_col = 1;  // 1 to 80
    std::string input_text;
    int key_code = 0;
    // Seconds after midnight (visit clock) of the last accepted key.
    std::int32_t last_activity = 0;
    int skip_newline_once = 0;
    int chat_active = 0;
    int inactivity_limit = 0;  // seconds; 300 from the first check on
    int help_shown = 0;
    // The last GETLINE ended by its time limit ("-1"): the next one keeps last_activity, so a
    // caller who walks away is still timed out through a prompt's redraws.
    bool last_getline_timed_out = false;
    // Seconds after midnight (visit clock) of the last status-line refresh (-1: none yet);
    // GETLINE draws them again once a multiple of 30 seconds after midnight has come since then.
    int status_refresh_second = -1;
};

extern SessionState session;

}  // namespace varnelle
