// The readers and builders behind oadtool sbom, attest and verify's evidence
// checks, module by module: the GNU ld map reader, globs, the components
// file, ELF .comment compilers, the SBOM's assembly, and base64, DSSE's
// pre-authentication encoding, time stamps and name-based UUIDs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "elfimage/elf_file.hpp"
#include "oadtool/evidence.hpp"
#include "oadtool/linkMap.hpp"
#include "oadtool/sbom.hpp"
#include "oadtool/testing/finished_images.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using oad::testing::Bytes;
using Json = nlohmann::ordered_json;

// The value ends in a slash, so the tests append a file name directly.
const std::string FIRMWARE = std::string(KIT_EXAMPLES_DIR) + "/oadtool/firmware/";
// The "../" steps are kept as the linker wrote them, because the map reader must report the path
// unresolved. Resolved, three steps up from 12.2.1 lead to /usr/lib, giving
// /usr/lib/arm-none-eabi/lib/thumb/v7e-m/nofp/libc.a. The glob cases depend on that: the path
// starts with /usr/lib/gcc as text, yet does not lie in that folder.
const std::string LIBC = "/usr/lib/gcc/arm-none-eabi/12.2.1/../../../arm-none-eabi/lib/thumb/v7e-m/nofp/libc.a";

// Copies by iterator pair, so a NUL inside the text survives as long as the string was built with
// an explicit length.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Turns an expected failure into text that can be compared. Just kit::Error is caught; another
// exception type escapes and fails the test. A body that returns normally yields "(no error)",
// which matches none of the expected messages or prefixes, so a missing error also fails.
std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const kit::Error& error) {
        return error.what();
    }
    return "(no error)";
}

// --- the map reader

TEST(LinkMap, ReadsTheArchiveMembersAndObjectsOfARealLink) {
    const oadtool::LinkMap map =
        oadtool::readLinkMap(kit::testing::read_bytes(FIRMWARE + "firmware.map"), "firmware.map");
    // Asserted, not merely expected, because the lines below index both entries.
    ASSERT_EQ(map.archives.size(), 2u);
    EXPECT_EQ(map.archives[0].path, "obj/libsensor.a");
    EXPECT_EQ(map.archives[0].members, (std::set<std::string>{"sensor_format.o", "sensor_read.o"}));
    EXPECT_EQ(map.archives[1].path, LIBC);
    EXPECT_EQ(map.archives[1].members,
              (std::set<std::string>{"lib_a-abs.o", "lib_a-memcpy.o", "lib_a-memset.o", "lib_a-strlen.o"}));
    // libgcc.a is loaded but supplies nothing; the linker's stubs are no file.
    EXPECT_EQ(map.objects, std::vector<std::string>{"obj/firmware.o"});
}

// A short archive name keeps its referrer on the same line; CRLF line ends;
// an object loaded twice is one object; link-time optimisation's temporary
// objects are none.
TEST(LinkMap, ReadsShortMemberLinesAndCrlf) {
    // Both member lines name the same archive, so they fold into one entry with two members. The
    // second line also has an archive(member) as its referrer; the first name on the line is the
    // one that was linked in. In the memory map, LOAD lib/libm.a adds no object, which leaves
    // main.o as the sole result.
    const std::string text =
        "Archive member included to satisfy reference by file (symbol)\r\n\r\n"
        "lib/libm.a(s_sin.o)           main.o (sin)\r\n"
        "lib/libm.a(k_sin.o)           lib/libm.a(s_sin.o) (__kernel_sin)\r\n"
        "Memory Configuration\r\n\r\nName Origin Length Attributes\r\n"
        "Linker script and memory map\r\n\r\nLOAD main.o\r\nLOAD lib/libm.a\r\nLOAD main.o\r\n"
        "LOAD /tmp/ccQ3x9Zp.ltrans0.ltrans.o\r\n"
        // a cross reference (--cref) ends the memory map: its lines are symbols
        "Cross Reference Table\r\n\r\nSymbol          File\r\nLOAD late.o\r\n";
    const oadtool::LinkMap map = oadtool::readLinkMap(bytesOf(text), "app.map");
    ASSERT_EQ(map.archives.size(), 1u);
    EXPECT_EQ(map.archives[0].path, "lib/libm.a");
    EXPECT_EQ(map.archives[0].members, (std::set<std::string>{"k_sin.o", "s_sin.o"}));
    EXPECT_EQ(map.objects, std::vector<std::string>{"main.o"});
}

TEST(LinkMap, AFileThatIsNoGnuLdMapIsAnErrorNamingTheLine) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "line 1: not a GNU ld map file: the file holds no text"},
        {"\n\nSECTIONS {\n",
         "line 3: not a GNU ld map file: 'SECTIONS {' is none of ld's section headings "
         "('Linker script and memory map' and the others)"},
        {"Memory Configuration\n\nName Origin\n",
         "line 3: not a GNU ld map file: it ends without the 'Linker script and memory map' section"},
        {"Archive member included to satisfy reference by file (symbol)\n\nlibfoo.a\n",
         "line 3: not a GNU ld map file: 'libfoo.a' names no archive member as 'archive(member)'"},
        {"Archive member included to satisfy reference by file (symbol)\n\n(x.o)\n",
         "line 3: not a GNU ld map file: '(x.o)' names no archive member as 'archive(member)'"},
        {"Linker script and memory map\n\nLOAD   \n", "line 3: not a GNU ld map file: a LOAD line names no file"},
        {std::string("Linker script and memory map\n\0\n", 32),
         "line 2: not a GNU ld map file: it holds a NUL byte, and a map is text"},
    };
    // The file name prefix is added here, so this one comparison also proves that each message
    // starts with the name passed to the reader.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { oadtool::readLinkMap(bytesOf(c.text), "app.map"); }), "'app.map': " + c.error)
            << c.text;
}

// --- globs and the components file

TEST(Glob, MatchesPathsAsTheComponentsFileMeansThem) {
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"libc.a", "/usr/lib/libc.a", true},  // no "/": the file name alone
        {"*.a", "obj/libsensor.a", true},
        {"*sensor*.a", "obj/libsensor.a", true},
        {"lib?.a", "libc.a", true},
        {"lib?.a", "libcc.a", false},
        {"obj/*.a", "obj/libsensor.a", true},
        {"obj/*.a", "obj/sub/libsensor.a", false},  // "*" stays within a folder
        {"obj/**.a", "obj/sub/libsensor.a", true},
        {"**/obj/*.o", "obj/firmware.o", true},                  // "**/" may match no folder
        {"**/arm-none-eabi/lib/**/libc.a", LIBC.c_str(), true},  // "../" steps resolved
        {"/usr/lib/gcc/**", LIBC.c_str(), false},                // resolved, the path leaves that folder
        {"**/lib/libc.a", "C:\\ti\\lib\\libc.a", true},          // "\" separators
        {"obj/?/x.o", "obj//x.o", false},
        {"a*b*c*d", "aXbXcXe", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "ab", false},
        {"**/**/**/c.o", "c.o", true},
        {"../sdk/*.a", "build/../../sdk/libble.a", true},  // ".." kept where no folder is before it
        {"/sdk/*.a", "/../sdk/libble.a", true},            // and dropped above the root
        {"C:/ti/lib/*.a", "C:\\ti\\x\\..\\lib\\.\\libc.a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oadtool::globMatch(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(ComponentsFile, ReadsEntriesAndJoinsLicenseLists) {
    const auto rules = oadtool::readComponentsFile(
        bytesOf(R"([{"match": "*.a", "name": "n", "version": "1", "licenses": ["MIT OR Apache-2.0", "BSD-3-Clause"],
                    "purl": "pkg:generic/n@1", "supplier": "S", "cpe": "cpe:2.3:a:s:n:1"},
                   {"match": "*.o", "name": "m", "version": "2", "licenses": "MIT"}])"),
        "c.json");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].licenses, "(MIT OR Apache-2.0) AND BSD-3-Clause");
    EXPECT_EQ(rules[0].purl, "pkg:generic/n@1");
    EXPECT_EQ(rules[0].supplier, "S");
    EXPECT_EQ(rules[0].cpe, "cpe:2.3:a:s:n:1");
    EXPECT_EQ(rules[1].licenses, "MIT");
    // An absent optional member stays unset and does not become an empty string.
    EXPECT_EQ(rules[1].purl, std::nullopt);
}

TEST(ComponentsFile, RefusesWhatIsNoListOfComponentsNamingTheEntry) {
    // Entries are counted from 1, and a fault in a later entry is reported under its own number
    // even when the earlier ones are good. An unknown member is refused, not ignored, so a
    // misspelling such as "licence" cannot silently lose a licence. An empty licence list is
    // refused like a wrong type.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"match": "*"})", "'c.json': not a JSON list of components"},
        {R"([1])", "'c.json': entry 1: not a JSON object"},
        {R"([{"match": "*", "name": "a", "version": "1"}, {"name": "b", "version": "1"}])",
         "'c.json': entry 2: \"match\" is missing"},
        {R"([{"match": "*", "name": "a", "version": 1}])",
         "'c.json': entry 1: \"version\" must be a text that is not empty"},
        {R"([{"match": "", "name": "a", "version": "1"}])",
         "'c.json': entry 1: \"match\" must be a text that is not empty"},
        {R"([{"match": "*", "name": "a", "version": "1", "licence": "MIT"}])",
         "'c.json': entry 1: unknown member \"licence\" (match, name, version, purl, licenses, supplier, cpe)"},
        {R"([{"match": "*", "name": "a", "version": "1", "licenses": ["MIT", 2]}])",
         "'c.json': entry 1: \"licenses\" must be an SPDX license expression or a list of them"},
        {R"([{"match": "*", "name": "a", "version": "1", "licenses": []}])",
         "'c.json': entry 1: \"licenses\" must be an SPDX license expression or a list of them"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { oadtool::readComponentsFile(bytesOf(c.text), "c.json"); }), c.error) << c.text;
    // Only the start is compared, since the rest of the message may come from the JSON parser.
    // Searching backwards from position 0 can match nowhere but at the start, so the result 0
    // means "begins with".
    EXPECT_EQ(errorOf([&] { oadtool::readComponentsFile(bytesOf("[{"), "c.json"); }).rfind("'c.json': not JSON: ", 0),
              0u);
}

// --- compilers from .comment

TEST(ElfCompilers, NamesEachCommentTextOnce) {
    EXPECT_EQ(oadtool::elfCompilers(kit::testing::read_bytes(FIRMWARE + "firmware.elf"), "firmware.elf"),
              std::vector<std::string>{"GCC: (15:12.2.rel1-1) 12.2.1 20221205"});
}

TEST(ElfCompilers, ACommentSectionOutsideTheFileOrAFileThatIsNoElfIsAnError) {
    // A private copy, because the test damages the section header in it below.
    Bytes elf = kit::testing::read_bytes(FIRMWARE + "firmware.elf");
    const elfimage::ElfFile parsed = elfimage::read_elf_file(elf, "firmware.elf");
    const elfimage::SectionHeader* comment = elfimage::find_section(elf, parsed, ".comment");
    // The pointer is dereferenced next, so a missing section must stop the test here.
    ASSERT_NE(comment, nullptr);
    // In a 32-bit ELF section header the file offset is the four-byte field at byte 16. Setting it
    // to four bytes before the end keeps the start inside the file, while the comment text, far
    // longer than four bytes, runs past the end. The check therefore has to consider offset plus
    // size, not the offset alone.
    kit::store_le(elf.data() + comment->header_offset + 16, elf.size() - 4, 4);  // sh_offset
    EXPECT_EQ(errorOf([&] { oadtool::elfCompilers(elf, "firmware.elf"); }),
              "'firmware.elf': the .comment section lies outside the file");
    // Only the file name prefix is fixed here; the remaining wording is left to the ELF reader.
    EXPECT_NE(errorOf([&] { oadtool::elfCompilers(bytesOf("not an ELF file"), "x.elf"); }).rfind("'x.elf': ", 0),
              std::string::npos);
}

// --- the SBOM's assembly

oadtool::LinkMap mapOf(std::vector<oadtool::LinkedArchive> archives, std::vector<std::string> objects) {
    // The braces fill the fields by position, archives before objects.
    return {std::move(archives), std::move(objects)};
}

// Returns the references in document order, without sorting, so callers can check the order
// itself. The document must hold "components": a const lookup cannot add a missing key.
std::vector<std::string> refs(const Json& document) {
    std::vector<std::string> names;
    for (const Json& component : document["components"]) names.push_back(component["bom-ref"]);
    return names;
}

// Inputs fold into the first rule that matches; rules of one name and
// version are one component; the rest keep their own entries, archives
// before objects, each sorted, compilers last and once each; the order of
// the maps does not matter.
TEST(Sbom, FoldsMatchedInputsAndKeepsAStableOrder) {
    const Bytes image = oadtool::testing::finishedImage(false);
    oadtool::SbomInput input;
    input.image = image;
    input.imagePath = "out/app.bin";
    // sdk/libble.a appears in both maps with different members, so its members must be merged
    // across maps. The objects arrive as b.o then a.o, which shows that the output is sorted.
    const oadtool::LinkMap first = mapOf({{"sdk/libble.a", {"gap.o", "att.o"}}, {"zz/libz.a", {"z.o"}}}, {"b.o"});
    const oadtool::LinkMap second = mapOf({{"sdk/libble.a", {"l2cap.o"}}, {"sdk/libos.a", {"task.o"}}}, {"a.o"});
    input.maps = {first, second};
    // The first ble-stack entry describes and places the component, though
    // the path that comes first (libble.a) matches the second.
    input.rules = {{"sdk/libos.a", "ble-stack", "3.1", "pkg:generic/ble-stack@3.1", {}, {}, {}},
                   {"nothing.a", "unused", "1", {}, {}, {}, {}},
                   {"zz/*.a", "zlib", "1.3", {}, {}, {}, {}},
                   {"sdk/libble.a", "ble-stack", "3.1", "pkg:generic/other", {}, {}, {}}};
    input.rulesName = "components.json";
    // The first and third texts are equal and must give one component.
    input.compilers = {"GCC: (x) 12.2.1 2022", "Linker: LLD 14", "GCC: (x) 12.2.1 2022"};
    const oadtool::SbomDocument made = oadtool::makeSbom(input);
    const Json document = Json::parse(made.text);
    // libble.a matches the fourth rule and libos.a the first, but both name ble-stack 3.1 and so
    // share one entry. libz.a becomes zlib. The two objects match no rule and keep file entries.
    EXPECT_EQ(refs(document),
              (std::vector<std::string>{"component:ble-stack@3.1", "component:zlib@1.3", "file:a.o", "file:b.o",
                                        "compiler:GCC: (x) 12.2.1 2022", "compiler:Linker: LLD 14"}));
    const Json& ble = document["components"][0];
    EXPECT_EQ(ble["type"], "library");
    // Taken from the first ble-stack rule; the "pkg:generic/other" of the fourth is dropped.
    EXPECT_EQ(ble["purl"], "pkg:generic/ble-stack@3.1");
    std::vector<std::string> properties;
    for (const Json& property : ble["properties"])
        properties.push_back(property["name"].get<std::string>() + "=" + property["value"].get<std::string>());
    // Paths come before members. The members of libble.a from both maps and of libos.a stand in
    // one list, without saying which archive supplied them.
    EXPECT_EQ(properties, (std::vector<std::string>{"oad:path=sdk/libble.a", "oad:path=sdk/libos.a", "oad:member=att.o",
                                                    "oad:member=gap.o", "oad:member=l2cap.o", "oad:member=task.o"}));
    // Index 4 is the first compiler, after two components and two files. From "GCC: (x) 12.2.1
    // 2022" the name is the part before the colon and the version is 12.2.1, leaving out the
    // bracketed text and the trailing 2022.
    EXPECT_EQ(document["components"][4]["name"], "GCC");
    EXPECT_EQ(document["components"][4]["version"], "12.2.1");
    EXPECT_EQ(document["components"][4]["scope"], "excluded");
    // The first dependency entry lists each component in document order, compilers included
    // although their scope is "excluded".
    EXPECT_EQ(document["dependencies"][0]["dependsOn"], Json(refs(document)));
    // An unused rule is a warning returned beside the finished document, not an error. Rules count
    // from 1, so the second rule is entry 2. The fourth rule gets no warning, because it matched
    // libble.a even though its details were not used.
    EXPECT_EQ(made.warnings, std::vector<std::string>{"oadtool: warning: 'components.json': entry 2 (\"nothing.a\") "
                                                      "matches no input of the link"});
    input.maps = {second, first};
    // Compares the raw text, not parsed JSON, so key order and formatting must also be identical
    // between two runs.
    EXPECT_EQ(oadtool::makeSbom(input).text, made.text);
}

// An image with a security segment is described once it is signed: its
// signer info and signed digest; an image built to be signed later is
// refused.
TEST(Sbom, NamesTheSignerOfASignedImageAndRefusesOneNotSignedYet) {
    Bytes image = oadtool::testing::finishedImage(true);
    oadtool::SbomInput input;
    input.image = image;
    input.imagePath = "app.bin";
    const Json document = Json::parse(oadtool::makeSbom(input).text);
    const Json& properties = document["metadata"]["component"]["properties"];
    // Asserted because the signing properties are read by index, as the last two of the seven.
    ASSERT_EQ(properties.size(), 7u);
    EXPECT_EQ(properties[5]["name"], "oad:signerInfo");
    EXPECT_EQ(properties[5]["value"], "0xEEEEEEEEEEEEEEEE");
    EXPECT_EQ(properties[6]["name"], "oad:signedDigest");
    // The digest covers the bytes that signedBytes selects from the image.
    EXPECT_EQ(properties[6]["value"], oadtool::sha256Hex(oadtool::testing::signedBytes(image)));

    // Clears the 76 bytes from offset 9 up to, but not including, offset 85 of the security
    // segment, which makes the builder take the image as unsigned. The input is not assigned
    // again: it refers to this same buffer, so the change shows through it, and the buffer must
    // outlive the input.
    std::fill(image.begin() + oadtool::testing::SECURITY + 9, image.begin() + oadtool::testing::SECURITY + 85, 0);
    EXPECT_EQ(errorOf([&] { oadtool::makeSbom(input); }),
              "'app.bin' is not signed yet: an SBOM names the image as shipped, so make it after signing (oadtool "
              "sign, or prepare and attach)");
}

// --- base64, DSSE, time stamps, UUIDs

TEST(EvidenceEncoding, Base64AsRfc4648Gives) {
    // Lengths 0 to 6 cover each remainder modulo three: one byte left over gives two padding
    // signs, two give one, none gives none. For "f", 0x66 splits into 011001 and 100000, that is
    // 25 and 32, or "Zg", then "==".
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(oadtool::base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(oadtool::base64Decode(encoded), bytesOf(plain));
    }
    // These bytes split into the values 62, 63, 60 and 0, so they reach the two symbols "+" and
    // "/" of the standard alphabet. They also test bytes above 0x7F and a zero byte.
    const Bytes high = {0xFB, 0xFF, 0x00};
    EXPECT_EQ(oadtool::base64Encode(high), "+/8A");
    EXPECT_EQ(oadtool::base64Decode("+/8A"), high);
    // The decoder is strict and reports failure as an empty optional, not an exception. Refused
    // are lengths that are no multiple of four, too much or misplaced padding, data after padding,
    // foreign characters and even a trailing newline.
    for (const char* bad : {"Zg=", "Z===", "Zm9v!", "Zg==Zg==", "=Zg=", "Zm=v", "Zm9v\n"})
        EXPECT_EQ(oadtool::base64Decode(bad), std::nullopt) << bad;
}

TEST(EvidenceEncoding, PreAuthenticationEncodingIsDssesExample) {
    // Each length counts the bytes of the field after it: 29 for the type and 11 for the body. The
    // space inside "hello world" is therefore not mistaken for a separator.
    EXPECT_EQ(oadtool::preAuthenticationEncoding("http://example.com/HelloWorld", bytesOf("hello world")),
              bytesOf("DSSEv1 29 http://example.com/HelloWorld 11 hello world"));
    // Empty fields keep their separators, which leaves two spaces after the first 0 and one at the
    // end.
    EXPECT_EQ(oadtool::preAuthenticationEncoding("", {}), bytesOf("DSSEv1 0  0 "));
}

TEST(EvidenceEncoding, UtcTimestampsAndNameBasedUuids) {
    EXPECT_EQ(oadtool::utcTimestamp(0), "1970-01-01T00:00:00Z");
    // A leap day in a century year: 2000 is divisible by 400 and so has a 29 February, 11016 days
    // after the epoch.
    EXPECT_EQ(oadtool::utcTimestamp(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(oadtool::utcTimestamp(1700000000), "2023-11-14T22:13:20Z");
    // The largest unsigned 32-bit value, which a signed 32-bit time could not hold.
    EXPECT_EQ(oadtool::utcTimestamp(4294967295), "2106-02-07T06:28:15Z");
    // Python's uuid.uuid5(uuid.NAMESPACE_URL, "sha256:abc").
    EXPECT_EQ(oadtool::nameBasedUuid("sha256:abc"), "a4dfda19-ad65-5399-9eb7-985a6457b066");
}

}  // namespace
