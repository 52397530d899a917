// What the views of a dump share: the time base of the scheduler history,
// times in milliseconds, and the names of stored values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tracedump/core/debug_info.hpp"

namespace tracedump::views {

// The radio timer's ticks in one millisecond.
inline constexpr uint64_t TICKS_PER_MS = 4000;

// One scheduler history record placed in time. The first record starts at
// 0; each later one starts its startTimeDelta after the start of the record
// before it, which is what the field records.
struct TimelineBar {
    size_t index = 0;
    uint8_t taskID = 0;
    uint8_t llState = 0;
    uint64_t start = 0;  // ticks
    uint32_t startTimeDelta = 0;
    uint32_t taskDuration = 0;

    uint64_t end() const { return start + taskDuration; }
};

std::vector<TimelineBar> timeline(const core::SchedulerRecord& record);

// The last end of the bars, in ticks; 0 without bars.
uint64_t timeline_end(std::span<const TimelineBar> bars);

// Ticks as milliseconds with all five decimals they can need ("0.30000").
std::string ms_text(uint64_t ticks);

// The member's name, or "unknown (<value>)".
std::string value_label(uint32_t value, std::span<const core::EnumName> members);

// The task names of an `activeTasks` byte, joined by ", "; "none" for 0.
std::string active_tasks_text(uint8_t active_tasks);

// A Bluetooth error code as "0x16".
std::string code_text(uint32_t code);

// The termination-reason counters, each with its name and Bluetooth code,
// the non-zero ones first (each group in counter order).
struct TermReasonCount {
    std::string_view name;
    uint32_t code = 0;
    uint64_t count = 0;
};
std::vector<TermReasonCount> term_reason_counts(const core::ConnectionRecord& record);

}  // namespace tracedump::views
