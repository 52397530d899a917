// `tracedump summarize`: totals over many dumps. Each dump is added as it
// is decoded and then dropped, so the memory held does not grow with the
// number of dumps.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tracedump/core/debug_info.hpp"

namespace tracedump::views {

class FleetSummary {
public:
    // Adds a decoded dump; answers whether it decoded whole (no shortage in
    // its header or in any announced domain). A dump whose header ran short
    // counts as failed.
    bool add(const core::DecodedDump& dump);
    // Counts a file that could not be read or decoded.
    void add_failure() { ++failed_; }
    // Counts a file found in a folder that is not a dump (it does not begin
    // with the water mark); it is no dump of the summary.
    void add_not_a_dump() { ++not_a_dump_; }
    // Counts a folder that could not be listed.
    void add_unlisted_folder() { ++unlisted_folders_; }

    // The dumps: every file counted as decoded whole, damaged or failed.
    uint64_t files() const { return whole_ + damaged_ + failed_; }
    uint64_t whole() const { return whole_; }
    uint64_t damaged() const { return damaged_; }
    uint64_t failed() const { return failed_; }
    uint64_t not_a_dump() const { return not_a_dump_; }
    uint64_t unlisted_folders() const { return unlisted_folders_; }

    std::string text() const;
    std::string json() const;
    std::string csv() const;

private:
    struct Tally {
        uint64_t count = 0;
        uint64_t dumps = 0;
    };
    // One row of any of the tables: kind, name, stored value, count, dumps.
    struct Row {
        std::string name;
        uint32_t value;
        uint64_t count;
        uint64_t dumps;
    };
    std::vector<Row> term_rows() const;
    std::vector<Row> error_rows() const;
    static std::vector<Row> value_rows(const std::array<uint64_t, 256>& counts,
                                       std::span<const core::EnumName> members);

    uint64_t whole_ = 0, damaged_ = 0, failed_ = 0, not_a_dump_ = 0, unlisted_folders_ = 0;
    std::array<Tally, core::ConnectionDomain::DBGINF_CONN_NUM_OF_TERM_STAT> term_{};
    std::map<uint16_t, Tally> errors_;  // at most one entry per code
    std::array<uint64_t, 256> tasks_{};
    std::array<uint64_t, 256> states_{};
};

}  // namespace tracedump::views
