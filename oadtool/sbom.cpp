/*
 * Turns a finished image, the link's map files, ELF compiler texts and a components file into a
 * CycloneDX JSON document. runSbom reads the inputs into an SbomInput, makeSbom builds the
 * document from it without writing anything, and runSbom then writes the text and passes on the
 * warnings. In between, link inputs are keyed by their normalised path, each is given to the first
 * glob rule that matches it, and what no rule takes is listed on its own. The order of the
 * components comes from the rules and from sorted containers, so the same inputs give the same
 * order.
 */
#include "oadtool/sbom.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "elfimage/elf_file.hpp"
#include "oadimage/header.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "oadimage/signing.hpp"
#include "keysource/signingTime.hpp"
#include "oadtool/evidence.hpp"
#include "oadtool/keys.hpp"
#include "oadtool/oadtool.hpp"
#include "oadtool/verify.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/text.hpp"
#include "report/check_report.hpp"

namespace oadtool {

using Json = nlohmann::ordered_json;

namespace {

// Statuses 3 and 1 follow from how runSbom is laid out: reading and building run inside
// kit::as_input, the final write outside it. A step moved across that border changes the status a
// caller sees.
const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  the SBOM was written (a components-file entry that matches nothing is a warning)\n"
    "  1  the SBOM could not be written\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: the image (not signed yet, or too short for its "
    "header), a map file that is not GNU ld's, a components file that is not a list of components, an ELF file, "
    "a bad SOURCE_DATE_EPOCH; nothing is written then\n";

// The components file's members, for the check that an entry holds no other.
const std::set<std::string> RULE_KEYS = {"match", "name", "version", "purl", "licenses", "supplier", "cpe"};

// Entries are counted from 1 in messages, so index 0 reads as "entry 1". The warnings of makeSbom
// use the same form, which lets a user find the entry either way.
std::string entryName(const std::string& name, size_t index) {
    return "'" + name + "': entry " + std::to_string(index + 1);
}

// An absent member gives nullopt; a member that is there but is null, a number or "" is an error.
// Callers can therefore take a value they get as text that is not empty.
std::optional<std::string> optionalText(const Json& entry, const char* key, const std::string& where) {
    if (!entry.contains(key)) return std::nullopt;
    const Json& value = entry.at(key);
    if (!value.is_string() || value.get<std::string>().empty())
        throw kit::Error(where + ": \"" + key + "\" must be a text that is not empty");
    return value.get<std::string>();
}

// Does not return; the string return type is there so that licenseExpression can end a branch with
// `return badLicenses(where)`.
[[noreturn]] std::string badLicenses(const std::string& where) {
    throw kit::Error(where + ": \"licenses\" must be an SPDX license expression or a list of them");
}

// "licenses": one SPDX expression, or a list of them that all apply.
std::optional<std::string> licenseExpression(const Json& entry, const std::string& where) {
    if (!entry.contains("licenses")) return std::nullopt;
    const Json& value = entry.at("licenses");
    if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
    // An empty list falls through to the error below, since it would give an empty expression.
    if (value.is_array() && !value.empty()) {
        std::string all;
        for (const Json& one : value) {
            if (!one.is_string() || one.get<std::string>().empty()) return badLicenses(where);
            std::string text = one.get<std::string>();
            if (value.size() > 1 && text.find(' ') != std::string::npos) text = "(" + text + ")";
            all += all.empty() ? text : " AND " + text;
        }
        return all;
    }
    return badLicenses(where);
}

// A path as globs and components see it: "/" separators, empty and "."
// steps dropped, ".." steps resolved against the folder before them where
// there is one. Done on the text alone, so that a path reads the same on
// every system.
std::string normalPath(std::string_view path) {
    // The steps collected below are views into this copy, so it must not change after the
    // separators are replaced.
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    const bool absolute = !text.empty() && text.front() == '/';
    std::vector<std::string_view> kept;
    const std::string_view all = text;
    // The bound is <= so that the last step, even an empty one, ends the loop normally: once `end`
    // is the size, `at` becomes size + 1.
    for (size_t at = 0; at <= all.size();) {
        const size_t end = std::min(all.find('/', at), all.size());
        const std::string_view step = all.substr(at, end - at);
        at = end + 1;
        if (step.empty() || step == ".") continue;
        // "a/b/../c" drops "b" and gives "a/c". A ".." that follows a kept ".." cannot cancel it,
        // so "../../x" stays as it is.
        if (step == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
        } else if (step != ".." || !absolute) {
            // In a relative path a leading ".." is kept, as the folder above is unknown; in an
            // absolute path it is dropped, because nothing lies above the root: "/../x" becomes
            // "/x".
            kept.push_back(step);
        }
    }
    std::string normal = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) normal += (i == 0 ? "" : "/") + std::string(kept[i]);
    // A relative path whose steps cancel out, such as "a/..", and the empty path both become ".",
    // so the result is not empty.
    return normal.empty() ? "." : normal;
}

// The glob match as one pass per pattern token over the path, from its end:
// time in proportion to the pattern's length times the path's, memory to
// the path's, whatever stars the pattern holds.
bool matchTokens(std::string_view pattern, std::string_view text) {
    // Positions run from 0 to size inclusive; the extra one stands for the end of the text, where
    // just an empty remainder can match.
    const size_t size = text.size();
    // rest[j]: the tokens after the current one match text from j on.
    std::vector<char> rest(size + 1, 0), here(size + 1, 0);
    // Before any token is taken, the empty rest of the pattern matches the empty rest of the text
    // and nothing else.
    rest[size] = 1;
    // The tokens from the last: each ends where the one before it starts.
    size_t end = pattern.size();
    while (end > 0) {
        size_t start = end - 1;
        // Tokens are recognised from their last character backwards, so the two-star forms must
        // look at the characters before `start` and move it to the token's first one. `end =
        // start` below then steps over the whole token.
        enum class Token { Literal, One, Star, Globstar, GlobstarSlash } token = Token::Literal;
        if (pattern[start] == '?') token = Token::One;
        if (pattern[start] == '*') {
            token = Token::Star;
            if (start > 0 && pattern[start - 1] == '*') {
                --start;
                token = Token::Globstar;
            }
        } else if (pattern[start] == '/' && start >= 2 && pattern[start - 1] == '*' && pattern[start - 2] == '*') {
            start -= 2;
            token = Token::GlobstarSlash;  // "**/": no folder, or any folders
        }
        // At the end of the text a token matches just if it can match nothing, which the three
        // star forms can and a literal or "?" cannot. This also overwrites the value left in
        // `here` by the swap of an earlier round.
        here[size] = token == Token::Star || token == Token::Globstar || token == Token::GlobstarSlash ? rest[size] : 0;
        bool slashAhead = false;  // some k > j with text[k - 1] == '/' and rest[k]
        // Runs from the end because the star cases read here[j + 1], which must already belong to
        // this token.
        for (size_t j = size; j-- > 0;) {
            const char c = text[j];
            switch (token) {
            case Token::Literal:
                here[j] = c == pattern[start] && rest[j + 1];
                break;
            case Token::One:
                here[j] = c != '/' && rest[j + 1];
                break;
            case Token::Star:
                // Either the star stops here and the later tokens match from j, or it takes this
                // character and goes on from j + 1. A "/" blocks the second way, which keeps "*"
                // within one folder.
                here[j] = rest[j] || (c != '/' && here[j + 1]);
                break;
            case Token::Globstar:
                here[j] = rest[j] || here[j + 1];
                break;
            case Token::GlobstarSlash:
                slashAhead = slashAhead || (c == '/' && rest[j + 1]);
                here[j] = rest[j] || slashAhead;
                break;
            }
        }
        // The row just filled becomes the `rest` of the token before it; the old row is reused as
        // scratch, since the next round writes each of its positions before reading it.
        std::swap(rest, here);
        end = start;
    }
    // The whole pattern must match from the first character, so a match that starts later in the
    // text does not count.
    return rest[0] != 0;
}

// The same, first comparing the text before the pattern's first wildcard
// and after its last, which settles most paths of a components file (globs
// that name a folder) without the pass.
bool matchHere(std::string_view pattern, std::string_view text) {
    const size_t first = pattern.find_first_of("*?");
    if (first == std::string_view::npos) return pattern == text;
    size_t last = pattern.find_last_of("*?");
    // "**/" may match nothing, its "/" included.
    if (last >= 1 && pattern.substr(last - 1, 3) == "**/") ++last;
    const std::string_view head = pattern.substr(0, first), tail = pattern.substr(last + 1);
    // The length test keeps head and tail from sharing characters: "ab*ba" needs at least 4, so
    // "aba" fails although it starts with "ab" and ends with "ba". Passing these tests is
    // necessary but not enough, so matchTokens still decides.
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return false;
    return matchTokens(pattern, text);
}

// One file that the link took in, gathered from the map files. makeSbom keys these by normalised
// path and keeps the first spelling it met in `path`.
struct Input {
    // Once set by a map's archive list it stays set, even if the same path is also listed as an
    // object.
    bool archive = false;
    std::string path;               // as the map names it
    std::set<std::string> members;  // an archive's
};

// A glob as it is matched against paths already normal: the pattern
// normalised too, or, without a "/", matched against the file name alone.
struct Glob {
    std::string pattern;
    bool nameOnly = false;

    // Both members are worked out from `text`, not from each other, so their order of declaration
    // does not matter.
    explicit Glob(std::string_view text)
        : pattern(text.find('/') == std::string_view::npos ? std::string(text) : normalPath(text)),
          nameOnly(text.find('/') == std::string_view::npos) {}
    // `normal` must have been through normalPath. For a path without a "/", find_last_of gives
    // npos, and npos + 1 wraps to 0, so the whole path is taken as the file name.
    bool matches(const std::string& normal) const {
        return matchHere(pattern, nameOnly ? std::string_view(normal).substr(normal.find_last_of('/') + 1)
                                           : std::string_view(normal));
    }
};

}  // namespace

// Normalises on each call; makeSbom builds its Globs once instead and matches them against map
// keys that are already normal.
bool globMatch(std::string_view pattern, std::string_view path) { return Glob(pattern).matches(normalPath(path)); }

std::vector<ComponentRule> readComponentsFile(std::span<const uint8_t> bytes, const std::string& name) {
    Json document;
    try {
        document = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& error) {
        // The parser's message can quote bytes of the file, so it goes through kit::printable
        // before it is shown.
        throw kit::Error("'" + name + "': not JSON: " + kit::printable(error.what()));
    }
    if (!document.is_array()) throw kit::Error("'" + name + "': not a JSON list of components");
    std::vector<ComponentRule> rules;
    for (size_t i = 0; i < document.size(); ++i) {
        const Json& entry = document[i];
        const std::string where = entryName(name, i);
        if (!entry.is_object()) throw kit::Error(where + ": not a JSON object");
        // A misspelt optional member, such as "license", stops the run here; otherwise its value
        // would be dropped without a word.
        for (const auto& [key, value] : entry.items())
            if (!RULE_KEYS.contains(key))
                throw kit::Error(where + ": unknown member \"" + kit::printable(key) +
                                 "\" (match, name, version, purl, licenses, supplier, cpe)");
        ComponentRule rule;
        // The three required members share one check, and the first letter of the key picks the
        // field: m for match, n for name, otherwise version. A new required key would need a
        // branch of its own below.
        for (const char* key : {"match", "name", "version"}) {
            const std::optional<std::string> text = optionalText(entry, key, where);
            if (!text) throw kit::Error(where + ": \"" + key + "\" is missing");
            (key[0] == 'm' ? rule.match : key[0] == 'n' ? rule.name : rule.version) = *text;
        }
        rule.purl = optionalText(entry, "purl", where);
        rule.licenses = licenseExpression(entry, where);
        rule.supplier = optionalText(entry, "supplier", where);
        rule.cpe = optionalText(entry, "cpe", where);
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Texts are compared after kit::printable has been applied, so they are distinct as they will be
// shown. The order is that of first appearance.
std::vector<std::string> elfCompilers(std::span<const uint8_t> bytes, const std::string& name) {
    const elfimage::ElfFile elf = elfimage::read_elf_file(bytes, name);
    const elfimage::SectionHeader* comment = elfimage::find_section(bytes, elf, ".comment");
    std::vector<std::string> compilers;
    // A section of type SHT_NOBITS takes up no bytes in the file, so its offset and size describe
    // nothing that could be read.
    if (!comment || comment->type == elfimage::SHT_NOBITS) return compilers;
    // Must come before the view below is made, since offset and size are read from the file and
    // may point past its end.
    if (!elfimage::fits(comment->offset, comment->size, bytes.size()))
        throw kit::Error("'" + name + "': the .comment section lies outside the file");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data() + comment->offset),
                                static_cast<size_t>(comment->size));
    // Runs of NUL bytes give empty texts, which are skipped, and a last text without a NUL ends at
    // the section's end.
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        const std::string one = kit::printable(std::string(text.substr(at, end - at)));
        if (!one.empty() && std::find(compilers.begin(), compilers.end(), one) == compilers.end())
            compilers.push_back(one);
        at = end + 1;
    }
    return compilers;
}

namespace {

Json property(const std::string& name, const std::string& value) { return Json{{"name", name}, {"value", value}}; }

// A compiler's .comment text as a component: "GCC: (vendor) 12.2.1 date"
// is GCC, version 12.2.1.
Json compilerComponent(const std::string& text) {
    Json component;
    component["type"] = "application";
    component["bom-ref"] = "compiler:" + text;
    // The space is part of the search, so a bare ":" inside a vendor text does not split it. "GCC:
    // (15:12.2.rel1-1) 12.2.1 20221205" splits at index 3 into "GCC" and the rest; a text without
    // ": " becomes the name as a whole and gets no version.
    const size_t colon = text.find(": ");
    std::string name = colon == std::string::npos ? text : text.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : text.substr(colon + 2);
    if (!rest.empty() && rest.front() == '(') {
        const size_t close = rest.find(')');
        // A vendor bracket that is not closed leaves no text to take a version from, so the
        // version is left out rather than guessed.
        rest = close == std::string::npos ? "" : rest.substr(close + 1);
    }
    const size_t first = rest.find_first_not_of(' ');
    // Takes the first word: in " 12.2.1 20221205" it starts at 1 and the next space is at 7, so 6
    // characters are taken. Without a later space, npos makes the count run to the end.
    std::string version = first == std::string::npos ? "" : rest.substr(first, rest.find(' ', first) - first);
    component["name"] = name.empty() ? text : name;
    if (!version.empty()) component["version"] = version;
    component["description"] = text;
    component["scope"] = "excluded";
    component["properties"] = Json::array({property("oad:comment", text)});
    return component;
}

// techType as four hexadecimal digits: "0x00FE".
std::string techTypeText(uint16_t techType) {
    // "0x", four digits and the NUL take 7 bytes, and a uint16_t cannot need more than four
    // digits.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(techType));
    return text;
}

Json hashes(const std::string& sha256) { return Json::array({Json{{"alg", "SHA-256"}, {"content", sha256}}}); }

// The image's file name without its extension.
std::string defaultName(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    // Just the last extension goes: "app.signed.bin" gives "app.signed". A name whose one dot
    // comes first, like ".bin", is kept whole, as cutting it would leave nothing.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

SbomDocument makeSbom(const SbomInput& input) {
    const std::span<const uint8_t> image = input.image;
    // An empty result means an image without a security segment; the signer and signed digest
    // properties are then left out.
    const std::optional<uint64_t> security = shippedSecuritySegment(image, input.imagePath, "an SBOM");
    const oad::OadImgHdr header = oad::decodeHeader(image);
    std::optional<oad::SignerInfo> signer;
    std::optional<std::string> signedDigest;
    if (security) {
        signer = oad::decodeSecuritySegment(image, *security).signerInfo;
        // This digest covers the parts of the image that the signature is made over, while
        // imageSha256 below covers the whole file. The two serve different checks and are not
        // interchangeable.
        signedDigest = hexDigits(oad::sha256(oad::signedMessageParts(image, input.imagePath)));
    }
    const std::string imageSha256 = sha256Hex(image);
    const std::string softVer = report::hex_bytes(image.subspan(static_cast<size_t>(oad::hdr::SOFT_VER), 4));

    // The inputs of every map, each path once; an archive gathers its
    // members from every map that names it.
    std::map<std::string, Input> inputs;
    // Two maps that spell a path differently, "./lib/a.a" and "lib/a.a", share one entry here. The
    // map sorts by normalised path, and that is the order of the inputs in the document.
    for (const LinkMap& map : input.maps) {
        for (const LinkedArchive& archive : map.archives) {
            Input& entry = inputs[normalPath(archive.path)];
            entry.archive = true;
            if (entry.path.empty()) entry.path = archive.path;
            entry.members.insert(archive.members.begin(), archive.members.end());
        }
        for (const std::string& object : map.objects) {
            Input& entry = inputs[normalPath(object)];
            if (entry.path.empty()) entry.path = object;
        }
    }

    // Each input goes to the first rule that matches it. Rules of the same
    // name and version are one component, which the first of them describes
    // and places, in the components file's order.
    std::vector<size_t> owner(input.rules.size());
    for (size_t i = 0; i < input.rules.size(); ++i) {
        owner[i] = i;
        for (size_t j = 0; j < i && owner[i] == i; ++j)
            if (input.rules[j].name == input.rules[i].name && input.rules[j].version == input.rules[i].version)
                owner[i] = j;
    }
    // These pointers, and those in the two lists below, point into `inputs`, which must get no
    // more changes from here on.
    std::map<size_t, std::vector<const Input*>> folded;  // by the owning rule
    std::vector<size_t> matches(input.rules.size(), 0);
    std::vector<const Input*> archives, objects;
    std::vector<Glob> globs;
    for (const ComponentRule& rule : input.rules) globs.emplace_back(rule.match);
    for (const auto& [normal, entry] : inputs) {
        size_t rule = 0;
        while (rule < globs.size() && !globs[rule].matches(normal)) ++rule;
        if (rule == input.rules.size()) {
            (entry.archive ? archives : objects).push_back(&entry);
            continue;
        }
        // Counted for the rule that matched, not for its owner, so a second entry of the same
        // component still gets its warning if its own glob matches nothing.
        ++matches[rule];
        folded[owner[rule]].push_back(&entry);
    }

    Json components = Json::array();
    for (const auto& [index, parts] : folded) {
        const ComponentRule& rule = input.rules[index];
        Json component;
        // One archive among the parts is enough to make the component a library; a component of
        // loose objects alone is a file.
        const bool library = std::any_of(parts.begin(), parts.end(), [](const Input* part) { return part->archive; });
        component["type"] = library ? "library" : "file";
        // Rules of equal name and version were merged above, so they do not produce this reference
        // twice.
        component["bom-ref"] = "component:" + rule.name + "@" + rule.version;
        if (rule.supplier) component["supplier"] = Json{{"name", *rule.supplier}};
        component["name"] = rule.name;
        component["version"] = rule.version;
        if (rule.licenses) component["licenses"] = Json::array({Json{{"expression", *rule.licenses}}});
        if (rule.cpe) component["cpe"] = *rule.cpe;
        if (rule.purl) component["purl"] = *rule.purl;
        Json properties = Json::array();
        // A set, so a member name that occurs in several archives of the component is listed once,
        // in sorted order.
        std::set<std::string> members;
        for (const Input* part : parts) {
            properties.push_back(property("oad:path", part->path));
            members.insert(part->members.begin(), part->members.end());
        }
        for (const std::string& member : members) properties.push_back(property("oad:member", member));
        component["properties"] = std::move(properties);
        components.push_back(std::move(component));
    }
    // Inputs that no rule took follow the named components, archives before objects. Their
    // references use the normalised path, which differs for each input, while "oad:path" keeps the
    // map's spelling.
    for (const std::vector<const Input*>* group : {&archives, &objects})
        for (const Input* entry : *group) {
            Json component;
            component["type"] = entry->archive ? "library" : "file";
            component["bom-ref"] = (entry->archive ? "archive:" : "file:") + normalPath(entry->path);
            component["name"] = fileName(normalPath(entry->path));
            Json properties = Json::array({property("oad:path", entry->path)});
            for (const std::string& member : entry->members) properties.push_back(property("oad:member", member));
            component["properties"] = std::move(properties);
            components.push_back(std::move(component));
        }
    // Several ELF files of one build tend to name the same compiler; the set lists each text once
    // and makes the order independent of the --elf order.
    std::set<std::string> compilers(input.compilers.begin(), input.compilers.end());
    for (const std::string& compiler : compilers) components.push_back(compilerComponent(compiler));

    Json firmware;
    firmware["type"] = "firmware";
    firmware["bom-ref"] = "firmware";
    firmware["name"] = input.name.value_or(defaultName(input.imagePath));
    firmware["version"] = input.version.value_or(softVer);
    firmware["hashes"] = hashes(imageSha256);
    Json properties = Json::array({
        property("oad:imgType", std::to_string(header.imgType)),
        property("oad:techType", techTypeText(header.techType)),
        property("oad:softVer", softVer),
        property("oad:bimVer", std::to_string(header.bimVer)),
        property("oad:metaVer", std::to_string(header.metaVer)),
    });
    if (signer) properties.push_back(property("oad:signerInfo", signerInfoText(*signer)));
    if (signedDigest) properties.push_back(property("oad:signedDigest", *signedDigest));
    firmware["properties"] = std::move(properties);

    Json document;
    document["$schema"] = "http://cyclonedx.org/schema/bom-1.6.schema.json";
    document["bomFormat"] = "CycloneDX";
    document["specVersion"] = "1.6";
    // Derived from the image alone, so the same image keeps its serial number when the maps or the
    // components file change.
    document["serialNumber"] = "urn:uuid:" + nameBasedUuid("sha256:" + imageSha256);
    document["version"] = 1;
    Json metadata;
    metadata["timestamp"] = utcTimestamp(input.timestamp);
    metadata["tools"] =
        Json{{"components",
              Json::array({Json{{"type", "application"}, {"name", "oadtool"}, {"version", oadtoolVersion()}}})}};
    metadata["component"] = std::move(firmware);
    document["metadata"] = std::move(metadata);
    // The references must be collected before `components` is moved into the document below.
    Json dependsOn = Json::array();
    for (const Json& component : components) dependsOn.push_back(component["bom-ref"]);
    document["components"] = std::move(components);
    document["dependencies"] = Json::array({Json{{"ref", "firmware"}, {"dependsOn", std::move(dependsOn)}}});

    SbomDocument result;
    result.text = report::json_text(document);
    for (size_t i = 0; i < input.rules.size(); ++i)
        if (matches[i] == 0)
            result.warnings.push_back("oadtool: warning: " + entryName(input.rulesName, i) + " (\"" +
                                      kit::printable(input.rules[i].match) + "\") matches no input of the link");
    return result;
}

void buildSbom(kit::cli::Parser& parser, Options& options) {
    SbomOptions& sbom = options.sbom;
    parser.set_description(
        "Write a CycloneDX 1.6 SBOM (JSON) of a finished image: the image as the firmware component (its SHA-256, "
        "its header fields and signer as oad: properties), every archive that supplied a member to the link and "
        "every object file linked directly (from GNU ld map files), grouped into named components by a "
        "components file, and the compilers that the ELF files name (scope excluded: used to build, not shipped). "
        "An image with a security segment must be signed first. The serial number is a name-based UUID of the "
        "image's SHA-256; with SOURCE_DATE_EPOCH set the time stamp is its time, and two runs give the same bytes.");
    parser.add({"IMAGE"}).bind(sbom.image).set_value_kind(kit::cli::ValueKind::Path).set_help("the finished OAD image");
    // Without a map there are no link inputs, and each entry of a components file then gives a
    // warning.
    parser.add({"--map"})
        .bind(sbom.maps)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("LINK.map")
        .set_help("a GNU ld map file of the link (-Wl,-Map=FILE); repeat it for each link that went into the image");
    parser.add({"--elf"})
        .bind(sbom.elfs)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help("an ELF file of the build, whose .comment section names the compilers; repeat it as needed");
    parser.add({"--components"})
        .bind(sbom.components)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("COMPONENTS.json")
        .set_help(
            "a JSON list of {\"match\": GLOB, \"name\", \"version\", \"purl\", \"licenses\", \"supplier\", \"cpe\"} "
            "(the last four optional): every archive or object whose path matches GLOB is one component of that "
            "name; the first entry that matches wins, and an entry that matches nothing is a warning");
    parser.add({"--name"})
        .bind(sbom.name)
        .set_metavar("NAME")
        .set_help("the firmware's name (default: the image's file name without its extension)");
    parser.add({"--version"})
        .bind(sbom.version)
        .set_metavar("VERSION")
        .set_help("the firmware's version (default: softVer, its four bytes in order as hexadecimal)");
    parser.add({"-o", "--output"})
        .bind(sbom.output)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_required()
        .set_help("the SBOM file, written whole");
    parser.set_epilog(EXIT_STATUSES);
}

int runSbom(const Options& options, const kit::cli::Parser& parser) {
    const SbomOptions& sbom = options.sbom;
    // An empty value still counts as given, so makeSbom's value_or would take it over the default
    // and write a blank name.
    if (sbom.name && sbom.name->empty()) parser.fail("argument --name: names nothing");
    if (sbom.version && sbom.version->empty()) parser.fail("argument --version: names no version");
    std::vector<kit::NamedFile> inputFiles = {{sbom.image, "IMAGE"}};
    for (const std::string& map : sbom.maps) inputFiles.push_back({map, "--map"});
    for (const std::string& elf : sbom.elfs) inputFiles.push_back({elf, "--elf"});
    if (sbom.components) inputFiles.push_back({*sbom.components, "--components"});
    // Runs before anything is read or written, so that an output naming one of the inputs is
    // turned down instead of replacing it.
    kit::require_distinct_outputs(inputFiles, {{sbom.output, "--output"}}, kit::STATUS_USAGE);

    const oad::SigningTime time = kit::as_input([] { return oad::signingTimeFromEnvironment(); });
    const std::vector<uint8_t> image = kit::as_input([&] { return kit::read_file(sbom.image); });
    SbomInput input;
    // `input.image` is a view of this vector, which must stay alive and unchanged until makeSbom
    // has returned.
    input.image = image;
    input.imagePath = sbom.image;
    for (const std::string& map : sbom.maps)
        input.maps.push_back(kit::as_input([&] { return readLinkMap(kit::read_file(map), map); }));
    for (const std::string& elf : sbom.elfs) {
        // The same text may come from several files; makeSbom removes the repeats.
        const std::vector<std::string> named = kit::as_input([&] { return elfCompilers(kit::read_file(elf), elf); });
        input.compilers.insert(input.compilers.end(), named.begin(), named.end());
    }
    if (sbom.components) {
        input.rules =
            kit::as_input([&] { return readComponentsFile(kit::read_file(*sbom.components), *sbom.components); });
        input.rulesName = *sbom.components;
    }
    input.name = sbom.name;
    input.version = sbom.version;
    // A fixed time takes the place of the clock, which is what makes two runs give the same bytes.
    input.timestamp = time.fixed ? int64_t{*time.fixed} : time.clock();
    const SbomDocument document = kit::as_input([&] { return makeSbom(input); });
    // Reached after the inputs have been read and the document built, so an input error leaves the
    // output file untouched.
    kit::write_file(sbom.output, document.text);
    std::string warnings;
    for (const std::string& warning : document.warnings) warnings += warning + "\n";
    // The SBOM is already written here; the exception carries the warnings out while the status
    // stays that of success.
    if (!warnings.empty()) throw kit::Exit{kit::STATUS_OK, "", warnings};
    return kit::STATUS_OK;
}

}  // namespace oadtool
