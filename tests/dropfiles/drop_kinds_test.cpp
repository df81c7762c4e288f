// The table of drop-file kinds: the path test that selects a kind, its place number and writer.
#include "dropfiles/drop_kinds.h"

#include <gtest/gtest.h>

namespace varnelle {
namespace {

TEST(DropKinds, PathEndingSelectsTheKindAndItsLocation) {
    struct Case {
        const char* path;
        int code;  // 0: no kind
        int location;
        bool writes;
    } const kCases[] = {
        {"C:\\PCB\\PCBOARD.SYS", 1, 50, true},
        {"C:\\PCB\\USERS.SYS", 2, 0, true},
        {"C:\\BBS\\DOOR.SYS", 3, 30, true},
        {"/srv/bbs/node1/DOOR.SYS", 3, 30, true},
        {"C:\\RA\\CALLINFO.BBS", 4, 20, true},
        {"C:\\RBBS\\DORINFO1.DEF", 6, 40, true},
        {"C:\\RBBS\\DORINFOA.DEF", 6, 40, true},
        {"/SRV/BBS/DORINFO10.DEF", 6, 40, true},  // two hex digits: nodes 16 to 255
        {"/SRV/BBS/DORINFOFF.DEF", 6, 40, true},
        {"/SRV/BBS/DORINFO0F.DEF", 0, 0, false},   // 15 has its one-digit name
        {"/SRV/BBS/DORINFOXY.DEF", 0, 0, false},
        {"/SRV/BBS/NODE1/DOOR32.SYS", 11, 130, false},
        {"DORINFO.DEF", 6, 40, true},
        {"C:\\SF\\SFDOORS.DAT", 7, 120, true},
        {"C:\\WC\\USERINFO.DAT", 8, 75, true},
        {"C:\\GT\\GTUSER.BBS", 9, 45, false},
        {"C:\\HALVIC\\HALVIC.SYS", 10, 73, true},
        {"C:\\DORINFO\\NODE1.DEF", 0, 0, false},  // DORINFO only counts in the last 12 characters
        {"C:\\BBS\\DOOR.SY", 0, 0, false},
        {"C:\\BBS\\door.sys", 0, 0, false},  // the path is upper-cased before the test
        {"", 0, 0, false},
    };
    for (const Case& c : kCases) {
        const DropKind* kind = drop_kind_for_path(c.path);
        if (c.code == 0) {
            EXPECT_EQ(kind, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(kind, nullptr) << c.path;
        EXPECT_EQ(kind->code, c.code) << c.path;
        EXPECT_EQ(kind->location, c.location) << c.path;
        EXPECT_NE(kind->read, nullptr) << c.path;
        EXPECT_EQ(kind->write != nullptr, c.writes) << c.path;
        EXPECT_EQ(drop_kind_for_code(c.code), kind) << c.path;
    }
}

TEST(DropKinds, CodeFiveWritesNothingAndOtherCodesHaveNoKind) {
    const DropKind* five = drop_kind_for_code(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->write, nullptr);
    EXPECT_EQ(five->read, nullptr);
    for (int code : {0, 12, -1}) EXPECT_EQ(drop_kind_for_code(code), nullptr) << code;
}

}  // namespace
}  // namespace varnelle
