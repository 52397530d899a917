/*
 * Checks a finished OAD image, and the release evidence that goes with it, and reports one result
 * per check. buildVerify declares the options; runVerify validates them, loads the inputs and
 * fills a VerifyRequest. verifyImage then runs the rows of the CHECKS table in order over one
 * shared Inspection. A check returns a Finding and may leave facts in the Inspection, such as the
 * segment walk or the header's len, which later checks read, so the order of the table matters.
 * What is learned of the signer is gathered apart, in a VerifySigner. The remaining functions
 * parse an image ID and find the security segment of an image that is already signed.
 */
#include "oadtool/verify.hpp"

#include <algorithm>
#include <cctype>

#include "oadimage/computeCRC32.hpp"
#include "oadimage/headerReport.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "keysource/signingKey.hpp"
#include "oadtool/evidence.hpp"
#include "oadtool/keys.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/text.hpp"

namespace oadtool {

using namespace oad;
using report::CheckResult;
using report::Outcome;

namespace {

// Shown as the epilog of the command's help. runVerify produces the first two outcomes itself,
// through STATUS_OK and STATUS_FAILED, so a change to how it ends has to be matched in this text.
const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  every check passed\n"
    "  1  the image failed a check\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: a missing or unreadable image, key, attestation, SBOM or "
    "field image file, a key that is not on P-256, a key file that is none of the accepted forms\n";

std::string hex(uint64_t value) { return kit::hex_number(value); }
std::string offsetText(uint64_t offset) { return kit::hex_number(offset, false); }

// Where the segment walk of a finished image must end: exactly at len, every
// segment at least its common header long and wholly in the file.
// The walk also finds the first security segment, as signing does; one that
// lies before a break in the chain is found too.
struct SegmentChain {
    bool sound = false;
    // Filled in for a sound chain as well as a broken one, because checkSegments prints it in both
    // cases.
    std::string detail;
    std::optional<Segment> security;
    size_t securityCount = 0;  // the security segments the walk met
};

// Runs one walk over the whole image and turns its end into a verdict and a sentence. The callback
// returns Walk::Next for every segment, so the walk goes on after the first security segment and
// the counts cover all segments it met.
SegmentChain segmentChain(std::span<const uint8_t> image, const std::string& name) {
    SegmentChain chain;
    size_t count = 0;
    const WalkResult walk = walkSegments(image, name, {.wholeSegments = true}, [&](const Segment& segment) {
        ++count;
        // The post-increment counts every security segment, while the comparison with 0 holds for
        // the first alone, so later ones raise the count without replacing the segment kept.
        if (segment.type == SEG_TYPE_SECURITY && chain.securityCount++ == 0) chain.security = segment;
        return Walk::Next;
    });
    chain.sound = walk.endsAtLen();
    // The order of these branches matters. A walk that stopped early explains itself through
    // walkEndReason; the two after it apply to a walk that did reach len without ending exactly on
    // it. A len of 0x20, which is 32, lies inside the 44-byte header, so that case is named before
    // the general one of a last segment running past len.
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

// What the checks read: the request, and what the checks before them
// found. A check that leaves nothing to check after it sets `stop`.
struct Inspection {
    // The references and the span do not own anything: the request, its name, the image bytes and
    // the signer must outlive the Inspection. verifyImage builds one per run and drops it on
    // return.
    const VerifyRequest& request;
    VerifySigner& signer;
    std::span<const uint8_t> bytes;
    const std::string& name;
    // Stays 0 until checkLen has run, and holds the header's value even when that differs from the
    // file size. checkImgEndAddr computes with it.
    uint64_t len = 0;           // "len": the header's len
    SegmentChain chain{};       // "segments": the segment walk
    // Set by checkImageSegment when the segment is long enough to hold its start address;
    // checkImgEndAddr does nothing without it.
    bool imageSegment = false;  // "image segment": a usable image segment
    // Empty means carry on. Once set, verifyImage reports the remaining requested checks as not
    // checked, with this text as their detail, and does not call them.
    std::string stop{};         // why the checks after this one are not checked
    std::string sha256{};       // the image file's SHA-256, for the evidence checks

    // Computes the digest on first use and keeps it, with the empty string standing for not yet
    // computed. The attestation and the SBOM checks share the result, and a run that asks for
    // neither does not hash the image.
    const std::string& imageSha256() {
        if (sha256.empty()) sha256 = sha256Hex(bytes);
        return sha256;
    }

    // Certainly no security segment: the chain is whole and has none.
    bool noSecuritySegment() const { return !chain.security && chain.sound; }
    // A security segment of another length cannot be decoded as one, so each reader of its fields
    // asks this first. It does not require a sound chain: a segment found before a break can still
    // be usable.
    bool securityUsable() const { return chain.security && chain.security->payloadLen == SECURITY_SEG_LEN; }
};

// How one check came out, and what it found.
struct Finding {
    // Ok and Failed are verdicts. NotChecked says that something the check needs is missing, and
    // it does not make the image fail.
    Outcome outcome;
    std::string detail;

    static Finding ok(std::string detail) { return {Outcome::Ok, std::move(detail)}; }
    static Finding failed(std::string detail) { return {Outcome::Failed, std::move(detail)}; }
    static Finding notChecked(std::string detail) { return {Outcome::NotChecked, std::move(detail)}; }
};

// identification: a whole fixed header; imgID as given, when it is.
Finding checkIdentification(Inspection& image) {
    // An empty text means the file is long enough for the fixed header. Every later check may
    // decode the header without testing the size again, because a short file sets `stop` here.
    const std::string headerFault = fixedHeaderFault(image.bytes.size());
    if (!headerFault.empty()) {
        image.stop = "no whole image header";
        return Finding::failed(headerFault);
    }
    // Taken after the size test, since first(8) on a shorter span would be out of range. A
    // mismatch with the wanted ID fails this check but leaves `stop` empty, so the other checks
    // still run and report.
    const auto imgID = image.bytes.first(8);
    const auto& wanted = image.request.imageId;
    if (wanted && !std::equal(imgID.begin(), imgID.end(), wanted->begin()))
        return Finding::failed("imgID " + byteString(imgID) + ", expected " + byteString(*wanted));
    return Finding::ok("imgID " + byteString(imgID));
}

// len: the file size.
Finding checkLen(Inspection& image) {
    const uint64_t len = decodeHeader(image.bytes).len;
    // Stored before the comparison, so that a wrong len still reaches checkImgEndAddr and its
    // arithmetic is shown with the value the header holds.
    image.len = len;
    const std::string lenText = hex(len) + " (" + std::to_string(len) + ")";
    if (len == image.bytes.size()) return Finding::ok(lenText + ", the file size");
    return Finding::failed(lenText + ", but the file is " + std::to_string(image.bytes.size()) + " bytes long");
}

// segments: the walk tiles 44 to len exactly.
Finding checkSegments(Inspection& image) {
    // The walk is kept whatever its outcome. The image segment check needs a sound chain, while
    // the security checks can use a segment found before the break.
    image.chain = segmentChain(image.bytes, image.name);
    return image.chain.sound ? Finding::ok(image.chain.detail) : Finding::failed(image.chain.detail);
}

// image segment, and imgEndAddr from its start address and len, both read as
// the build reads them (24-bit addresses).
Finding checkImageSegment(Inspection& image) {
    // The segment lookup and the length read below rely on every segment header lying inside the
    // file, which a sound chain has established.
    if (!image.chain.sound) return Finding::notChecked("the segment chain is broken");
    // A negative result stands for no image segment; any other is the segment's offset, whose
    // first byte is the segment type.
    const int64_t segment = inMemory::getImgSegAddr(image.bytes, image.name);
    if (segment < 0) return Finding::failed("no contiguous or non-contiguous image segment below len");
    const auto at = static_cast<size_t>(segment);
    const std::string what = segTypeName(image.bytes[at]) + " at offset " + offsetText(at);
    const uint64_t length = kit::load_le(image.bytes.data() + at + SEG_LEN_OFFSET, 4);
    // A shorter segment would end before or inside its startAddr field, and the bytes read as the
    // start address would belong to something else. A length of 8, for example, stops short of the
    // 12 bytes needed.
    if (length < static_cast<uint64_t>(IMG_PAYLOAD_OFFSET))
        return Finding::failed(what + " has length " + std::to_string(length) +
                               ", less than its 12-byte header with startAddr");
    image.imageSegment = true;
    return Finding::ok(what);
}

Finding checkImgEndAddr(Inspection& image) {
    if (!image.imageSegment) return Finding::notChecked("no usable image segment");
    const uint64_t start = inMemory::getImgStartAddr(image.bytes, image.name);
    const uint64_t end = inMemory::getImgEndAddr(image.bytes, image.name);
    // The address of the image's last byte, hence the minus one: a start of 0x1000 and a len of
    // 0x200 give 0x11FF. The sum is done in 64 bits, so it does not wrap at the width of the
    // stored address. The len is the header's, not the file size.
    const uint64_t expected = start + image.len - 1;
    const std::string sum = "startAddr " + hex(start) + " + len " + hex(image.len) + " - 1";
    if (end == expected) return Finding::ok(hex(end) + " = " + sum);
    return Finding::failed(hex(end) + ", but " + sum + " is " + hex(expected));
}

// crc32: bytes 12 to the end of the file.
Finding checkCrc32(Inspection& image) {
    const uint32_t stored = decodeHeader(image.bytes).crc32;
    // Runs to the end of the file and does not depend on len or on the segment chain, so it gives
    // a verdict even when those checks failed. The 8 bytes of imgID lie before byte 12 and do not
    // enter the sum; a changed imgID shows up in the comparison with --image-id instead.
    const uint32_t computed = inMemory::crc32_withOffset(image.bytes, CRC_DATA_START_ADDR, image.name);
    if (stored == computed) return Finding::ok(hex(stored));
    return Finding::failed("stored " + hex(stored) + ", computed " + hex(computed) + " over bytes 12 to the end");
}

// The security segment, its signer info and its signature. Given a key, the
// signature check passes only when the signature verifies: anything that
// keeps the image from carrying a valid one fails it, so a change to any
// signed byte fails it (a changed length or segment type included).
Finding checkSecuritySegment(Inspection& image) {
    const std::optional<Segment>& security = image.chain.security;
    // With no segment found, the reason depends on the chain: a whole one proves there is none, a
    // broken one leaves it open. Neither fails here; the broken chain has already failed the
    // segments check.
    if (!security)
        return Finding::notChecked(image.noSecuritySegment() ? "the image has no security segment"
                                                             : "the segment chain is broken");
    const std::string at = "at offset " + offsetText(security->offset);
    if (image.securityUsable()) return Finding::ok(at);
    return Finding::failed(at + " has length " + std::to_string(security->payloadLen) + ", expected 85");
}

const std::string NO_KEY = "no key given";
// A tail for other messages, appended to NO_KEY or to a sentence about the missing segment, which
// is why it opens with a comma.
const std::string REQUIRED = ", and --require-signature asks for a signature";

// The usable security segment, decoded.
SecuritySegment securityFields(const Inspection& image) {
    // Precondition: image.securityUsable(). The optional is dereferenced without a test, and the
    // decoder expects a segment of the full length.
    return decodeSecuritySegment(image.bytes, image.chain.security->offset);
}

// The keys of the ring that the image's signer info names. With one key,
// that key whatever the image names, so that a single key's report says
// what the key makes of the signature.
std::vector<const VerifyKey*> namedKeys(const Inspection& image, const SignerInfo& stamped) {
    // The pointers refer to entries of request.keys and hold as long as that vector is not
    // changed. The order of the ring is kept.
    std::vector<const VerifyKey*> named;
    for (const VerifyKey& key : image.request.keys)
        if (image.request.keys.size() == 1 || signerInfo(key.key) == stamped) named.push_back(&key);
    return named;
}

// "signed by 0x..., which is none of the 3 keys given".
std::string noneOfTheKeys(const Inspection& image, const SignerInfo& stamped) {
    return "signed by " + signerInfoText(stamped) + ", which is none of the " +
           std::to_string(image.request.keys.size()) + " keys given";
}

// Whether the usable security segment's time stamp, signer info and
// signature are all zeros: the image was built to be signed later
// (imagewright --sign-later) and nobody has signed it yet.
bool notSignedYet(const Inspection& image) { return image.securityUsable() && !securityFields(image).signedYet(); }

// Used as a failure when a key is given to check with, and as a mere not checked when none is.
const std::string NOT_SIGNED_YET =
    "not signed yet: the time stamp, signer info and signature are zeros (sign it with oadtool sign, or prepare "
    "and attach)";

// Compares the signer info stamped in the image with the keys given; it does no cryptography,
// which is left to checkSignature. The conditions are tested from the broadest to the narrowest:
// no segment, no key, an unusable segment, a segment still full of zeros. Past them, the fields
// can be decoded and compared.
Finding checkSignInfo(Inspection& image) {
    const VerifyRequest& request = image.request;
    if (image.noSecuritySegment()) return Finding::notChecked("the image has no security segment");
    // runVerify refuses --require-signature without a key before any check runs, so the failing
    // branch is for a request that was built some other way.
    if (request.keys.empty())
        return request.requireSignature ? Finding::failed(NO_KEY + REQUIRED) : Finding::notChecked(NO_KEY);
    if (!image.securityUsable())
        return Finding::notChecked(image.chain.security ? "the security segment is not usable"
                                                        : "the segment chain is broken");
    // Without this test the zeros would be compared with the keys like any signer info and
    // reported as a signer nobody knows.
    if (notSignedYet(image)) return Finding::failed(NOT_SIGNED_YET);
    const SignerInfo stamped = securityFields(image).signerInfo;
    // Recorded before the comparison, so the JSON report shows who the image claims signed it even
    // when that matches no key. It stays unset when no key was given.
    image.signer.signInfo = stamped;
    // A single key is compared here directly, because namedKeys returns a lone key whatever the
    // image names and would make this check pass on a mismatch.
    if (request.keys.size() == 1) {
        const SignerInfo expected = signerInfo(request.keys.front().key);
        if (stamped == expected) return Finding::ok(signerInfoText(stamped));
        return Finding::failed(signerInfoText(stamped) + ", but the key's signer info is " + signerInfoText(expected));
    }
    // For a ring, one match is enough. When several keys share the signer info, the first in the
    // order given is the one named.
    const std::vector<const VerifyKey*> named = namedKeys(image, stamped);
    if (named.empty()) return Finding::failed(noneOfTheKeys(image, stamped));
    return Finding::ok(signerInfoText(stamped) + ", the signer info of '" + named.front()->name + "'");
}

// Decides whether the image's signature verifies with one of the keys. A missing segment, a second
// segment and a missing key are settled first, in that order; then come the states in which there
// is no signature to verify, and last the verification over the signed message parts.
Finding checkSignature(Inspection& image) {
    const VerifyRequest& request = image.request;
    // The same missing segment has three outcomes: a failure when a key was given, a failure when
    // a signature is required, and not checked when the request asks for neither.
    if (image.noSecuritySegment()) {
        if (!request.keys.empty())
            return Finding::failed("the image has no security segment, and a key is given to check one");
        if (request.requireSignature) return Finding::failed("the image has no security segment" + REQUIRED);
        return Finding::notChecked("the image has no security segment");
    }
    // Every security segment's 64 signature bytes lie outside the signed
    // message: past the first, they are bytes that no signature covers.
    if (image.chain.securityCount > 1)
        return Finding::failed("the image has " + std::to_string(image.chain.securityCount) +
                               " security segments; the signature bytes of each lie outside the signed message, so "
                               "those past the first are covered by no signature");
    if (request.keys.empty()) {
        if (request.requireSignature) return Finding::failed(NO_KEY + REQUIRED);
        // An image still to be signed has no signature that could go unchecked, so it returns
        // before `unchecked` is set and causes no warning.
        if (notSignedYet(image)) return Finding::notChecked(NOT_SIGNED_YET);
        // Makes runVerify write a warning to standard error, provided that no check failed; with a
        // failure, the line about the failed checks is written instead.
        image.signer.unchecked = true;
        return Finding::notChecked(NO_KEY + ": the image's signature was not checked");
    }
    // Reached for a broken chain alone: a whole chain without a security segment has returned at
    // the top of this function.
    if (!image.chain.security) return Finding::failed("the segment chain is broken before a security segment");
    if (!image.securityUsable()) return Finding::failed("the security segment is not usable");
    if (notSignedYet(image)) return Finding::failed(NOT_SIGNED_YET);
    const SecuritySegment fields = securityFields(image);
    const Signature& signature = fields.signature;
    const SignerInfo& stamped = fields.signerInfo;
    // The signer info narrows the ring down before any signature is verified. A key that the image
    // does not name is not tried, even if it would verify.
    const std::vector<const VerifyKey*> named = namedKeys(image, stamped);
    if (named.empty()) return Finding::failed(noneOfTheKeys(image, stamped));
    // The wording alone depends on this: with one key the report says "the key", with a ring it
    // has to say which.
    const bool ring = request.keys.size() > 1;
    try {
        // The message comes as several pieces of the image, since the signature bytes are left out
        // of it. The pieces are handed to verifySignature as they are, and their sizes are added
        // up for the report.
        const MessageParts message = signedMessageParts(image.bytes, image.name);
        size_t signedBytes = 0;
        for (const auto& part : message) signedBytes += part.size();
        const std::string over = " over " + std::to_string(signedBytes) + " signed bytes";
        for (const VerifyKey* key : named) {
            // A named key that does not verify is passed over, so a second key with the same
            // signer info still gets its turn. The first to verify ends the search.
            if (!verifySignature(key->key, message, signature)) continue;
            // Set after a successful verification and nowhere else, so a key in the JSON report
            // means that the signature verified with it.
            image.signer.key = key->name;
            if (!ring) return Finding::ok("valid for the key" + over);
            return Finding::ok("valid for '" + key->name + "' (" + signerInfoText(stamped) + ")" + over);
        }
        if (!ring) return Finding::failed("not valid for the key over the signed bytes");
        return Finding::failed("not valid for '" + named.front()->name + "' (" + signerInfoText(stamped) +
                               ") over the signed bytes");
    } catch (const kit::Error& error) {
        // The chain breaks after the security segment: no signed message.
        return Finding::failed(std::string("no signed message: ") + error.what());
    }
}

// ---------------------------------------------------------------------------
// The release evidence: an attestation, an SBOM, the image in the field.

using Json = nlohmann::json;

// The evidence file parsed as JSON, or why it is not JSON.
std::optional<Json> parsedJson(const EvidenceFile& file, std::string& why) {
    // `why` is written on failure only. The parser's message can quote bytes of the file, so it
    // goes through kit::printable before it reaches the report.
    try {
        return Json::parse(file.bytes.begin(), file.bytes.end());
    } catch (const Json::exception& error) {
        why = "'" + file.name + "' is not JSON: " + kit::printable(error.what());
        return std::nullopt;
    }
}

// The text member `key` of a JSON object; empty when there is none.
std::string textMember(const Json& object, const char* key) {
    // A missing member and one that is not a string both come back as the empty text. Callers
    // therefore report an absent payloadType as '' rather than with a message of its own.
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The subject of an in-toto statement whose sha256 digest is `sha256`.
const Json* subjectWithDigest(const Json& statement, const std::string& sha256) {
    // The returned pointer leads into `statement` and is good as long as that document lives. Null
    // covers a missing or malformed subject list as well as a list without a match.
    const auto subjects = statement.find("subject");
    if (subjects == statement.end() || !subjects->is_array()) return nullptr;
    for (const Json& subject : *subjects) {
        // A subject without a digest is skipped, not treated as an error, and at() would throw on
        // the missing member.
        if (!subject.is_object() || !subject.contains("digest")) continue;
        // The digest from the document is brought to lower case, so "AB12" matches "ab12". The
        // `sha256` argument is compared as it is and has to be in lower case already.
        std::string digest = textMember(subject.at("digest"), "sha256");
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        if (digest == sha256) return &subject;
    }
    return nullptr;
}

// attestation: a DSSE envelope, signed by a key of the ring, whose payload
// is an in-toto Statement v1 with the image (and the SBOM) as subjects.
Finding checkAttestation(Inspection& image) {
    // The optional is set whenever this runs, because the table calls the check through
    // askedAttestation.
    const EvidenceFile& file = *image.request.attestation;
    std::string why;
    const std::optional<Json> envelope = parsedJson(file, why);
    if (!envelope) return Finding::failed(why);
    if (!envelope->is_object()) return Finding::failed("'" + file.name + "' is not a DSSE envelope (a JSON object)");
    const std::string payloadType = textMember(*envelope, "payloadType");
    // The type is settled before the payload is decoded. It is also part of the bytes that were
    // signed, so it is passed on to the encoding below.
    if (payloadType != IN_TOTO_PAYLOAD_TYPE)
        return Finding::failed("payloadType '" + kit::printable(payloadType) + "', expected '" + IN_TOTO_PAYLOAD_TYPE +
                               "'");
    const std::optional<std::vector<uint8_t>> payload = base64Decode(textMember(*envelope, "payload"));
    // An envelope without a payload member ends here too: textMember gives the empty text, and
    // either no result or an empty one is refused.
    if (!payload || payload->empty()) return Finding::failed("the envelope's payload is not base64 text");
    const auto signatures = envelope->find("signatures");
    if (signatures == envelope->end() || !signatures->is_array() || signatures->empty())
        return Finding::failed("the envelope has no signatures");

    // The signature covers the pre-authentication encoding of the payload.
    const std::vector<uint8_t> signedBytes = preAuthenticationEncoding(payloadType, *payload);
    const VerifyKey* signedBy = nullptr;
    std::string keyid;
    // Tries each signature of the envelope against each key of the ring until one pair verifies.
    // One good signature is enough, so an envelope signed by several parties passes with a single
    // known key.
    for (const Json& signature : *signatures) {
        const std::optional<std::vector<uint8_t>> der = base64Decode(textMember(signature, "sig"));
        // A signature that is not base64 is passed over rather than failing the envelope, because
        // another one may still verify. Once a signer is found the rest are skipped.
        if (!der || signedBy) continue;
        Signature raw{};
        try {
            raw = rawSignatureFromDer(*der);
        } catch (const kit::Error&) {
            // The same rule holds for a signature that is not DER: it counts as one that does not
            // verify.
            continue;
        }
        for (const VerifyKey& key : image.request.keys)
            if (!signedBy && verifySignature(key.key, signedBytes, raw)) {
                signedBy = &key;
                // The keyid is kept for display alone. Which key signed is decided by
                // verification, not by what the envelope says about itself.
                keyid = textMember(signature, "keyid");
            }
    }
    if (!signedBy)
        return Finding::failed("no signature of the envelope verifies with " +
                               std::string(image.request.keys.size() == 1 ? "the key" : "any of the keys given"));
    const std::string signer =
        "signed by '" + signedBy->name + "'" + (keyid.empty() ? "" : " (keyid " + kit::printable(keyid) + ")");

    // The statement is parsed after a signature over these same payload bytes has verified, so
    // what is read from it below was signed by `signedBy`.
    Json statement;
    try {
        statement = Json::parse(payload->begin(), payload->end());
    } catch (const Json::exception&) {
        return Finding::failed(signer + ", but its payload is not JSON");
    }
    if (textMember(statement, "_type") != STATEMENT_V1)
        return Finding::failed(signer + ", but its payload is no in-toto Statement v1 (_type '" +
                               kit::printable(textMember(statement, "_type")) + "')");
    // The match is by digest, not by the subject's name; the name is merely printed. The digest is
    // that of the whole image file as given.
    const Json* imageSubject = subjectWithDigest(statement, image.imageSha256());
    if (!imageSubject)
        return Finding::failed(signer + ", but no subject has the image's SHA-256 " + image.imageSha256());
    std::string detail = signer + "; subject '" + kit::printable(textMember(*imageSubject, "name")) + "' is the image";
    // When the request also has an SBOM, the attestation must cover that very file, byte for byte.
    // A reformatted SBOM with the same content has another digest and fails here, though checkSbom
    // may still accept it.
    if (image.request.sbom) {
        const std::string sbomSha256 = sha256Hex(image.request.sbom->bytes);
        const Json* sbomSubject = subjectWithDigest(statement, sbomSha256);
        if (!sbomSubject)
            return Finding::failed(signer + ", but no subject has the SHA-256 of '" + image.request.sbom->name + "' " +
                                   sbomSha256);
        detail += ", '" + kit::printable(textMember(*sbomSubject, "name")) + "' the SBOM";
    }
    return Finding::ok(detail);
}

// sbom: a CycloneDX 1.6 document whose metadata.component is the image.
Finding checkSbom(Inspection& image) {
    // Set whenever this runs, since the table calls it through askedSbom.
    const EvidenceFile& file = *image.request.sbom;
    std::string why;
    const std::optional<Json> document = parsedJson(file, why);
    if (!document) return Finding::failed(why);
    if (textMember(*document, "bomFormat") != "CycloneDX")
        return Finding::failed("'" + file.name + "' is not a CycloneDX document (bomFormat is not \"CycloneDX\")");
    if (textMember(*document, "specVersion") != "1.6")
        return Finding::failed("specVersion '" + kit::printable(textMember(*document, "specVersion")) +
                               "', expected '1.6'");
    // Points into `document`, which stays alive to the end of the function. Each level is tested
    // before at() is called, because at() throws on a missing member.
    const Json* component = nullptr;
    if (document->contains("metadata") && document->at("metadata").is_object() &&
        document->at("metadata").contains("component"))
        component = &document->at("metadata").at("component");
    if (!component || !component->is_object()) return Finding::failed("the document has no metadata.component");
    std::string found;
    if (component->contains("hashes") && component->at("hashes").is_array())
        for (const Json& hash : component->at("hashes"))
            if (textMember(hash, "alg") == "SHA-256" && found.empty()) found = textMember(hash, "content");
    // Upper and lower case hexadecimal digits mean the same digest, so the text is normalised
    // before it is compared with the image's.
    std::transform(found.begin(), found.end(), found.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const std::string named = "metadata.component '" + kit::printable(textMember(*component, "name")) + "'";
    if (found.empty()) return Finding::failed(named + " has no SHA-256 hash");
    if (found != image.imageSha256())
        return Finding::failed(named + " has SHA-256 " + kit::printable(found) + ", but the image's is " +
                               image.imageSha256());
    const std::string version = textMember(*component, "version");
    return Finding::ok("CycloneDX 1.6, " + named + (version.empty() ? "" : " " + kit::printable(version)) +
                       " has the image's SHA-256");
}

// The boundary segment's four fields, or none when the image has no
// boundary segment wholly in the file.
std::optional<std::array<uint32_t, 4>> boundaryOf(std::span<const uint8_t> bytes, const std::string& name) {
    // A negative address means there is no such segment and is a normal answer. A segment that
    // starts in the file but runs past its end throws instead, so that a damaged image is not
    // taken for one without a boundary.
    const int64_t at = inMemory::getSegAddr(bytes, SEG_TYPE_BOUNDARY, name);
    if (at < 0) return std::nullopt;
    const auto offset = static_cast<size_t>(at);
    if (offset + BOUNDARY_SEG_LEN > bytes.size())
        throw kit::Error("the boundary segment at offset " + offsetText(offset) + " runs past the end of the file");
    std::array<uint32_t, 4> fields{};
    // Four little-endian 32-bit words follow the segment's first 8 bytes: the field with index 0
    // is at offset + 8, index 2 at offset + 16, index 3 at offset + 20. Their order is that of the
    // BOUNDARY_FIELDS names in checkReplaces.
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i] = static_cast<uint32_t>(kit::load_le(bytes.data() + offset + 8 + 4 * i, 4));
    return fields;
}

// replaces: the image may replace the one in the field: the same kind of
// image (techType, bimVer, metaVer, imgType, the boundary), a newer softVer.
Finding checkReplaces(Inspection& image) {
    // Of the field image, nothing but the header size, the header fields and the boundary is
    // examined. Its CRC, its len and its signature play no part in the result.
    const EvidenceFile& field = *image.request.fieldImage;
    const std::string fault = fixedHeaderFault(field.bytes.size());
    if (!fault.empty()) return Finding::failed("the field image '" + field.name + "': " + fault);
    const OadImgHdr mine = decodeHeader(image.bytes);
    const OadImgHdr theirs = decodeHeader(field.bytes);
    // Every reason against the replacement is collected here and reported at once, so one run
    // shows a wrong techType and an old softVer together. An empty list at the end is what lets
    // the check pass.
    std::vector<std::string> differences;
    auto compare = [&](const char* what, uint64_t a, uint64_t b) {
        if (a != b) differences.push_back(std::string(what) + " " + hex(a) + ", but the field image's is " + hex(b));
    };
    compare("techType", mine.techType, theirs.techType);
    compare("bimVer", mine.bimVer, theirs.bimVer);
    compare("metaVer", mine.metaVer, theirs.metaVer);
    compare("imgType", mine.imgType, theirs.imgType);
    // Either lookup may throw on a damaged image. The error becomes one more difference, so the
    // check fails while the header differences found above and the version test below are still
    // reported.
    try {
        const auto boundary = boundaryOf(image.bytes, image.name);
        const auto fieldBoundary = boundaryOf(field.bytes, field.name);
        static constexpr const char* BOUNDARY_FIELDS[] = {"stackEntryAddr", "tavroStackAddr", "ramStartAddr",
                                                          "ramEndAddr"};
        // Two images without a boundary segment agree and add nothing. If one has it and the other
        // does not, that is a single difference; if both have it, each field that moved is listed
        // by itself.
        if (boundary && !fieldBoundary)
            differences.push_back("the image has a boundary segment, the field image none");
        else if (!boundary && fieldBoundary)
            differences.push_back("the field image has a boundary segment, the image none");
        else if (boundary)
            for (size_t i = 0; i < boundary->size(); ++i)
                if ((*boundary)[i] != (*fieldBoundary)[i])
                    differences.push_back(std::string("boundary moved: ") + BOUNDARY_FIELDS[i] + " " +
                                          hex((*boundary)[i]) + ", but the field image's is " +
                                          hex((*fieldBoundary)[i]));
    } catch (const kit::Error& error) {
        differences.push_back(std::string("no boundary to compare: ") + error.what());
    }
    // The version as its four stored bytes in file order, for the bytes order and for display.
    // Both images have passed the header size test, so the range lies inside them.
    const auto softVer = [](std::span<const uint8_t> bytes) {
        return bytes.subspan(static_cast<size_t>(hdr::SOFT_VER), 4);
    };
    const auto newVer = softVer(image.bytes), oldVer = softVer(field.bytes);
    // The two orders can disagree. Going from the ASCII digits 0009 to 0010, the bytes order
    // compares 30 30 30 39 with 30 30 31 30, decides at the third byte, and finds the new one
    // newer. As little-endian numbers they are 0x39303030 and 0x30313030, so le32 says it is
    // older. Both comparisons are strict: an equal version is not newer.
    const bool newer = image.request.versionOrder == VersionOrder::Bytes
                           ? std::lexicographical_compare(oldVer.begin(), oldVer.end(), newVer.begin(), newVer.end())
                           : mine.softVer > theirs.softVer;
    const char* order = image.request.versionOrder == VersionOrder::Bytes ? "bytes" : "le32";
    const std::string versions = "softVer " + byteString(newVer) + ", the field image's " + byteString(oldVer);
    // The word "too" is added when both versions are the same, so the report tells a repeated
    // version from an older one.
    if (!newer)
        differences.push_back(versions + (std::equal(newVer.begin(), newVer.end(), oldVer.begin()) ? " too" : "") +
                              ": not newer (" + order + " order)");
    if (!differences.empty()) {
        std::string detail;
        for (const std::string& difference : differences) detail += (detail.empty() ? "" : "; ") + difference;
        return Finding::failed(detail);
    }
    // The boundary is looked up a second time for the wording. A lookup that throws has already
    // put an entry in the list above and led to the failure return, so this line is not reached
    // for such an image.
    return Finding::ok(versions + ", newer (" + order + " order); techType, bimVer, metaVer, imgType" +
                       (boundaryOf(image.bytes, image.name) ? " and the boundary" : "") + " as in '" + field.name +
                       "'");
}

// These three predicates do more than hide rows from the report: the checks they guard dereference
// the matching optional without a test of their own.
bool askedAttestation(const VerifyRequest& request) { return request.attestation.has_value(); }
bool askedSbom(const VerifyRequest& request) { return request.sbom.has_value(); }
bool askedReplaces(const VerifyRequest& request) { return request.fieldImage.has_value(); }

// The checks, in the order they run and are reported. A new check is a row
// here; it reads what the checks before it found from Inspection. A check
// with `asked` runs, and is reported, only when the request asks for it.
struct Check {
    const char* name;
    Finding (*check)(Inspection& image);
    // Null means the check belongs to every run.
    bool (*asked)(const VerifyRequest& request) = nullptr;
};
// The order carries dependencies. identification comes first because it may set `stop`; len and
// image segment come before imgEndAddr, which uses what both found; segments comes before the
// image segment and the security checks, which read its walk.
const Check CHECKS[] = {
    {"identification", checkIdentification},
    {"len", checkLen},
    {"segments", checkSegments},
    {"image segment", checkImageSegment},
    {"imgEndAddr", checkImgEndAddr},
    {"crc32", checkCrc32},
    {"security segment", checkSecuritySegment},
    {"signInfo", checkSignInfo},
    {"signature", checkSignature},
    {"attestation", checkAttestation, askedAttestation},
    {"sbom", checkSbom, askedSbom},
    {"replaces", checkReplaces, askedReplaces},
};

}  // namespace

// Runs the table and returns one result per check that was asked for, in table order. `signer` may
// be null when the caller does not want to know who signed.
std::vector<CheckResult> verifyImage(const VerifyRequest& request, VerifySigner* signer) {
    VerifySigner found;
    // The signer reference is bound to the local `found`, so checks can write to it whether or not
    // the caller passed a pointer. The members left out keep their defaults, which mean that
    // nothing has been found yet.
    Inspection image{.request = request, .signer = found, .bytes = request.image, .name = request.name};
    std::vector<CheckResult> results;
    for (const Check& check : CHECKS) {
        // Tested before `stop`, so an optional check that nobody asked for gets no line even when
        // the image has no whole header.
        if (check.asked && !check.asked(request)) continue;
        if (!image.stop.empty()) {
            // The skipped checks are still listed, so a report has the same rows for a file that
            // is too short as for a whole one.
            results.push_back({check.name, Outcome::NotChecked, image.stop});
            continue;
        }
        Finding finding = check.check(image);
        results.push_back({check.name, finding.outcome, std::move(finding.detail)});
    }
    // Replaces the caller's object as a whole, once all checks are done; nothing it held before is
    // mixed with this run.
    if (signer) *signer = std::move(found);
    return results;
}

// Builds the JSON form of a report. Without a signer the "signer" member is left out altogether;
// with one it is present even if nothing is known, its two members then being null. ordered_json
// keeps members in the order they were added, so the signer comes last.
nlohmann::ordered_json verifyJson(const std::vector<CheckResult>& results, const std::string& name,
                                  const std::optional<VerifySigner>& signer) {
    nlohmann::ordered_json document = report::report_json("image", name, results);
    if (!signer) return document;
    // After the checks and the verdict, what they found of the signer.
    nlohmann::ordered_json found;
    found["signInfo"] = signer->signInfo ? nlohmann::ordered_json(signerInfoText(*signer->signInfo)) : nullptr;
    // Null unless a signature verified. Read together with a signInfo that is set, it means the
    // image names a signer but no key given confirmed it.
    found["key"] = signer->key ? nlohmann::ordered_json(*signer->key) : nullptr;
    document["signer"] = std::move(found);
    return document;
}

// `security` is the offset of a security segment of full length; its fields are decoded without a
// further test.
bool awaitsSignature(std::span<const uint8_t> image, uint64_t security) {
    return !decodeSecuritySegment(image, security).signedYet();
}

// Guards the making of evidence for an image. There are three results: no value for an image that
// is not secure, the segment's offset for a signed one, and an exception for one still to be
// signed. `evidence` names what is being made and is used in the message. Signing changes the file
// and so its SHA-256, and evidence made earlier would not match the shipped image.
std::optional<uint64_t> shippedSecuritySegment(std::span<const uint8_t> image, const std::string& name,
                                               const std::string& evidence) {
    requireFixedHeader(image, name);
    if (!inMemory::isSecure(image, name)) return std::nullopt;
    const uint64_t security = securitySegmentToSign(image, name);
    if (awaitsSignature(image, security))
        throw kit::Error("'" + name + "' is not signed yet: " + evidence +
                         " names the image as shipped, so make it after signing (oadtool sign, or prepare and "
                         "attach)");
    return security;
}

std::optional<std::array<uint8_t, 8>> parseImageId(const std::string& text) {
    std::array<uint8_t, 8> id{};
    // The length alone tells the two forms apart: 8 characters are taken as they stand, 18 are
    // read as hexadecimal. The text "0x123456" has 8 characters and is therefore an ID in itself,
    // not a number.
    if (text.size() == id.size()) {
        std::copy(text.begin(), text.end(), id.begin());
        return id;
    }
    // Two characters for the prefix and two digits per byte make 18. The prefix has to have a
    // lower case x, while the digits may be of either case.
    if (text.size() != 2 + 2 * id.size() || text.compare(0, 2, "0x") != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        // Marks a character that is no hexadecimal digit; one of them anywhere rejects the whole
        // text.
        return -1;
    };
    // Pairs are read from left to right into the bytes in file order, with no swapping. For
    // "0x4F..." the first pair gives 4 * 16 + 15 = 79, which is id[0]; the last pair is text[16]
    // and text[17].
    for (size_t i = 0; i < id.size(); ++i) {
        const int high = digit(text[2 + 2 * i]);
        const int low = digit(text[3 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        id[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return id;
}

// Declares the command line and binds each argument to a member of options.verify. Rules between
// options, such as --attestation needing --key, are enforced by runVerify, so a change to these
// help texts may need a change there.
void buildVerify(kit::cli::Parser& parser, Options& options) {
    VerifyOptions& verify = options.verify;
    parser.set_description(
        "Check that an OAD image is sound: the header, len against the file size, the segment chain, the image "
        "segment, imgEndAddr, the CRC, and for a security segment its length, its signInfo and its signature. "
        "One line per check (ok, FAILED or not checked), then the verdict.");
    parser.add({"IMAGE"}).bind(verify.image).set_value_kind(kit::cli::ValueKind::Path).set_help("the OAD image file");
    parser.add({"--key"})
        .bind(verify.keys)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("KEYFILE")
        .set_help(
            "a key the image may be signed by: a PEM public key, a PEM private key (its public half is used), a "
            "64-byte raw X||Y file, or a PKCS#11 URI of a key in a token (its public key, read without a PIN "
            "where the token shows it). Repeat it for a ring of keys (development and production, a rotation): the "
            "signature passes when the image's signInfo names one of them and verifies with that key. Without it "
            "signInfo and the signature are not checked, and a signed image gets a warning");
    parser.add({"--require-signature"})
        .bind(verify.requireSignature)
        .set_help("fail unless the image has a security segment whose signature verifies; needs --key");
    parser.add({"--image-id"})
        .bind(verify.imageId)
        .set_metavar("TEXT")
        .set_help(
            "the imgID the image must carry: 8 characters, or 0x and 16 hexadecimal digits (the bytes in "
            "file order)");
    parser.add({"--attestation"})
        .bind(verify.attestation)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help(
            "also check this DSSE envelope (oadtool attest): a signature verifies with one of the --keys, its "
            "payload is an in-toto Statement v1, and a subject's SHA-256 is the image file's (and the --sbom "
            "file's); needs --key");
    parser.add({"--sbom"})
        .bind(verify.sbom)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help(
            "also check this SBOM (oadtool sbom): CycloneDX 1.6 whose metadata.component has the image's SHA-256");
    parser.add({"--replaces"})
        .bind(verify.replaces)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FIELD_IMAGE")
        .set_help(
            "also check that the image may replace FIELD_IMAGE, the image devices run now: the same techType, "
            "bimVer, metaVer and imgType, the same boundary segment, and a newer softVer. FIELD_IMAGE is read, "
            "not verified (it may be signed by another key)");
    // The suggestions do not replace a check of the value: runVerify compares it with the two
    // words itself.
    parser.add({"--version-order"})
        .bind(verify.versionOrder)
        .set_metavar("ORDER")
        .set_suggestions({"bytes", "le32"})
        .set_help(
            "how --replaces orders softVer: bytes (the default: the four stored bytes in order, right for ASCII "
            "digits and big-endian numbers) or le32 (a little-endian 32-bit number)");
    parser.add({"--json"}).bind(verify.json).set_help("print one JSON document instead of the lines");
    parser.set_epilog(EXIT_STATUSES);
}

// Carries out the command in three stages: usage errors first, then the loading of every input,
// then the checks and the report. The exit status and the text for standard error follow from the
// number of failed checks.
int runVerify(const Options& options, const kit::cli::Parser& parser) {
    const VerifyOptions& verify = options.verify;
    VerifyRequest request;
    if (verify.imageId) {
        request.imageId = parseImageId(*verify.imageId);
        if (!request.imageId)
            parser.fail("argument --image-id: '" + *verify.imageId +
                        "' is neither 8 characters nor 0x and 16 hexadecimal digits");
    }
    // A signature that is not checked cannot be required.
    if (verify.requireSignature && verify.keys.empty())
        parser.fail("argument --require-signature: needs --key, the key to check the signature with");
    if (verify.attestation && verify.keys.empty())
        parser.fail("argument --attestation: needs --key, the key to check the envelope's signature with");
    // The order has an effect in checkReplaces alone, so giving it without a field image is
    // refused instead of being ignored.
    if (verify.versionOrder && !verify.replaces) parser.fail("argument --version-order: needs --replaces");
    if (verify.versionOrder && *verify.versionOrder != "bytes" && *verify.versionOrder != "le32")
        parser.fail("argument --version-order: '" + *verify.versionOrder + "' is neither bytes nor le32");
    // An absent option compares unequal to "le32", which makes bytes the default.
    request.versionOrder = verify.versionOrder == "le32" ? VersionOrder::Le32 : VersionOrder::Bytes;
    // Every input is loaded before any check runs, so an input that cannot
    // be used ends the run with no check line.
    const kit::InputBytes image = kit::as_input([&] { return kit::read_input(verify.image); });
    // Owns the opened keys. request.keys gets the results of get(), so this vector has to stay
    // alive until verifyImage has returned.
    std::vector<EcKey> keys;
    keys.reserve(verify.keys.size());
    for (const std::string& key : verify.keys) {
        keys.push_back(kit::as_input([&] { return openPublicKey(key); }));
        request.keys.push_back({shownKeyName(key), keys.back().get()});
    }

    // Owns the bytes of the evidence files for the rest of the run, as `image` does for the image;
    // the request is given what bytes() returns.
    std::vector<kit::InputBytes> evidence;
    auto readEvidence = [&](const std::optional<std::string>& path, std::optional<EvidenceFile>& into) {
        if (!path) return;
        evidence.push_back(kit::as_input([&] { return kit::read_input(*path); }));
        into = EvidenceFile{*path, evidence.back().bytes()};
    };
    // One slot for each of the three calls below. With the room reserved, adding a file does not
    // move those already read, and what request holds of their bytes does not depend on how a move
    // treats them. A fourth kind of evidence needs a larger number here.
    evidence.reserve(3);
    readEvidence(verify.attestation, request.attestation);
    readEvidence(verify.sbom, request.sbom);
    readEvidence(verify.replaces, request.fieldImage);

    request.image = image.bytes();
    request.name = verify.image;
    request.requireSignature = verify.requireSignature;
    VerifySigner signer;
    const std::vector<CheckResult> results = verifyImage(request, &signer);
    const std::string out =
        verify.json ? report::json_text(verifyJson(results, verify.image, signer)) : report::report_text(results);
    // Checks that were not made do not count as failed, so an image without a security segment can
    // pass when no key is given.
    const size_t failed = report::failed_checks(results);
    if (failed == 0) {
        // A signature that nothing checked proves nothing: say so where a
        // CI log shows it, even when standard output goes to a file.
        if (signer.unchecked)
            throw kit::Exit{kit::STATUS_OK, out,
                            "oadtool: warning: '" + verify.image +
                                "' is signed, but no --key was given: its signature was not checked\n"};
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
