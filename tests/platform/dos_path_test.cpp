// DOS paths: drive mapping, names matched without regard to case (with and without the
// start's kept directory listings), joins and removal.
#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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
    // The directories' entries last changed an hour ago, as a host's directories usually did
    // when a door starts (a listing of a directory that changed within the read's clock tick
    // is read again at the next look).
    void settle() {
        const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        for (const char* sub : {"", "/Halvic", "/Halvic/NWORK", "/Mixed"})
            std::filesystem::last_write_time(dir_.path() + sub, past);
    }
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
    for (const bool kept : {false, true}) {
        std::optional<DosListingCache> listings;
        if (kept) listings.emplace();
        // twice: the second time from the kept listings
        for (int round = 0; round < 2; ++round)
            for (const auto& c : kCases)
                EXPECT_EQ(dos_resolve(c.path), c.expected) << c.path << (kept ? " (kept)" : "");
    }
}

// A start names the drop file many times, in upper case where the disk has lower case: while
// the listings are kept, each directory on the way is read once.
TEST_F(DosPathTest, KeptListingsReadEachDirectoryOnce) {
    const std::string path = R"(C:\HALVIC\NWORK\DOORS.TMP)";  // two components to look for
    const std::string expected = dir_.path() + "/Halvic/NWORK/doors.tmp";
    struct {
        bool kept;
        std::size_t reads;
    } const kCases[] = {{false, 10}, {true, 2}};
    settle();
    for (const auto& c : kCases) {
        std::optional<DosListingCache> listings;
        if (c.kept) listings.emplace();
        const std::size_t before = dos_directory_reads();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(dos_resolve(path), expected);
        EXPECT_EQ(dos_directory_reads() - before, c.reads) << (c.kept ? "kept" : "not kept");
    }
    // the listings end with the last keeper: every look reads again
    const std::size_t before = dos_directory_reads();
    dos_resolve(path);
    EXPECT_EQ(dos_directory_reads() - before, 2u);
}

// A kept listing never hides a change: a name made, removed or renamed after the directory was
// read is seen at once, by this process or another, however soon after the read it happens,
// and whether the directory had changed long before the read or just before it.
TEST_F(DosPathTest, KeptListingsFollowTheDirectory) {
    namespace fs = std::filesystem;
    const std::string halvic = dir_.path() + "/Halvic";
    struct {
        const char* name;
        void (*change)(const std::string& halvic);
        const char* path;
        const char* expected;  // under Halvic
        const char* listed;    // a name dos_directory_names gives now, or nullptr
        const char* gone;      // one it no longer gives, or nullptr
    } const kCases[] = {
        {"made", [](const std::string& d) { std::ofstream(d + "/later.txt") << "x"; }, "C:\\HALVIC\\LATER.TXT",
         "later.txt", "later.txt", nullptr},
        {"removed", [](const std::string& d) { fs::remove(d + "/SYSDAT1.DAT"); }, "C:\\HALVIC\\sysdat1.dat",
         "sysdat1.dat", nullptr, "SYSDAT1.DAT"},
        {"renamed", [](const std::string& d) { fs::rename(d + "/NWORK", d + "/nwork2"); }, "C:\\HALVIC\\NWORK2",
         "nwork2", "nwork2", "NWORK"},
    };
    for (const bool settled : {true, false}) {
        for (const auto& c : kCases) {
            if (settled) settle();
            const DosListingCache listings;
            // Halvic read and kept
            EXPECT_EQ(dos_resolve("C:\\halvic\\Sysdat1.dat"), halvic + "/SYSDAT1.DAT");
            EXPECT_EQ(dos_resolve("C:\\halvic\\nwork\\DOORS.TMP"), halvic + "/NWORK/doors.tmp");
            c.change(halvic);
            EXPECT_EQ(dos_resolve(c.path), halvic + "/" + c.expected) << c.name << (settled ? " (settled)" : "");
            const std::vector<std::string> names = dos_directory_names(halvic);
            if (c.listed) {
                EXPECT_NE(std::find(names.begin(), names.end(), c.listed), names.end()) << c.name;
            }
            if (c.gone) {
                EXPECT_EQ(std::find(names.begin(), names.end(), c.gone), names.end()) << c.name;
            }
            // the tree as it was
            fs::remove_all(halvic + "/nwork2");
            fs::remove(halvic + "/later.txt");
            SetUp();
        }
    }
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
