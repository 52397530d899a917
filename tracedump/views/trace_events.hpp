// `--out_trace`: a decoded dump as a Chrome trace-event JSON file for
// Perfetto's UI and chrome://tracing. Only events both read alike: complete
// events ("X") for the scheduler records, one track (tid) per task and
// named by link-layer state; instant events ("i") for the error history;
// one counter event ("C") for the termination-reason counters; metadata
// events ("M") naming the process and the tracks. Times are microseconds on
// the scheduler timeline's base.
#pragma once

#include <string>

#include "tracedump/core/debug_info.hpp"

namespace tracedump::views {

// The track of the error history; task tracks use the task value (0..255).
inline constexpr int ERROR_TRACK = 256;

std::string trace_events(const core::DecodedDump& dump, const std::string& dump_name);

}  // namespace tracedump::views
