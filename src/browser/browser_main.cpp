// The browser's program entry: identity, door start-up, the terminal probe, the error trap,
// the browser's configuration lines and the host's files, then the list loop; every end of
// the run comes back here, where the work files the visit left are removed.
#include "browser/browser.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/list_screen.h"
#include "browser/signoff.h"
#include "door/display.h"
#include "door/doorstart.h"
#include "door/exit.h"
#include "door/input.h"
#include "door/spy_client.h"
#include "door/sysop.h"
#include "dropfiles/caller_record.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {


constexpr const char* kUsageLine = "usage: varnelle CONFIG [LOCAL] [/FD] [/n]  (varnelle --help tells more)\n";

constexpr const char* kUsage =
    "usage: varnelle CONFIG [LOCAL] [/FD] [/n]\n"
    "       varnelle --spy CONFIG   watch and steer CONFIG's node; Ctrl-] detaches\n"
    "       varnelle --help | --version\n"
    "  CONFIG  configuration file: line 1 drop file, 2 board name, 3 and 4 sysop's\n"
    "          first and last names, 5 node directory\n"
    "  LOCAL   a visit on the local console alone\n"
    "  /FD     the caller's line through the FOSSIL interface\n"
    "  /n      the line's interrupt number\n"
    "drop files (by name, any case): PCBOARD.SYS, USERS.SYS, DOOR.SYS, CALLINFO.BBS,\n"
    "  DORINFOx.DEF, SFDOORS.DAT, USERINFO.DAT, GTUSER.BBS, HALVIC.SYS, DOOR32.SYS\n"
    "environment:\n"
    "  PORTICO_DRIVE_X   directory of DOS drive X (PORTICO_DRIVE_H=/srv/halvic)\n"
    "  PORTICO_COMn      the line of port n: stdio (default), fd:N, or a device path\n"
    "  PORTICO_TELNET    1 telnet on any descriptor, 0 never (default: TCP sockets)\n"
    "  PORTICO_CHARSET   the caller's characters: auto (default), cp437 or utf8\n"
    "  PORTICO_NODE      the node, when the drop file's name carries none\n"
    "  PCBDRIVE, PCBDIR, PCBNODE, WCNODEID   replace %NAME% in configuration line 1\n"
    "  PCBDAT            path of PCBOARD.DAT (PCBOARD.SYS, USERS.SYS)\n"
    "  IRQ               the interrupt number an option %IRQ% stands for\n"
    "  COMSPEC           the sysop's shell (F5); unset, F5 does nothing\n"
    "  LC_ALL, LC_CTYPE, LANG   a UTF-8 locale draws the console in UTF-8\n"
    "exit status: 0 orderly end, 1 run-time error (see PORTICO.ERR),\n"
    "  2 start-up configuration error; --spy: 0 visit ended or detached, 1 node idle\n"
    "see varnelle(1)\n";

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Lines 2 and 5 of the configuration file, then the host's settings files.
void browser_startup(const std::string& config_path) {
    const std::vector<std::string> lines = read_text_lines(config_path);
    if (lines.size() < 5)
        throw DoorError{kInputPastEnd, kPlaceBrowserConfig,
                        config_path + ": line 5 (the node directory) is missing; the file has " +
                            std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines")};
    caller.host_bbs_name = lines[1];
    browser.node_directory = lines[4];
    if (browser.node_directory.empty() || !is_separator(browser.node_directory.back()))
        browser.node_directory += '\\';
    browser.node_text = std::to_string(caller.node);

    browser.system_directory = read_system_directory(browser.node_directory);
    browser.message_work_directory = dos_join(browser.system_directory, "MWORK\\");
    browser.door_record_path = browser.node_directory + "NWORK\\DOORS.TMP";
    browser.conference_file_path = dos_join(browser.message_work_directory, "MCONF.DAT");
    browser.pointer_file_path = dos_join(browser.message_work_directory, "USERS.SPM");
    check_pointer_locking();
    browser.sysop_security_level = read_sysop_security_level(browser.system_directory);
    // A LOCAL visit is the sysop's own: it enters and reads what the sysop may, and the status
    // lines say so at once (an empty conference waits at its pause without a clear screen).
    if (door_local_on_command_line()) {
        caller.security_level = browser.sysop_security_level;
        STATUSLINES();
    }
}

}  // namespace

int browser_main(int argc, char** argv) {
    if (argc > 1) {
        const std::string_view first = argv[1];
        if (first == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (first == "--spy") return spy_client_main(argc > 2 ? argv[2] : "");
        if (first == "--version") {
            std::printf("%s%s\n", browser.program_title.c_str(), browser.program_version.c_str());
            return 0;
        }
    }
    // Run by hand without its configuration: the usage line, besides the start-up screen.
    if (argc < 2) std::fputs(kUsageLine, stderr);
    try {
        try {
            caller.door_name = browser.program_title;
            caller.door_version = browser.program_version;
            door_set_command_line(argc, argv);
            {
                // the start names the drop file and the host's files many times: each
                // directory on their way is read once
                const DosListingCache start_listings;
                DOORSTART();
                PROBEANSI();
                // before the first screen: a taller terminal then shows what a 24-row one shows
                caller_scroll_region_set();
                // the configuration path is the first argument, for the kit and the browser alike
                browser_startup(argc > 1 ? std::string(argv[1]) : std::string());
            }
            list_loop();
        } catch (const DoorError& e) {
            ERRORREPORT(e);
        } catch (const std::bad_alloc&) {
            ERRORREPORT(kOutOfMemory, kPlaceErrorTrap);
        } catch (const std::exception& e) {
            ERRORREPORT(DoorError{kIllegalFunctionCall, kPlaceErrorTrap, std::string("unexpected failure: ") + e.what()});
        }
    } catch (const DoorEnd& end) {
        // Every end unwinds to here with the node's lock still held: what the visit left of
        // the work files goes now, after every file of the visit is closed.
        remove_work_files_at_end();
        return end.status;
    } catch (const DoorError& e) {
        // a failure inside the error report itself: the diagnostics still tell it
        diagnose("while reporting an error: " + error_diagnostic(e.code, e.line, e.detail));
        remove_work_files_at_end();
        return 1;
    }
    return 0;
}

}  // namespace varnelle
