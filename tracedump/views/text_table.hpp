// Aligned text tables for the terminal view and the fleet summary.
#pragma once

#include <string>
#include <vector>

namespace tracedump::views {

struct TextColumn {
    std::string title;
    bool right = false;  // numbers stand flush right
};

// The table as lines of `indent` spaces and columns two spaces apart, each
// as wide as its widest cell; the title line first. Trailing spaces are
// cut.
std::string text_table(const std::vector<TextColumn>& columns, const std::vector<std::vector<std::string>>& rows,
                       size_t indent = 2);

}  // namespace tracedump::views
