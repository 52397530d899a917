#include "sumstamp/input_file_handlers/elf_handler.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

#include "platform/crc32.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "sumstamp/util/consts.hpp"

namespace sumstamp {

namespace {

// Above this many overlapping pairs the overlap error stops listing them.
constexpr std::size_t MAX_LISTED_OVERLAPS = 1000;

std::string overlap_error(const OverlapMapping& overlaps, bool truncated) {
    std::string message =
        kit::log::format("Cannot add the following CRC sections, because of overlapping CRC write locations: %s",
                         get_overlap_mapping_string(overlaps).c_str());
    if (truncated)
        message += kit::log::format(" (only the first %zu overlapping pairs are listed)", MAX_LISTED_OVERLAPS);
    return message;
}

const char* type_name(uint8_t type) {
    switch (type) {
    case 0:
        return "NOTYPE";
    case 1:
        return "OBJECT";
    case 2:
        return "FUNC";
    case 3:
        return "SECTION";
    case 4:
        return "FILE";
    case 5:
        return "COMMON";
    case 6:
        return "TLS";
    case 10:
        return "GNU_IFUNC";
    case 12:
        return "HIOS";
    case 13:
        return "LOPROC";
    case 15:
        return "HIPROC";
    default:
        return "UNDEFINED";
    }
}

const char* binding_name(uint8_t binding) {
    switch (binding) {
    case 0:
        return "LOCAL";
    case 1:
        return "GLOBAL";
    case 2:
        return "WEAK";
    case 10:
        return "GNU_UNIQUE";
    case 12:
        return "HIOS";
    case 13:
        return "LOPROC";
    case 15:
        return "HIPROC";
    default:
        return "UNDEFINED";
    }
}

// The name as the C++ ABI's demangler reads it, or the name itself when the
// demangler refuses it. The demangler is given every name, so a name that
// reads as a type ("i", "Ss") is shown as that type ("int", "std::string").
std::string demangled(std::string_view name) {
    int status = 0;
    char* text = abi::__cxa_demangle(std::string(name).c_str(), nullptr, nullptr, &status);
    std::string result = status == 0 && text != nullptr ? std::string(text) : std::string(name);
    std::free(text);
    return result;
}

// `text`, filled with spaces to `width` characters when it is shorter.
void append_column(std::string& line, std::string_view text, std::size_t width) {
    line += text;
    if (text.size() < width) line.append(width - text.size(), ' ');
}

std::string hex(uint64_t value) { return kit::log::format("%" PRIx64, value); }

// The one-line rendering of a symbol in the DEBUG lines: the demangled name
// in 30 columns, type, binding, value and size (hexadecimal) in 10 each; a
// dynamic symbol of a file with a version table adds its version: its name
// in 10 columns and its entry in parentheses (hexadecimal), or the marks of
// the local and global indexes and of an entry that names no version (the
// entry in decimal). The name comes from
// the file: the line is shown printable.
std::string render_symbol(const elfimage::Symbol& symbol) {
    std::string line;
    append_column(line, demangled(symbol.name), 30);
    append_column(line, type_name(symbol.type), 10);
    append_column(line, binding_name(symbol.binding), 10);
    append_column(line, hex(symbol.value), 10);
    append_column(line, hex(symbol.size), 10);
    if (symbol.versioned) {
        if (symbol.version == 0)
            append_column(line, "* Local *", 10);
        else if (symbol.version == 1)
            append_column(line, "* Global *", 10);
        else if (symbol.version_found) {
            append_column(line, symbol.version_name, 10);
            line += "(" + hex(symbol.version) + ")";
        } else {
            line += "* ERROR (" + std::to_string(symbol.version) + ") *";
        }
    }
    return kit::printable(line);
}

// Reads the stream to its end. A regular file is read into a buffer of its
// size in one go (no growing and copying of a 5 MB image); anything else,
// such as standard input, through the platform's stream reader.
std::vector<uint8_t> read_whole_stream(std::FILE* stream, const std::string& name) {
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return kit::read_stream(stream, name);
    // The input limit holds for a file named by its path as for standard
    // input; a larger file is refused before any of it is read.
    if (static_cast<uint64_t>(info.st_size) > kit::MAX_INPUT_BYTES) kit::fail_too_large(name, kit::MAX_INPUT_BYTES);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    if (got < bytes.size() && std::ferror(stream)) kit::fail_file("read", name, errno ? errno : EIO);
    bytes.resize(got);
    if (got == static_cast<std::size_t>(info.st_size)) {
        // The file may have grown since fstat: take the rest as well.
        std::vector<uint8_t> rest = kit::read_stream(stream, name, kit::MAX_INPUT_BYTES - got);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
    }
    return bytes;
}

std::optional<mode_t> permission_bits(std::FILE* stream) {
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Set-id and sticky bits are not carried over to a new file.
    return info.st_mode & 0777;
}

}  // namespace

ElfHandler::ElfHandler(std::FILE* stream, const std::string& name) : ElfHandler(read_whole_stream(stream, name), name) {
    mode_ = permission_bits(stream);
}

ElfHandler::ElfHandler(std::vector<uint8_t> image, const std::string& name) : image_(std::move(image)), name_(name) {
    const elfimage::ElfFile elf = elfimage::read_elf_file(image_, name_);
    // Finds the bytes of every section and segment in the file first, which
    // the layout's segments rely on too.
    elfimage::SymbolTables tables = elfimage::read_symbol_tables(image_, elf, name_);
    if (tables.dynamic.empty()) {
        symbols_ = std::move(tables.statics);
    } else {
        symbols_ = std::move(tables.dynamic);
        symbols_.insert(symbols_.end(), tables.statics.begin(), tables.statics.end());
    }
    layout_ = elf_layout(elf);
}

SymbolPairMap ElfHandler::get_crc_symbol_pair_map(const std::string& prefix) {
    SymbolPairMap pairs = join_begin_end_symbol_pairs(get_symbols_with_prefix(prefix));

    for (const auto& [stem, region] : pairs)
        if (region.begin > region.end)
            throw kit::Error(kit::log::format("Beginning comes before end for symbol: %s = (0x%" PRIx64 ", 0x%" PRIx64
                                              ")",
                                              kit::printable(stem).c_str(), region.begin, region.end));

    bool truncated = false;
    OverlapMapping overlaps = get_keys_with_overlapping_write_regions(pairs, MAX_LISTED_OVERLAPS, &truncated);
    if (!overlaps.empty()) throw kit::Error(overlap_error(overlaps, truncated));
    return pairs;
}

SymbolValueMap ElfHandler::get_symbols_with_prefix(const std::string& prefix) {
    auto& log = kit::log::root();
    log.info(kit::log::format("Iterating symbols, looking for prefix: %s", prefix.c_str()));
    // Rendering 20,000 symbols costs more than the rest of the run; render
    // them only when DEBUG lines are shown.
    const bool debug = log.enabled(kit::log::Level::Debug);
    SymbolValueMap values;
    for (const elfimage::Symbol& symbol : symbols_) {
        std::string rendering = debug ? render_symbol(symbol) : std::string();
        if (debug) log.debug(kit::log::format("Checking symbol %s", rendering.c_str()));
        if (!symbol.name.starts_with(prefix)) continue;
        const std::string name(symbol.name);
        if (debug) log.debug(kit::log::format("Found symbol %s", rendering.c_str()));
        // An undefined symbol (a weak reference nothing defines, kept by
        // ld.lld) has the value 0, which is no address of the image.
        if (symbol.shndx == elfimage::SHN_UNDEF) {
            log.warning(kit::log::format("Symbol: %s, is undefined, ignoring", kit::printable(name).c_str()));
            continue;
        }
        values.set(name, symbol.value);
    }
    if (values.empty()) log.warning(kit::log::format("No symbols with prefix: %s found", prefix.c_str()));
    return values;
}

SymbolPairMap ElfHandler::join_begin_end_symbol_pairs(const SymbolValueMap& values) {
    auto& log = kit::log::root();
    if (log.enabled(kit::log::Level::Debug))
        log.debug(
            kit::log::format("Joining value pairs of dictionary: %s", get_symbol_value_map_string(values).c_str()));
    SymbolPairMap pairs;
    for (const auto& [name, value] : values) {
        if (name.ends_with(SECTION_BEGIN_SUFFIX)) {
            std::string stem = name.substr(0, name.size() - SECTION_BEGIN_SUFFIX.size());
            if (const uint64_t* end = values.find(stem + std::string(SECTION_END_SUFFIX)))
                pairs.set(stem, Region{value, *end});
            else
                log.warning(kit::log::format("No matching end value found for %s, ignoring begin value",
                                             kit::printable(name).c_str()));
        } else if (name.ends_with(SECTION_END_SUFFIX)) {
            // Used from its "_begin" partner; one without a partner is dropped.
        } else {
            log.warning(
                kit::log::format("Symbol: %s, does not have a valid suffix, ignoring", kit::printable(name).c_str()));
        }
    }
    return pairs;
}

bool ElfHandler::insert_crc_by_symbol_pair_map(const SymbolPairMap& pairs) {
    auto& log = kit::log::root();
    if (log.enabled(kit::log::Level::Debug))
        log.debug(kit::log::format("Inserting CRCs from map: %s", get_symbol_pair_map_string(pairs).c_str()));
    if (pairs.empty()) return false;
    // The INFO lines are formatted only when shown: an image of many regions
    // would otherwise spend much of its run on lines nobody sees.
    const bool info = log.enabled(kit::log::Level::Info);
    for (const CrcRegion& located : locate_crc_regions(pairs)) {
        const Region& region = located.region;
        if (info)
            log.info(kit::log::format("Inserting CRC section for variable pair with stem: %s = (0x%08" PRIx64
                                      ", 0x%08" PRIx64 ")",
                                      kit::printable(located.stem).c_str(), region.begin, region.end));
        insert_crc_after(located);
    }
    return true;
}

std::vector<CrcRegion> ElfHandler::locate_crc_regions(const SymbolPairMap& pairs) const {
    if (pairs.empty()) return {};

    // Symbol values are addresses only in a linked image with file bytes.
    if (layout_.relocatable)
        throw kit::Error("'" + name_ + "': not a linked executable image (it is a relocatable object file)");
    if (layout_.segments.empty())
        throw kit::Error("'" + name_ +
                         "': not a linked executable image (no loadable segment holds bytes of the file)");

    // Each region's file bytes with its CRC field (begin .. end + 4), found
    // once for the checks and the order, all regions in one search.
    const auto& entries = pairs.entries();
    std::vector<AddressRange> ranges(entries.size());
    std::vector<bool> possible(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Region& region = entries[i].second;
        const uint64_t span = region.end - region.begin;
        possible[i] = region.end >= region.begin && span <= UINT64_MAX - 1 - CRC_BYTE_COUNT;
        if (possible[i]) ranges[i] = {region.begin, span + 1 + CRC_BYTE_COUNT};
    }
    std::vector<std::vector<FileRange>> found = layout_.segments.file_ranges(ranges);

    // The checks report the first failing region in order of end addresses.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].second.end < entries[b].second.end; });

    // Every region and CRC field must lie in bytes the file holds for one
    // loadable segment (or a row of contiguous ones); refuse the image before
    // any CRC is computed otherwise, rather than read or write past what the
    // file holds. The CRC field, written as one word, lies in one run of
    // file bytes.
    std::vector<CrcRegion> located(entries.size());
    for (std::size_t i : order) {
        const auto& [stem, region] = entries[i];
        // The pieces hold the region and then its field, their last 4 bytes.
        if (!possible[i] || found[i].empty() || found[i].back().length < CRC_BYTE_COUNT) {
            uint64_t last = region.end <= UINT64_MAX - CRC_BYTE_COUNT ? region.end + CRC_BYTE_COUNT : UINT64_MAX;
            throw kit::Error(
                kit::log::format("Cannot insert CRC for symbol: %s, the addresses 0x%08" PRIx64 " to 0x%08" PRIx64
                                 " (region and CRC field) are not all file contents of one loadable segment",
                                 kit::printable(stem).c_str(), region.begin, last));
        }
        CrcRegion& where = located[i];
        where.stem = stem;
        where.region = region;
        where.offset = found[i].front().offset;
        where.field = found[i].back().offset + found[i].back().length - CRC_BYTE_COUNT;
        where.bytes = std::move(found[i]);
        where.bytes.back().length -= CRC_BYTE_COUNT;
        if (where.bytes.back().length == 0) where.bytes.pop_back();
    }
    // Nor may they cover the ELF header or the program header table, which a
    // loadable segment can map: the CRC would be over, or written into, the
    // file's own structure.
    for (std::size_t i : order) {
        const auto& [stem, region] = entries[i];
        const CrcRegion& where = located[i];
        std::vector<FileRange> covered = where.bytes;
        covered.push_back({where.field, CRC_BYTE_COUNT});
        for (const FileRange& bytes : covered)
            for (const FileRange& header : layout_.headers)
                if (bytes.overlaps(header))
                    throw kit::Error(kit::log::format(
                        "Cannot insert CRC for symbol: %s, the addresses 0x%08" PRIx64 " to 0x%08" PRIx64
                        " (region and CRC field) lie in the ELF header or the program "
                        "header table of the file",
                        kit::printable(stem).c_str(), region.begin, region.end + CRC_BYTE_COUNT));
    }

    // The CRC fields by the file offsets their addresses map to. A region
    // named by load address and one named by run-time address can reach the
    // same bytes: two CRC fields on the same file bytes are refused as
    // overlapping, and the regions are stamped in ascending order of the
    // file offset of their CRC field, so that a region whose bytes hold
    // another region's CRC field is computed after that field is written.
    // Where addresses and file offsets run in the same order this is the
    // order of end addresses.
    SymbolPairMap in_file;
    for (std::size_t i = 0; i < entries.size(); ++i)
        in_file.set(entries[i].first, Region{located[i].field - 1, located[i].field - 1});
    bool truncated = false;
    OverlapMapping overlaps = get_keys_with_overlapping_write_regions(in_file, MAX_LISTED_OVERLAPS, &truncated);
    if (!overlaps.empty()) throw kit::Error(overlap_error(overlaps, truncated));

    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return located[a].field < located[b].field; });

    // A region in one run of file bytes holds only CRC fields that come
    // before its own. One whose bytes lie apart in the file may hold a field
    // that comes after its own: it is refused, since no order of stamping
    // would give both CRCs over each other's final bytes. The field that
    // comes last among those below a piece's end is the one to look at.
    std::vector<uint64_t> fields(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) fields[k] = located[order[k]].field;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const CrcRegion& where = located[order[k]];
        for (const FileRange& piece : where.bytes) {
            auto past = std::lower_bound(fields.begin(), fields.end(), piece.offset + piece.length);
            if (past == fields.begin()) continue;
            const auto last = static_cast<std::size_t>(past - fields.begin()) - 1;
            if (last > k && fields[last] + CRC_BYTE_COUNT > piece.offset)
                throw kit::Error(kit::log::format(
                    "Cannot insert CRC for symbol: %s, its region covers the CRC field of %s, which lies after its "
                    "own CRC field in the file",
                    kit::printable(where.stem).c_str(), kit::printable(located[order[last]].stem).c_str()));
        }
    }

    std::vector<CrcRegion> stamped;
    stamped.reserve(order.size());
    for (std::size_t i : order) stamped.push_back(std::move(located[i]));
    return stamped;
}

uint32_t ElfHandler::crc_of(const CrcRegion& located) const {
    // Offsets and lengths were checked against the segments, which
    // check_contents_in_file found inside the file.
    uint32_t crc = 0;
    for (const FileRange& piece : located.bytes)
        crc = kit::crc32({image_.data() + piece.offset, static_cast<std::size_t>(piece.length)}, crc);
    return crc;
}

std::vector<CrcCheck> ElfHandler::verify_crc_by_symbol_pair_map(const SymbolPairMap& pairs) const {
    std::vector<CrcCheck> checks;
    for (CrcRegion& located : locate_crc_regions(pairs)) {
        CrcCheck check{std::move(located)};
        check.stored =
            static_cast<uint32_t>(get_int_from_byte_list({image_.data() + check.where.field, CRC_BYTE_COUNT}));
        check.computed = crc_of(check.where);
        checks.push_back(std::move(check));
    }
    return checks;
}

void ElfHandler::insert_crc_after(const CrcRegion& located) {
    uint8_t* field = image_.data() + located.field;
    uint64_t previous = get_int_from_byte_list({field, CRC_BYTE_COUNT});
    const uint32_t value = crc_of(located);
    const std::array<uint8_t, 4> crc = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    if (kit::log::root().enabled(kit::log::Level::Info))
        kit::log::root().info(kit::log::format(
            "Updating CRC32 field @ address 0x%08" PRIx64 ", based on data in the range [0x%08" PRIx64 ", 0x%08" PRIx64
            "]. Value changes from 0x%08" PRIx64 " to 0x%08" PRIx64,
            located.region.end + 1, located.region.begin, located.region.end, previous, uint64_t{value}));
    std::copy(crc.begin(), crc.end(), field);
}

void ElfHandler::write(const std::string& path) {
    kit::log::root().info(kit::log::format("Writing patched ELF file to %s", path.c_str()));
    // The output takes the input's permission bits (an executable image stays
    // executable); an image read from standard input leaves the usual mode.
    kit::write_file(path, image_, kit::Links::Follow, mode_);
}

}  // namespace sumstamp
