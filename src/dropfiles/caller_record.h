// Everything the door knows about the caller, the line, the host board and the drop file:
// one record for the whole run, filled at start-up and written back at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnelle {

// The drop-file kinds by their code (CallerRecord::drop_file_type). Kind 5 belongs to no
// format: a run with it writes nothing back.
namespace drop_kind {
inline constexpr int kPcboardSys = 1;
inline constexpr int kUsersSys = 2;
inline constexpr int kDoorSys = 3;
inline constexpr int kCallinfoBbs = 4;
inline constexpr int kNoFile = 5;
inline constexpr int kDorinfoDef = 6;
inline constexpr int kSfdoorsDat = 7;
inline constexpr int kUserinfoDat = 8;
inline constexpr int kGtuserBbs = 9;
inline constexpr int kHalvicSys = 10;
inline constexpr int kDoor32Sys = 11;  // read only
}  // namespace drop_kind

struct CallerRecord {
    // Caller identity
    std::string user_name;
    std::string first_name;
    std::string last_name;
    std::string alias;
    std::string password;
    std::string city;
    std::string home_phone;
    std::string data_phone;
    std::string birth_date;
    std::int16_t user_record_number = 0;
    std::string comment;
    std::string expert_mode;
    std::string default_protocol;
    std::int16_t page_length = 0;
    std::int16_t default_colour = 0;

    // Security, time and dates (minutes of the day unless said otherwise)
    std::int32_t security_level = 0;
    std::int16_t minutes_left_at_start = 0;
    std::int16_t minutes_left = 0;
    std::int16_t minutes_used = 0;
    std::int16_t time_taken = 0;
    std::int16_t door_minutes = 0;
    std::int16_t clock_minute = 0;
    std::int16_t door_start_minute = 0;
    std::string logon_time;  // "hh:mm"
    std::int16_t logon_minute = 0;
    std::int16_t time_limit = 0;
    std::int16_t time_credits = 0;
    std::string event_time;
    std::int16_t times_on = 0;
    std::string last_call_date;
    std::string last_call_time;
    std::string last_scan_date;
    std::string last_time_on;
    std::string expiration_date;
    std::int32_t expired_security_level = 0;
    std::int16_t elapsed_time_on = 0;

    // Transfer and message statistics, carried for the host
    std::int32_t uploads = 0;
    std::int32_t downloads = 0;
    std::int32_t download_k_today = 0;
    std::int32_t download_k_limit = 0;
    std::int32_t files_today = 0;
    std::int32_t files_limit = 0;
    std::int32_t upload_k_total = 0;
    std::int32_t download_k_total = 0;
    std::int32_t download_limit_bytes = 0;
    std::int32_t download_bytes_today = 0;
    std::int32_t download_bytes_total = 0;
    std::int32_t upload_bytes_total = 0;
    std::int16_t doors_opened = 0;
    std::int32_t messages_left = 0;
    std::int32_t messages_read = 0;
    std::int16_t last_conference = 0;
    std::string conferences;
    std::string door_conference;
    std::int16_t delete_flag = 0;

    // Line and terminal (toggles: -1 on, 0 off; local_mode and use_fossil: 1 yes, 0 no)
    std::int16_t com_port = 0;
    // DOOR32.SYS: the descriptor of the caller's line the host left open (-1: none, the line
    // is PORTICO_COM<n>'s) and the host's comm type (0 local, 1 serial, 2 telnet)
    int line_handle = -1;
    std::int16_t line_comm_type = 0;
    std::string com_port_text;
    std::string connect_baud;
    std::string port_baud;
    std::string baud_text;
    std::string baud_line;
    std::int16_t data_bits = 0;
    std::int16_t node = 0;
    std::int16_t irq = 0;
    std::int16_t use_fossil = 0;
    std::int16_t fossil_status = 0;
    std::int16_t local_mode = 0;
    std::int16_t error_correcting = 0;
    std::int16_t ansi = 0;
    std::int16_t colour = 0;
    std::string graphics_text;
    std::int16_t screen_display = 0;
    std::int16_t printer_on = 0;
    std::int16_t page_bell = 0;
    std::int16_t caller_alarm = 0;
    std::string record_locking_text;
    std::string sysop_flag_char;
    std::string node_chat_status;
    std::string language;

    // Host, sysop and files
    std::string bbs_name;
    std::string host_bbs_name;
    std::string sysop_first_name;
    std::string sysop_last_name;
    std::string sysop_name;
    std::string host_sysop_first;
    std::string host_sysop_last;
    std::string host_sysop_name;
    std::string main_dir;
    std::string gen_dir;
    std::string door_name;
    std::string door_version;
    std::string config_path;
    std::string drop_file_path;
    std::int16_t drop_file_type = 0;  // a drop_kind code; 0 before start-up
    std::string pcboard_dat_path;
    std::string users_file_path;
    std::int16_t users_sys_version = 0;

    // Values held in the form their file gave them, for writing back
    std::string ansi_text;
    std::string logon_stamp;
    std::string connect_type_text;
    std::string error_correcting_text;
    std::string last_call_stamp;
    std::string ansi_flag_text;
    std::string logon_seconds;       // SFDOORS.DAT line 15 as read (seconds after midnight)
    std::string sfdoors_extra_time;  // SFDOORS.DAT line 16's value times 60, in decimal
    // The lines of the text drop file as its reader took them (line n at index n - 1, trimmed
    // where the format trims); the writers put the lines the door carries without using them
    // back from here unchanged. For kind 8 they are USERINFO.DAT's, which replace DOOR.SYS's.
    std::vector<std::string> carried_lines;
    // Binary drop-file blocks and records as read (PCBOARD.SYS, the users-file record,
    // USERS.SYS), so that write-back keeps every byte the door does not own.
    std::vector<std::byte> pcboard_sys_block;
    std::vector<std::byte> users_file_record;
    std::vector<std::byte> users_sys_block;
};

// The one caller record of the run.
extern CallerRecord caller;

// The time recomputation run at every status-line refresh, from the clock's hours and
// minutes: clock_minute, door_minutes, minutes_used, minutes_left.
void caller_recompute_time(CallerRecord& rec, int hour, int minute);

}  // namespace varnelle
