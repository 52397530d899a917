// oadtool through its real command line, on images that the real imagewright
// built and signed with keys made by the openssl command line: exit status,
// standard output and standard error, whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "oadimage/testing/image_parts.hpp"
#include "keysource/testing/signing_keys.hpp"
#include "oadtool/testing/finished_images.hpp"
#include "platform/crc32.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using namespace oad::testing;
using kit::testing::read_bytes;
using kit::testing::RunResult;
using kit::testing::TempDir;
using kit::testing::write_bytes;
using kit::testing::write_text;

// The path is absolute, so the keys come from this one program whatever PATH holds. SetUpTestSuite
// checks that it exists before anything else is made.
const char* const OPENSSL = "/usr/bin/openssl";

using oadtool::testing::PLAIN_APP;
using oadtool::testing::SECURE_APP;

// A stack image at the boundary 0x1000 (254 bytes, built to 256).
const Bytes STACK = [] {
    // The stack starts at 0x1000 and is 0xFE (254) bytes long, so its last byte lies at 0x1000 +
    // 0xFE - 1 = 0x10FD, the imgEndAddr given here. The filler below tops up what the header and
    // segment leave free. If the start or the total length changes, this address must change with
    // it.
    Bytes image = concat({header({.imgEndAddr = 0x10FD, .imgType = 2}), imageSeg(0x1000)});
    return concat({image, filler(0xFE - image.size(), 0x40)});
}();

// A project directory with the HEX inputs, a boundary file and keys made by
// the openssl command line: a P-256 private key (SEC 1), its PEM public key,
// its raw X||Y form (the last 64 bytes of the DER public key), a second
// P-256 key, a P-384 key and an RSA key.
class Oadtool : public ::testing::Test {
protected:
    // Runs once for the whole suite, since key generation and file writing are shared by all the
    // tests. The directory must exist before the first path() or openssl() call, because both go
    // through dir_. The inputs made here are only read later; tests write their own files under
    // other names.
    static void SetUpTestSuite() {
        ASSERT_TRUE(kit::testing::exists(OPENSSL)) << "install openssl (scripts/install-deps.sh)";
        dir_ = new TempDir;
        write_text(path("secure.hex"), hexText({{0, SECURE_APP}}));
        write_text(path("plain.hex"), hexText({{0, PLAIN_APP}}));
        write_text(path("stack.hex"), hexText({{0x1000, STACK}}));
        // The address in the boundary file is the one stack.hex is written at, and the builds of
        // types 2 and 3 read it through -bdf. The two values have to stay equal.
        write_text(path("bd.txt"), "--config_def TAVRO_STACK0_START=0x1000\n");
        openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "key.pem"});
        openssl({"ec", "-in", "key.pem", "-pubout", "-out", "pub.pem"});
        openssl({"ec", "-in", "key.pem", "-pubout", "-outform", "DER", "-out", "pub.der"});
        // A DER public key of an EC key ends with the uncompressed point, the byte 0x04 followed
        // by 32 bytes of X and 32 of Y. Cutting the last 64 bytes therefore gives X||Y without
        // parsing the structure.
        const Bytes der = read_bytes(path("pub.der"));
        write_bytes(path("raw.bin"), Bytes(der.end() - 64, der.end()));
        // A valid P-256 key that signs none of the images, so checks against it fail because the
        // key does not match and not because it cannot be used.
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "other.pem"});
        // This key and the RSA key below exist to be refused: one has the wrong curve, the other
        // the wrong key type. The usage test expects a separate message for the two.
        openssl({"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", "p384.pem"});
        openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "rsa.pem"});
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when setup stopped before the
        // directory was made.
        delete dir_;
        dir_ = nullptr;
    }

    // Gives the full path for this process, which does not run inside the directory. The programs
    // under test get the bare name instead.
    static std::string path(const std::string& name) { return dir_->file(name); }
    // Programs run with the test directory as their working directory, so arguments can be bare
    // file names. The expected messages rely on that: they quote the name as it was given, such as
    // 'missing.bin', and not a temporary path that changes from run to run.
    static kit::testing::RunOptions inDir() {
        kit::testing::RunOptions options;
        options.cwd = dir_->path();
        return options;
    }
    // Runs openssl and records a fatal failure with its error output when it exits nonzero. A
    // fatal assertion returns from this function only, so the caller goes on with its next line.
    static void openssl(const std::vector<std::string>& args) {
        RunResult result = kit::testing::run(OPENSSL, args, inDir());
        ASSERT_EQ(result.status, 0) << result.err;
    }
    static RunResult imagewright(const std::vector<std::string>& args) {
        return kit::testing::run(kit::testing::program_path("imagewright"), args, inDir());
    }
    // Hands back the status without checking it, since many tests expect 1, 2 or 3. build() and
    // openssl() do check theirs.
    static RunResult oadtool(const std::vector<std::string>& args) {
        return kit::testing::run(kit::testing::program_path("oadtool"), args, inDir());
    }
    // Builds `output`.bin with imagewright; every build must succeed.
    static void build(const std::vector<std::string>& args) {
        // The two leading arguments are the same for all builds; the caller supplies the image
        // type and the options. The name after -o has no extension: "-o", "type3" gives type3.bin
        // and, for the combined type, type3_merged.bin.
        std::vector<std::string> all = {"iar", dir_->path()};
        all.insert(all.end(), args.begin(), args.end());
        RunResult result = imagewright(all);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // The signer info of the openssl-made key as the verify line shows it:
    // SHA-256 of the raw X||Y, last 8 bytes, read least significant first.
    static std::string signInfoText(const std::string& rawKeyFile) {
        // The namespace has to be spelled out: an unqualified signInfoText would find this member,
        // not the formatting function. The input must be a raw 64-byte key file, not PEM or DER,
        // because the digest is taken over X||Y alone.
        return oadtool::testing::signInfoText(oadtool::testing::signerInfoOfRaw(read_bytes(path(rawKeyFile))));
    }

    // One directory serves all tests of the suite, so a file left by one test is visible to the
    // next. Tests stay independent by using different output names; a new test needs a name of its
    // own.
    static TempDir* dir_;
};

// Null until SetUpTestSuite runs, so path() and inDir() cannot be used from static initializers.
TempDir* Oadtool::dir_ = nullptr;

// The verify lines of a sound signed image of the secure layout.
std::string signedImageReport(const Bytes& image, const std::string& signInfo) {
    // The report is built from the file itself. An image of 304 bytes gives len 0x130, imgEndAddr
    // 0x12F and 304 - 78 = 226 signed bytes. The offsets are fixed text: 0x44 is the 44-byte
    // header plus a 24-byte boundary segment, and 0x99 adds the 85-byte security segment. The text
    // thus fits only images that start at 0x0 and have these three segments in this order.
    const std::string len = kit::hex_number(image.size());
    // Read from the image rather than computed, while the text around it states the sum it must
    // equal. Callers compare against the output of verify, which does that sum itself.
    const uint64_t end = field(image, 36, 4);
    return "identification: ok: imgID b'OAD IMG '\n"
           "len: ok: " +
           len + " (" + std::to_string(image.size()) +
           "), the file size\n"
           "segments: ok: 3 segments end exactly at len " +
           len +
           "\n"
           "image segment: ok: Contiguous Image Segment at offset 0x99\n"
           "imgEndAddr: ok: " +
           kit::hex_number(end) + " = startAddr 0x0 + len " + len +
           " - 1\n"
           "crc32: ok: " +
           kit::hex_number(field(image, 8, 4)) +
           "\n"
           "security segment: ok: at offset 0x44\n"
           "signInfo: ok: " +
           signInfo +
           "\n"
           "signature: ok: valid for the key over " +
           std::to_string(image.size() - 78) +
           " signed bytes\n"
           "verdict: ok\n";
}

// Every image the kit builds passes every check: each image type, signed
// and unsigned, the application and the merged image of a combined build.
TEST_F(Oadtool, EveryImageTheKitBuildsVerifies) {
    // The builds cover the stack alone, the application alone, and the application together with
    // the stack. Type 3 is the only one here that also yields a merged file, which is why the
    // lists below hold more images than there are builds.
    build({"0", "-hex1", "plain.hex", "-o", "type0"});
    build({"1", "-hex1", "plain.hex", "-hex2", "stack.hex", "-o", "type1"});
    build({"2", "-hex1", "stack.hex", "-bdf", "bd.txt", "-o", "type2"});
    build({"7", "-hex1", "plain.hex", "-o", "type7"});
    build({"3", "-hex1", "plain.hex", "-hex2", "stack.hex", "-bdf", "bd.txt", "-o", "type3"});
    build({"1", "-hex1", "secure.hex", "-hex2", "stack.hex", "-k", "key.pem", "-o", "signed1"});
    build({"3", "-hex1", "secure.hex", "-hex2", "stack.hex", "-bdf", "bd.txt", "-k", "key.pem", "-o", "signed3"});
    for (const char* image : {"type0.bin", "type1.bin", "type2.bin", "type7.bin", "type3.bin", "type3_merged.bin"}) {
        SCOPED_TRACE(image);
        // With a key present the command line is valid, so the run gets as far as the image and
        // fails it with status 1. Without the key, --require-signature would be a usage error with
        // status 2.
        RunResult result = oadtool({"verify", image, "--key", "pub.pem", "--require-signature"});
        EXPECT_EQ(result.status, 1) << result.out;  // no security segment
        result = oadtool({"verify", image});
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.err, "");
        // Searching for both lines as one string also proves that the verdict follows the
        // signature line directly, with no check in between.
        EXPECT_NE(result.out.find("signature: not checked: the image has no security segment\nverdict: ok\n"),
                  std::string::npos)
            << result.out;
    }
    // The merged image is 0x10FE bytes long, not a multiple of 4, and its
    // imgEndAddr still agrees with its start address and len.
    EXPECT_EQ(read_bytes(path("type3_merged.bin")).size(), 0x10FEu);
    // In the merged image the stack sits at offset 0x1000 with its 254 bytes unpadded: 0x1000 +
    // 0xFE = 0x10FE bytes, so the end address is 0x10FE - 1 = 0x10FD.
    EXPECT_NE(
        oadtool({"verify", "type3_merged.bin"}).out.find("imgEndAddr: ok: 0x10FD = startAddr 0x0 + len 0x10FE - 1"),
        std::string::npos);

    // raw.bin was cut from the public half of key.pem, so this one value is right for the three
    // key files below.
    const std::string signInfo = signInfoText("raw.bin");
    for (const char* image : {"signed1.bin", "signed3.bin", "signed3_merged.bin"}) {
        SCOPED_TRACE(image);
        // The same key as PEM public key, PEM private key and raw X||Y. The report must be
        // identical for all three, so the form of the key file must not show in the output.
        for (const char* key : {"pub.pem", "key.pem", "raw.bin"}) {
            SCOPED_TRACE(key);
            RunResult result = oadtool({"verify", image, "--key", key, "--require-signature"});
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, signedImageReport(read_bytes(path(image)), signInfo));
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST_F(Oadtool, DamagedImagesFailTheirChecks) {
    build({"1", "-hex1", "secure.hex", "-hex2", "stack.hex", "-k", "key.pem", "-o", "good"});
    const Bytes good = read_bytes(path("good.bin"));
    // Writes a changed copy of the good image and returns its file name, so that a table entry can
    // create its file and name it in one expression. The change works on a copy; `good` stays
    // intact for the expected values computed from it.
    auto variant = [&](const std::string& name, std::function<void(Bytes&)> change) {
        Bytes image = good;
        change(image);
        write_bytes(path(name), image);
        return name;
    };
    struct Case {
        std::string image;
        std::vector<std::string> options;
        int status;
        // The verdict line is left out of this list. Its size also determines the error text: two
        // lines here mean "failed 2 checks".
        std::vector<std::string> failedLines;  // the FAILED lines, whole, in order
    };
    const std::string signInfo = signInfoText("raw.bin");
    // The cases show what each check covers. Changing imgID byte 3 from a space to '_' passes with
    // a key, because the CRC starts at byte 12 and the signature leaves the ID out; only
    // --image-id makes it a failure. Byte 16 breaks the CRC but not the signature. Byte 0x120
    // breaks both. The wrong key breaks signInfo and signature while the CRC holds. All files are
    // written while the table is built, before the first run.
    const Case cases[] = {
        {variant("imgid.bin", [](Bytes& i) { i[3] = '_'; }), {"--key", "raw.bin"}, 0, {}},
        {"imgid.bin",
         {"--key", "raw.bin", "--image-id", "OAD IMG "},
         1,
         {"identification: FAILED: imgID b'OAD_IMG ', expected b'OAD IMG '"}},
        {"good.bin", {"--image-id", "0x4F414420494D4720", "--key", "raw.bin"}, 0, {}},
        {variant("cpstat.bin", [](Bytes& i) { i[16] = 0xFE; }),
         {"--key", "pub.pem"},
         1,
         {"crc32: FAILED: stored " + kit::hex_number(field(good, 8, 4)) + ", computed " +
          kit::hex_number(kit::crc32([&] {
              // Repeats on a copy the change that variant() made in the file, because the expected
              // text needs the CRC of the damaged bytes. Both places must set the same byte to the
              // same value.
              Bytes i = good;
              i[16] = 0xFE;
              return Bytes(i.begin() + 12, i.end());
          }())) +
          " over bytes 12 to the end"}},
        {variant("payload.bin", [](Bytes& i) { i[0x120] ^= 0x80; }),
         {"--key", "pub.pem"},
         1,
         {"crc32: FAILED: stored " + kit::hex_number(field(good, 8, 4)) + ", computed " +
              kit::hex_number(kit::crc32([&] {
                  // The same method for the payload: flipping the top bit of byte 0x120 (288 of
                  // 304) must match the change written to payload.bin.
                  Bytes i = good;
                  i[0x120] ^= 0x80;
                  return Bytes(i.begin() + 12, i.end());
              }())) +
              " over bytes 12 to the end",
          "signature: FAILED: not valid for the key over the signed bytes"}},
        {"good.bin",
         {"--key", "other.pem"},
         1,
         {"signInfo: FAILED: " + signInfo + ", but the key's signer info is " +
              [] {
                  // the other key's raw X||Y through the openssl command line
                  openssl({"ec", "-in", "other.pem", "-pubout", "-outform", "DER", "-out", "other.der"});
                  // other.raw is derived in the same way as raw.bin, so the expected signer info
                  // of the wrong key does not depend on how oadtool reads PEM files.
                  const Bytes der = read_bytes(path("other.der"));
                  write_bytes(path("other.raw"), Bytes(der.end() - 64, der.end()));
                  return signInfoText("other.raw");
              }(),
          "signature: FAILED: not valid for the key over the signed bytes"}},
        {variant("empty.bin", [](Bytes& i) { i.clear(); }),
         {},
         1,
         {"identification: FAILED: file is 0 bytes long, shorter than the 44-byte image header"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"verify", c.image};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.image + " " + (c.options.empty() ? "" : c.options.front()));
        RunResult result = oadtool(args);
        EXPECT_EQ(result.status, c.status) << result.out;
        // Standard error is empty on success and otherwise a single line with the number of
        // failures, with "check" for one and "checks" for more. The signed images in the table are
        // all given a key, so the warning about an unchecked signature never joins this text.
        const size_t count = c.failedLines.size();
        EXPECT_EQ(result.err, count == 0 ? ""
                                         : "oadtool: '" + c.image + "' failed " + std::to_string(count) +
                                               (count == 1 ? " check\n" : " checks\n"));
        std::vector<std::string> failed;
        std::istringstream lines(result.out);
        // A failing verdict line also contains ": FAILED", as in "verdict: FAILED (2 checks)". It
        // is a summary and not a check, so lines that start with "verdict" are skipped.
        for (std::string line; std::getline(lines, line);)
            if (line.find(": FAILED") != std::string::npos && line.rfind("verdict", 0) != 0) failed.push_back(line);
        EXPECT_EQ(failed, c.failedLines) << result.out;
    }

    // Truncated and extended files name the len check first.
    write_bytes(path("short.bin"), Bytes(good.begin(), good.end() - 4));
    // The header still says 304 in both files while their sizes are 300 and 308, so the same len
    // text matches apart from the file size.
    Bytes longer = good;
    longer.insert(longer.end(), 4, 0xFF);
    write_bytes(path("long.bin"), longer);
    for (const char* image : {"short.bin", "long.bin"}) {
        RunResult result = oadtool({"verify", image});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("len: FAILED: 0x130 (304), but the file is " +
                                  std::to_string(read_bytes(path(image)).size()) + " bytes long\n"),
                  std::string::npos)
            << result.out;
    }

    // The JSON form says the same.
    RunResult json = oadtool({"verify", "payload.bin", "--key", "pub.pem", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "oadtool: 'payload.bin' failed 2 checks\n");
    // Compared as raw text, which fixes the indentation and the order of the first keys as well as
    // their values; parsing would lose the indentation.
    const std::string start = "{\n    \"schema\": 2,\n    \"image\": \"payload.bin\",\n";
    EXPECT_EQ(json.out.substr(0, start.size()), start);
    // The two failures are the crc32 and signature checks that the text form gave for the same
    // file.
    EXPECT_NE(json.out.find("    \"verdict\": \"FAILED\",\n    \"failed\": 2,\n    \"signer\": {\n"), std::string::npos)
        << json.out;
}

TEST_F(Oadtool, InfoPrintsTheReportImagewrightPrints) {
    // Calls imagewright directly instead of build(), because its standard output is the expected
    // value here.
    RunResult built = imagewright({"iar", dir_->path(), "1", "-hex1", "secure.hex", "-hex2", "stack.hex", "-k",
                                   "key.pem", "-o", "rep", "--verbose"});
    ASSERT_EQ(built.status, 0) << built.err;
    RunResult info = oadtool({"info", "rep.bin"});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, built.out);
    EXPECT_EQ(info.err, "");

    RunResult json = oadtool({"info", "rep.bin", "--json"});
    EXPECT_EQ(json.status, 0);
    const std::string start = "{\n    \"schema\": 2,\n    \"image\": \"rep.bin\",\n";
    EXPECT_EQ(json.out.substr(0, start.size()), start);
    const auto document = nlohmann::ordered_json::parse(json.out);
    EXPECT_EQ(document["header"]["len"], 304);
    // Boundary, security and image segment, in file order, so the security segment has index 1.
    EXPECT_EQ(document["segments"].size(), 3u);
    EXPECT_EQ(document["segments"][1]["segType"], "Security Segment");

    // A damaged image: the tables that decode, then the error; status 1.
    Bytes broken = read_bytes(path("rep.bin"));
    // The security segment starts at 68 (0x44) and its 4-byte length field lies 4 bytes in, at 72.
    // Writing 84 in place of 85 leaves the header and the boundary segment before it readable.
    put(broken, 68 + 4, 84, 4);
    write_bytes(path("broken.bin"), broken);
    // The expected output is the good report cut before its first "Segment HDR" table, then one
    // newline. Tables decoded before the error must still be printed, and nothing of the damaged
    // segment.
    const std::string tablesBefore =
        built.out.substr(0, built.out.find("\n\n____________________________\n       Segment HDR"));
    info = oadtool({"info", "broken.bin"});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, tablesBefore + "\n");
    EXPECT_EQ(info.err, "oadtool: error: 'broken.bin': security segment at offset 0x44 has length 84, expected 85\n");
    json = oadtool({"info", "broken.bin", "--json"});
    EXPECT_EQ(json.status, 1);
    // In JSON form the error appears twice: in the document without the "oadtool: error: " prefix,
    // and on standard error exactly as in the text form.
    EXPECT_EQ(nlohmann::ordered_json::parse(json.out)["error"],
              "'broken.bin': security segment at offset 0x44 has length 84, expected 85");
    EXPECT_EQ(json.err, info.err);
}

// A ring of keys: the image passes when its signer info names one of them
// and the signature verifies with it; the line and the JSON name that key.
// An image signed by none of them names its own signer info.
TEST_F(Oadtool, VerifyAgainstARingOfKeys) {
    build({"1", "-hex1", "secure.hex", "-hex2", "stack.hex", "-k", "key.pem", "-o", "ring"});
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "third.pem"});
    const Bytes image = read_bytes(path("ring.bin"));
    const std::string signInfo = signInfoText("raw.bin");
    const std::string report = signedImageReport(image, signInfo);
    const std::string signedCount = std::to_string(image.size() - 78);
    // Changes the first occurrence only. If `from` is not in the text, find() gives npos and
    // replace() throws std::out_of_range, so an outdated phrase stops the test instead of leaving
    // the text unchanged. `text` is taken by value, so calls can be nested without altering the
    // report.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };

    // The matching key stands last in the first ring and first in the second, so neither position
    // may matter. It is also given once as PEM and once as raw bytes.
    for (const std::vector<std::string>& ring : {std::vector<std::string>{"other.pem", "pub.pem"},
                                                 std::vector<std::string>{"raw.bin", "third.pem", "other.pem"}}) {
        // Holds for these two rings only: a ring that starts with other.pem has its match at index
        // 1, otherwise at index 0. A new ring must keep to that.
        const std::string& matching = ring[0] == "other.pem" ? ring[1] : ring[0];
        SCOPED_TRACE(matching);
        std::vector<std::string> args = {"verify", "ring.bin", "--require-signature"};
        for (const auto& key : ring) args.insert(args.end(), {"--key", key});
        RunResult result = oadtool(args);
        EXPECT_EQ(result.status, 0);
        // Only two lines differ from the single-key report: signInfo gains the file name of the
        // matching key, and signature names the file and its signer info in place of "the key".
        EXPECT_EQ(result.out,
                  replaced(replaced(report, "signInfo: ok: " + signInfo + "\n",
                                    "signInfo: ok: " + signInfo + ", the signer info of '" + matching + "'\n"),
                           "signature: ok: valid for the key over ",
                           "signature: ok: valid for '" + matching + "' (" + signInfo + ") over "));
        EXPECT_EQ(result.err, "");

        args.push_back("--json");
        result = oadtool(args);
        EXPECT_EQ(result.status, 0);
        const auto document = nlohmann::ordered_json::parse(result.out);
        EXPECT_EQ(document["schema"], 2);
        EXPECT_EQ(document["signer"], nlohmann::ordered_json({{"signInfo", signInfo}, {"key", matching}}));
        // Index 8 is the signature check. The checks follow the order of the text lines:
        // identification 0, len 1, segments 2, image segment 3, imgEndAddr 4, crc32 5, security
        // segment 6, signInfo 7, signature 8. A check added before it shifts this index.
        EXPECT_EQ(document["checks"][8]["detail"],
                  "valid for '" + matching + "' (" + signInfo + ") over " + signedCount + " signed bytes");
    }

    // Signed by a key outside the ring: both lines name the image's signer.
    const std::string none = "signed by " + signInfo + ", which is none of the 2 keys given";
    RunResult result = oadtool({"verify", "ring.bin", "--key", "other.pem", "--key", "third.pem"});
    EXPECT_EQ(result.status, 1);
    // The second replacement spans the end of the signature line and the verdict, because both
    // change when the two checks fail.
    EXPECT_EQ(result.out,
              replaced(replaced(report, "signInfo: ok: " + signInfo + "\n", "signInfo: FAILED: " + none + "\n"),
                       "signature: ok: valid for the key over " + signedCount + " signed bytes\nverdict: ok",
                       "signature: FAILED: " + none + "\nverdict: FAILED (2 checks)"));
    EXPECT_EQ(result.err, "oadtool: 'ring.bin' failed 2 checks\n");
    result = oadtool({"verify", "ring.bin", "--key", "other.pem", "--key", "third.pem", "--json"});
    EXPECT_EQ(result.status, 1);
    // The image's own signer info is still given when no key matches; only the key name is null.
    EXPECT_EQ(nlohmann::ordered_json::parse(result.out)["signer"],
              nlohmann::ordered_json({{"signInfo", signInfo}, {"key", nullptr}}));

    // One key keeps the texts of a single key, its failure included.
    result = oadtool({"verify", "ring.bin", "--key", "other.pem"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\nsignInfo: FAILED: " + signInfo + ", but the key's signer info is 0x"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\nsignature: FAILED: not valid for the key over the signed bytes\n"), std::string::npos)
        << result.out;
}

// Without a key, a signed image's signature line says it was not checked,
// and standard error warns once; an unsigned image gets no warning. A
// signature cannot be required without a key to check it.
TEST_F(Oadtool, VerifyWithoutAKeyWarnsOfAnUncheckedSignature) {
    build({"1", "-hex1", "secure.hex", "-hex2", "stack.hex", "-k", "key.pem", "-o", "unchecked"});
    const Bytes image = read_bytes(path("unchecked.bin"));
    const std::string signInfo = signInfoText("raw.bin");
    std::string expected = signedImageReport(image, signInfo);
    // A length of npos replaces everything from the signInfo line to the end, so the lines before
    // it must be the same as with a key.
    expected.replace(expected.find("signInfo: ok: "), std::string::npos,
                     "signInfo: not checked: no key given\n"
                     "signature: not checked: no key given: the image's signature was not checked\n"
                     "verdict: ok\n");
    const std::string warning =
        "oadtool: warning: 'unchecked.bin' is signed, but no --key was given: its signature was not checked\n";
    RunResult result = oadtool({"verify", "unchecked.bin"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, warning);
    result = oadtool({"verify", "unchecked.bin", "--json"});
    EXPECT_EQ(result.status, 0);
    // The warning goes to standard error in JSON mode too, which leaves standard output a document
    // that parses.
    EXPECT_EQ(result.err, warning);
    // Both are null without a key, even though the image carries signer info: nothing was checked,
    // so no signer is reported.
    EXPECT_EQ(nlohmann::ordered_json::parse(result.out)["signer"],
              nlohmann::ordered_json({{"signInfo", nullptr}, {"key", nullptr}}));

    build({"1", "-hex1", "plain.hex", "-hex2", "stack.hex", "-o", "plain"});
    result = oadtool({"verify", "plain.bin"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");

    // The signed and the unsigned image get the same answer, since the mistake lies in the
    // options. Nothing is printed on standard output, not even JSON.
    for (const char* name : {"unchecked.bin", "plain.bin"}) {
        result = oadtool({"verify", name, "--require-signature", "--json"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        const std::string error =
            "oadtool verify: error: argument --require-signature: needs --key, the key to check the signature with\n";
        // The usage text comes before the error, so only the end is compared. This size check must
        // come first: with a shorter output the subtraction below would wrap around and substr
        // would throw.
        ASSERT_GE(result.err.size(), error.size());
        EXPECT_EQ(result.err.substr(result.err.size() - error.size()), error);
    }
}

// A second security segment: its signature bytes lie outside the signed
// message like the first's, so no signature covers them. An image prepared,
// signed by openssl and attached through the kit's own commands still fails.
TEST_F(Oadtool, VerifyFailsASecondSecuritySegment) {
    using oadtool::testing::START;
    const size_t size = 400;
    // The header, the boundary segment and two security segments come first: 44 + 24 + 85 + 85 =
    // 238. The image segment then runs to the end of the file and has length 400 - 238 = 162, so
    // the segments end exactly at len.
    const size_t imageSegAt = 44 + 24 + 85 + 85;
    Header h;
    h.len = static_cast<uint32_t>(size);
    h.imgEndAddr = static_cast<uint32_t>(START + size - 1);
    Bytes image = concat({header(h), boundarySeg(), securitySeg(), securitySeg(),
                          imageSeg(START, 1, static_cast<uint32_t>(size - imageSegAt))});
    const Bytes body = filler(size - image.size(), 0x33);
    image.insert(image.end(), body.begin(), body.end());
    // Must come after the last byte is in place, because the CRC covers byte 12 to the end.
    oadtool::testing::stampCrc(image);
    write_bytes(path("two.bin"), image);

    // prepare writes out the message to be signed, so the signature can be made by openssl without
    // oadtool holding the private key. prepare and attach must both succeed on this image; only
    // verify turns it down.
    RunResult result = oadtool({"prepare", "two.bin", "--key", "pub.pem", "--message-out", "two.msg"});
    ASSERT_EQ(result.status, 0) << result.err;
    // For an EC key this hashes the message with SHA-256 and writes an ECDSA signature in DER
    // form, which attach then has to accept.
    openssl({"dgst", "-sha256", "-sign", "key.pem", "-out", "two.sig", "two.msg"});
    result = oadtool({"attach", "two.bin", "--signature", "two.sig", "--key", "pub.pem"});
    ASSERT_EQ(result.status, 0) << result.err;

    result = oadtool({"verify", "two.bin", "--key", "pub.pem"});
    EXPECT_EQ(result.status, 1);
    // signInfo is still ok, and the offset shown is that of the first security segment. Exactly
    // one check fails, so the CRC is valid after attach has put the signature in.
    const std::string tail =
        "security segment: ok: at offset 0x44\n"
        "signInfo: ok: " +
        signInfoText("raw.bin") +
        "\n"
        "signature: FAILED: the image has 2 security segments; the signature bytes of each lie "
        "outside the signed message, so those past the first are covered by no signature\n"
        "verdict: FAILED (1 check)\n";
    ASSERT_GE(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    EXPECT_EQ(result.err, "oadtool: 'two.bin' failed 1 check\n");
    // Without a key too: no key can make those bytes signed.
    EXPECT_EQ(oadtool({"verify", "two.bin"}).status, 1);
}

// info's JSON: 64-bit values and byte strings as hexadecimal strings, the
// signer info as verify and keygen print it.
TEST_F(Oadtool, InfoJsonHoldsWideValuesAsStrings) {
    build({"1", "-hex1", "secure.hex", "-hex2", "stack.hex", "-k", "key.pem", "-o", "wide"});
    const Bytes image = read_bytes(path("wide.bin"));
    const RunResult result = oadtool({"info", "wide.bin", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = nlohmann::ordered_json::parse(result.out);
    EXPECT_EQ(document["schema"], 2);
    EXPECT_EQ(document["header"]["imgID"]["bytes"], "0x4F414420494D4720");
    const auto& security = document["segments"][1];
    EXPECT_EQ(security["signInfo"], signInfoText("raw.bin"));
    // The signature follows the first 21 bytes of the security segment, as eight 8-byte words.
    // They start at 68 + 21 = 89 and the last ends at 89 + 64 = 153 (0x99), where the image
    // segment begins.
    for (size_t i = 0; i < 8; ++i) {
        // The text needs 19 characters: "0x", 16 digits and the terminating zero. The digits are
        // padded with zeros, so a word with leading zero bits keeps its full width.
        char word[24];
        std::snprintf(word, sizeof word, "0x%016llX",
                      static_cast<unsigned long long>(field(image, 68 + 21 + 8 * i, 8)));
        EXPECT_EQ(security["signature" + std::to_string(i + 1)], word) << i;
    }
}

TEST_F(Oadtool, InputsThatCannotBeUsedAndUsageErrors) {
    build({"1", "-hex1", "secure.hex", "-hex2", "stack.hex", "-k", "key.pem", "-o", "in"});
    write_text(path("garbage.txt"), "not a key\n");
    // A directory exists and yet cannot be read as a file, so it must give "cannot read" with its
    // own reason instead of "cannot open".
    std::filesystem::create_directories(path("adir"));
    // Shared by the usage errors of verify and by the help check at the end, so a new verify
    // option is entered here once.
    const std::string verifyUsage =
        "usage: oadtool verify [-h] [--key KEYFILE] [--require-signature]\n"
        "                      [--image-id TEXT] [--attestation FILE] [--sbom FILE]\n"
        "                      [--replaces FIELD_IMAGE] [--version-order ORDER]\n"
        "                      [--json]\n"
        "                      IMAGE\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // Status 3 stands for inputs that cannot be read or used, status 2 for mistakes in the
    // arguments. The case with both a missing image and an RSA key fixes the order: the image is
    // opened first, so its error is the one reported. The --image-id case fails because 'OAD' has
    // 3 characters and is not in the 0x form.
    const Case cases[] = {
        {{"verify", "missing.bin"}, 3, "", "oadtool: error: cannot open 'missing.bin': No such file or directory\n"},
        {{"info", "missing.bin"}, 3, "", "oadtool: error: cannot open 'missing.bin': No such file or directory\n"},
        {{"verify", "adir"}, 3, "", "oadtool: error: cannot read 'adir': Is a directory\n"},
        {{"info", "adir", "--json"}, 3, "", "oadtool: error: cannot read 'adir': Is a directory\n"},
        {{"verify", "in.bin", "--key", "nokey.pem"},
         3,
         "",
         "oadtool: error: cannot open 'nokey.pem': No such file or directory\n"},
        {{"verify", "in.bin", "--key", "p384.pem"},
         3,
         "",
         "oadtool: error: 'p384.pem': the EC key is on curve secp384r1; verification needs a P-256 key\n"},
        {{"verify", "in.bin", "--key", "rsa.pem"},
         3,
         "",
         "oadtool: error: 'rsa.pem': the key is an RSA key; verification needs an EC P-256 key\n"},
        {{"verify", "in.bin", "--key", "garbage.txt"},
         3,
         "",
         "oadtool: error: 'garbage.txt': no PEM public or private key found, and not a 64-byte raw X||Y key; "
         "verification needs an EC P-256 key\n"},
        {{"verify", "missing.bin", "--key", "rsa.pem"},
         3,
         "",
         "oadtool: error: cannot open 'missing.bin': No such file or directory\n"},
        {{"--version"}, 0, "oadtool 1.0.0\n", ""},
        {{},
         2,
         "",
         "usage: oadtool [-h] [--version]\n"
         "               {info,verify,prepare,attach,sign,keygen,pubkey,sbom,attest} ...\n"
         "oadtool: error: the following arguments are required: command\n"},
        {{"check", "in.bin"},
         2,
         "",
         "usage: oadtool [-h] [--version]\n"
         "               {info,verify,prepare,attach,sign,keygen,pubkey,sbom,attest} ...\n"
         "oadtool: error: argument command: invalid choice: 'check' (choose from 'info', "
         "'verify', 'prepare', 'attach', 'sign', 'keygen', 'pubkey', 'sbom', 'attest')\n"},
        {{"verify"}, 2, "", verifyUsage + "oadtool verify: error: the following arguments are required: IMAGE\n"},
        {{"verify", "in.bin", "--key"},
         2,
         "",
         verifyUsage + "oadtool verify: error: argument --key: expected one argument\n"},
        {{"verify", "in.bin", "--require-signature"},
         2,
         "",
         verifyUsage +
             "oadtool verify: error: argument --require-signature: needs --key, the key to check the signature with\n"},
        {{"verify", "in.bin", "--image-id", "OAD"},
         2,
         "",
         verifyUsage +
             "oadtool verify: error: argument --image-id: 'OAD' is neither 8 characters nor 0x and 16 hexadecimal "
             "digits\n"},
        {{"info", "in.bin", "--key", "pub.pem"},
         2,
         "",
         "usage: oadtool info [-h] [--json] IMAGE\noadtool info: error: unrecognized arguments: --key pub.pem\n"},
    };
    for (const auto& c : cases) {
        // Joins the arguments into a trace, because the table entries have no names and a failure
        // would not show which command it came from.
        std::string joined;
        for (const auto& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        RunResult result = oadtool(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }

    // The help states the exit statuses.
    RunResult help = oadtool({"verify", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, verifyUsage.size()), verifyUsage);
    EXPECT_NE(help.out.find("exit status:\n  0  every check passed\n  1  the image failed a check\n  2  usage error\n"),
              std::string::npos)
        << help.out;
    help = oadtool({"--help"});
    // Matches only the opening words of the entry for status 0, so the rest of its wording can
    // change without breaking the test.
    EXPECT_NE(help.out.find("exit status:\n  0  success: the report was printed, every check passed, the image was\n"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("\n  3  an input could not be read or is not usable:"), std::string::npos) << help.out;
}

}  // namespace
