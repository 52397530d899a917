/*
 * Keeps running totals over many decoded dumps and turns them into a text, JSON or CSV summary.
 * Adding a dump only raises counters, so the order in which dumps arrive does not change the
 * result. The three output methods draw on the same row builders, which decide what entries appear
 * and in what order, so the formats agree with each other. Output only reads the counters, so it
 * covers whatever has been added up to that moment.
 */
#include "tracedump/views/fleet_summary.hpp"

#include <algorithm>

#include "json/json_text.hpp"
#include "tracedump/views/text_table.hpp"
#include "tracedump/views/timeline.hpp"

namespace tracedump::views {

// A domain that is present but has no record makes the dump damaged, yet the records of its other
// domains are still summed. An absent domain does not count against the dump. Each call raises
// exactly one of failed_, damaged_ and whole_, which files() needs because it is their sum.
bool FleetSummary::add(const core::DecodedDump& dump) {
    if (!dump.header_decoded()) {
        // Returns before any tally is touched, so a failed dump adds nothing to the tables.
        ++failed_;
        return false;
    }
    bool whole = true;
    if (dump.scheduler) {
        if (const auto& record = dump.scheduler->record()) {
            for (const auto& entry : record->schedHistory) {
                // The stored value is itself the index; 256 slots cover every one-byte value, so
                // values without a name are counted too.
                ++tasks_[entry.taskID];
                ++states_[entry.llState];
            }
        } else {
            whole = false;
        }
    }
    if (dump.connection) {
        if (const auto& record = dump.connection->record()) {
            for (size_t k = 0; k < term_.size(); ++k) {
                term_[k].count += record->termReasonStat[k];
                // Rises at most once per dump for a reason: counters of 3 in one dump and 2 in
                // another give count 5 and dumps 2.
                if (record->termReasonStat[k]) ++term_[k].dumps;
            }
        } else {
            whole = false;
        }
    }
    if (dump.error) {
        if (const auto& record = dump.error->record()) {
            // Each code counts once per dump in `dumps`; a code seen before
            // in this history is found among the entries before it.
            const auto& history = record->errorHistory;
            for (size_t i = 0; i < history.size(); ++i) {
                // Zero marks an empty history slot, not an error.
                if (history[i] == 0) continue;
                Tally& tally = errors_[history[i]];
                ++tally.count;
                // Searches only the entries before i; getting the end of that range back means the
                // code is new in this dump. A history of 5, 0, 5 gives code 5 a count of 2 but a
                // dumps of 1.
                if (std::find(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(i), history[i]) ==
                    history.begin() + static_cast<std::ptrdiff_t>(i))
                    ++tally.dumps;
            }
        } else {
            whole = false;
        }
    }
    ++(whole ? whole_ : damaged_);
    return whole;
}

std::vector<FleetSummary::Row> FleetSummary::term_rows() const {
    std::vector<Row> rows;
    // Two passes put the non-zero reasons first and keep counter order within each group: counts
    // 0, 3, 0, 1 come out as indexes 1, 3, 0, 2. Zero rows stay in the list, unlike in the other
    // tables.
    for (bool nonzero : {true, false})
        for (size_t k = 0; k < term_.size(); ++k)
            if ((term_[k].count != 0) == nonzero) {
                // The name table is read by the same index as the counters, so both must keep the
                // same order.
                const auto& member = core::DBGINF_CONN_TERM_LL_NAMES[k];
                rows.push_back({std::string(member.name), member.value, term_[k].count, term_[k].dumps});
            }
    return rows;
}

std::vector<FleetSummary::Row> FleetSummary::error_rows() const {
    std::vector<Row> rows;
    // The map iterates by ascending code, so the rows do not depend on which error was met first.
    for (const auto& [code, tally] : errors_)
        rows.push_back({value_label(code, core::DBGINF_ERROR_NAMES), code, tally.count, tally.dumps});
    return rows;
}

std::vector<FleetSummary::Row> FleetSummary::value_rows(const std::array<uint64_t, 256>& counts,
                                                        std::span<const core::EnumName> members) {
    std::vector<Row> rows;
    // The index is wider than a byte so that it can reach 256 and end the loop. The dumps field of
    // these rows is a filler 0, since only occurrences are tallied here; callers leave it out.
    for (uint32_t value = 0; value < counts.size(); ++value)
        if (counts[value]) rows.push_back({value_label(value, members), value, counts[value], 0});
    return rows;
}

std::string FleetSummary::text() const {
    std::string text = std::to_string(files()) + " dumps: " + std::to_string(whole_) + " decoded whole, " +
                       std::to_string(damaged_) + " with a domain cut short, " + std::to_string(failed_) + " failed";
    // What the folders held besides dumps, only when there was such a thing.
    if (not_a_dump_)
        text += "; " + std::to_string(not_a_dump_) + (not_a_dump_ == 1 ? " file" : " files") + " not a dump";
    if (unlisted_folders_)
        text += "; " + std::to_string(unlisted_folders_) + (unlisted_folders_ == 1 ? " folder" : " folders") +
                " not listed";
    text += "\n";
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : term_rows())
        rows.push_back({row.name, code_text(row.value), std::to_string(row.count), std::to_string(row.dumps)});
    text += "\n" + text_table({{"termination reason"}, {"code"}, {"total", true}, {"dumps", true}}, rows, 0);

    rows.clear();
    for (const auto& row : error_rows())
        rows.push_back({row.name, std::to_string(row.value), std::to_string(row.count), std::to_string(row.dumps)});
    text += "\n" + text_table({{"error"}, {"code", true}, {"occurrences", true}, {"dumps", true}}, rows, 0);

    rows.clear();
    for (const auto& row : value_rows(tasks_, core::LL_TASK_ID_NAMES))
        rows.push_back({row.name, std::to_string(row.value), std::to_string(row.count)});
    text += "\n" + text_table({{"task"}, {"taskID", true}, {"records", true}}, rows, 0);

    rows.clear();
    for (const auto& row : value_rows(states_, core::LL_STATE_NAMES))
        rows.push_back({row.name, std::to_string(row.value), std::to_string(row.count)});
    text += "\n" + text_table({{"link-layer state"}, {"llState", true}, {"records", true}}, rows, 0);
    return text;
}

std::string FleetSummary::json() const {
    auto table = [](const std::vector<Row>& rows, const char* value_key, const char* count_key, bool dumps) {
        core::Json list = core::Json::array();
        for (const auto& row : rows) {
            core::Json item = core::Json::object();
            item["name"] = row.name;
            item[value_key] = row.value;
            item[count_key] = row.count;
            if (dumps) item["dumps"] = row.dumps;
            list.push_back(std::move(item));
        }
        return list;
    };
    core::Json doc = core::Json::object();
    doc["schema_version"] = 1;
    // Here "dumps" is an object of file counts, while inside a termination or error row it is the
    // number of dumps showing that entry.
    doc["dumps"] = {{"files", files()},  {"whole", whole_},           {"damaged", damaged_},
                    {"failed", failed_}, {"not_a_dump", not_a_dump_}, {"unlisted_folders", unlisted_folders_}};
    doc["termination_reasons"] = table(term_rows(), "code", "total", true);
    doc["errors"] = table(error_rows(), "code", "occurrences", true);
    doc["tasks"] = table(value_rows(tasks_, core::LL_TASK_ID_NAMES), "taskID", "records", false);
    doc["states"] = table(value_rows(states_, core::LL_STATE_NAMES), "llState", "records", false);
    return kit::json::text(doc, 2, true) + "\n";
}

std::string FleetSummary::csv() const {
    std::string text = "section,name,value,count,dumps\n";
    // Leaves the value and dumps columns empty but keeps their commas, so each line has five
    // fields: 7 whole dumps give "dumps,whole,,7,".
    auto counts = [&](const char* name, uint64_t count) {
        text += std::string("dumps,") + name + ",," + std::to_string(count) + ",\n";
    };
    counts("files", files());
    counts("whole", whole_);
    counts("damaged", damaged_);
    counts("failed", failed_);
    counts("not_a_dump", not_a_dump_);
    counts("unlisted_folders", unlisted_folders_);
    // Without a per-dump count the last field is left empty, not 0, so it cannot be read as "seen
    // in no dump".
    auto rows = [&](const char* section, const std::vector<Row>& list, bool dumps) {
        for (const auto& row : list)
            text += std::string(section) + "," + row.name + "," + std::to_string(row.value) + "," +
                    std::to_string(row.count) + "," + (dumps ? std::to_string(row.dumps) : "") + "\n";
    };
    rows("termination_reason", term_rows(), true);
    rows("error", error_rows(), true);
    rows("task", value_rows(tasks_, core::LL_TASK_ID_NAMES), false);
    rows("state", value_rows(states_, core::LL_STATE_NAMES), false);
    return text;
}

}  // namespace tracedump::views
