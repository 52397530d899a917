/*
 * Turns stored scheduler deltas into absolute ticks, and stored codes and counters into text and
 * labelled lists. Times stay whole ticks until ms_text splits them with integer arithmetic, so no
 * rounding enters. A value without a name is shown by its number.
 */
#include "tracedump/views/timeline.hpp"

#include <algorithm>

#include "platform/log.hpp"

namespace tracedump::views {

std::vector<TimelineBar> timeline(const core::SchedulerRecord& record) {
    std::vector<TimelineBar> bars;
    bars.reserve(record.schedHistory.size());
    uint64_t start = 0;
    for (size_t i = 0; i < record.schedHistory.size(); ++i) {
        const auto& entry = record.schedHistory[i];
        // The first delta is kept in its bar but not added: deltas 500, 1200 and 800 give starts
        // 0, 1200 and 2000.
        if (i > 0) start += entry.startTimeDelta;
        bars.push_back({i, entry.taskID, entry.llState, start, entry.startTimeDelta, entry.taskDuration});
    }
    return bars;
}

uint64_t timeline_end(std::span<const TimelineBar> bars) {
    uint64_t end = 0;
    for (const auto& bar : bars) end = std::max(end, bar.end());
    return end;
}

std::string ms_text(uint64_t ticks) {
    // One tick is 0.00025 ms, or 25 in the fifth decimal: 1201 ticks give 0 and 1201 * 25 = 30025,
    // so "0.30025". The largest remainder, 3999, gives 99975 and still fits.
    return kit::log::format("%llu.%05llu", static_cast<unsigned long long>(ticks / TICKS_PER_MS),
                            static_cast<unsigned long long>(ticks % TICKS_PER_MS * 25));
}

std::string value_label(uint32_t value, std::span<const core::EnumName> members) {
    if (auto name = core::enum_name(value, members)) return std::string(*name);
    return "unknown (" + std::to_string(value) + ")";
}

std::string active_tasks_text(uint8_t active_tasks) {
    std::string text;
    for (unsigned bit = 0; bit < 8; ++bit)
        if (active_tasks & (1u << bit)) {
            if (!text.empty()) text += ", ";
            // The lookup takes the bit's mask, not its position: 0x05 looks up 1 and 4.
            text += value_label(1u << bit, core::LL_TASK_ID_NAMES);
        }
    return text.empty() ? "none" : text;
}

std::string code_text(uint32_t code) { return kit::log::format("0x%02X", code); }

std::vector<TermReasonCount> term_reason_counts(const core::ConnectionRecord& record) {
    std::vector<TermReasonCount> counts;
    for (bool nonzero : {true, false})
        for (size_t k = 0; k < record.termReasonStat.size(); ++k)
            if ((record.termReasonStat[k] != 0) == nonzero) {
                // k indexes both arrays, so the name table must keep the counters' order and be no
                // shorter.
                const auto& member = core::DBGINF_CONN_TERM_LL_NAMES[k];
                counts.push_back({member.name, member.value, record.termReasonStat[k]});
            }
    return counts;
}

}  // namespace tracedump::views
