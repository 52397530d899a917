/*
 * Turns one decoded dump into trace-event JSON that a trace viewer can open. Scheduler records
 * become bars on one track per task, errors become instant marks on a track of their own, and the
 * termination counters become a single counter sample. The scheduler part runs first because it
 * sets the end time at which the errors are placed. A domain without a record is simply left out.
 */
#include "tracedump/views/trace_events.hpp"

#include <algorithm>
#include <vector>

#include "json/json_text.hpp"
#include "tracedump/views/timeline.hpp"

namespace tracedump::views {

namespace {

constexpr int PID = 1;

// Ticks as microseconds: 4 ticks make 1 us, so the quotient is exact.
double micros(uint64_t ticks) { return static_cast<double>(ticks) / 4.0; }

// Metadata events ("M") label a process or thread; the viewer matches them to the other events by
// pid and tid, so these must be the same numbers the events use.
core::Json metadata(const char* name, int tid, const std::string& value) {
    core::Json event = core::Json::object();
    event["name"] = name;
    event["ph"] = "M";
    event["pid"] = PID;
    event["tid"] = tid;
    event["args"] = {{"name", value}};
    return event;
}

}  // namespace

std::string trace_events(const core::DecodedDump& dump, const std::string& dump_name) {
    core::Json events = core::Json::array();
    events.push_back(metadata("process_name", 0, "link layer: " + dump_name));

    // Stays 0 without a scheduler record, so the errors then stand at the start of the trace.
    uint64_t end = 0;
    if (dump.scheduler && dump.scheduler->record()) {
        auto bars = timeline(*dump.scheduler->record());
        end = timeline_end(bars);
        std::vector<uint8_t> tracks;
        for (const auto& bar : bars)
            if (std::find(tracks.begin(), tracks.end(), bar.taskID) == tracks.end()) {
                // Remembers the task so that its track is named once, however many records it has.
                tracks.push_back(bar.taskID);
                events.push_back(metadata("thread_name", bar.taskID, value_label(bar.taskID, core::LL_TASK_ID_NAMES)));
            }
        for (const auto& bar : bars) {
            core::Json event = core::Json::object();
            // The state names the bar while the task picks its track, so a track shows the states
            // its task went through.
            event["name"] = value_label(bar.llState, core::LL_STATE_NAMES);
            event["cat"] = "scheduler";
            event["ph"] = "X";
            // Times are in microseconds, as the format expects: a bar starting at tick 4000 and
            // lasting 2000 gets ts 1000 and dur 500. The args keep the raw ticks.
            event["ts"] = micros(bar.start);
            event["dur"] = micros(bar.taskDuration);
            event["pid"] = PID;
            event["tid"] = bar.taskID;
            event["args"] = {{"index", bar.index},
                             {"taskID", bar.taskID},
                             {"llState", bar.llState},
                             {"startTimeDelta_ticks", bar.startTimeDelta},
                             {"taskDuration_ticks", bar.taskDuration}};
            events.push_back(std::move(event));
        }
    }

    // The error history carries no times: its entries stand at the end of
    // the timeline, in stored order; empty entries (0) are left out.
    if (dump.error && dump.error->record()) {
        const auto& history = dump.error->record()->errorHistory;
        bool named = false;
        for (size_t i = 0; i < history.size(); ++i) {
            if (history[i] == 0) continue;
            // The track is named only when the first real error turns up, so a history of empty
            // entries leaves no empty track.
            if (!named) {
                events.push_back(metadata("thread_name", ERROR_TRACK, "errors"));
                named = true;
            }
            core::Json event = core::Json::object();
            event["name"] = value_label(history[i], core::DBGINF_ERROR_NAMES);
            event["cat"] = "error";
            event["ph"] = "i";
            // Scope "t" limits the mark to its own thread's track.
            event["s"] = "t";
            event["ts"] = micros(end);
            event["pid"] = PID;
            event["tid"] = ERROR_TRACK;
            // All errors share one timestamp, so the index is what tells their stored order.
            event["args"] = {{"index", i}, {"code", history[i]}};
            events.push_back(std::move(event));
        }
    }

    if (dump.connection && dump.connection->record()) {
        core::Json counters = core::Json::object();
        for (const auto& reason : term_reason_counts(*dump.connection->record()))
            counters[std::string(reason.name)] = reason.count;
        core::Json event = core::Json::object();
        event["name"] = "termination reasons";
        event["cat"] = "connection";
        // A counter event belongs to the process and is told apart by its name, so it carries no
        // tid; each key in args is one series.
        event["ph"] = "C";
        event["ts"] = 0.0;
        event["pid"] = PID;
        event["args"] = std::move(counters);
        events.push_back(std::move(event));
    }

    // One event per line: small, and still readable in a text editor.
    std::string text = "{\"traceEvents\": [\n";
    // The separator goes before each event except the first, as JSON allows no trailing comma.
    for (size_t i = 0; i < events.size(); ++i) text += (i ? ",\n" : "") + kit::json::text(events[i], -1, true);
    return text + "\n], \"displayTimeUnit\": \"ms\"}\n";
}

}  // namespace tracedump::views
