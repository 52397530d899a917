// Feeds arbitrary bytes to the GNU ld map reader and the components-file
// reader of oadtool sbom, as a map and a components file would come. Each
// must end on every input with what it read or an error; never a crash, a
// hang, or a read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "oadtool/linkMap.hpp"
#include "oadtool/sbom.hpp"
#include "platform/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    try {
        const oadtool::LinkMap map = oadtool::readLinkMap(bytes, "fuzz.map");
        // Every archive the reader keeps supplied a member, and is named.
        for (const oadtool::LinkedArchive& archive : map.archives)
            if (archive.path.empty() || archive.members.empty()) __builtin_trap();
        for (const std::string& object : map.objects)
            if (object.empty()) __builtin_trap();
    } catch (const kit::Error&) {
    }
    try {
        for (const oadtool::ComponentRule& rule : oadtool::readComponentsFile(bytes, "fuzz.json"))
            oadtool::globMatch(rule.match, rule.name);
    } catch (const kit::Error&) {
    }
    return 0;
}
