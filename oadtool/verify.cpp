#include "oadtool/verify.hpp"

#include <algorithm>

#include "oadimage/computeCRC32.hpp"
#include "oadimage/headerReport.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "oadtool/keys.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace oadtool {

using namespace oad;

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  every check passed\n"
    "  1  the image failed a check\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: a missing or unreadable image or key file, a key that is "
    "not on P-256, a key file that is none of the accepted forms\n";

std::string hex(uint64_t value) { return kit::hex_number(value); }
std::string offsetText(uint64_t offset) { return kit::hex_number(offset, false); }

// The results so far, filled check by check in the fixed order.
class Checks {
public:
    void ok(const char* check, std::string detail) { add(check, Outcome::Ok, std::move(detail)); }
    void failed(const char* check, std::string detail) { add(check, Outcome::Failed, std::move(detail)); }
    void notChecked(const char* check, std::string detail) { add(check, Outcome::NotChecked, std::move(detail)); }
    // Every check not yet reported, as not checked for `why`.
    void restNotChecked(const std::string& why) {
        for (const char* check : CHECK_NAMES)
            if (!has(check)) notChecked(check, why);
    }
    std::vector<CheckResult> take() { return std::move(results_); }

private:
    bool has(const char* check) const {
        return std::any_of(results_.begin(), results_.end(), [&](const CheckResult& r) { return r.check == check; });
    }
    void add(const char* check, Outcome outcome, std::string detail) {
        results_.push_back({check, outcome, std::move(detail)});
    }
    std::vector<CheckResult> results_;
};

// Where the segment walk of a finished image must end: exactly at len, every
// segment at least its common header long and wholly in the file.
// The walk also finds the first security segment, as signing does; one that
// lies before a break in the chain is found too.
struct SegmentChain {
    bool sound = false;
    std::string detail;
    std::optional<Segment> security;
};

SegmentChain checkSegments(std::span<const uint8_t> image, const std::string& name) {
    SegmentChain chain;
    size_t count = 0;
    const WalkResult walk = walkSegments(image, name, {.wholeSegments = true}, [&](const Segment& segment) {
        ++count;
        if (segment.type == SEG_TYPE_SECURITY && !chain.security) chain.security = segment;
        return Walk::Next;
    });
    chain.sound = walk.endsAtLen();
    if (chain.sound)
        chain.detail = std::to_string(count) + (count == 1 ? " segment ends" : " segments end") + " exactly at len " +
                       hex(walk.len);
    else if (walk.end != WalkEnd::ReachedLen)
        chain.detail = walkEndReason(walk);
    else if (walk.len < static_cast<uint64_t>(FIXED_HDR_LEN))
        chain.detail = "len " + hex(walk.len) + " ends inside the 44-byte image header";
    else
        chain.detail = "the last segment ends at " + offsetText(walk.offset) + ", past len " + hex(walk.len);
    return chain;
}

// The signer info at its full width, as keygen, pubkey and attach print it:
// an identifier, so its leading zeros stay.
std::string signInfoText(std::span<const uint8_t> bytes) {
    SignerInfo info{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), info.size()), info.begin());
    return oadtool::signerInfoText(info);
}

}  // namespace

std::vector<CheckResult> verifyImage(const VerifyRequest& request) {
    const std::span<const uint8_t> image = request.image;
    const std::string& name = request.name;
    Checks checks;

    // identification: a whole fixed header; imgID as given, when it is.
    const std::string headerFault = fixedHeaderFault(image.size());
    if (!headerFault.empty()) {
        checks.failed("identification", headerFault);
        checks.restNotChecked("no whole image header");
        return checks.take();
    }
    const auto imgID = image.first(8);
    if (request.imageId && !std::equal(imgID.begin(), imgID.end(), request.imageId->begin()))
        checks.failed("identification", "imgID " + byteString(imgID) + ", expected " + byteString(*request.imageId));
    else
        checks.ok("identification", "imgID " + byteString(imgID));

    // len: the file size.
    const uint64_t len = kit::load_le(image.data() + BIN_LEN_PTR, 4);
    const std::string lenText = hex(len) + " (" + std::to_string(len) + ")";
    if (len == image.size())
        checks.ok("len", lenText + ", the file size");
    else
        checks.failed("len", lenText + ", but the file is " + std::to_string(image.size()) + " bytes long");

    // segments: the walk tiles 44 to len exactly.
    const SegmentChain chain = checkSegments(image, name);
    if (chain.sound)
        checks.ok("segments", chain.detail);
    else
        checks.failed("segments", chain.detail);

    // image segment, and imgEndAddr from its start address and len, both
    // read as the build reads them (24-bit addresses).
    bool imageSegment = false;
    if (!chain.sound) {
        checks.notChecked("image segment", "the segment chain is broken");
    } else {
        const int64_t segment = inMemory::getImgSegAddr(image, name);
        if (segment < 0) {
            checks.failed("image segment", "no contiguous or non-contiguous image segment below len");
        } else {
            const auto at = static_cast<size_t>(segment);
            const std::string what = segTypeName(image[at]) + " at offset " + offsetText(at);
            const uint64_t length = kit::load_le(image.data() + at + SEG_LEN_OFFSET, 4);
            if (length < static_cast<uint64_t>(IMG_PAYLOAD_OFFSET)) {
                checks.failed("image segment", what + " has length " + std::to_string(length) +
                                                   ", less than its 12-byte header with startAddr");
            } else {
                checks.ok("image segment", what);
                imageSegment = true;
            }
        }
    }
    if (!imageSegment) {
        checks.notChecked("imgEndAddr", "no usable image segment");
    } else {
        const uint64_t start = inMemory::getImgStartAddr(image, name);
        const uint64_t end = inMemory::getImgEndAddr(image, name);
        const uint64_t expected = start + len - 1;
        const std::string sum = "startAddr " + hex(start) + " + len " + hex(len) + " - 1";
        if (end == expected)
            checks.ok("imgEndAddr", hex(end) + " = " + sum);
        else
            checks.failed("imgEndAddr", hex(end) + ", but " + sum + " is " + hex(expected));
    }

    // crc32: bytes 12 to the end of the file.
    const uint32_t stored = static_cast<uint32_t>(kit::load_le(image.data() + FIXED_CRC_ADDR, 4));
    const uint32_t computed = inMemory::crc32_withOffset(image, CRC_DATA_START_ADDR, name);
    if (stored == computed)
        checks.ok("crc32", hex(stored));
    else
        checks.failed("crc32", "stored " + hex(stored) + ", computed " + hex(computed) + " over bytes 12 to the end");

    // The security segment, its signer info and its signature. Given a key,
    // the signature check passes only when the signature verifies: anything
    // that keeps the image from carrying a valid one fails it, so a change to
    // any signed byte fails it (a changed length or segment type included).
    const std::optional<Segment>& security = chain.security;
    const bool noSecuritySegment = !security && chain.sound;  // certainly no security segment
    const bool usable = security && security->payloadLen == SECURITY_SEG_LEN;
    if (security) {
        const std::string at = "at offset " + offsetText(security->offset);
        if (usable)
            checks.ok("security segment", at);
        else
            checks.failed("security segment",
                          at + " has length " + std::to_string(security->payloadLen) + ", expected 85");
    } else {
        checks.notChecked("security segment",
                          noSecuritySegment ? "the image has no security segment" : "the segment chain is broken");
    }

    const std::string noKey = "no key given";
    const std::string required = ", and --require-signature asks for a signature";
    if (noSecuritySegment) {
        checks.notChecked("signInfo", "the image has no security segment");
    } else if (!request.key) {
        if (request.requireSignature)
            checks.failed("signInfo", noKey + required);
        else
            checks.notChecked("signInfo", noKey);
    } else if (!usable) {
        checks.notChecked("signInfo", security ? "the security segment is not usable" : "the segment chain is broken");
    } else {
        const auto stamped =
            image.subspan(static_cast<size_t>(security->offset) + static_cast<size_t>(SIGN_PAYLOAD_OFFSET),
                          static_cast<size_t>(ECDSA_SIGNER_LEN));
        const SignerInfo expected = signerInfo(request.key);
        if (std::equal(stamped.begin(), stamped.end(), expected.begin()))
            checks.ok("signInfo", signInfoText(stamped));
        else
            checks.failed("signInfo",
                          signInfoText(stamped) + ", but the key's signer info is " + signInfoText(expected));
    }

    if (noSecuritySegment) {
        if (request.key)
            checks.failed("signature", "the image has no security segment, and a key is given to check one");
        else if (request.requireSignature)
            checks.failed("signature", "the image has no security segment" + required);
        else
            checks.notChecked("signature", "the image has no security segment");
    } else if (!request.key) {
        if (request.requireSignature)
            checks.failed("signature", noKey + required);
        else
            checks.notChecked("signature", noKey);
    } else if (!security) {
        checks.failed("signature", "the segment chain is broken before a security segment");
    } else if (!usable) {
        checks.failed("signature", "the security segment is not usable");
    } else {
        const std::span<const uint8_t, 64> signature(
            image.data() + security->offset + static_cast<size_t>(SIGN_PAYLOAD_OFFSET + ECDSA_SIGNER_LEN), 64);
        try {
            const MessageParts message = signedMessageParts(image, name);
            size_t signedBytes = 0;
            for (const auto& part : message) signedBytes += part.size();
            if (verifySignature(request.key, message, signature))
                checks.ok("signature", "valid for the key over " + std::to_string(signedBytes) + " signed bytes");
            else
                checks.failed("signature", "not valid for the key over the signed bytes");
        } catch (const kit::Error& error) {
            // The chain breaks after the security segment: no signed message.
            checks.failed("signature", std::string("no signed message: ") + error.what());
        }
    }
    return checks.take();
}

size_t failedChecks(const std::vector<CheckResult>& results) {
    return static_cast<size_t>(std::count_if(results.begin(), results.end(),
                                             [](const CheckResult& r) { return r.outcome == Outcome::Failed; }));
}

namespace {

const char* outcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::Failed:
        return "FAILED";
    case Outcome::NotChecked:
        return "not checked";
    }
    return "";
}

std::string verdictText(size_t failed) {
    if (failed == 0) return "ok";
    return "FAILED (" + std::to_string(failed) + (failed == 1 ? " check)" : " checks)");
}

}  // namespace

std::string verifyText(const std::vector<CheckResult>& results) {
    std::string text;
    for (const auto& result : results) {
        text += result.check + ": " + outcomeText(result.outcome);
        if (!result.detail.empty()) text += ": " + result.detail;
        text += "\n";
    }
    return text + "verdict: " + verdictText(failedChecks(results)) + "\n";
}

nlohmann::ordered_json verifyJson(const std::vector<CheckResult>& results, const std::string& name) {
    nlohmann::ordered_json document;
    document["schema"] = 1;
    document["image"] = name;
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const auto& result : results)
        checks.push_back({{"check", result.check}, {"result", outcomeText(result.outcome)}, {"detail", result.detail}});
    document["checks"] = std::move(checks);
    const size_t failed = failedChecks(results);
    document["verdict"] = failed == 0 ? "ok" : "FAILED";
    document["failed"] = failed;
    return document;
}

std::optional<std::array<uint8_t, 8>> parseImageId(const std::string& text) {
    std::array<uint8_t, 8> id{};
    if (text.size() == id.size()) {
        std::copy(text.begin(), text.end(), id.begin());
        return id;
    }
    if (text.size() != 2 + 2 * id.size() || text.compare(0, 2, "0x") != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < id.size(); ++i) {
        const int high = digit(text[2 + 2 * i]);
        const int low = digit(text[3 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        id[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return id;
}

void buildVerify(kit::cli::Parser& parser, Options& options) {
    VerifyOptions& verify = options.verify;
    parser.set_description(
        "Check that an OAD image is sound: the header, len against the file size, the segment chain, the image "
        "segment, imgEndAddr, the CRC, and for a security segment its length, its signInfo and its signature. "
        "One line per check (ok, FAILED or not checked), then the verdict.");
    parser.add({"IMAGE"}).bind(verify.image).set_value_kind(kit::cli::ValueKind::Path).set_help("the OAD image file");
    parser.add({"--key"})
        .bind(verify.key)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("KEYFILE")
        .set_help(
            "the signer's key: a PEM public key, a PEM private key (its public half is used) or a 64-byte raw X||Y "
            "file; without it signInfo and the signature are not checked");
    parser.add({"--require-signature"})
        .bind(verify.requireSignature)
        .set_help("fail unless the image has a security segment and a key is given to check its signature with");
    parser.add({"--image-id"})
        .bind(verify.imageId)
        .set_metavar("TEXT")
        .set_help(
            "the imgID the image must carry: 8 characters, or 0x and 16 hexadecimal digits (the bytes in "
            "file order)");
    parser.add({"--json"}).bind(verify.json).set_help("print one JSON document instead of the lines");
    parser.set_epilog(EXIT_STATUSES);
}

int runVerify(const Options& options, const kit::cli::Parser& parser) {
    const VerifyOptions& verify = options.verify;
    VerifyRequest request;
    if (verify.imageId) {
        request.imageId = parseImageId(*verify.imageId);
        if (!request.imageId)
            parser.fail("argument --image-id: '" + *verify.imageId +
                        "' is neither 8 characters nor 0x and 16 hexadecimal digits");
    }
    // Both inputs are loaded before any check runs, so an input that cannot
    // be used ends the run with no check line.
    const kit::InputBytes image = kit::as_input([&] { return kit::read_input(verify.image); });
    EcKey key;
    if (verify.key) key = kit::as_input([&] { return loadPublicKey(*verify.key); });

    request.image = image.bytes();
    request.name = verify.image;
    request.key = key.get();
    request.requireSignature = verify.requireSignature;
    const std::vector<CheckResult> results = verifyImage(request);
    const std::string out = verify.json ? jsonText(verifyJson(results, verify.image)) : verifyText(results);
    const size_t failed = failedChecks(results);
    if (failed == 0) {
        kit::write_standard_output(out);
        return kit::STATUS_OK;
    }
    // The report is the output; standard error says in one line that the
    // image failed, for logs that keep only that.
    throw kit::Exit{
        kit::STATUS_FAILED, out,
        "oadtool: '" + verify.image + "' failed " + std::to_string(failed) + (failed == 1 ? " check\n" : " checks\n")};
}

}  // namespace oadtool
