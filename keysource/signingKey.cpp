#include "keysource/signingKey.hpp"

#include <openssl/evp.h>

#include <memory>

#include "keysource/pkcs11Key.hpp"
#include "platform/error.hpp"

namespace oad {

namespace {

// A second owner of a key's public half.
EcKey shared(EVP_PKEY* key) {
    EVP_PKEY_up_ref(key);
    return EcKey(key);
}

}  // namespace

SigningKey openSigningKey(const std::string& argument, Nonce nonce) {
    if (isPkcs11Uri(argument)) {
        // The session stays open while the signer is held; signDigest checks
        // every signature the token makes against the public key.
        auto token = std::make_shared<Pkcs11Key>(argument);
        SigningKey key{shared(token->publicKey()), {}, token->name()};
        key.sign = [token](const Digest& digest) { return token->signDigest(digest); };
        return key;
    }
    std::shared_ptr<EVP_PKEY> privateKey(loadPrivateKey(argument).release(), EcKeyFree{});
    SigningKey key{shared(privateKey.get()), {}, argument};
    key.sign = [privateKey, nonce](const Digest& digest) { return signDigest(privateKey.get(), digest, nonce); };
    return key;
}

EcKey openPublicKey(const std::string& argument) {
    return isPkcs11Uri(argument) ? openPkcs11PublicKey(argument) : loadPublicKey(argument);
}

std::string shownKeyName(const std::string& argument) {
    return isPkcs11Uri(argument) ? redactedPkcs11Uri(argument) : argument;
}

std::vector<kit::NamedFile> keyInputFiles(const std::string& argument, const std::string& role) {
    if (!isPkcs11Uri(argument)) return {{argument, role}};
    std::vector<kit::NamedFile> files;
    try {
        const Pkcs11Uri uri = parsePkcs11Uri(argument);
        if (uri.modulePath) files.push_back({*uri.modulePath, role + "'s module-path"});
        if (uri.pinFile) files.push_back({*uri.pinFile, role + "'s pin-source"});
    } catch (const kit::Error&) {
    }
    return files;
}

}  // namespace oad
