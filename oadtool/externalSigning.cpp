#include "oadtool/externalSigning.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "oadimage/imgBinUtil.hpp"
#include "oadimage/signingTime.hpp"
#include "oadtool/keys.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace oadtool {

using namespace oad;

namespace {

constexpr size_t sz(int64_t value) { return static_cast<size_t>(value); }

// A signature file holds 64 or about 72 bytes; anything this large is none.
constexpr size_t MAX_SIGNATURE_FILE = size_t{1} << 20;

// The security segment to fill, as signing finds it; an image without one is
// named.
uint64_t securitySegment(std::span<const uint8_t> image, const std::string& name) {
    if (!inMemory::isSecure(image, name))
        throw kit::Error("'" + name + "': no security segment below len; only an image with one can be signed");
    return securitySegmentToSign(image, name);
}

}  // namespace

std::vector<Signature> signatureReadings(std::span<const uint8_t> bytes) {
    std::vector<Signature> readings;
    if (bytes.size() == sizeof(Signature)) {
        Signature raw{};
        std::copy(bytes.begin(), bytes.end(), raw.begin());
        readings.push_back(raw);
    }
    try {
        readings.push_back(rawSignatureFromDer(bytes));
    } catch (const kit::Error&) {
        // not DER
    }
    return readings;
}

namespace {

// Whether the security segment at `security` carries a signature: any
// signature byte that is not zero.
bool carriesSignature(std::span<const uint8_t> image, uint64_t security) {
    const auto signature =
        image.subspan(sz(static_cast<int64_t>(security) + SIGN_PAYLOAD_OFFSET + ECDSA_SIGNER_LEN), sizeof(Signature));
    return std::any_of(signature.begin(), signature.end(), [](uint8_t byte) { return byte != 0; });
}

// Removes the side file this run wrote at `path`, when it is a regular file
// there (a device or a FIFO was written directly and stays).
void removeSideFile(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
        std::filesystem::remove(path, error);
}

}  // namespace

// Everything is worked out on the image in memory first. The outputs are
// then written all or nothing: the message and digest files first, each
// whole or untouched, and the image last, so that an output that cannot be
// written leaves the image as it was. When a later write fails, the side
// files this run wrote are removed again: they would describe an image that
// was never written.
bool prepareImage(const PrepareRequest& request) {
    const SigningTime time = kit::as_input([] { return signingTimeFromEnvironment(); });
    std::vector<uint8_t> image = kit::as_input([&] { return kit::read_file(request.image); });
    const EcKey key = kit::as_input([&] { return loadPublicKey(request.key); });
    bool wasSigned = false;
    const std::vector<uint8_t> message = kit::as_input([&] {
        const uint64_t security = securitySegment(image, request.image);
        wasSigned = carriesSignature(image, security);
        const SigningFields fields{time.timeStamp(), signerInfo(key.get()), {}};
        applySigningFields(image, security, fields, request.image);
        return signedMessage(image, request.image);
    });

    std::vector<std::string> written;
    try {
        if (request.messageOut) {
            kit::write_file(*request.messageOut, message);
            written.push_back(*request.messageOut);
        }
        if (request.digestOut) {
            kit::write_file(*request.digestOut, std::span<const uint8_t>(sha256(message)));
            written.push_back(*request.digestOut);
        }
        writeImage(image, request.image);
    } catch (const kit::Error&) {
        for (const std::string& path : written) removeSideFile(path);
        throw;
    }
    return wasSigned;
}

void attachSignature(const AttachRequest& request) {
    std::vector<uint8_t> image = kit::as_input([&] { return kit::read_file(request.image); });
    const EcKey key = kit::as_input([&] { return loadPublicKey(request.key); });
    const std::vector<uint8_t> signatureFile =
        kit::as_input([&] { return kit::read_file(request.signature, MAX_SIGNATURE_FILE); });
    const std::vector<Signature> readings = signatureReadings(signatureFile);
    if (readings.empty())
        throw kit::Error("'" + request.signature + "': neither a 64-byte raw r||s signature nor a DER ECDSA signature",
                         kit::STATUS_INPUT);
    const auto [security, message] = kit::as_input([&] {
        const uint64_t at = securitySegment(image, request.image);
        return std::make_pair(at, signedMessageParts(image, request.image));
    });

    // The image must have been prepared for this key...
    const auto stamped = std::span<const uint8_t>(image).subspan(
        sz(static_cast<int64_t>(security) + SIGN_PAYLOAD_OFFSET), sz(ECDSA_SIGNER_LEN));
    const SignerInfo expected = signerInfo(key.get());
    SignerInfo found{};
    std::copy(stamped.begin(), stamped.end(), found.begin());
    if (found != expected)
        throw kit::Error("'" + request.image + "': signInfo " + signerInfoText(found) +
                             ", but the key's signer info is " + signerInfoText(expected) +
                             "; prepare the image with this key first",
                         kit::STATUS_FAILED);
    // ... and the signature must be one of its message as it stands now.
    const Signature* valid = nullptr;
    for (const auto& reading : readings)
        if (!valid && verifySignature(key.get(), message, reading)) valid = &reading;
    if (!valid)
        throw kit::Error("'" + request.signature + "': not a valid signature of '" + request.image +
                             "' for the key: the image changed after prepare, or other bytes were signed",
                         kit::STATUS_FAILED);

    storeSigningFields(image, security, SigningFields{{}, {}, *valid}, request.image);
}

namespace {

// A signature is 64 bytes r||s or about 72 bytes of DER; a signer printing
// more than this prints no signature.
constexpr size_t MAX_SIGNER_OUTPUT = size_t{64} << 10;

std::string secondsText(int seconds) { return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"); }

}  // namespace

void addSignerOptions(kit::cli::Parser& parser, SignerOptions& options, const std::string& programHelp) {
    parser.add({"--signer"})
        .bind(options.program)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("PROGRAM")
        .set_help(programHelp +
                  ", run once without a shell (a name without a directory is looked for in PATH); its standard error "
                  "passes through");
    parser.add({"--signer-arg"})
        .bind(options.args)
        .set_metavar("ARG")
        .set_next_is_value()
        .set_help(
            "an argument for the signer program, passed as it is (the argument after --signer-arg is always its "
            "value, one starting with '-' too); repeat it for each argument, in order");
    parser.add({"--signer-timeout"})
        .bind(options.timeout)
        .set_metavar("SECONDS")
        .set_help("how long the signer program may run (default " + std::to_string(DEFAULT_SIGNER_TIMEOUT) +
                  "; 0 for no limit); past it, it is ended with whatever it started, and nothing is written");
}

std::optional<SignerProgram> signerProgram(const kit::cli::Parser& parser, const SignerOptions& options) {
    if (!options.program) {
        if (!options.args.empty()) parser.fail("argument --signer-arg: needs --signer");
        if (options.timeout) parser.fail("argument --signer-timeout: needs --signer");
        return std::nullopt;
    }
    if (options.program->empty()) parser.fail("argument --signer: names no program");
    SignerProgram signer{*options.program, options.args, DEFAULT_SIGNER_TIMEOUT};
    if (options.timeout) {
        const std::string& text = *options.timeout;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), signer.timeoutSeconds);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || signer.timeoutSeconds < 0)
            parser.fail("argument --signer-timeout: '" + text +
                        "' is no time: give the seconds, a whole number from 0 (no limit) up");
    }
    return signer;
}

std::vector<Signature> signerSignatures(const SignerProgram& signer, std::span<const uint8_t> digest) {
    const std::string name = "signer '" + kit::printable(signer.program) + "'";
    const kit::PipedResult run = kit::run_process_piped(signer.program, signer.args, digest, MAX_SIGNER_OUTPUT,
                                                        std::chrono::seconds(signer.timeoutSeconds));
    const std::string ended = kit::describe(run.process);
    if (run.process.ending == kit::ProcessResult::Ending::NotStarted) throw kit::Error(name + " " + ended);
    if (run.timed_out)
        throw kit::Error(name + " timed out: it had not finished after " + secondsText(signer.timeoutSeconds) +
                         " (--signer-timeout) and was ended");
    // Cut off, it ends by SIGPIPE: the output is what failed.
    if (run.output_cut)
        throw kit::Error(name + " printed more than " + std::to_string(MAX_SIGNER_OUTPUT) +
                         " bytes, which is no signature (" + ended + ")");
    if (!run.process.succeeded()) throw kit::Error(name + " failed (" + ended + ")");
    if (run.output.empty()) throw kit::Error(name + " printed nothing (" + ended + ")");
    std::vector<Signature> readings = signatureReadings(run.output);
    if (readings.empty())
        throw kit::Error(name + " printed " + std::to_string(run.output.size()) +
                         " bytes, neither a 64-byte raw r||s signature nor a DER ECDSA signature (" + ended + ")");
    return readings;
}

}  // namespace oadtool
