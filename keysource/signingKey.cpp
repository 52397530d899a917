/*
 * Turns a key argument into a signer, a public key, a name for messages or a list of input files.
 * The string overloads parse the argument into a KeySource and pass it to the KeySource overloads,
 * where isUri() picks the token or the file branch. The signer in a SigningKey shares ownership of
 * the token or private key it uses, while the public key holds its own reference, so either may
 * outlive the other.
 */
#include "keysource/signingKey.hpp"

#include <openssl/evp.h>

#include <memory>

#include "keysource/pkcs11Key.hpp"
#include "platform/error.hpp"

namespace oad {

namespace {

// A second owner of a key's public half.
EcKey shared(EVP_PKEY* key) {
    // The returned EcKey gives up one reference when destroyed; without this extra one, the key
    // would be freed under its first owner.
    EVP_PKEY_up_ref(key);
    return EcKey(key);
}

}  // namespace

KeySource parseKeySource(const std::string& argument) {
    return {isPkcs11Uri(argument) ? KeySource::Kind::Uri : KeySource::Kind::File, argument};
}

SigningKey openSigningKey(const KeySource& source, Nonce nonce) {
    if (source.isUri()) {
        // The session stays open while the signer is held; signDigest checks
        // every signature the token makes against the public key.
        auto token = std::make_shared<Pkcs11Key>(source.text);
        SigningKey key{shared(token->publicKey()), {}, token->name()};
        // Capturing the shared_ptr by value keeps the token open after this function returns.
        key.sign = [token](const Digest& digest) { return token->signDigest(digest); };
        return key;
    }
    // A shared_ptr lets the closure below be copied. It runs the deleter even if its own
    // allocation throws, so the released key cannot leak.
    std::shared_ptr<EVP_PKEY> privateKey(loadPrivateKey(source.text).release(), EcKeyFree{});
    SigningKey key{shared(privateKey.get()), {}, source.text};
    key.sign = [privateKey, nonce](const Digest& digest) { return signDigest(privateKey.get(), digest, nonce); };
    return key;
}

EcKey openPublicKey(const KeySource& source) {
    return source.isUri() ? openPkcs11PublicKey(source.text) : loadPublicKey(source.text);
}

std::string shownKeyName(const KeySource& source) {
    return source.isUri() ? redactedPkcs11Uri(source.text) : source.text;
}

std::vector<kit::NamedFile> keyInputFiles(const KeySource& source, const std::string& role) {
    if (!source.isUri()) return {{source.text, role}};
    std::vector<kit::NamedFile> files;
    try {
        const Pkcs11Uri uri = parsePkcs11Uri(source.text);
        if (uri.modulePath) files.push_back({*uri.modulePath, role + "'s module-path"});
        if (uri.pinFile) files.push_back({*uri.pinFile, role + "'s pin-source"});
    } catch (const kit::Error&) {
    }
    return files;
}

SigningKey openSigningKey(const std::string& argument, Nonce nonce) {
    return openSigningKey(parseKeySource(argument), nonce);
}

EcKey openPublicKey(const std::string& argument) { return openPublicKey(parseKeySource(argument)); }

std::string shownKeyName(const std::string& argument) { return shownKeyName(parseKeySource(argument)); }

std::vector<kit::NamedFile> keyInputFiles(const std::string& argument, const std::string& role) {
    return keyInputFiles(parseKeySource(argument), role);
}

}  // namespace oad
