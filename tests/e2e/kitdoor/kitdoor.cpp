// kitdoor: a small door on the kit alone, for the kit's end-to-end tests and for trying the
// kit by hand. Same start-up as the browser (command line, DOORSTART, PROBEANSI), then a
// one-key command prompt whose commands each exercise one kit operation:
//   K  the bracketed "Conference" word at row 5, column 1 (colour codes, 15 on 0)
//   X  CLRSCR(9), then the folded background that CLRSCR gave back
//   N  a text on row 23, NEWLINES(1), a second text
//   L  a line prompt of at most 40 characters       W  a prompt without limit (word wrap)
//   O  a one-key prompt                              T  a prompt with a 3-second time limit
//   P  WAITENTER                                     S  200 lines of output
//   E  a run-time error (57 at place 4242)           Q  DOOREXIT("Y")
//   G  a line of CP437 glyphs ending in character 255
//   R  a prompt with a 180-second time limit, asked again after a time-out or an empty answer
// Every answer comes back as "You typed [answer]".
#include <string>

#include "door/display.h"
#include "door/doorstart.h"
#include "door/exit.h"
#include "door/input.h"
#include "door/session_state.h"
#include "dropfiles/caller_record.h"
#include "platform/door_error.h"

using namespace varnelle;

namespace {

void show_answer() {
    DISPLAY("You typed [" + session.input_text + "]", 14, 0, 0, 0, 0, 1, 1, 0, 0, 0);
}

void banner() {
    CLRSCR(0);
    DISPLAY("Kit door for " + caller.user_name, 15, 0, 0, 0, 1, 1, 1, 0, 0, 0);
    DISPLAY("ANSI=" + std::to_string(caller.ansi) + " LOCAL=" + std::to_string(caller.local_mode) +
                " NODE=" + std::to_string(caller.node) + " BOARD=" + caller.bbs_name,
            15, 0, 0, 0, 0, 1, 1, 0, 0, 0);
    DISPLAY("@K@ colour  @X@ clear  @N@ newlines  @L@ line  @W@ wrap  @O@ one key  @T@ timed", 7, 0,
            0, 0, 0, 1, 1, 0, 0, 1);
    DISPLAY("@P@ pause  @R@ repeat  @S@ scroll  @E@ error  @Q@ quit", 7, 0, 0, 0, 0, 1, 1, 0, 0, 1);
}

void command(char key) {
    switch (key) {
        case 'K':
            DISPLAY("*}[}C*}]}onference", 15, 0, 0, 0, 5, 1, 1, 0, 0, 1);
            break;
        case 'X': {
            const int background = CLRSCR(9);
            DISPLAY("Cleared in " + std::to_string(background), 15, 0, 0, 0, 1, 1, 1, 0, 0, 0);
            break;
        }
        case 'N':
            DISPLAY("Bottom row text", 15, 0, 0, 0, 23, 1, 0, 0, 0, 0);
            NEWLINES(1);
            DISPLAY("After the break", 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
            break;
        case 'L':
            GETLINE(40, 0, 15, 0, 0, "`Line:` ", 10, 0, 0, 1, 1);
            show_answer();
            break;
        case 'W':
            GETLINE(0, 0, 15, 0, 0, "Text: ", 10, 0, 0, 1, 1);
            show_answer();
            break;
        case 'O':
            GETLINE(1, 0, 15, 0, 1, "Yes or no? ", 10, 0, 0, 1, 1);
            show_answer();
            break;
        case 'T':
            GETLINE(10, 3, 15, 0, 0, "Quick: ", 10, 0, 0, 1, 1);
            if (session.input_text == "-1") NEWLINES(1);
            show_answer();
            break;
        case 'R':
            do {
                GETLINE(10, 180, 15, 0, 0, "Again: ", 10, 0, 0, 1, 1);
                if (session.input_text == "-1") NEWLINES(1);
            } while (session.input_text.empty() || session.input_text == "-1");
            show_answer();
            break;
        case 'P':
            WAITENTER();
            DISPLAY("Pause over", 15, 0, 0, 0, 0, 1, 1, 0, 0, 0);
            break;
        case 'S':
            for (int i = 1; i <= 200; ++i)
                DISPLAY("Scroll line " + std::to_string(i) + " of 200", 7, 0, 0, 0, 0, 1, 1, 0, 0, 0);
            DISPLAY("Scroll done", 15, 0, 0, 0, 0, 1, 1, 0, 0, 0);
            break;
        case 'G':
            DISPLAY("Glyphs \xB0\xB1\xB2\xDB\xFF end", 15, 0, 0, 0, 0, 1, 1, 0, 0, 0);
            break;
        case 'E':
            throw DoorError{57, 4242, "kitdoor E command"};
        case 'Q':
            DOOREXIT("Y");
        default:
            break;
    }
}

void run() {
    banner();
    for (;;) {
        GETLINE(1, 0, 15, 0, 1, "@Kit@ command? ", 11, 0, 0, 1, 1);
        const std::string& answer = session.input_text;
        if (answer.empty() || answer == "-1") continue;
        char key = answer[0];
        if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 'a' + 'A');
        command(key);
    }
}

}  // namespace

int main(int argc, char** argv) {
    caller.door_name = "Varnelle";
    caller.door_version = " v1.1";
    door_set_command_line(argc, argv);
    try {
        try {
            DOORSTART();
            PROBEANSI();
            run();
        } catch (const DoorError& e) {
            ERRORREPORT(e.code, e.line);
        }
    } catch (const DoorEnd& end) {
        return end.status;
    }
    return 0;
}
