// `--out_html`: a decoded dump as one self-contained HTML page (inline CSS
// and SVG, no script, nothing fetched): the scheduler timeline, the
// termination-reason chart and the connection and error tables.
#pragma once

#include <string>

#include "tracedump/core/debug_info.hpp"

namespace tracedump::views {

// Text made safe inside HTML elements and attribute values.
std::string html_escape(const std::string& text);

std::string html_report(const core::DecodedDump& dump, const std::string& dump_name);

}  // namespace tracedump::views
