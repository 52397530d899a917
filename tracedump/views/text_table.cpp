/*
 * Lays out a table in two passes, first measuring each column in bytes over its title and cells,
 * then writing title and rows through one line builder; cells beyond the last column are dropped.
 */
#include "tracedump/views/text_table.hpp"

#include <algorithm>

namespace tracedump::views {

std::string text_table(const std::vector<TextColumn>& columns, const std::vector<std::vector<std::string>>& rows,
                       size_t indent) {
    std::vector<size_t> widths(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        widths[c] = columns[c].title.size();
        for (const auto& row : rows)
            if (c < row.size()) widths[c] = std::max(widths[c], row[c].size());
    }
    std::string text;
    auto line = [&](auto cell_of) {
        std::string out(indent, ' ');
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string& cell = cell_of(c);
            std::string pad(widths[c] - std::min(widths[c], cell.size()), ' ');
            if (c > 0) out += "  ";
            out += columns[c].right ? pad + cell : cell + pad;
        }
        // On an all-blank line the search gives npos, and npos + 1 wraps to 0, so everything is
        // erased.
        out.erase(out.find_last_not_of(' ') + 1);
        text += out + "\n";
    };
    line([&](size_t c) -> const std::string& { return columns[c].title; });
    // The lambda returns a reference, so the blank for a short row must outlive the call.
    static const std::string empty;
    for (const auto& row : rows) line([&](size_t c) -> const std::string& { return c < row.size() ? row[c] : empty; });
    return text;
}

}  // namespace tracedump::views
