// `tracedump show`: a decoded dump as text tables for a person at a
// terminal.
#pragma once

#include <string>

#include "tracedump/core/debug_info.hpp"

namespace tracedump::views {

// The scheduler, connection and error domains as aligned tables, a domain
// that did not decode as its shortage, lines of at most 100 columns.
// `colour` adds ANSI bold headings and red shortages.
std::string terminal_view(const core::DecodedDump& dump, const std::string& dump_name, bool colour);

}  // namespace tracedump::views
