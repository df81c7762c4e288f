// Temporary directories for tests, under $TMPDIR (or /tmp): removed with everything in them
// when the test passed, kept with their path printed when it failed. TempDir lives in a scope;
// make_test_dir hands out a path that lives until the end of the test that asked for it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varnelle::testing {

// A fresh directory varnelle-<tag>-XXXXXX under $TMPDIR.
inline std::string new_temp_dir(std::string_view tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnelle-" +
                        std::string(tag) + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << templ;
    return templ;
}

// The end of a test's directory: kept and named when the test failed, else removed.
inline void remove_or_keep(const std::string& path, bool failed) {
    if (failed) {
        std::fprintf(stderr, "test files kept in %s\n", path.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

class TempDir {
public:
    explicit TempDir(std::string_view tag = "test") : path_(new_temp_dir(tag)) {}
    ~TempDir() { remove_or_keep(path_, ::testing::Test::HasFailure()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& contents) const {
        std::filesystem::create_directories(std::filesystem::path(*this / name).parent_path());
        std::ofstream(*this / name, std::ios::binary) << contents;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(*this / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
};

// The directories make_test_dir handed out, ended with the test that made them (or with the
// program, for those made outside a test).
class TestDirs : public ::testing::EmptyTestEventListener {
public:
    void add(std::string path) {
        (::testing::UnitTest::GetInstance()->current_test_info() != nullptr ? in_test_ : in_program_)
            .push_back(std::move(path));
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        for (const auto& dir : in_test_) remove_or_keep(dir, info.result()->Failed());
        in_test_.clear();
    }
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        for (const auto& dir : in_program_) remove_or_keep(dir, unit.Failed());
        in_program_.clear();
    }

private:
    std::vector<std::string> in_test_, in_program_;
};

inline std::string make_test_dir(std::string_view tag) {
    // GoogleTest owns the listener once it is appended.
    static TestDirs* const dirs = [] {
        auto* d = new TestDirs;
        ::testing::UnitTest::GetInstance()->listeners().Append(d);
        return d;
    }();
    std::string path = new_temp_dir(tag);
    dirs->add(path);
    return path;
}

}  // namespace varnelle::testing
