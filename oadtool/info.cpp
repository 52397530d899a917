/*
 * Prints what an OAD image holds, either as text tables or as one JSON document. writeInfo drives
 * decodeImage with one callback for the header and one for segment records, and passes the
 * finished pieces to a sink; infoReport gathers them in a string, runInfo sends them to standard
 * output in blocks. imageJson builds the same document from an image decoded beforehand. Both JSON
 * paths share headerJson and SegmentJson, but writeInfo writes the top-level members and their
 * punctuation by hand, so a change to the document's outer shape has to be made in both.
 */
#include "oadtool/info.hpp"

#include <variant>

#include "json/json_text.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "report/check_report.hpp"

namespace oadtool {

using namespace oad;
using Json = nlohmann::ordered_json;

namespace {

// An enumeration as the name the report gives it; a value without a name as
// its number.
Json named(const std::string& name, uint64_t value) { return name.empty() ? Json(value) : Json(name); }

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  the report was printed\n"
    "  1  the report stopped at a record it cannot decode (what decoded is printed)\n"
    "  2  usage error\n"
    "  3  the image could not be read\n";

// Json is an ordered type, so the members print in the order they are assigned here; moving a line
// changes the report.
Json headerJson(const OadImgHdr& h) {
    Json imgID = Json::object();
    imgID["text"] = byteString(h.imgID);
    imgID["bytes"] = report::hex_bytes(h.imgID);
    Json header;
    header["imgID"] = std::move(imgID);
    header["crc32"] = h.crc32;
    header["bimVer"] = h.bimVer;
    header["metaVer"] = h.metaVer;
    header["techType"] = h.techType;
    header["imgCpStat"] = h.imgCpStat;
    header["crcStat"] = h.crcStat;
    // A string when the type has a name and a number otherwise, so a reader of the report must
    // accept both.
    header["imgType"] = named(imgTypeName(h.imgType), h.imgType);
    header["imgNo"] = h.imgNo;
    header["imgVld"] = h.imgVld;
    header["len"] = h.len;
    header["prgEntry"] = h.prgEntry;
    header["softVer"] = h.softVer;
    header["imgEndAddr"] = h.imgEndAddr;
    header["hdrLen"] = h.hdrLen;
    header["rfu2"] = h.rfu2;
    return header;
}

// The SegmentJson overloads start from these members and append their own, which keeps the shared
// ones first.
Json commonJson(const SegHdr& common) {
    Json segment;
    segment["offset"] = common.offset;
    segment["segType"] = named(segTypeName(common.segType), common.segType);
    segment["wirelessTech"] = techLabel(common.wirelessTech);
    segment["rfuSeg"] = common.rfuSeg;
    segment["payloadLen"] = common.payloadLen;
    return segment;
}

// One segment record with the fields of its type.
struct SegmentJson {
    bool unknown;  // the record of a type the report does not decode

    Json operator()(const Seg0Hdr& seg) const {
        Json segment = commonJson(seg.common);
        segment["stackEntryAddr"] = seg.stackEntryAddr;
        segment["tavroStackAddr"] = seg.tavroStackAddr;
        segment["ramStartAddr"] = seg.ramStartAddr;
        segment["ramEndAddr"] = seg.ramEndAddr;
        return segment;
    }
    Json operator()(const Seg1Hdr& seg) const {
        Json segment = commonJson(seg.common);
        segment["startAddr"] = seg.startAddr;
        return segment;
    }
    Json operator()(const Seg3Hdr& seg) const {
        Json segment = commonJson(seg.common);
        segment["secVer"] = seg.secVer;
        segment["timeStamp"] = seg.timeStamp;
        // 64-bit values, as strings that every JSON reader holds exactly.
        segment["signInfo"] = report::hex_word(seg.signInfo);
        // The names count from 1 while the index counts from 0: signature[0] becomes signature1.
        for (size_t i = 0; i < seg.signature.size(); ++i)
            segment["signature" + std::to_string(i + 1)] = report::hex_word(seg.signature[i]);
        return segment;
    }
    // The one overload that reads `unknown`. When the flag is not set the invalid member is left
    // out, not written as false.
    Json operator()(const OtherSeg& seg) const {
        Json segment = commonJson(seg.common);
        if (unknown) segment["invalid"] = true;
        return segment;
    }
};

}  // namespace

Json imageJson(const DecodedImage& decoded, const std::string& name) {
    Json document = report::json_document("image", name);
    document["header"] = decoded.header ? headerJson(*decoded.header) : Json(nullptr);
    Json segments = Json::array();
    for (size_t i = 0; i < decoded.segments.size(); ++i) {
        // The decoded image carries a single flag, and it is applied to the last record: with
        // three segments, index 2 receives it while 0 and 1 get false.
        const bool last = i + 1 == decoded.segments.size();
        segments.push_back(std::visit(SegmentJson{last && decoded.unknownSegment}, decoded.segments[i]));
    }
    document["segments"] = std::move(segments);
    if (!decoded.error.empty()) document["error"] = decoded.error;
    return document;
}

// An error does not empty `out`: the text decoded before it stays there, so a caller has to look
// at both members.
InfoReport infoReport(std::span<const uint8_t> image, const std::string& name, bool json) {
    InfoReport report;
    report.error = writeInfo(image, name, json, [&](std::string_view text) { report.out += text; });
    return report;
}

namespace {

// A value of the document as jsonText prints it, nested `depth` levels deep.
std::string nested(const Json& value, int depth) {
    // The first line gets no extra indent because it continues a line already begun. At depth 1, a
    // line the printer indents by 4 ends up at 8.
    const std::string text = kit::json::text(value, 4);
    const std::string indent(static_cast<size_t>(4 * depth), ' ');
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;  // strings in the text hold no raw line break
    }
    return out;
}

}  // namespace

// The JSON document is written as imageJson would build it and jsonText
// print it, member by member and a segment at a time.
std::string writeInfo(std::span<const uint8_t> image, const std::string& name, bool json, const TextSink& out) {
    if (!json) {
        // The tables have no outer frame, so each piece goes straight to the sink and the unknown
        // flag is not used.
        const DecodeEnd end = decodeImage(
            image, name, [&](const OadImgHdr& header) { out(headerText(header)); },
            [&](const SegmentRecord& record, bool) { out(recordText(record)); });
        return end.error;
    }
    bool headerSeen = false;
    size_t count = 0;
    // Settles the header member before any segment is written. It runs ahead of each record and
    // once more after decoding, so an image without a decoded header still gets its null;
    // headerSeen keeps that to one write.
    auto startSegments = [&] {
        if (!headerSeen) out("    \"header\": null,\n");
        headerSeen = true;
    };
    out("{\n    \"schema\": " + std::to_string(report::SCHEMA_VERSION) + ",\n    \"image\": " + nested(Json(name), 1) +
        ",\n");
    const DecodeEnd end = decodeImage(
        image, name,
        [&](const OadImgHdr& header) {
            out("    \"header\": " + nested(headerJson(header), 1) + ",\n");
            headerSeen = true;
        },
        [&](const SegmentRecord& record, bool unknown) {
            startSegments();
            // The separator goes before a record because the callback cannot tell which record is
            // the last. The first one opens the array, later ones put a comma after their
            // predecessor.
            out(std::string(count++ == 0 ? "    \"segments\": [\n" : ",\n") + "        " +
                nested(std::visit(SegmentJson{unknown}, record), 2));
        });
    startSegments();
    // Without records the array was never opened, so it is written whole; otherwise only the
    // closing bracket is due.
    out(count == 0 ? "    \"segments\": []" : "\n    ]");
    // The error is known only once decodeImage returns, so it comes last. Its comma is written
    // with it, which keeps the document valid when there is no error.
    if (!end.error.empty()) out(",\n    \"error\": " + nested(Json(end.error), 1));
    out("\n}\n");
    return end.error;
}

void buildInfo(kit::cli::Parser& parser, Options& options) {
    parser.set_description(
        "Print the header and segments of an OAD image as the tables that imagewright --verbose prints, or as one "
        "JSON document.");
    parser.add({"IMAGE"})
        .bind(options.info.image)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help("the OAD image file");
    parser.add({"--json"}).bind(options.info.json).set_help("print one JSON document instead of the tables");
    parser.set_epilog(EXIT_STATUSES);
}

int runInfo(const Options& options, const kit::cli::Parser&) {
    const InfoOptions& info = options.info;
    // The image is read in full before anything is printed, so a read failure leaves no partial
    // report.
    const kit::InputBytes image = kit::as_input([&] { return kit::read_input(info.image); });
    // What decoded goes to standard output as it is decoded, in pieces of
    // 64 KiB, then the error to standard error.
    std::string pending;
    auto flush = [&] {
        kit::write_standard_output(pending);
        pending.clear();
    };
    const std::string error = writeInfo(image.bytes(), info.image, info.json, [&](std::string_view text) {
        pending += text;
        // Tested after appending, so a block can run past 64 KiB by part of a piece; pieces are
        // not split.
        if (pending.size() >= 64 * 1024) flush();
    });
    // Must come before the throw below, or the last block of decoded text would be lost.
    flush();
    if (!error.empty()) throw kit::Exit{kit::STATUS_FAILED, "", "oadtool: error: " + error + "\n"};
    return kit::STATUS_OK;
}

}  // namespace oadtool
