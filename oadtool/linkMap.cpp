/*
 * Reads a GNU ld map line by line and collects the archive members and directly loaded files of a
 * link. readLinkMap is a small state machine: a heading at the start of a line switches the
 * section, and the section decides how the lines below it are read. Content before the first
 * heading, a malformed line in a section that is used, or a missing memory map ends the read
 * through fail, which throws with the line number.
 */
#include "oadtool/linkMap.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace oadtool {

namespace {

constexpr std::string_view ARCHIVE_MEMBERS = "Archive member included to satisfy reference by file (symbol)";
constexpr std::string_view MEMORY_MAP = "Linker script and memory map";
// Every section heading ld writes into a map.
constexpr std::array<std::string_view, 7> HEADINGS = {
    ARCHIVE_MEMBERS,
    "As-needed library included to satisfy reference by file (symbol)",
    "Allocating common symbols",
    "Discarded input sections",
    "Memory Configuration",
    MEMORY_MAP,
    "Cross Reference Table"};

// Returns a view into the caller's text, not a copy; a line of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Ignores indentation, so readLinkMap tests separately that the heading starts at the first
// column.
bool isHeading(std::string_view line) {
    return std::find(HEADINGS.begin(), HEADINGS.end(), trimmed(line)) != HEADINGS.end();
}

bool isArchivePath(std::string_view path) { return path.ends_with(".a") || path.ends_with(".lib"); }

// The objects that link-time optimisation writes for the link itself
// ("/tmp/ccAb12Cd.ltrans0.ltrans.o"): temporary files under a new name each
// run, made of the objects the map names besides them.
bool isLtoOutput(std::string_view path) { return path.ends_with(".ltrans.o"); }

// Being noreturn, it lets callers go on without a return or break after it.
[[noreturn]] void fail(const std::string& name, size_t line, const std::string& why) {
    throw kit::Error("'" + name + "': line " + std::to_string(line) + ": not a GNU ld map file: " + why);
}

// A line as a message quotes it: printable, and cut short when it is long.
std::string quoted(std::string_view line) {
    constexpr size_t SHOWN = 60;
    // The cut is made on the raw line before kit::printable, and the dots depend on the raw
    // length: a line of 61 characters shows its first 60 and then "...".
    std::string text = kit::printable(std::string(line.substr(0, SHOWN)));
    return "'" + text + (line.size() > SHOWN ? "...'" : "'");
}

}  // namespace

LinkMap readLinkMap(std::span<const uint8_t> bytes, const std::string& name) {
    // A view over the caller's bytes; the result holds its own strings, so the bytes need to live
    // only during the call.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        fail(name,
             static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n')) + 1,
             "it holds a NUL byte, and a map is text");
    LinkMap map;
    // Maps an archive path to its position in map.archives. An index stays valid when the vector
    // grows, which a pointer to an element would not.
    std::map<std::string, size_t, std::less<>> archiveIndex;
    std::set<std::string, std::less<>> objectsSeen;
    enum class Section { Start, Members, Other, MemoryMap } section = Section::Start;
    size_t number = 0;
    bool sawMemoryMap = false;
    for (size_t at = 0; at < text.size();) {
        // A last line without a line break has no '\n' to find, so its end is the end of the text;
        // `at` then passes the size and the loop stops.
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trimmed(line).empty()) continue;
        if (isHeading(line) && line.front() != ' ' && line.front() != '\t') {
            const std::string_view heading = trimmed(line);
            section = heading == ARCHIVE_MEMBERS ? Section::Members
                      : heading == MEMORY_MAP    ? Section::MemoryMap
                                                 : Section::Other;
            // Remembered apart from `section`, because a later heading such as the cross reference
            // table moves the section on.
            sawMemoryMap = sawMemoryMap || section == Section::MemoryMap;
            continue;
        }
        switch (section) {
        case Section::Start:
            fail(name, number,
                 quoted(line) + " is none of ld's section headings ('" + std::string(MEMORY_MAP) + "' and the others)");
        case Section::Members: {
            // "archive(member)" at the start of a line; the file and
            // symbol that pulled it in follow on the same line or, for a
            // long name, on the next line, indented.
            if (line.front() == ' ' || line.front() == '\t') continue;
            // For "libc.a(printf.o)" open is 6 and close is 15, which gives the archive "libc.a"
            // and a member of 15 - 6 - 1 = 8 characters, "printf.o".
            const size_t open = line.find('(');
            const size_t close = open == std::string_view::npos ? open : line.find(')', open);
            if (open == std::string_view::npos || close == std::string_view::npos || open == 0 || close == open + 1)
                fail(name, number, quoted(line) + " names no archive member as 'archive(member)'");
            const std::string archive(line.substr(0, open));
            const std::string member(line.substr(open + 1, close - open - 1));
            auto found = archiveIndex.find(archive);
            if (found == archiveIndex.end()) {
                // The size before push_back is the index the new archive will have, so the index
                // entry has to be made first.
                found = archiveIndex.emplace(archive, map.archives.size()).first;
                map.archives.push_back({archive, {}});
            }
            map.archives[found->second].members.insert(member);
            break;
        }
        case Section::Other:
            break;
        case Section::MemoryMap: {
            constexpr std::string_view LOAD = "LOAD ";
            // Other lines of the memory map, such as section addresses, are passed over without a
            // check.
            if (!line.starts_with(LOAD)) break;
            const std::string_view path = trimmed(line.substr(LOAD.size()));
            if (path.empty()) fail(name, number, "a LOAD line names no file");
            // Archives, ld's own stubs and LTO's temporaries are no object
            // file of the link.
            if (path == "linker stubs" || isArchivePath(path) || isLtoOutput(path)) break;
            // insert reports true only for a path not met before, so a file loaded twice is listed
            // once, at its first place.
            if (objectsSeen.insert(std::string(path)).second) map.objects.emplace_back(path);
            break;
        }
        }
    }
    if (section == Section::Start) fail(name, std::max<size_t>(number, 1), "the file holds no text");
    if (!sawMemoryMap) fail(name, number, "it ends without the '" + std::string(MEMORY_MAP) + "' section");
    return map;
}

}  // namespace oadtool
