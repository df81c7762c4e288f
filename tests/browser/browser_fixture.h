// A small host board in a temporary directory for the browser's unit tests: the browser
// state pointed at it, files built record by record, the current directory moved into it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/message_base.h"
#include "door/door_state.h"
#include "dropfiles/caller_record.h"
#include "platform/record_file.h"
#include "temp_dir.h"

namespace varnelle::testing {

// Each test derived from BoardFixture starts with fresh browser, reader and caller globals whose
// paths lead into a new temporary root, and writes there just the host files it needs. Specs
// become fixed-length record images, filled in at named offsets, and RecordFile stores them under
// numbers that start at 1. Conferences have to be written before the pointer pattern, since the
// number of pointer records follows from browser.conference_count. Reading a file back gives its
// whole contents as bytes, or an empty vector when it cannot be opened.
inline std::vector<std::byte> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) out[i] = static_cast<std::byte>(raw[i]);
    return out;
}

// The offset is not checked, so it has to be below rec.size().
inline void put_byte(std::vector<std::byte>& rec, std::size_t offset, std::uint8_t v) {
    rec[offset] = static_cast<std::byte>(v);
}

struct HeaderSpec {
    std::string from{}, to{}, subject{}, attached{};
    std::string date = "01-02-96";
    std::int32_t number = 0;
    std::uint8_t flags = 0;
};

inline std::vector<std::byte> header_bytes(const HeaderSpec& h) {
    // The record starts as zero bytes, so whatever the fields below do not cover stays zero.
    std::vector<std::byte> rec(kHeaderRecordLength);
    put_text(rec, kHdrFrom, kNameWidth, h.from);
    put_text(rec, kHdrTo, kNameWidth, h.to);
    put_text(rec, kHdrSubject, kNameWidth, h.subject);
    put_text(rec, kHdrAttached, kAttachedWidth, h.attached);
    put_text(rec, kHdrDate, kDateWidth, h.date);
    put_u32(rec, kHdrNumber, static_cast<std::uint32_t>(h.number));
    put_byte(rec, kHdrFlags, h.flags);
    return rec;
}

class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testing::new_temp_dir("browser");
        // Taken before the move into NODE1, so that TearDown can go back to it.
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::create_directories(root_ + "/MWORK");
        std::filesystem::create_directories(root_ + "/NODE1/NWORK");
        std::filesystem::current_path(root_ + "/NODE1");
        // The globals outlive a test, so they are reset here. The paths are assigned afterwards,
        // because a fresh BrowserState would wipe them.
        browser = BrowserState{};
        reader = ReaderState{};
        caller = CallerRecord{};
        reset_door_state();
        browser.node_directory = root_ + "/NODE1/";
        browser.node_text = "1";
        browser.system_directory = root_ + "/";
        browser.message_work_directory = root_ + "/MWORK/";
        browser.door_record_path = browser.node_directory + "NWORK\\DOORS.TMP";
        browser.conference_file_path = browser.message_work_directory + "MCONF.DAT";
        browser.pointer_file_path = browser.message_work_directory + "USERS.SPM";
    }
    void TearDown() override {
        // The process leaves the temporary tree first, so that it is not left standing in a
        // directory that has been removed.
        std::filesystem::current_path(old_cwd_);
        testing::remove_or_keep(root_, HasFailure());
    }

    std::string mwork(const std::string& name) const { return root_ + "/MWORK/" + name; }

    struct Conf {
        std::string name{};
        std::int16_t level = 0;
        std::uint8_t net1 = 0, net2 = 0, flags = 0;
        std::int32_t total = 0;
    };
    void write_conferences(const std::vector<Conf>& confs) {
        RecordFile f(browser.conference_file_path, kConferenceRecordLength);
        for (std::size_t i = 0; i < confs.size(); ++i) {
            std::vector<std::byte> rec(kConferenceRecordLength);
            put_text(rec, kConfName, 41, confs[i].name);
            // The cast keeps the 16 bits of a signed level: -1 is passed on as 0xFFFF.
            put_u16(rec, kConfRequiredLevel, static_cast<std::uint16_t>(confs[i].level));
            put_u32(rec, kConfTotal, static_cast<std::uint32_t>(confs[i].total));
            put_byte(rec, kConfNetworkBits1, confs[i].net1);
            put_byte(rec, kConfNetworkBits2, confs[i].net2);
            put_byte(rec, kConfFlags, confs[i].flags);
            f.write(static_cast<std::int64_t>(i + 1), rec);
        }
        browser.conference_count = static_cast<std::int32_t>(confs.size());
    }
    // A network's record number is its place in `names` counted from 1: names[2] goes into record
    // 3.
    void write_networks(const std::vector<std::string>& names) {
        RecordFile f(mwork("NETWORK.DAT"), kNetworkRecordLength);
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::vector<std::byte> rec(kNetworkRecordLength);
            put_text(rec, kNetworkName, 41, names[i]);
            f.write(static_cast<std::int64_t>(i + 1), rec);
        }
    }
    void write_headers(const std::string& code, const std::vector<HeaderSpec>& headers) {
        RecordFile f(mwork("M" + code + ".HDR"), kHeaderRecordLength);
        for (std::size_t i = 0; i < headers.size(); ++i)
            f.write(static_cast<std::int64_t>(i + 1), header_bytes(headers[i]));
    }
    // Pointer records for `users` users over the current conference count, each byte holding a
    // pattern so that a stray write shows.
    void write_pointer_pattern(int users) {
        RecordFile f(browser.pointer_file_path, kPointerRecordLength);
        // One record for each pairing of user and conference: 2 users over 3 conferences give
        // records 1 to 6, and a conference count of 0 writes none.
        for (std::int64_t r = 1; r <= users * static_cast<std::int64_t>(browser.conference_count); ++r) {
            std::vector<std::byte> rec(kPointerRecordLength);
            // Byte k holds 0xA0 + k, so byte 3 is 0xA3; the last-read number and the flags are
            // then laid over the pattern.
            for (std::size_t k = 0; k < rec.size(); ++k) rec[k] = static_cast<std::byte>(0xA0 + k);
            // Ten times the record number, so record 4 holds 40 and a value read back tells which
            // record it came from.
            put_u32(rec, kPointerLastRead, static_cast<std::uint32_t>(r * 10));
            // Left as pattern, this byte would read as flags that are set.
            put_byte(rec, kPointerFlags, 0);
            f.write(r, rec);
        }
    }

    std::string root_;
    std::filesystem::path old_cwd_;
};

}  // namespace varnelle::testing
