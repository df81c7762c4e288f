// DOS paths: drive mapping, names matched without regard to case, joins and removal.
#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/door_error.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

// A host tree with mixed-case names, drive C: mapped onto it.
class DosPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("Halvic/SYSDAT1.DAT", "sys");
        dir_.write("Halvic/NWORK/doors.tmp", "doors");
        dir_.write("Mixed/Foo", "mixed");
        dir_.write("Mixed/FOO", "upper");
        ::setenv("PORTICO_DRIVE_C", dir_.path().c_str(), 1);
        ::unsetenv("PORTICO_DRIVE_Q");
    }
    void TearDown() override { ::unsetenv("PORTICO_DRIVE_C"); }
    testing::TempDir dir_;
};

TEST_F(DosPathTest, ResolvesDrivesAndMatchesCaseInsensitively) {
    const std::string t = dir_.path();
    struct {
        std::string path;
        std::string expected;
    } const kCases[] = {
        {"C:\\HALVIC\\SYSDAT1.DAT", t + "/Halvic/SYSDAT1.DAT"},
        {"c:/halvic/nwork/DOORS.TMP", t + "/Halvic/NWORK/doors.tmp"},
        {"C:\\Halvic\\\\NWORK\\", t + "/Halvic/NWORK"},
        {"C:\\HALVIC\\NEW.TXT", t + "/Halvic/NEW.TXT"},  // a new file keeps its name as written
        {"C:\\MIXED\\Foo", t + "/Mixed/Foo"},            // exact match wins
        {"C:\\MIXED\\FOO", t + "/Mixed/FOO"},
        {"C:\\MIXED\\foo", t + "/Mixed/FOO"},            // no exact match: first in byte order
        {t + "/halvic\\sysdat1.dat", t + "/Halvic/SYSDAT1.DAT"},  // a Linux path, both separators
        {"C:", t},
    };
    for (const auto& c : kCases) EXPECT_EQ(dos_resolve(c.path), c.expected) << c.path;
}

TEST_F(DosPathTest, RelativePathsStartAtTheCurrentDirectory) {
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    EXPECT_EQ(dos_resolve("halvic\\nwork\\doors.TMP"), "Halvic/NWORK/doors.tmp");
    EXPECT_EQ(dos_resolve("PORTICO.ERR"), "PORTICO.ERR");
    EXPECT_TRUE(dos_exists("HALVIC\\sysdat1.dat"));
    std::filesystem::current_path(old);
}

TEST_F(DosPathTest, UnmappedDriveAndMissingDirectoryArePathNotFound) {
    for (const char* path : {"Q:\\FILE.DAT", "C:\\NOPE\\FILE.DAT", "C:\\HALVIC\\NOPE\\X\\Y"}) {
        try {
            dos_resolve(path);
            ADD_FAILURE() << path << " resolved";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, 76) << path;
        }
        EXPECT_FALSE(dos_exists(path)) << path;
    }
    EXPECT_FALSE(dos_exists("C:\\HALVIC\\MISSING.DAT"));
    EXPECT_TRUE(dos_exists("C:\\halvic\\nwork"));
}

TEST(DosJoin, JoinsWithOneBackslash) {
    struct {
        const char* dir;
        const char* name;
        const char* expected;
    } const kCases[] = {
        {"C:\\HALVIC", "SYSDAT1.DAT", "C:\\HALVIC\\SYSDAT1.DAT"},
        {"C:\\HALVIC\\", "SYSDAT1.DAT", "C:\\HALVIC\\SYSDAT1.DAT"},
        {"/srv/halvic", "MCONF.DAT", "/srv/halvic\\MCONF.DAT"},
        {"/srv/halvic/", "MCONF.DAT", "/srv/halvic/MCONF.DAT"},
        {"C:\\HALVIC", "\\NWORK", "C:\\HALVIC\\NWORK"},
        {"C:", "FILE", "C:FILE"},
        {"", "FILE", "FILE"},
    };
    for (const auto& c : kCases) EXPECT_EQ(dos_join(c.dir, c.name), c.expected) << c.dir << " + " << c.name;
}

TEST_F(DosPathTest, RemoveDeletesWhateverCaseAndIgnoresMissing) {
    dos_remove("C:\\halvic\\NWORK\\DOORS.TMP");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Halvic/NWORK/doors.tmp"));
    EXPECT_NO_THROW(dos_remove("C:\\HALVIC\\NWORK\\DOORS.TMP"));
    EXPECT_NO_THROW(dos_remove("C:\\NOPE\\X"));
}

}  // namespace
}  // namespace varnelle
