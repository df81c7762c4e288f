// The text drop files written back at exit: a sample file read and written back unchanged is
// the same file byte for byte, and the door's changes of level and minutes (and what else it
// owns) change only their own lines.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dropfiles/drop_formats.h"
#include "dropfiles/drop_test_util.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

using varnelle::testing::fixture;
using varnelle::testing::fixture_lines;
using varnelle::testing::TempDir;

struct WriteBack {
    const char* file;  // the sample under tests/data/dropfiles, read under the same name
    void (*read)(CallerRecord& rec, std::string_view path);
    void (*write)(const CallerRecord& rec, std::string_view path);
    std::vector<std::string> (*to_lines)(const CallerRecord& rec);
    void (*change)(CallerRecord& rec);
    std::vector<std::pair<std::size_t, const char*>> changed;  // line index, its new text
};

const WriteBack kKinds[] = {
    {.file = "DOOR.SYS",
     .read = GETDOORSYS,
     .write = PUTDOORSYS,
     .to_lines = door_sys_to_lines,
     .change = [](CallerRecord& r) { r.security_level = 111, r.minutes_left = 45; },
     .changed = {{14, "111"}, {18, "45"}}},
    {.file = "CALLINFO.BBS",
     .read = GETCALLINFO,
     .write = PUTCALLINFO,
     .to_lines = callinfo_to_lines,
     .change = [](CallerRecord& r) { r.minutes_left = 70, r.minutes_used = 35, r.security_level = 49; },
     .changed = {{3, "49"}, {4, "70"}, {8, "35"}}},
    {.file = "DORINFO1.DEF",
     .read = GETDORINFO,
     .write = PUTDORINFO,
     .to_lines = dorinfo_to_lines,
     .change = [](CallerRecord& r) { r.minutes_left = 8, r.security_level = 31; },
     .changed = {{10, " 31"}, {11, " 8"}}},
    {.file = "SFDOORS.DAT",
     .read = GETSFDOORS,
     .write = PUTSFDOORS,
     .to_lines = sfdoors_to_lines,
     .change = [](CallerRecord& r) { r.minutes_left = 12, r.security_level = 101; },
     .changed = {{6, "12"}, {10, "101"}}},
    {.file = "HALVIC.SYS",
     .read = GETHALVIC,
     .write = PUTHALVIC,
     .to_lines = halvic_to_lines,
     // the host's board name comes from the browser's configuration line 2
     .change = [](CallerRecord& r) { r.minutes_left = 3, r.ansi = 0, r.host_bbs_name = "THE BOARD"; },
     .changed = {{5, "N"}, {6, "3"}, {16, "THE BOARD"}}},
};

TEST(TextDropFiles, WrittenBackUnchangedTheSameAndChangedOnlyInTheDoorsLines) {
    for (const WriteBack& kind : kKinds) {
        SCOPED_TRACE(kind.file);
        TempDir dir;
        dir.write(kind.file, fixture(kind.file));
        CallerRecord rec;
        kind.read(rec, dir / kind.file);
        rec.minutes_left = rec.minutes_left_at_start;
        kind.write(rec, dir / kind.file);
        EXPECT_EQ(dir.read(kind.file), fixture(kind.file));

        kind.change(rec);
        auto expected = fixture_lines(kind.file);
        for (const auto& [index, text] : kind.changed) expected.at(index) = text;
        EXPECT_EQ(kind.to_lines(rec), expected);
    }
}

}  // namespace
}  // namespace varnelle
