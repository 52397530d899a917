// The checks of oadtool verify on images made independently of the image
// format library: which checks pass, fail or are not run for each kind of
// damage, the signed bytes one by one, and the texts of the report.
#include "oadtool/verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "oadtool/testing/finished_images.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using namespace oadtool::testing;
using oad::testing::ecKey;
using oad::testing::Key;
using oad::testing::put;

// The public half of a test key, as oadtool loads it.
oad::EcKey publicKey(EVP_PKEY* key) {
    // loadPublicKey takes a path, so the key makes a round trip through a PEM file; dir has to
    // stay in scope until the load has returned.
    kit::testing::TempDir dir;
    kit::testing::write_text(dir.file("key.pem"), oad::testing::publicPem(key));
    return oad::loadPublicKey(dir.file("key.pem"));
}

// The outcome of every check, one letter each in the checks' order
// (identification, len, segments, image segment, imgEndAddr, crc32, security
// segment, signInfo, signature): o ok, F FAILED, - not checked.
std::string outcomes(const std::vector<report::CheckResult>& results) {
    std::string letters;
    // Any outcome other than Ok and Failed becomes a dash, so a check that was skipped can't be
    // mistaken for one that passed.
    for (const auto& result : results)
        letters += result.outcome == report::Outcome::Ok ? 'o' : result.outcome == report::Outcome::Failed ? 'F' : '-';
    return letters;
}

// Fixture with a fresh pair of P-256 keys and a 300-byte image signed by the first. Because the
// keys differ from run to run, the tests work out CRCs and signer info at run time instead of
// holding them as constants.
class Verify : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration: both private keys must stand
    // before the public halves and signed_, which are made from them.
    Key key_ = ecKey("P-256");
    Key otherKey_ = ecKey("P-256");
    oad::EcKey public_ = publicKey(key_.get());
    oad::EcKey otherPublic_ = publicKey(otherKey_.get());
    Bytes signed_ = signedImage(finishedImage(true), key_.get());

    // Runs the checks in memory, without the command line. A null key leaves the request's key
    // list empty, and "key.pem" is only a label here, as this helper writes no such file. The raw
    // key pointer belongs to the caller, in these tests a fixture member that outlives the call.
    std::vector<report::CheckResult> verify(const Bytes& image, EVP_PKEY* key, bool requireSignature = false,
                                            std::optional<std::array<uint8_t, 8>> imageId = std::nullopt) {
        oadtool::VerifyRequest request;
        request.image = image;
        request.name = "app.bin";
        if (key) request.keys.push_back({"key.pem", key});
        request.requireSignature = requireSignature;
        request.imageId = imageId;
        return oadtool::verifyImage(request);
    }
};

TEST_F(Verify, EachDamageFailsItsChecks) {
    // Works on a copy of the signed image and renews nothing, so a change to a byte under the CRC
    // or the signature shows up in those checks as well as in its own.
    auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes image = signed_;
        change(image);
        return image;
    };
    // Damage made before signing: the signature and the CRC are sound.
    auto signedAfter = [&](std::function<void(Bytes&)> change) {
        Bytes image = finishedImage(true);
        change(image);
        return signedImage(image, key_.get());
    };
    // Shrinking drops the tail and growing pads with 0xFF, while the len field keeps saying 300.
    // That is why both directions fail len.
    auto resized = [&](size_t size) { return changed([size](Bytes& image) { image.resize(size, 0xFF); }); };
    // Stamps the CRC again after the change but does not sign again. The crc32 check then passes,
    // and the failures left come from the structure or the signature.
    auto crcStamped = [&](std::function<void(Bytes&)> change) {
        return changed([&](Bytes& image) {
            change(image);
            stampCrc(image);
        });
    };
    // Takes one byte out of the security segment and repairs all that depends on it, so that only
    // the segment's own length is at fault. signInfo can't be read from such a segment and goes
    // unchecked, while the signature fails because a key was given.
    Bytes shortSecurity = [] {
        // A security segment of 84 bytes, the chain and the CRC sound.
        Bytes image = finishedImage(true, 299);
        // Removes the last byte of the security segment, which ran from 68 to 153 (85 bytes). The
        // image segment moves down to 152.
        image.erase(image.begin() + SECURE_IMAGE_SEG - 1);
        // The extra byte at the end brings the file back to 299 bytes, so len and imgEndAddr still
        // hold.
        image.push_back(0xAB);
        put(image, SECURITY + 4, 84, 4);
        // The moved image segment gets length 299 - 152 = 147, which makes the chain end exactly
        // at 299 again.
        put(image, SECURE_IMAGE_SEG - 1 + 4, 299 - (SECURE_IMAGE_SEG - 1), 4);
        stampCrc(image);
        return image;
    }();

    // One row of the table: the image, how it is verified, and the expected letters in the order
    // outcomes() gives them. The text in what is the trace label, but it also picks the key for
    // the row named "wrong key".
    struct Case {
        const char* what;
        Bytes image;
        bool withKey;
        bool requireSignature;
        std::string expected;
    };
    const std::array<uint8_t, 8> otherId = {'O', 'T', 'H', 'E', 'R', 'I', 'M', 'G'};
    // Checks that depend on a failed one turn to dashes. With length 0 in the boundary segment the
    // walk stops before the security segment, so that goes unchecked too; when the later image
    // segment is broken, the security segment has already been found and passes. A signature that
    // can't be checked fails if a key was given or a signature is required, and is otherwise not
    // checked. Extending the file fails len and crc32 only: the chain still ends at len, and the
    // signature doesn't cover the added bytes.
    const std::vector<Case> cases = {
        {"as signed", signed_, true, false, "ooooooooo"},
        {"as signed, no key", signed_, false, false, "ooooooo--"},
        {"no key, a signature required", signed_, false, true, "oooooooFF"},
        {"crc32 changed", changed([](Bytes& i) { i[9] ^= 0x10; }), true, false, "oooooFooo"},
        {"imgCpStat changed", changed([](Bytes& i) { i[16] = 0x00; }), true, false, "oooooFooo"},
        {"crcStat changed", changed([](Bytes& i) { i[17] = 0x00; }), true, false, "oooooFooo"},
        {"imgID changed", changed([](Bytes& i) { i[0] = 'X'; }), true, false, "ooooooooo"},
        {"truncated by 4 bytes", resized(296), true, false, "oFF--FooF"},
        {"extended by 4 bytes", resized(304), true, false, "oFoooFooo"},
        {"empty", Bytes{}, true, false, "F--------"},
        {"43 bytes", resized(43), true, false, "F--------"},
        {"imgEndAddr one too small", changed([](Bytes& i) { i[36] ^= 0x01; }), true, false, "ooooFFooF"},
        {"imgEndAddr's fourth byte", changed([](Bytes& i) { i[39] = 0x7F; }), true, false, "oooooFooF"},
        {"len below the header", crcStamped([](Bytes& i) { put(i, 24, 16, 4); }), true, false, "oFF--o--F"},
        {"boundary segment of length 0", crcStamped([](Bytes& i) { put(i, BOUNDARY + 4, 0, 4); }), true, false,
         "ooF--o--F"},
        {"image segment running past the end of the file",
         crcStamped([](Bytes& i) { put(i, SECURE_IMAGE_SEG + 4, 300 - SECURE_IMAGE_SEG + 4, 4); }), true, false,
         "ooF--oooF"},
        {"image segment running past len, the file extended to its end", crcStamped([](Bytes& i) {
             // The file must grow as well: the segment then ends at 153 + 151 = 304, inside the
             // file but beyond the len of 300. The row before has the same segment length in a
             // file of 300 bytes.
             i.resize(304, 0xFF);
             put(i, SECURE_IMAGE_SEG + 4, 304 - SECURE_IMAGE_SEG, 4);
         }),
         true, false, "oFF--oooF"},
        {"no image segment", signedAfter([](Bytes& i) { i[SECURE_IMAGE_SEG] = 5; }), true, false, "oooF-oooo"},
        {"image segment too short for startAddr", signedAfter([](Bytes& i) {
             // A delta segment takes the image segment's place; an 8-byte
             // contiguous segment follows it.
             i[SECURE_IMAGE_SEG] = 5;
             // The lengths must still add up to len: 153 + 139 = 292, where the small segment
             // starts, and 292 + 8 = 300. Its 8 bytes end with the length field, leaving no room
             // for a startAddr.
             put(i, SECURE_IMAGE_SEG + 4, 300 - SECURE_IMAGE_SEG - 8, 4);
             i[292] = 1;
             put(i, 296, 8, 4);
         }),
         true, false, "oooF-oooo"},
        {"security segment of 84 bytes", shortSecurity, true, false, "ooooooF-F"},
        {"wrong key", signed_, true, false, "oooooooFF"},
        {"unsigned image", finishedImage(false), false, false, "oooooo---"},
        {"unsigned image, a key given", finishedImage(false), true, false, "oooooo--F"},
        {"unsigned image, a signature required", finishedImage(false), false, true, "oooooo--F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The wrong key is chosen by comparing the label, so renaming that row would hand it the
        // right key and its expected failures would not appear.
        EVP_PKEY* key = !c.withKey ? nullptr : std::string(c.what) == "wrong key" ? otherPublic_.get() : public_.get();
        const auto results = verify(c.image, key, c.requireSignature);
        EXPECT_EQ(outcomes(results), c.expected) << report::report_text(results);
    }

    // imgID is outside the CRC and the signed bytes: only a demanded imgID
    // can fail it.
    EXPECT_EQ(outcomes(verify(signed_, public_.get(), false, otherId)), "Foooooooo");
    // All eight bytes count, the trailing space included; there is no terminator.
    const std::array<uint8_t, 8> ownId = {'O', 'A', 'D', ' ', 'I', 'M', 'G', ' '};
    EXPECT_EQ(outcomes(verify(signed_, public_.get(), false, ownId)), "ooooooooo");
}

// Every signed byte matters to the signature, and only those: the bytes the
// signature leaves out (imgID, crc32, imgCpStat, crcStat) change the CRC
// alone, and a changed signature byte fails the signature.
TEST_F(Verify, EverySignedByteFailsTheSignature) {
    const std::set<size_t> outsideTheMessage = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17};
    for (size_t at = 0; at < signed_.size(); ++at) {
        Bytes image = signed_;
        // Flipping a single bit is the smallest possible damage. Neither the CRC nor the signature
        // is renewed, and some flips also break the segment chain; with a key given, the signature
        // must then be reported as failed, not as unchecked.
        image[at] ^= 0x01;
        const auto results = verify(image, public_.get());
        const auto& signature = results.back();
        // The test relies on the signature being the last check; this stops it if the order
        // changes, before it judges some other check's outcome.
        ASSERT_EQ(signature.check, "signature");
        if (outsideTheMessage.count(at))
            EXPECT_EQ(signature.outcome, report::Outcome::Ok) << "byte " << at;
        else
            EXPECT_EQ(signature.outcome, report::Outcome::Failed) << "byte " << at << ": " << signature.detail;
    }
}

TEST_F(Verify, ReportTexts) {
    const Bytes info = oad::testing::signerInfoOf(key_.get());
    const std::string signInfo = signInfoText(info);
    // The stored CRC is the four-byte field at offset 8. The damaged image below is not stamped
    // again, so the same text serves there as the stored value.
    const std::string crc = kit::hex_number(oad::testing::field(signed_, 8, 4));
    const std::string message = std::to_string(signedBytes(signed_).size());
    // The fixed numbers follow from the test image: 300 is 0x12C, and 0x1000 + 0x12C - 1 = 0x112B.
    EXPECT_EQ(report::report_text(verify(signed_, public_.get())),
              "identification: ok: imgID b'OAD IMG '\n"
              "len: ok: 0x12C (300), the file size\n"
              "segments: ok: 3 segments end exactly at len 0x12C\n"
              "image segment: ok: Contiguous Image Segment at offset 0x99\n"
              "imgEndAddr: ok: 0x112B = startAddr 0x1000 + len 0x12C - 1\n"
              "crc32: ok: " +
                  crc +
                  "\n"
                  "security segment: ok: at offset 0x44\n"
                  "signInfo: ok: " +
                  signInfo +
                  "\n"
                  "signature: ok: valid for the key over " +
                  message +
                  " signed bytes\n"
                  "verdict: ok\n");

    Bytes damaged = signed_;
    // Four less than the right 0x112B. Together with a foreign key and a demanded imgID that
    // differs, this makes five checks fail in one report, each showing the found and the expected
    // value where it has both.
    put(damaged, 36, 0x1127, 4);  // imgEndAddr
    damaged[16] = 0;              // imgCpStat
    // Calls zlib directly, so the expected value doesn't come from the code under test. The range
    // starts at 12, just after the crc32 field, and so takes in imgCpStat at 16.
    const std::string computed =
        kit::hex_number(::crc32(::crc32(0, nullptr, 0), damaged.data() + 12, static_cast<uInt>(damaged.size() - 12)));
    const Bytes otherInfo = oad::testing::signerInfoOf(otherKey_.get());
    const auto results =
        verify(damaged, otherPublic_.get(), false, std::array<uint8_t, 8>{'C', 'C', '2', '6', 'x', '2', 'R', '1'});
    EXPECT_EQ(report::report_text(results),
              "identification: FAILED: imgID b'OAD IMG ', expected b'CC26x2R1'\n"
              "len: ok: 0x12C (300), the file size\n"
              "segments: ok: 3 segments end exactly at len 0x12C\n"
              "image segment: ok: Contiguous Image Segment at offset 0x99\n"
              "imgEndAddr: FAILED: 0x1127, but startAddr 0x1000 + len 0x12C - 1 is 0x112B\n"
              "crc32: FAILED: stored " +
                  crc + ", computed " + computed +
                  " over bytes 12 to the end\n"
                  "security segment: ok: at offset 0x44\n"
                  "signInfo: FAILED: " +
                  signInfo + ", but the key's signer info is " + signInfoText(otherInfo) +
                  "\n"
                  "signature: FAILED: not valid for the key over the signed bytes\n"
                  "verdict: FAILED (5 checks)\n");

    // Ten bytes can't hold the header, so identification fails and the other eight checks are
    // skipped. Skipped checks are not counted as failures, hence "1 check" in the singular.
    EXPECT_EQ(report::report_text(verify(Bytes(10, 0), nullptr)),
              "identification: FAILED: file is 10 bytes long, shorter than the 44-byte image header\n"
              "len: not checked: no whole image header\n"
              "segments: not checked: no whole image header\n"
              "image segment: not checked: no whole image header\n"
              "imgEndAddr: not checked: no whole image header\n"
              "crc32: not checked: no whole image header\n"
              "security segment: not checked: no whole image header\n"
              "signInfo: not checked: no whole image header\n"
              "signature: not checked: no whole image header\n"
              "verdict: FAILED (1 check)\n");

    Bytes broken = signed_;
    // 0x99 + 0x200 = 665, well past the 300 bytes of the file. The CRC is stamped again to keep it
    // out of the count: the three failures are segments, signInfo and signature, the last two
    // because a signature is required without a key.
    put(broken, SECURE_IMAGE_SEG + 4, 0x200, 4);
    stampCrc(broken);
    EXPECT_EQ(report::report_text(verify(broken, nullptr, true)),
              "identification: ok: imgID b'OAD IMG '\n"
              "len: ok: 0x12C (300), the file size\n"
              "segments: FAILED: segment at offset 0x99 (length 0x200) runs past the end of the file\n"
              "image segment: not checked: the segment chain is broken\n"
              "imgEndAddr: not checked: no usable image segment\n"
              "crc32: ok: " +
                  kit::hex_number(oad::testing::field(broken, 8, 4)) +
                  "\n"
                  "security segment: ok: at offset 0x44\n"
                  "signInfo: FAILED: no key given, and --require-signature asks for a signature\n"
                  "signature: FAILED: no key given, and --require-signature asks for a signature\n"
                  "verdict: FAILED (3 checks)\n");
}

TEST_F(Verify, JsonDocument) {
    const auto results = verify(finishedImage(false), nullptr);
    const std::string crc = kit::hex_number(oad::testing::field(finishedImage(false), 8, 4));
    // Compares the whole dump as text, so the order of the members is fixed along with their
    // values. Three checks are not checked, yet the verdict is ok with 0 failed. Without a
    // security segment the image segment starts at 0x44 and the chain has two segments.
    EXPECT_EQ(oadtool::verifyJson(results, "app.bin").dump(),
              R"({"schema":2,"image":"app.bin","checks":[)"
              R"({"check":"identification","result":"ok","detail":"imgID b'OAD IMG '"},)"
              R"({"check":"len","result":"ok","detail":"0x12C (300), the file size"},)"
              R"({"check":"segments","result":"ok","detail":"2 segments end exactly at len 0x12C"},)"
              R"({"check":"image segment","result":"ok","detail":"Contiguous Image Segment at offset 0x44"},)"
              R"({"check":"imgEndAddr","result":"ok","detail":"0x112B = startAddr 0x1000 + len 0x12C - 1"},)"
              R"({"check":"crc32","result":"ok","detail":")" +
                  crc +
                  R"("},)"
                  R"({"check":"security segment","result":"not checked","detail":"the image has no security segment"},)"
                  R"({"check":"signInfo","result":"not checked","detail":"the image has no security segment"},)"
                  R"({"check":"signature","result":"not checked","detail":"the image has no security segment"}],)"
                  R"("verdict":"ok","failed":0})");
    const auto failed = verify(Bytes{}, nullptr);
    const auto document = oadtool::verifyJson(failed, "empty.bin");
    EXPECT_EQ(document["verdict"], "FAILED");
    EXPECT_EQ(document["failed"], 1);
}

TEST(ImageId, TextOrHexadecimal) {
    using Id = std::array<uint8_t, 8>;
    // The same identifier is reached from its eight characters and from 0x followed by 16 digits,
    // in which upper and lower case may be mixed.
    const Id oad = {'O', 'A', 'D', ' ', 'I', 'M', 'G', ' '};
    EXPECT_EQ(oadtool::parseImageId("OAD IMG "), oad);
    EXPECT_EQ(oadtool::parseImageId("0x4F414420494d4720"), oad);
    EXPECT_EQ(oadtool::parseImageId("0x0001020304050607"), (Id{0, 1, 2, 3, 4, 5, 6, 7}));
    // Length decides before the prefix does: this is eight characters long and is taken as text,
    // although it looks like a short hexadecimal number.
    EXPECT_EQ(oadtool::parseImageId("0x123456"), (Id{'0', 'x', '1', '2', '3', '4', '5', '6'}));  // 8 characters
    // In turn: empty, seven characters, nine characters, 14 digits instead of 16, the right length
    // with a G among the digits, and a capital X in the prefix.
    for (const char* bad : {"", "OAD IMG", "OAD IMAGE", "0x4F414420494d47", "0x4F414420494d472G", "0X4F414420494D4720"})
        EXPECT_FALSE(oadtool::parseImageId(bad)) << bad;
}

}  // namespace
