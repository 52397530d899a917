/*
 * Renders one decoded dump as a single HTML page, built front to back in one growing string.
 * html_report writes the head and then, for each of the three domains, the full section, a
 * shortage notice when the domain is present but has no record, or a note that the dump does not
 * carry it. The section functions append through Page, whose helpers escape text values while its
 * add does not, so markup assembled by hand has to call html_escape itself. Lanes, positions and
 * colours are worked out here from the bars and counts that the timeline helpers derive.
 */
#include "tracedump/views/html_report.hpp"

#include <algorithm>
#include <array>

#include "platform/log.hpp"
#include "tracedump/views/timeline.hpp"

namespace tracedump::views {

namespace {

// The timeline's geometry, in SVG user units (pixels).
constexpr double LABEL_WIDTH = 180;
// The whole time span is scaled to this width, so a longer history gets a denser plot, not a wider
// page.
constexpr double PLOT_WIDTH = 760;
constexpr double LANE_HEIGHT = 30;
// Must stay below LANE_HEIGHT: half the difference, here 5, is the gap above and below each bar.
constexpr double BAR_HEIGHT = 20;
// Space above the first lane for the time labels; every lane's y starts from it.
constexpr double AXIS_HEIGHT = 30;

// One colour per link-layer state value 0 to 19; others are grey.
constexpr std::array<const char*, 20> state_colours{
    "#9e9e9e", "#1f77b4", "#aec7e8", "#17becf", "#9edae5", "#2ca02c", "#98df8a", "#ff7f0e", "#d62728", "#8c564b",
    "#c49c94", "#e377c2", "#f7b6d2", "#7f7f7f", "#bcbd22", "#607d8b", "#607d8b", "#9467bd", "#c5b0d5", "#dbdb8d",
};

// The size test comes first so that the array is not indexed past its 20 entries. A value inside
// the table but without a name also gets the fallback, whatever colour its slot holds.
const char* state_colour(uint8_t state) {
    return state < state_colours.size() && core::enum_name(state, core::LL_STATE_NAMES) ? state_colours[state]
                                                                                        : "#607d8b";
}

// Fixed three decimals for SVG coordinates, so 180 becomes "180.000". Bar positions along the time
// axis need more and are formatted separately.
std::string number(double value) { return kit::log::format("%.3f", value); }

// Milliseconds without the trailing zeros of ms_text ("27.75", "0").
std::string short_ms(uint64_t ticks) {
    // Relies on the text having a decimal point, since the zeros of a bare "10" would be eaten
    // too. "0.000" is cut to "0." and then to "0"; the point stops the erasing, so the text cannot
    // become empty.
    std::string text = ms_text(ticks);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

// Placed inline in the page head, because the page's content policy allows inline styles and no
// other source.
constexpr const char* style = R"(
body { font: 14px/1.4 system-ui, sans-serif; color: #222; margin: 24px; max-width: 1000px; }
h1 { font-size: 20px; margin: 0 0 4px; } h2 { font-size: 17px; margin: 28px 0 8px; border-bottom: 1px solid #ccc; }
h3 { font-size: 15px; margin: 16px 0 6px; }
p.note { color: #555; margin: 4px 0; } p.shortage { color: #b00020; font-weight: bold; }
table { border-collapse: collapse; margin: 6px 0; } th, td { padding: 2px 10px; border-bottom: 1px solid #e4e4e4; }
th { text-align: left; background: #f4f4f4; } td.num { text-align: right; font-variant-numeric: tabular-nums; }
dl { display: grid; grid-template-columns: max-content auto; gap: 2px 16px; margin: 6px 0; } dt { color: #555; }
dd { margin: 0; } svg text { font: 12px system-ui, sans-serif; fill: #222; } .legend span { margin-right: 14px; }
.swatch { display: inline-block; width: 12px; height: 12px; margin-right: 4px; vertical-align: -1px; }
)";

// Collects the page in order of the calls; nothing is inserted later, so an element has to be
// closed before the next section starts.
struct Page {
    std::string html;

    // Appends as is: the argument is markup, and any text value inside it must have been escaped
    // by the caller. The title of heading and the id of table are likewise written unescaped and
    // are meant for literals.
    void add(const std::string& text) { html += text; }
    void heading(const char* title) { html += std::string("<h2>") + title + "</h2>\n"; }
    void note(const std::string& text) { html += "<p class=\"note\">" + html_escape(text) + "</p>\n"; }
    void shortage(const std::string& text) {
        html += "<p class=\"shortage\">Not decoded: " + html_escape(text) + "</p>\n";
    }
    // A definition list of name and value pairs, shown in the order given; both halves are escaped
    // here, so callers pass plain text.
    void facts(const std::vector<std::pair<std::string, std::string>>& items) {
        html += "<dl>\n";
        for (const auto& [name, value] : items)
            html += "<dt>" + html_escape(name) + "</dt><dd>" + html_escape(value) + "</dd>\n";
        html += "</dl>\n";
    }
    // A table whose columns flagged in `numeric` stand flush right.
    void table(const std::string& id, const std::vector<std::string>& titles, const std::vector<bool>& numeric,
               const std::vector<std::vector<std::string>>& rows) {
        html += "<table id=\"" + id + "\">\n<tr>";
        for (const auto& title : titles) html += "<th>" + html_escape(title) + "</th>";
        html += "</tr>\n";
        for (const auto& row : rows) {
            html += "<tr>";
            // `numeric` may be shorter than a row: columns beyond its end are left-aligned, where
            // an unchecked index would read out of bounds.
            for (size_t c = 0; c < row.size(); ++c)
                html +=
                    (c < numeric.size() && numeric[c] ? "<td class=\"num\">" : "<td>") + html_escape(row[c]) + "</td>";
            html += "</tr>\n";
        }
        html += "</table>\n";
    }
};

std::string yes_no(bool value) { return value ? "yes" : "no"; }
// Bit 0x02 of a connection entry's flags tells the role: 0x03 is central, 0x05 is peripheral.
std::string role(uint8_t flags) { return (flags & 0x02) ? "central" : "peripheral"; }

// Draws one lane per task, a time axis of five marks, one rectangle per record and a legend of the
// states used. Lanes are drawn before axis and bars because SVG paints in document order, and
// their backgrounds would otherwise cover both.
void timeline_svg(Page& page, const std::vector<TimelineBar>& bars) {
    std::vector<uint8_t> lanes;  // task values in order of first appearance
    // The position in this list is the lane number, so a task keeps one lane however often it
    // recurs: tasks 4, 2, 4 give lanes 4 and 2.
    for (const auto& bar : bars)
        if (std::find(lanes.begin(), lanes.end(), bar.taskID) == lanes.end()) lanes.push_back(bar.taskID);
    uint64_t end = timeline_end(bars);
    // An end of 0 would divide by zero; scale 0 then puts every bar at the left edge with no
    // width. An end of 8000 ticks gives 0.095 pixels per tick, so 400 ticks are 38 pixels wide.
    double scale = end ? PLOT_WIDTH / static_cast<double>(end) : 0.0;  // pixels per tick
    double height = AXIS_HEIGHT + LANE_HEIGHT * static_cast<double>(lanes.size());
    // The extra 20 is a margin to the right of the plot.
    double width = LABEL_WIDTH + PLOT_WIDTH + 20;

    // The inverse of the scale is stored with the drawing, so that a pixel distance can be turned
    // back into ticks; 0 stands for a history without extent.
    page.add("<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
             number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\" data-ticks-per-px=\"" +
             (scale > 0 ? kit::log::format("%.9g", 1 / scale) : std::string("0")) + "\">\n");
    // Lanes with their task names, then the time axis.
    for (size_t lane = 0; lane < lanes.size(); ++lane) {
        // Lanes stack downward from the axis strip: lane 0 starts at 30, lane 2 at 90. The same
        // formula places the bars below and must change with it.
        double y = AXIS_HEIGHT + LANE_HEIGHT * static_cast<double>(lane);
        page.add("<rect x=\"" + number(LABEL_WIDTH) + "\" y=\"" + number(y) + "\" width=\"" + number(PLOT_WIDTH) +
                 "\" height=\"" + number(LANE_HEIGHT) + "\" fill=\"" + (lane % 2 ? "#ffffff" : "#f6f6f6") +
                 "\"/>\n<text x=\"4\" y=\"" + number(y + LANE_HEIGHT / 2 + 4) + "\">" +
                 html_escape(value_label(lanes[lane], core::LL_TASK_ID_NAMES)) + "</text>\n");
    }
    for (int tick = 0; tick <= 4; ++tick) {
        double x = LABEL_WIDTH + PLOT_WIDTH * tick / 4;
        // Dividing before multiplying keeps the product within `end`, so it cannot overflow; the
        // remainder is added at the last mark to make that label exact. An end of 10 ticks gives
        // 0, 2, 4, 6, 10.
        uint64_t at = end / 4 * static_cast<uint64_t>(tick) + (tick == 4 ? end % 4 : 0);
        // The outer labels are anchored at their start and end so that they do not reach past the
        // plot's edges; the inner ones are centred on their line.
        page.add("<line x1=\"" + number(x) + "\" y1=\"" + number(AXIS_HEIGHT - 6) + "\" x2=\"" + number(x) +
                 "\" y2=\"" + number(height) + "\" stroke=\"#bbb\"/>\n<text x=\"" + number(x) + "\" y=\"" +
                 number(AXIS_HEIGHT - 10) + "\" text-anchor=\"" +
                 (tick == 0   ? "start"
                  : tick == 4 ? "end"
                              : "middle") +
                 "\">" + short_ms(at) + " ms</text>\n");
    }
    for (const auto& bar : bars) {
        // The search finds a lane for every bar, because the list was built from the same bars.
        size_t lane = static_cast<size_t>(std::find(lanes.begin(), lanes.end(), bar.taskID) - lanes.begin());
        double y = AXIS_HEIGHT + LANE_HEIGHT * static_cast<double>(lane) + (LANE_HEIGHT - BAR_HEIGHT) / 2;
        std::string task = value_label(bar.taskID, core::LL_TASK_ID_NAMES);
        std::string state = value_label(bar.llState, core::LL_STATE_NAMES);
        // The line breaks in the tip become character references in html_escape and show as
        // separate lines in the tooltip.
        std::string tip = "#" + std::to_string(bar.index) + " " + task + ", " + state + "\nstart " +
                          ms_text(bar.start) + " ms, delta " + ms_text(bar.startTimeDelta) + " ms (" +
                          std::to_string(bar.startTimeDelta) + " ticks)\nduration " + ms_text(bar.taskDuration) +
                          " ms (" + std::to_string(bar.taskDuration) + " ticks)";
        // Start and width get six decimals since short tasks shrink below a thousandth of a pixel:
        // over 4000000 ticks, 2 ticks are 0.00038 pixels, which three decimals would round to 0.
        // The data attributes carry the exact ticks.
        page.add("<rect class=\"bar\" data-index=\"" + std::to_string(bar.index) + "\" data-task=\"" +
                 html_escape(task) + "\" data-state=\"" + html_escape(state) + "\" data-start-ticks=\"" +
                 std::to_string(bar.start) + "\" data-duration-ticks=\"" + std::to_string(bar.taskDuration) +
                 "\" x=\"" + kit::log::format("%.6f", LABEL_WIDTH + static_cast<double>(bar.start) * scale) +
                 "\" y=\"" + number(y) + "\" width=\"" +
                 kit::log::format("%.6f", static_cast<double>(bar.taskDuration) * scale) + "\" height=\"" +
                 number(BAR_HEIGHT) + "\" fill=\"" + state_colour(bar.llState) + "\" stroke=\"#333\" " +
                 "stroke-width=\"0.5\"><title>" + html_escape(tip) + "</title></rect>\n");
    }
    page.add("</svg>\n");

    // The legend lists just the states that occur, in order of first appearance. States sharing a
    // colour still get an entry each, so the name tells them apart.
    std::vector<uint8_t> states;
    for (const auto& bar : bars)
        if (std::find(states.begin(), states.end(), bar.llState) == states.end()) states.push_back(bar.llState);
    page.add("<p class=\"legend\">");
    for (uint8_t state : states)
        page.add(std::string("<span><i class=\"swatch\" style=\"background:") + state_colour(state) + "\"></i>" +
                 html_escape(value_label(state, core::LL_STATE_NAMES)) + "</span>");
    page.add("</p>\n");
}

// The section's heading is written before the record is looked at, so a domain that fell short
// still shows up under its title, with the reason in place of the data.
void scheduler(Page& page, const core::SchedulerDomain& domain) {
    page.heading("Scheduler");
    if (!domain.record()) return page.shortage(domain.shortage());
    const auto& record = *domain.record();
    page.facts({{"active tasks", active_tasks_text(record.activeTasks)},
                {"last command started at",
                 ms_text(record.lastCmdStartTime) + " ms (" + std::to_string(record.lastCmdStartTime) + " ticks)"},
                {"history",
                 std::to_string(record.schedHistory.size()) + " records, recCnt " + std::to_string(record.recCnt)}});
    page.note(
        "Time base: 4000 radio-timer ticks make 1 ms. The first record starts at 0; each later one starts "
        "its start-time delta after the start of the record before it. One lane per task, each bar from "
        "the record's start to its end, coloured by link-layer state; hover a bar for its values.");
    auto bars = timeline(record);
    // An empty history ends the section here, without an empty drawing and a table of headers
    // alone.
    if (bars.empty()) return page.note("The history holds no records.");
    timeline_svg(page, bars);
    // The table repeats the bars as figures, from the same list, so its "#" matches the data-index
    // of the rectangles.
    std::vector<std::vector<std::string>> rows;
    for (const auto& bar : bars)
        rows.push_back({std::to_string(bar.index), value_label(bar.taskID, core::LL_TASK_ID_NAMES),
                        value_label(bar.llState, core::LL_STATE_NAMES), ms_text(bar.start), ms_text(bar.startTimeDelta),
                        ms_text(bar.taskDuration)});
    // The flags pair with the titles by position; a column added to one list has to be added to
    // the other and to the rows.
    page.table("history", {"#", "task", "link-layer state", "start ms", "delta ms", "duration ms"},
               {true, false, false, true, true, true}, rows);
}

// Draws one horizontal bar per reason, in the order given, with the longest filling the plot. Zero
// counts keep their row, with a bar of no width, so the full set of reasons stays visible.
void term_reason_chart(Page& page, const std::vector<TermReasonCount>& reasons) {
    // Label and plot are followed by 60 units of room for the count written behind the longest
    // bar.
    constexpr double label = 300, plot = 460, row = 22;
    // Starting at 1 avoids a division by zero when every count is 0.
    uint64_t most = 1;
    for (const auto& reason : reasons) most = std::max(most, reason.count);
    double height = row * static_cast<double>(reasons.size()) + 4;
    page.add("<svg id=\"terminations\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(label + plot + 60) +
             "\" height=\"" + number(height) + "\">\n");
    for (size_t i = 0; i < reasons.size(); ++i) {
        const auto& reason = reasons[i];
        double y = row * static_cast<double>(i) + 2;
        // With a highest count of 8, a reason counted 2 times gets 460 * 2 / 8 = 115 units.
        double w = plot * static_cast<double>(reason.count) / static_cast<double>(most);
        std::string name = std::string(reason.name) + " (" + code_text(reason.code) + ")";
        page.add("<text x=\"0\" y=\"" + number(y + 15) + "\">" + html_escape(name) + "</text>\n" +
                 "<rect class=\"reason\" data-reason=\"" + html_escape(std::string(reason.name)) + "\" data-count=\"" +
                 std::to_string(reason.count) + "\" x=\"" + number(label) + "\" y=\"" + number(y + 2) + "\" width=\"" +
                 number(w) + "\" height=\"16\" fill=\"" + (reason.count ? "#d62728" : "#ddd") + "\"><title>" +
                 html_escape(name + ": " + std::to_string(reason.count)) + "</title></rect>\n" + "<text x=\"" +
                 number(label + w + 6) + "\" y=\"" + number(y + 15) + "\">" + std::to_string(reason.count) +
                 "</text>\n");
    }
    page.add("</svg>\n");
}

void connection(Page& page, const core::ConnectionDomain& domain) {
    page.heading("Connections");
    if (!domain.record()) return page.shortage(domain.shortage());
    const auto& record = *domain.record();
    // Summed in 64 bits, as adding up 16-bit counters could pass 65535. The sum is shown beside
    // connTermCnt and not merged with it, so a difference between the two stays visible.
    uint64_t total = 0;
    for (uint16_t count : record.termReasonStat) total += count;
    page.facts(
        {{"active / maximum", std::to_string(record.numActiveConns) + " / " + std::to_string(record.maxActiveConns)},
         {"event counter", std::to_string(record.eventCtr)},
         {"terminations",
          std::to_string(total) + " counted by reason, connTermCnt " + std::to_string(record.connTermCnt)}});
    page.add("<h3>Termination reasons</h3>\n");
    term_reason_chart(page, term_reason_counts(record));

    page.add("<h3>Established</h3>\n");
    std::vector<std::vector<std::string>> est;
    for (size_t i = 0; i < record.connEst.size(); ++i) {
        const auto& entry = record.connEst[i];
        // The flags are read bit by bit: 0x01 active, 0x02 central, 0x04 encrypted. 0x05 thus
        // reads as active, peripheral, encrypted.
        est.push_back({std::to_string(i), yes_no(entry.flags & 0x01), role(entry.flags), yes_no(entry.flags & 0x04),
                       std::to_string(entry.eventNumEst)});
    }
    page.table("established", {"#", "active", "role", "encrypted", "established at event"},
               {true, false, false, false, true}, est);

    page.add("<h3>Terminated</h3>\n");
    std::vector<std::vector<std::string>> term;
    for (size_t i = 0; i < record.connTerm.size(); ++i) {
        const auto& entry = record.connTerm[i];
        // The reason appears both as a label and as its code, so the stored value can be read
        // without the name table. The interval is converted by ConnectionInterval::decode, the
        // event numbers are shown as stored.
        term.push_back({std::to_string(i), core::hex_text(entry.peerAddr),
                        value_label(entry.termReason, core::DBGINF_CONN_TERM_LL_NAMES), code_text(entry.termReason),
                        role(entry.flags), yes_no(entry.flags & 0x04),
                        std::to_string(core::ConnectionInterval::decode(entry.connInterval)),
                        std::to_string(entry.connEvent), std::to_string(entry.eventNumEst),
                        std::to_string(entry.eventNumTerm)});
    }
    page.table("terminated",
               {"#", "peer", "reason", "code", "role", "encrypted", "interval ms", "connEvent", "established at",
                "terminated at"},
               {true, false, false, false, false, false, true, true, true, true}, term);
}

void errors(Page& page, const core::ErrorDomain& domain) {
    page.heading("Errors");
    if (!domain.record()) return page.shortage(domain.shortage());
    const auto& record = *domain.record();
    page.facts({{"error count", std::to_string(record.errorCnt)},
                {"history", std::to_string(record.errorHistory.size()) + " entries, 0 = empty"}});
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < record.errorHistory.size(); ++i) {
        uint16_t code = record.errorHistory[i];
        // Empty slots keep their row with a dash, so "#" remains the position within the history.
        rows.push_back({std::to_string(i), std::to_string(code),
                        code == 0 ? std::string("-") : value_label(code, core::DBGINF_ERROR_NAMES)});
    }
    page.table("errors", {"#", "code", "error"}, {true, true, false}, rows);
}

}  // namespace

// Works in one pass over the input, so the ampersands it inserts are not escaped again: "<b>"
// becomes "&lt;b&gt;". Calling it twice on the same text would double the escapes. Bytes not
// listed pass through unchanged, including those of multi-byte characters.
std::string html_escape(const std::string& text) {
    std::string out;
    // The input size is just a lower bound for the result, which grows when something is replaced.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        // A line break is written as a reference because a raw one inside an attribute value is
        // read as a space.
        case '\n':
            out += "&#10;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The dump name is plain text and is escaped wherever it is written, in the title and in the first
// note.
std::string html_report(const core::DecodedDump& dump, const std::string& dump_name) {
    Page page;
    // The policy forbids scripts and every load, and allows inline styles, which the style block
    // and the legend's swatches depend on. An image, font or script added to the page would be
    // blocked by it.
    page.add(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<title>tracedump: " +
        html_escape(dump_name) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n");
    page.add("<h1>Link-layer debug information</h1>\n");
    page.note("Dump: " + dump_name);
    // Without a whole header the size, bitmap and domains are not consulted; the page then holds
    // the shortage alone and is still closed properly below.
    if (!dump.header_decoded()) {
        page.shortage(dump.header_shortage);
    } else {
        std::string block = kit::log::format("Block of %u bytes, bitmap 0x%04X", dump.totalLen, dump.bitmap);
        if (dump.rest_len) block += ", " + std::to_string(dump.rest_len) + " bytes behind it";
        page.note(block + ".");
        // For a domain missing from the dump, as opposed to one that is there but ran short, which
        // its section function reports. The bitmap is printed as the evidence.
        auto absent = [&](const char* title) {
            page.heading(title);
            page.note(kit::log::format("Not in this dump (bitmap 0x%04X).", dump.bitmap));
        };
        if (dump.scheduler)
            scheduler(page, *dump.scheduler);
        else
            absent("Scheduler");
        if (dump.connection)
            connection(page, *dump.connection);
        else
            absent("Connections");
        if (dump.error)
            errors(page, *dump.error);
        else
            absent("Errors");
    }
    page.add("</body>\n</html>\n");
    return page.html;
}

}  // namespace tracedump::views
