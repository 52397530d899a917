// What a GNU ld map file (-Wl,-Map=FILE) says went into a link: the archives
// that supplied members, with those members, and the files linked directly.
// The reader takes the map's bytes and checks every line it uses; a file
// that is not a GNU ld map is an error naming the line where that shows.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace oadtool {

// One archive that supplied at least one member to the link.
struct LinkedArchive {
    std::string path;               // as the map names it
    std::set<std::string> members;  // the member names, sorted
};

struct LinkMap {
    std::vector<LinkedArchive> archives;  // in the order the map first names them
    std::vector<std::string> objects;     // files linked directly (LOAD lines that are no archive), in order
};

// Reads the map held in `bytes`; `name` is the file name errors carry:
// "'app.map': line 3: not a GNU ld map file: ...". A map starts with one of
// ld's section headings ("Archive member included to satisfy reference by
// file (symbol)", "Allocating common symbols", "Discarded input sections",
// "Memory Configuration", "Linker script and memory map" and the others
// ld writes) and holds "Linker script and memory map"; archive members are
// read from the first section, the files linked directly from the LOAD lines
// of the memory map. A LOAD line whose path
// ends in ".a" or ".lib" names an archive, which counts only when it supplied
// a member; the temporary objects of link-time optimisation (".ltrans.o")
// and ld's "linker stubs" are no input. Time and memory are linear in the
// size of the map.
LinkMap readLinkMap(std::span<const uint8_t> bytes, const std::string& name);

}  // namespace oadtool
