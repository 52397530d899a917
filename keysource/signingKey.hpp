// Where a private signing key lives, behind one interface: a PEM key file on
// this machine, or a key in a PKCS #11 token named by its URI ("pkcs11:...").
// Every signing path (imagewright -k, oadtool sign, oadtool pubkey) turns its
// key argument into a SigningKey here, and never handles the two apart.
#pragma once

#include <string>
#include <vector>

#include "keysource/ecdsa.hpp"
#include "platform/fileio.hpp"

namespace oad {

// A key that signs: its public half (for the signer info and the checks) and
// a signer of SHA-256 digests. The signer keeps what it needs (the key in
// memory, the token session) alive for as long as it is held.
struct SigningKey {
    EcKey publicKey;
    DigestSigner sign;
    // The key as messages name it: the file name, or the URI with the PIN
    // elided.
    std::string name;
};

// A key argument parsed once, where it enters: a PKCS #11 URI or a key file.
// Code further in asks `kind` and never looks at the text's shape again.
struct KeySource {
    enum class Kind { File, Uri };
    Kind kind = Kind::File;
    std::string text;  // the path, or the URI as given

    bool isUri() const { return kind == Kind::Uri; }
};

// The key source an argument names: a URI when it starts with "pkcs11:"
// (isPkcs11Uri), a file otherwise.
KeySource parseKeySource(const std::string& argument);

// openSigningKey, openPublicKey, shownKeyName and keyInputFiles on a key
// source already parsed.
SigningKey openSigningKey(const KeySource& source, Nonce nonce);
EcKey openPublicKey(const KeySource& source);
std::string shownKeyName(const KeySource& source);
std::vector<kit::NamedFile> keyInputFiles(const KeySource& source, const std::string& role);

// Opens the key that `argument` names: a PKCS #11 URI (isPkcs11Uri), whose
// token then signs (it draws its own nonces, so `nonce` does not apply), or
// the PEM private key file loadPrivateKey reads, signed with `nonce`. Every
// signature is checked against the public key before it is used. Throws
// kit::Error (status 1, the message naming the file or the redacted URI).
SigningKey openSigningKey(const std::string& argument, Nonce nonce);

// The public key of `argument`: a PKCS #11 URI's public key
// (openPkcs11PublicKey: read without a PIN where the token shows it), or a
// key file in any form loadPublicKey reads.
EcKey openPublicKey(const std::string& argument);

// How a key argument is shown in messages: a URI redacted, a file as given.
std::string shownKeyName(const std::string& argument);

// The files a key argument reads, for the check that no output overwrites
// an input: a key file itself ("<role>"), or a PKCS #11 URI's module-path
// and pin-source file ("<role>'s module-path", "<role>'s pin-source"). A URI
// that does not parse reads none; opening it reports why.
std::vector<kit::NamedFile> keyInputFiles(const std::string& argument, const std::string& role);

}  // namespace oad
