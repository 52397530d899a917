/*
 * Renders one decoded dump as text for a terminal, with optional ANSI bold and red. terminal_view
 * creates a Writer and hands it to the section functions one after the other; each appends a
 * heading and then its fields and tables, or a notice when the domain fell short. Prose goes
 * through Writer::line, which keeps it within the width, while tables come laid out from
 * text_table and are appended to the text directly. Nothing is printed here: the caller receives
 * the whole string.
 */
#include "tracedump/views/terminal_view.hpp"

#include <algorithm>
#include <vector>

#include "cli/cli.hpp"
#include "platform/log.hpp"
#include "tracedump/views/text_table.hpp"
#include "tracedump/views/timeline.hpp"

namespace tracedump::views {

namespace {

// Columns available to Writer::line, its indent included. Tables do not pass through it and are
// not cut by this limit.
constexpr int WIDTH = 100;

// Gathers the output and is the one place that writes escape sequences, so with `colour` false
// none are added to the text.
struct Writer {
    bool colour;
    std::string text;

    // Sets a blank line before each heading except at the very start of the text.
    void heading(const std::string& title) {
        if (!text.empty()) text += "\n";
        text += colour ? "\x1b[1m" + title + "\x1b[0m\n" : title + "\n";
    }
    // A line too long for the width is wrapped, continuation lines indented
    // as the first.
    void line(const std::string& content, size_t indent = 2, bool alarm = false) {
        std::string pad(indent, ' ');
        // The indent has to be smaller than WIDTH: with no room left, the splitting loop below
        // could not advance.
        int room = WIDTH - static_cast<int>(indent);
        std::vector<std::string> parts{content};
        // Content that fits skips the wrapping and keeps its spacing as given, which the padded
        // labels from field rely on.
        if (content.size() > static_cast<size_t>(room)) parts = kit::cli::wrap(content, room);
        // Splits what wrapping left too long: at indent 2 the room is 98, so a part of 250
        // characters gives lines of 98, 98 and 54. Empty content never enters the inner loop and
        // writes no line at all.
        for (const auto& whole : parts)
            for (size_t at = 0; at < whole.size(); at += static_cast<size_t>(room))  // a word longer than a line
                emit(pad, whole.substr(at, static_cast<size_t>(room)), alarm);
    }
    // Colour is switched on and off within each line, so every piece of a wrapped alarm is red
    // while the indent and the line break stay outside the sequence.
    void emit(const std::string& pad, const std::string& part, bool alarm) {
        text += pad + (alarm && colour ? "\x1b[31m" + part + "\x1b[0m" : part) + "\n";
    }
    void field(const std::string& name, const std::string& value) {
        std::string label = name;
        // Pads labels to 20 columns so that values line up, but leaves at least two spaces after a
        // long one: "history" fills 20, a name of 25 characters takes 27.
        label.resize(std::max<size_t>(label.size() + 2, 20), ' ');
        line(label + value);
    }
    void not_decoded(const std::string& shortage) { line("not decoded: " + shortage, 2, true); }
};

std::string yes_no(bool value) { return value ? "yes" : "no"; }
std::string role(uint8_t flags) { return (flags & 0x02) ? "central" : "peripheral"; }

// A domain without a record still gets its heading, followed by the reason; the record is touched
// only after that check.
void scheduler(Writer& out, const core::SchedulerDomain& domain) {
    out.heading("SCHEDULER");
    if (!domain.record()) return out.not_decoded(domain.shortage());
    const auto& record = *domain.record();
    out.field("active tasks", active_tasks_text(record.activeTasks));
    out.field("last command", "started at " + ms_text(record.lastCmdStartTime) + " ms (" +
                                  std::to_string(record.lastCmdStartTime) + " ticks)");
    out.field("history", std::to_string(record.schedHistory.size()) + " records, recCnt " +
                             std::to_string(record.recCnt) + "; times in ms, 4000 ticks = 1 ms");
    out.line("start: the first record at 0, each later one its delta after the start of the one before");
    // Leaves before the table, which would have titles and no rows.
    if (record.schedHistory.empty()) return;
    std::vector<std::vector<std::string>> rows;
    for (const auto& bar : timeline(record))
        rows.push_back({std::to_string(bar.index), value_label(bar.taskID, core::LL_TASK_ID_NAMES),
                        value_label(bar.llState, core::LL_STATE_NAMES), ms_text(bar.start), ms_text(bar.startTimeDelta),
                        ms_text(bar.taskDuration)});
    out.text +=
        "\n" +
        text_table({{"#", true}, {"task"}, {"link-layer state"}, {"start", true}, {"delta", true}, {"duration", true}},
                   rows);
}

// Shows the counters first, then the termination reasons, then the established and terminated
// entries. The last two always get a line with their number, so an empty list shows as (0) and
// just its table is left out.
void connection(Writer& out, const core::ConnectionDomain& domain) {
    out.heading("CONNECTIONS");
    if (!domain.record()) return out.not_decoded(domain.shortage());
    const auto& record = *domain.record();
    // A 64-bit sum, since several 16-bit counters together can exceed 65535.
    uint64_t total = 0;
    for (uint16_t count : record.termReasonStat) total += count;
    out.field("active / maximum",
              std::to_string(record.numActiveConns) + " / " + std::to_string(record.maxActiveConns));
    out.field("event counter", std::to_string(record.eventCtr));
    out.field("terminations",
              std::to_string(total) + " counted by reason, connTermCnt " + std::to_string(record.connTermCnt));

    std::vector<std::vector<std::string>> reasons;
    for (const auto& reason : term_reason_counts(record))
        reasons.push_back({std::string(reason.name), code_text(reason.code), std::to_string(reason.count)});
    out.text += "\n" + text_table({{"termination reason"}, {"code"}, {"count", true}}, reasons);

    // The blank line is added by hand, because line does not separate blocks the way heading does.
    out.text += "\n";
    out.line("established (" + std::to_string(record.connEst.size()) + ")");
    if (!record.connEst.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (size_t i = 0; i < record.connEst.size(); ++i) {
            const auto& entry = record.connEst[i];
            // Flag 0x01 means active and 0x04 encrypted; 0x02 is read by role. A value of 0x06
            // gives no, central, yes.
            rows.push_back({std::to_string(i), yes_no(entry.flags & 0x01), role(entry.flags),
                            yes_no(entry.flags & 0x04), std::to_string(entry.eventNumEst)});
        }
        out.text += text_table({{"#", true}, {"active"}, {"role"}, {"encrypted"}, {"established at", true}}, rows, 4);
    }
    out.line("terminated (" + std::to_string(record.connTerm.size()) + ")");
    if (!record.connTerm.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (size_t i = 0; i < record.connTerm.size(); ++i) {
            const auto& entry = record.connTerm[i];
            // The cells follow the column list of the table below by position, so both must change
            // together.
            rows.push_back({std::to_string(i), core::hex_text(entry.peerAddr),
                            value_label(entry.termReason, core::DBGINF_CONN_TERM_LL_NAMES), code_text(entry.termReason),
                            role(entry.flags), yes_no(entry.flags & 0x04),
                            std::to_string(core::ConnectionInterval::decode(entry.connInterval)),
                            std::to_string(entry.connEvent), std::to_string(entry.eventNumEst),
                            std::to_string(entry.eventNumTerm)});
        }
        out.text += text_table({{"#", true},
                                {"peer"},
                                {"reason"},
                                {"code"},
                                {"role"},
                                {"enc"},
                                {"ms", true},
                                {"event", true},
                                {"est", true},
                                {"term", true}},
                               rows, 4);
        // Explains the shortened titles, which keep this ten-column table narrow.
        out.line("ms: connection interval; event: connEvent; est, term: event numbers", 4);
    }
}

void errors(Writer& out, const core::ErrorDomain& domain) {
    out.heading("ERRORS");
    if (!domain.record()) return out.not_decoded(domain.shortage());
    const auto& record = *domain.record();
    out.field("count", std::to_string(record.errorCnt));
    out.field("history", std::to_string(record.errorHistory.size()) + " entries, 0 = empty");
    if (record.errorHistory.empty()) return;
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < record.errorHistory.size(); ++i) {
        uint16_t code = record.errorHistory[i];
        // Slots holding 0 are listed with a dash and not skipped, so the first column stays the
        // position in the history.
        rows.push_back({std::to_string(i), std::to_string(code),
                        code == 0 ? std::string("-") : value_label(code, core::DBGINF_ERROR_NAMES)});
    }
    out.text += "\n" + text_table({{"#", true}, {"code", true}, {"error"}}, rows);
}

// Used when the dump has no such domain at all; the bitmap shows what it announced. A domain that
// is there but incomplete goes to not_decoded instead.
void absent(Writer& out, const char* title, uint16_t bitmap) {
    out.heading(title);
    out.line(kit::log::format("not in this dump (bitmap 0x%04X)", bitmap));
}

}  // namespace

// The name is written first, at indent 0, so a non-empty name makes the first section heading get
// its blank line. `colour` is the caller's decision; no terminal is examined here.
std::string terminal_view(const core::DecodedDump& dump, const std::string& dump_name, bool colour) {
    Writer out{colour, {}};
    out.line(dump_name, 0);
    // A short header ends the view after the notice, before any of the block's figures or domains
    // are used.
    if (!dump.header_decoded()) {
        out.not_decoded(dump.header_shortage);
        return out.text;
    }
    std::string block =
        kit::log::format("debug-information block of %u bytes, bitmap 0x%04X", dump.totalLen, dump.bitmap);
    // Bytes following the block are mentioned only when there are some.
    if (dump.rest_len) block += ", " + std::to_string(dump.rest_len) + " bytes behind it";
    out.line(block);
    if (dump.scheduler)
        scheduler(out, *dump.scheduler);
    else
        absent(out, "SCHEDULER", dump.bitmap);
    if (dump.connection)
        connection(out, *dump.connection);
    else
        absent(out, "CONNECTIONS", dump.bitmap);
    if (dump.error)
        errors(out, *dump.error);
    else
        absent(out, "ERRORS", dump.bitmap);
    return out.text;
}

}  // namespace tracedump::views
