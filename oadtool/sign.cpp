#include "oadtool/sign.hpp"

#include "oadimage/imgBinUtil.hpp"
#include "oadimage/signedMessage.hpp"
#include "oadimage/signing.hpp"
#include "keysource/signingKey.hpp"
#include "keysource/signingTime.hpp"
#include "oadtool/externalSigning.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/text.hpp"

namespace oadtool {

using namespace oad;

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  the image was signed and written\n"
    "  1  the signer program failed, timed out, printed nothing or printed no signature that verifies against the "
    "key, or "
    "the image could not be written; the image is untouched then\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: the image, the key file or token (its module, the token, "
    "the key, the PIN), an image without a security segment of 85 bytes, a bad SOURCE_DATE_EPOCH; nothing is "
    "written then\n";

}  // namespace

void buildSign(kit::cli::Parser& parser, Options& options) {
    SignOptions& sign = options.sign;
    parser.set_description(
        "Sign an OAD image that has a security segment, in place: write a new time stamp (SOURCE_DATE_EPOCH when "
        "set, else the current time), the key's signer info and the signature, then store the CRC. Where those "
        "bytes lie in the file's first 512-byte sector and the image is a writable file with one link, just they "
        "are written, into the file itself in one write; otherwise the image is written whole as a new file. It "
        "is left untouched when anything fails. The key is a PEM private key file, a key in a "
        "PKCS#11 token named by its URI, or, with --signer, the public key of a key that a signer program "
        "reaches: the program gets the 32-byte SHA-256 digest of the signed message on its standard input and "
        "prints the signature (64 bytes r||s, or DER) on its standard output. Every signature is checked against "
        "the public key before the image is written.");
    parser.add({"IMAGE"})
        .bind(sign.image)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help("the OAD image file, changed in place");
    parser.add({"--key"})
        .bind(sign.key)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("KEY")
        .set_required()
        .set_help(
            "a PEM P-256 private key file or a PKCS#11 URI "
            "(pkcs11:token=...;object=...?module-path=...&pin-source=file:...); with --signer, the signer's public "
            "key (PEM, or 64 raw bytes X||Y)");
    addSignerOptions(parser, sign.signer, "sign with this program");
    parser.set_epilog(EXIT_STATUSES);
}

int runSign(const Options& options, const kit::cli::Parser& parser) {
    const SignOptions& sign = options.sign;
    const std::optional<SignerProgram> signer = signerProgram(parser, sign.signer);
    kit::require_distinct_outputs(keyInputFiles(*sign.key, "--key"), {{sign.image, "IMAGE"}}, kit::STATUS_USAGE);
    signImage({sign.image, *sign.key, signer});
    return kit::STATUS_OK;
}

OpenedSigner openSigner(const SignRequest& request, Nonce nonce) {
    OpenedSigner opened;
    if (request.signer) {
        opened.publicKey = kit::as_input([&] { return openPublicKey(request.key); });
    } else {
        opened.privateKey = kit::as_input([&] { return openSigningKey(request.key, nonce); });
        opened.publicKey = std::move(opened.privateKey->publicKey);
    }
    return opened;
}

Signature checkedSignature(const OpenedSigner& signer, const SignRequest& request, const Digest& digest,
                           const std::string& untouched) {
    std::vector<Signature> candidates;
    if (signer.privateKey)
        candidates.push_back(kit::as_input([&] { return signer.privateKey->sign(digest); }));
    else
        candidates = signerSignatures(*request.signer, digest);
    for (const Signature& candidate : candidates)
        if (verifyDigest(signer.publicKey.get(), digest, candidate)) return candidate;
    if (request.signer)
        throw kit::Error("signer '" + kit::printable(request.signer->program) +
                         "' printed a signature that does not verify against '" + shownKeyName(request.key) +
                         "' (exit status 0); '" + untouched + "' is untouched");
    throw kit::Error("the signature made with '" + shownKeyName(request.key) +
                     "' does not verify against its public key; '" + untouched + "' is untouched");
}

namespace {

// The bytes that signing writes: from the image CRC (offset 8) to the end of
// the security segment at `security` (its time stamp, signer info and
// signature), with the header fields between them as they are.
struct SignedSpan {
    uint64_t offset = 0;
    uint64_t size = 0;
};

SignedSpan signedSpan(uint64_t security) {
    const auto from = static_cast<uint64_t>(FIXED_CRC_ADDR);
    return {from, security + SECURITY_SEG_LEN - from};
}

bool withinOneSector(const SignedSpan& span) {
    return span.size > 0 &&
           span.offset / kit::InPlaceFile::SECTOR == (span.offset + span.size - 1) / kit::InPlaceFile::SECTOR;
}

std::span<const uint8_t> bytesOf(std::span<const uint8_t> image, const SignedSpan& span) {
    return image.subspan(static_cast<size_t>(span.offset), static_cast<size_t>(span.size));
}

}  // namespace

// Everything is worked out on the image in memory: the fields, the digest,
// the signature and its check; the image file is written once at the end.
// Signing changes only the bytes of signedSpan, which in an image as the
// linker lays it out lie in the file's first sector: when they do, and the
// image is a file that can be changed in place (InPlaceFile), just they are
// written back, in one write the disk makes whole or not at all, instead of
// a new copy of the whole image renamed over it. Either way the file holds
// the same bytes afterwards.
void signImage(const SignRequest& request) {
    const SigningTime time = kit::as_input([] { return signingTimeFromEnvironment(); });
    // Read without a zero-filled buffer first (a large image is read into
    // memory it then signs in place) and hashed once: the signature is
    // checked over the digest that was signed. A file that may be changed in
    // place is read through the descriptor that writes it, so that what was
    // signed is what gets changed.
    std::optional<kit::InPlaceFile> inPlace = kit::as_input([&] { return kit::InPlaceFile::open(request.image); });
    kit::InputBytes ordinary;
    if (!inPlace) ordinary = kit::as_input([&] { return kit::read_input(request.image); });
    const std::span<uint8_t> image = inPlace ? inPlace->input().writable_bytes() : ordinary.writable_bytes();
    const OpenedSigner signer = openSigner(request, time.nonce());
    std::vector<uint8_t> before;  // the span's bytes as read, when they may be written in place
    const auto [security, digestMade] = kit::as_input([&] {
        if (!inMemory::isSecure(image, request.image))
            throw kit::Error("'" + request.image +
                             "': no security segment below len; only an image with one can be signed");
        const uint64_t at = securitySegmentToSign(image, request.image);
        if (inPlace && withinOneSector(signedSpan(at))) {
            const auto held = bytesOf(image, signedSpan(at));
            before.assign(held.begin(), held.end());
        }
        applySigningFields(image, at, SigningFields{time.timeStamp(), signerInfo(signer.publicKey.get()), {}},
                           request.image);
        return std::make_pair(at, sha256(signedMessageParts(image, request.image)));
    });
    const Digest digest = digestMade;  // a lambda cannot capture a structured binding everywhere
    const Signature signature = checkedSignature(signer, request, digest, request.image);
    finishSigning(image, security, SigningFields{{}, {}, signature}, request.image);
    // write_in_sector declines a span that crosses a sector boundary (its
    // bytes were not kept then) and closes the file either way, so that the
    // whole-file write can replace it.
    const SignedSpan span = signedSpan(security);
    if (inPlace && inPlace->write_in_sector(span.offset, before, bytesOf(image, span))) return;
    kit::write_file(request.image, image);
}

}  // namespace oadtool
