// oadtool info: the JSON form of the header report, field by field, and what
// a damaged image shows in both forms.
#include "oadtool/info.hpp"

#include <gtest/gtest.h>

#include "oadimage/testing/image_parts.hpp"
#include "report/check_report.hpp"

namespace {

using namespace oad::testing;
using Json = nlohmann::ordered_json;

// Boundary, security and contiguous segments and 8 image bytes: 44 + 24 + 85
// + 12 + 8 = 173 bytes.
Bytes fullImage() {
    // The segments start at 44, 68 and 153, offsets that the expected JSON below repeats. The
    // contiguous segment's payloadLen of 20 is its own 12 bytes plus the 8 that follow, and
    // imgEndAddr is the last byte's address: 0x1000 + 173 - 1 = 0x10AC.
    return concat({header({.len = 173, .imgEndAddr = 0x10AC, .imgType = 3, .imgNo = 0}), boundarySeg(), securitySeg(),
                   imageSeg(0x1000, 1, 20), filler(8, 1)});
}

// Numbers are decimal in the JSON, so imgEndAddr 0x10AC appears as 4268, while imgType 3 appears
// by its name. The values that fullImage does not set are the defaults of the test header.
const char* const HEADER_JSON = R"({
    "imgID": {"text": "b'OAD IMG '", "bytes": "0x4F414420494D4720"},
    "crc32": 3735928559, "bimVer": 1, "metaVer": 1, "techType": 254, "imgCpStat": 255, "crcStat": 255,
    "imgType": "BIN_TYPE_COMBINED", "imgNo": 0, "imgVld": 4294967295, "len": 173, "prgEntry": 257,
    "softVer": 808464433, "imgEndAddr": 4268, "hdrLen": 44, "rfu2": 65535
})";

const char* const BOUNDARY_JSON = R"({
    "offset": 44, "segType": "Boundary Segment", "wirelessTech": "[BLE]", "rfuSeg": 255, "payloadLen": 24,
    "stackEntryAddr": 229377, "tavroStackAddr": 229376, "ramStartAddr": 536870912, "ramEndAddr": 536887296
})";

// The 64 signature bytes are shown as eight values of 8 bytes each. The timeStamp is a plain
// number, so its four 0xEE bytes read 4008636142. Offset 68 plus length 85 gives 153, where the
// next segment starts.
const char* const SECURITY_JSON = R"({
    "offset": 68, "segType": "Security Segment", "wirelessTech": "[BLE]", "rfuSeg": 255, "payloadLen": 85,
    "secVer": 1, "timeStamp": 4008636142, "signInfo": "0xEEEEEEEEEEEEEEEE",
    "signature1": "0xEEEEEEEEEEEEEEEE", "signature2": "0xEEEEEEEEEEEEEEEE", "signature3": "0xEEEEEEEEEEEEEEEE",
    "signature4": "0xEEEEEEEEEEEEEEEE", "signature5": "0xEEEEEEEEEEEEEEEE", "signature6": "0xEEEEEEEEEEEEEEEE",
    "signature7": "0xEEEEEEEEEEEEEEEE", "signature8": "0xEEEEEEEEEEEEEEEE"
})";

const char* const CONTIGUOUS_JSON = R"({
    "offset": 153, "segType": "Contiguous Image Segment", "wirelessTech": "[BLE]", "rfuSeg": 255,
    "payloadLen": 20, "startAddr": 4096
})";

// Builds the whole expected document. A null header becomes a JSON null rather than a missing
// member, whereas "error" is added only when given, so comparing against a document without it
// also proves that no error was reported.
Json document(const char* header, std::vector<const char*> segments, const char* error = nullptr) {
    Json expected;
    expected["schema"] = 2;
    expected["image"] = "app.bin";
    expected["header"] = header ? Json::parse(header) : Json(nullptr);
    expected["segments"] = Json::array();
    for (const char* segment : segments) expected["segments"].push_back(Json::parse(segment));
    if (error) expected["error"] = error;
    return expected;
}

// Uses the file name that document() expects, both for decoding, where it appears in error
// messages, and for the "image" member.
Json infoJson(const Bytes& image) { return oadtool::imageJson(oad::decodeImage(image, "app.bin"), "app.bin"); }

TEST(InfoJson, EveryFieldUnderItsName) {
    EXPECT_EQ(infoJson(fullImage()), document(HEADER_JSON, {BOUNDARY_JSON, SECURITY_JSON, CONTIGUOUS_JSON}));
}

TEST(InfoJson, SegmentsTheTablesLeaveOut) {
    // A delta segment, which no table shows, is listed with its common header;
    // a segment of a type the report does not decode ends the list, marked.
    Bytes image = concat({header({.len = 200, .imgEndAddr = 0x10C7}), segment(5, 16, 16), segment(2, 12, 12),
                          imageSeg(0x1000, 1, 128), filler(128, 3)});
    // The field lies 1 byte into the segment, after its type. With these nine bits set the
    // expected text is empty, unlike the "[BLE]" of the untouched segment after it.
    put(image, 44 + 1, 0x01FF, 2);  // wirelessTech of the delta segment: bits 0 to 8 set
    const Json decoded = infoJson(image);
    EXPECT_EQ(decoded["header"]["imgType"], "BIN_TYPE_APP_ONLY");
    // The delta segment's 16 bytes put the next one at 44 + 16 = 60. The contiguous segment behind
    // that is absent from the list, which shows that decoding stopped at the marked entry.
    EXPECT_EQ(decoded["segments"], Json::parse(R"([
        {"offset": 44, "segType": "Delta Segment", "wirelessTech": "", "rfuSeg": 255, "payloadLen": 16},
        {"offset": 60, "segType": "Non-contiguous Image Segment", "wirelessTech": "[BLE]", "rfuSeg": 255,
         "payloadLen": 12, "invalid": true}
    ])"));
    // Stopping at a segment type that is not decoded is no damage: the mark on the entry is the
    // only sign of it.
    EXPECT_FALSE(decoded.contains("error"));

    // Types and image types without a name show as their numbers.
    image = concat({header({.len = 200, .imgEndAddr = 0x10C7, .imgType = 9}), segment(0x42, 12, 12)});
    const Json unknown = infoJson(image);
    EXPECT_EQ(unknown["header"]["imgType"], 9);
    EXPECT_EQ(unknown["segments"][0]["segType"], 0x42);
    EXPECT_EQ(unknown["segments"][0]["invalid"], true);
}

// What decoded is shown, with the error; text and JSON stop at the same place.
TEST(InfoJson, DamagedImages) {
    Bytes badSecurity = fullImage();
    // The length field lies 4 bytes into a segment. One less than the required 85 makes the
    // security segment at 68 (0x44) fail, so it and the contiguous segment after it are missing
    // while the header and boundary segment remain.
    put(badSecurity, 68 + 4, 84, 4);
    const std::string securityError = "'app.bin': security segment at offset 0x44 has length 84, expected 85";
    EXPECT_EQ(infoJson(badSecurity), document(HEADER_JSON, {BOUNDARY_JSON}, securityError.c_str()));

    Bytes zeroLength = fullImage();
    // A length of 0 would never move the reader past the segment at 153 (0x99), so it has to be an
    // error; the two segments before it are still listed.
    put(zeroLength, 153 + 4, 0, 4);
    EXPECT_EQ(infoJson(zeroLength),
              document(HEADER_JSON, {BOUNDARY_JSON, SECURITY_JSON}, "'app.bin': segment at offset 0x99 has length 0"));

    const std::string shortError = "'app.bin': file is 43 bytes long, shorter than the 44-byte image header";
    // One byte short of the 44-byte header: nothing can be decoded, so the header is null and the
    // segment list empty.
    EXPECT_EQ(infoJson(Bytes(43, 0)), document(nullptr, {}, shortError.c_str()));

    // Both forms return the partial report in out and the message in error. The JSON also carries
    // the message inside its document, since infoJson adds it there.
    const oadtool::InfoReport text = oadtool::infoReport(badSecurity, "app.bin", false);
    EXPECT_EQ(text.out, oad::decodeHeaderReport(badSecurity, "app.bin").text);
    EXPECT_EQ(text.error, securityError);
    const oadtool::InfoReport json = oadtool::infoReport(badSecurity, "app.bin", true);
    EXPECT_EQ(json.out, report::json_text(infoJson(badSecurity)));
    EXPECT_EQ(json.error, securityError);
}

}  // namespace
