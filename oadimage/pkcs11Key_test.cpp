// Signing keys in a PKCS #11 token: the URI, and keys opened, used and made
// in SoftHSM2 tokens that each test creates in a folder of its own.
#include "oadimage/pkcs11Key.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "oadimage/signing.hpp"
#include "oadimage/testing/signing_keys.hpp"
#include "platform/error.hpp"
#include "platform/shared_library.hpp"
#include "platform/testing/run_program.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using kit::testing::error_text;
using Bytes = std::vector<uint8_t>;
using kit::testing::TempDir;
using oad::testing::Key;

// The build supplies the module's path as a macro. uri() pastes it into module-path without
// escaping and DirectToken loads the same library, so the kit and the direct access work on the
// same tokens. The path must therefore hold no '&' or '%', which would change how the URI is read.
const std::string MODULE = SOFTHSM2_MODULE;
// Used both as the user PIN that initToken sets and, unescaped, as the pin-value of the test URIs,
// so it must stay free of characters that need a %XX escape in a query.
const std::string PIN = "s3cret-1234";

// ---- the URI ----------------------------------------------------------------

TEST(Pkcs11Uri, TakesEveryAttributeDecoded) {
    // The values hold escapes on purpose. The URI has to be split into attributes before the
    // values are decoded: were 12%2634 decoded first, its '&' would end the PIN at "12" and leave
    // "34" as a query part without '='.
    const oad::Pkcs11Uri uri = oad::parsePkcs11Uri(
        "pkcs11:token=My%20Token;manufacturer=SoftHSM%20project;model=SoftHSM%20v2;serial=abc123;slot-id=42;"
        "object=oad%2Fsigning;id=%01%FF;type=private"
        "?module-path=/usr/lib/x/libsofthsm2.so&pin-value=12%2634");
    EXPECT_EQ(uri.token, "My Token");
    EXPECT_EQ(uri.manufacturer, "SoftHSM project");
    EXPECT_EQ(uri.model, "SoftHSM v2");
    EXPECT_EQ(uri.serial, "abc123");
    EXPECT_EQ(uri.slotId, 42u);
    EXPECT_EQ(uri.object, "oad/signing");
    // An id is raw bytes, not text: %01%FF gives the two bytes 01 and ff, neither of which is a
    // printable character.
    EXPECT_EQ(uri.id, (Bytes{0x01, 0xff}));
    EXPECT_EQ(uri.modulePath, "/usr/lib/x/libsofthsm2.so");
    EXPECT_EQ(uri.pinValue, "12&34");
    EXPECT_FALSE(uri.pinFile);
    // The shown form keeps the escapes as written (My%20Token, not "My Token"), so it can be
    // compared with the input character by character; only the PIN gives way to the ellipsis.
    EXPECT_EQ(uri.shown,
              "pkcs11:token=My%20Token;manufacturer=SoftHSM%20project;model=SoftHSM%20v2;serial=abc123;slot-id=42;"
              "object=oad%2Fsigning;id=%01%FF;type=private?module-path=/usr/lib/x/libsofthsm2.so&pin-value=\u2026");

    struct Case {
        const char* text;
        std::optional<std::string> pinFile;
    };
    for (const Case& c : {Case{"pkcs11:object=k?pin-source=file:pin.txt", "pin.txt"},
                          Case{"PKCS11:object=k?pin-source=file:/etc/pin", "/etc/pin"},
                          Case{"pkcs11:object=k?pin-source=file:///etc/pin", "/etc/pin"}, Case{"pkcs11:", {}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(oad::parsePkcs11Uri(c.text).pinFile, c.pinFile);
    }
    EXPECT_TRUE(oad::isPkcs11Uri("Pkcs11:token=a"));
    EXPECT_FALSE(oad::isPkcs11Uri("key.pem"));
    // Without its colon the word is an ordinary file name, so a key file called "pkcs11" can still
    // be given.
    EXPECT_FALSE(oad::isPkcs11Uri("pkcs11"));
}

TEST(Pkcs11Uri, RefusesWhatItDoesNotKnowOrCannotRead) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each message is compared as a whole, which pins down the redacted URI and the reason
    // together. Names are decoded before they are compared: tok%65n is "token" (%65 is 'e'), hence
    // "given twice", and pin%2Dvalue counts as pin-value (%2D is '-'). The 23-digit slot-id
    // consists of digits only but exceeds what an unsigned long holds, and is refused with the
    // same message as a non-number.
    const Case cases[] = {
        {"pkcs12:token=a", "'pkcs12:token=\u2026': not a PKCS#11 URI (it must start with \"pkcs11:\")"},
        {"key.pem", "'key.pem': not a PKCS#11 URI (it must start with \"pkcs11:\")"},
        {"pkcs11:token=a;label=b",
         "'pkcs11:token=a;label=\u2026': unknown attribute 'label' (known: token, manufacturer, model, serial, "
         "slot-id, object, id, type)"},
        {"pkcs11:token=a?module-name=x",
         "'pkcs11:token=a?module-name=\u2026': unknown query attribute 'module-name' (known: module-path, "
         "pin-source, pin-value)"},
        // An unknown query attribute may be a PIN under another name.
        {"pkcs11:token=a?module-path=/m.so&PIN-VALUE=s3cret;x",
         "'pkcs11:token=a?module-path=/m.so&PIN-VALUE=\u2026': unknown query attribute 'PIN-VALUE' (known: "
         "module-path, pin-source, pin-value)"},
        // A PIN whose '&' was not escaped: the piece after it is not named.
        {"pkcs11:token=a?pin-value=12&34;x",
         "'pkcs11:token=a?pin-value=\u2026&\u2026': a query attribute has no "
         "value ('='); write a '&' in a value as %26"},
        {"pkcs11:token=a;pin-value=12;34?module-path=/m.so",
         "'pkcs11:token=a;pin-value=\u2026': attribute 'pin-value' belongs in the query, after '?'"},
        // File names: a NUL would end the name the system opens before the
        // end of the name the URI shows; a pin-value inside one would be
        // shown by every message naming the file.
        {"pkcs11:token=a?module-path=/lib/softhsm.so%00/other.so",
         "'pkcs11:token=a?module-path=/lib/softhsm.so%00/other.so': attribute 'module-path' holds a NUL byte (%00)"},
        {"pkcs11:token=a?pin-source=file:pin%00.txt",
         "'pkcs11:token=a?pin-source=file:pin%00.txt': attribute 'pin-source' holds a NUL byte (%00)"},
        {"pkcs11:token=a?module-path=/m.so?pin-value=1234",
         "'pkcs11:token=a?module-path=/m.so?pin-value=\u2026': attribute 'module-path' holds a pin-value: the PIN is a "
         "query attribute of its own, after '?' or '&'"},
        {"pkcs11:token=a?pin-source=file:p;pin%2Dvalue=1234&x=y",
         "'pkcs11:token=a?pin-source=file:p;pin%2Dvalue=\u2026&x=\u2026': attribute 'pin-source' holds a pin-value: "
         "the PIN is a query attribute of its own, after '?' or '&'"},
        // A label that a message about the key would show.
        {"pkcs11:object=k&pin-value=1234?module-path=/m.so",
         "'pkcs11:object=k&pin-value=\u2026': attribute 'object' holds a pin-value: the PIN is a query attribute of "
         "its own, after '?' or '&'"},
        {"pkcs11:token=a;pin-value=1234",
         "'pkcs11:token=a;pin-value=\u2026': attribute 'pin-value' belongs in the "
         "query, after '?'"},
        {"pkcs11:token", "'pkcs11:token': attribute 'token' has no value ('=')"},
        {"pkcs11:token=", "'pkcs11:token=': attribute 'token' has an empty value"},
        {"pkcs11:token=a;;object=b", "'pkcs11:token=a;;object=b': an empty attribute (two ';' in a row)"},
        {"pkcs11:token=a;token=b", "'pkcs11:token=a;token=b': attribute 'token' is given twice"},
        {"pkcs11:token=a;tok%65n=b", "'pkcs11:token=a;tok%65n=b': attribute 'token' is given twice"},
        {"pkcs11:id=%0", "'pkcs11:id=%0': attribute 'id' has a bad %XX escape"},
        {"pkcs11:id=%zz", "'pkcs11:id=%zz': attribute 'id' has a bad %XX escape"},
        {"pkcs11:%4=x", "'pkcs11:%4=\u2026': an attribute name with a bad %XX escape"},
        {"pkcs11:slot-id=-1", "'pkcs11:slot-id=-1': slot-id must be a decimal number"},
        {"pkcs11:slot-id=1x", "'pkcs11:slot-id=1x': slot-id must be a decimal number"},
        {"pkcs11:slot-id=99999999999999999999999",
         "'pkcs11:slot-id=99999999999999999999999': slot-id must be a "
         "decimal number"},
        {"pkcs11:type=cert",
         "'pkcs11:type=cert': type must be private or public (the key pair): a signing key is "
         "no 'cert'"},
        // A value that the message would echo.
        {"pkcs11:type=x&pin-value=1234",
         "'pkcs11:type=x&pin-value=\u2026': attribute 'type' holds a pin-value: the "
         "PIN is a query attribute of its own, after '?' or '&'"},
        {"pkcs11:object=k?pin-source=|/bin/pin",
         "'pkcs11:object=k?pin-source=|/bin/pin': pin-source must name a "
         "file: pin-source=file:PATH"},
        {"pkcs11:object=k?pin-source=file:", "'pkcs11:object=k?pin-source=file:': pin-source names no file"},
        {"pkcs11:object=k?pin-source=file:p&pin-value=1234",
         "'pkcs11:object=k?pin-source=file:p&pin-value=\u2026': give either pin-source or pin-value, not both"},
        {"pkcs11:object=k?pin-value=12%g4",
         "'pkcs11:object=k?pin-value=\u2026': attribute 'pin-value' has a bad %XX "
         "escape"},
        {"pkcs11:object=k?pin-value=1&pin-value=2",
         "'pkcs11:object=k?pin-value=\u2026&pin-value=\u2026': attribute 'pin-value' is given twice"},
        {"pkcs11:ob\x1bject=1",
         "'pkcs11:ob\\x1bject=\u2026': unknown attribute 'ob\\x1bject' (known: token, manufacturer, model, serial, "
         "slot-id, object, id, type)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_text([&] { oad::parsePkcs11Uri(c.text); }), c.message);
    }
}

// A pin-value loses everything up to the next '&' or the end, whatever it
// holds and wherever it stands; an unknown attribute loses its value; what
// the kit knows and a file name are shown as written.
TEST(Pkcs11Uri, RedactedFormElidesEveryPinValue) {
    struct Case {
        const char* text;
        const char* shown;
    };
    // A ';' or '?' does not end a PIN, only '&' does: in "pin-value=1;2?3&pin-source=file:p" the
    // elision covers "1;2?3" and the file name stays. Where no '&' follows, as in
    // "pin-value=1234;token=a?module-path=/m.so", everything to the end goes. A lone "pin-value"
    // has nothing to hide and stays, while "pin-value;1234" loses its tail.
    const Case cases[] = {
        {"pkcs11:token=a?pin-value=1234", "pkcs11:token=a?pin-value=\u2026"},
        {"pkcs11:token=a?pin-value=ab;cd%26ef?gh", "pkcs11:token=a?pin-value=\u2026"},
        {"pkcs11:token=a?pin-value=ab;cd%26ef&module-path=/m.so", "pkcs11:token=a?pin-value=\u2026&module-path=/m.so"},
        {"pkcs11:token=a?module-path=/m.so&pin-value=1234&x=y",
         "pkcs11:token=a?module-path=/m.so&pin-value=\u2026&x=\u2026"},
        {"pkcs11:token=a?module-path=/m.so;pin-value=1;2?3&pin-source=file:p",
         "pkcs11:token=a?module-path=/m.so;pin-value=\u2026&pin-source=file:p"},
        {"pkcs11:pin-value=1234;token=a?module-path=/m.so", "pkcs11:pin-value=\u2026"},
        {"pkcs11:token=a&pin-value=1;2?3&pin-source=file:p", "pkcs11:token=a&pin-value=\u2026&pin-source=file:p"},
        {"pkcs11:token=a?pin%2Dvalue=1234", "pkcs11:token=a?pin%2Dvalue=\u2026"},
        {"pkcs11:token=a?pin-value", "pkcs11:token=a?pin-value"},
        {"pkcs11:token=a?pin-value;1234", "pkcs11:token=a?pin-value\u2026"},
        {"pkcs11:token=a?PIN-VALUE=s3cret?x", "pkcs11:token=a?PIN-VALUE=\u2026"},
        {"pkcs11:token=a?pin-source=file:p?q;r&&s", "pkcs11:token=a?pin-source=file:p?q;r&&\u2026"},
        {"pkcs11:token=a;pin=1234;object=k", "pkcs11:token=a;pin=\u2026;object=k"},
        {"pkcs11:pin=1&pin-value=2;3?4&x", "pkcs11:pin=\u2026&pin-value=\u2026&\u2026"},
        {"pkcs11:token=a%1b?pin-value=\x1b", "pkcs11:token=a%1b?pin-value=\u2026"},
        {"pkcs11:to\x1bken=a", "pkcs11:to\\x1bken=\u2026"},
        {"key.pem", "key.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The redaction is called directly first, because it has to work on texts the parser
        // rejects, such as "key.pem" or a query part without '='.
        EXPECT_EQ(oad::redactedPkcs11Uri(c.text), c.shown);
        try {
            // The same table also checks the parser, whichever way it ends: a URI that parses must
            // carry the redacted form in `shown`, and one that does not must name that form in its
            // error.
            EXPECT_EQ(oad::parsePkcs11Uri(c.text).shown, c.shown);
        } catch (const kit::Error& error) {
            // rfind with start position 0 can match only at the beginning, so this tests that the
            // message starts with the quoted redacted URI; the reason after it is left to the
            // table of refusals above.
            EXPECT_EQ(std::string(error.what()).rfind("'" + std::string(c.shown) + "': ", 0), 0u) << error.what();
        }
    }
}

// A module that leaves functions of its list NULL is refused before any of
// them is called (the module's functions end the process when called).
TEST(Pkcs11Module, NullEntriesAreRefusedBeforeAnyCall) {
    // This URI has no PIN and no unknown attribute, so its redacted form equals the text itself
    // and the expected message can be built from it directly.
    const std::string text = "pkcs11:token=release;object=k?module-path=" + std::string(NULL_ENTRIES_MODULE);
    const std::string message = "'" + text + "': the PKCS#11 module '" + NULL_ENTRIES_MODULE +
                                "' gives no C_GetTokenInfo (a NULL entry in its function list)";
    // Opening a private key, reading a public key and generating a pair are each tried, since the
    // check on the function list must come first on all three ways into a module.
    EXPECT_EQ(error_text([&] { oad::Pkcs11Key key(text); }), message);
    EXPECT_EQ(error_text([&] { oad::openPkcs11PublicKey(text); }), message);
    EXPECT_EQ(error_text([&] { oad::generatePkcs11Key(text); }), message);
}

// ---- keys in SoftHSM2 tokens --------------------------------------------------

// A SoftHSM2 whose tokens live in a temporary folder of the test's own
// (SOFTHSM2_CONF names its configuration while the test runs).
class SoftHsm : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one starts with an empty
    // folder and no token left by another.
    TempDir dir;

    // The variable is set in this process because the kit loads SoftHSM2 into it, and the module
    // reads its configuration when it is initialized. It must be in place before a test opens a
    // key or a DirectToken. The token folder is the temporary folder itself, which already exists.
    void SetUp() override {
        kit::testing::write_text(dir.file("softhsm2.conf"), "directories.tokendir = " + dir.path() +
                                                                "\nobjectstore.backend = file\nlog.level = ERROR\n");
        ::setenv("SOFTHSM2_CONF", dir.file("softhsm2.conf").c_str(), 1);
    }
    // Without this, the variable would go on naming a configuration file in this test's folder
    // after the test has ended.
    void TearDown() override { ::unsetenv("SOFTHSM2_CONF"); }

    // Runs the SoftHSM2 tool as a child process with the same configuration file that SetUp gives
    // this process, so tokens the tool writes are the ones the module finds. The assertion prints
    // the tool's output when it fails; as in any helper, it ends only this function and not the
    // calling test.
    void softhsm(const std::vector<std::string>& args) {
        kit::testing::RunOptions options;
        options.env = {{"SOFTHSM2_CONF", dir.file("softhsm2.conf")}};
        const auto result = kit::testing::run("/usr/bin/softhsm2-util", args, options);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
    }

    // "--free" takes the next uninitialized slot, so repeated calls add tokens instead of
    // overwriting one; FailuresSayWhatIsWrong relies on this to have both 'release' and 'spare'.
    // The security officer's PIN is a different string from the user PIN, so the two roles cannot
    // be confused.
    void initToken(const std::string& label) {
        softhsm({"--init-token", "--free", "--label", label, "--pin", PIN, "--so-pin", "so-" + PIN});
    }

    // Imports the key (as a PKCS #8 PEM file) into the token.
    void importKey(EVP_PKEY* key, const std::string& token, const std::string& label, const std::string& hexId) {
        // The id is part of the file name because a label may be imported twice: "twin" with ids
        // 03 and 04 gives twin03.pk8 and twin04.pk8.
        const std::string file = dir.file(label + hexId + ".pk8");
        kit::testing::write_text(file, oad::testing::pkcs8Pem(key));
        // The token is chosen by its label, so initToken must have run before. The id is given
        // here as plain hex digits ("0a"), while a URI writes the same byte as %0a. The import
        // stores a private and a public key object, both with this label and id; the certificate
        // tests remove the public one.
        softhsm({"--import", file, "--token", token, "--label", label, "--id", hexId, "--pin", PIN});
    }

    // The query is appended after module-path and so has to start with '&'. Passing "" gives a URI
    // without a PIN, and passing "&pin-value=…" with the ellipsis gives the redacted form that
    // error messages are expected to show. Nothing is escaped here, so callers write %XX
    // themselves.
    static std::string uri(const std::string& path, const std::string& query = "&pin-value=" + PIN) {
        return "pkcs11:" + path + "?module-path=" + MODULE + query;
    }
};

// Copies fixed-size arrays and other byte ranges into one vector type, so that EXPECT_EQ can
// compare and print values the kit and the test helpers return in different containers.
Bytes bytesOf(std::span<const uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Direct access to a SoftHSM2 token, for what the kit itself never does:
// reading a private key's protection, changing its attributes, replacing a
// public key object by a certificate.
class DirectToken {
public:
    // Initializes the module itself, which a process can do only once until C_Finalize. The tests
    // therefore keep a DirectToken in a block of its own, with no Pkcs11Key open at the same time.
    // The loop then opens a session on the token with the given label.
    explicit DirectToken(const std::string& label) : library_(MODULE, "module") {
        // C_GetFunctionList is the one function looked up by name in the library; all other calls
        // go through the table it fills in. The lookup yields an untyped function address, hence
        // the cast.
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(library_.function("C_GetFunctionList"));
        EXPECT_EQ(getFunctionList(&f_), CKR_OK);
        EXPECT_EQ(f_->C_Initialize(nullptr), CKR_OK);
        CK_SLOT_ID slots[8];
        // The count works both ways: it goes in as the room in `slots` and comes back as the
        // number of slots filled. More than 8 slots would give an error code and fail the
        // expectation below.
        CK_ULONG count = 8;
        EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info{};
            f_->C_GetTokenInfo(slots[i], &info);
            // PKCS #11 pads a token label with blanks to 32 bytes and adds no terminating NUL, so
            // the length must be given explicitly.
            std::string name(reinterpret_cast<char*>(info.label), sizeof info.label);
            // A prefix match alone would also accept longer labels. For "release" the 7 characters
            // must match and the remaining 25 must all be blanks, so "release2" is refused.
            if (name.substr(0, label.size()) == label &&
                name.find_first_not_of(' ', label.size()) == std::string::npos) {
                // The read-write flag is needed because destroy, setFlag and addCertificate change
                // objects stored in the token; a read-only session would refuse them. The serial
                // flag is mandatory in PKCS #11.
                EXPECT_EQ(f_->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_),
                          CKR_OK);
                // Private keys are visible only after the user has logged in, so only() would not
                // find them without this. The cast drops const because the C interface takes a
                // plain pointer.
                EXPECT_EQ(f_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(PIN.data())),
                                      PIN.size()),
                          CKR_OK);
            }
        }
    }
    // The body runs before the members are destroyed, so the library is still loaded for these
    // calls. Finalizing leaves the module uninitialized, which lets the kit, or the next
    // DirectToken, initialize it again.
    ~DirectToken() {
        f_->C_CloseSession(session_);
        f_->C_Finalize(nullptr);
    }

    // Finds the single object of this class and label. The class is taken by value so that the
    // search pattern can point at it.
    CK_OBJECT_HANDLE only(CK_OBJECT_CLASS objectClass, const std::string& label) {
        CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                  {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
        EXPECT_EQ(f_->C_FindObjectsInit(session_, pattern, 2), CKR_OK);
        // Room for two handles is enough to tell "exactly one" from "several": with two or more
        // matches the count comes back as 2 and the check for 1 fails.
        CK_OBJECT_HANDLE found[2];
        CK_ULONG count = 0;
        EXPECT_EQ(f_->C_FindObjects(session_, found, 2, &count), CKR_OK);
        // A session allows one search at a time; if this one were not ended, the next
        // C_FindObjectsInit on the session would be refused.
        f_->C_FindObjectsFinal(session_);
        EXPECT_EQ(count, 1u);
        return found[0];
    }
    // Reads a yes-or-no attribute, such as CKA_SENSITIVE, into a one-byte buffer.
    bool flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_BBOOL value = CK_FALSE;
        CK_ATTRIBUTE attribute{type, &value, sizeof value};
        EXPECT_EQ(f_->C_GetAttributeValue(session_, object, &attribute, 1), CKR_OK);
        return value == CK_TRUE;
    }
    Bytes value(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        // 256 bytes is the room offered, not the length expected. The token writes the true length
        // to ulValueLen and the vector is cut to it: the id of the key "made" comes back as a
        // vector of one byte, 7.
        Bytes bytes(256);
        CK_ATTRIBUTE attribute{type, bytes.data(), bytes.size()};
        EXPECT_EQ(f_->C_GetAttributeValue(session_, object, &attribute, 1), CKR_OK);
        bytes.resize(attribute.ulValueLen);
        return bytes;
    }
    void setFlag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, bool on) {
        CK_BBOOL value = on ? CK_TRUE : CK_FALSE;
        CK_ATTRIBUTE attribute{type, &value, sizeof value};
        EXPECT_EQ(f_->C_SetAttributeValue(session_, object, &attribute, 1), CKR_OK);
    }
    void destroy(CK_OBJECT_HANDLE object) { EXPECT_EQ(f_->C_DestroyObject(session_, object), CKR_OK); }
    // Stores a certificate under the given id. It gets no label, so the id is what ties it to a
    // private key, and tests that look for the certificate object itself search with an empty
    // label.
    void addCertificate(const Bytes& der, const Bytes& id) {
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        // CKA_TOKEN makes the certificate a stored object. Without it, the object would belong to
        // the session and disappear when the destructor closes that session, before the kit could
        // read it.
        CK_BBOOL yes = CK_TRUE;
        // The two bytes 30 00 are the DER form of an empty name, a SEQUENCE of length 0. PKCS #11
        // wants a subject on an X.509 certificate object.
        Bytes subject(1, 0x30);
        subject.push_back(0);
        CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                  {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                  {CKA_TOKEN, &yes, sizeof yes},
                                  {CKA_SUBJECT, subject.data(), subject.size()},
                                  {CKA_ID, const_cast<uint8_t*>(id.data()), id.size()},
                                  {CKA_VALUE, const_cast<uint8_t*>(der.data()), der.size()}};
        CK_OBJECT_HANDLE object = 0;
        // The 6 is the number of entries in the pattern above and must change with it.
        EXPECT_EQ(f_->C_CreateObject(session_, pattern, 6, &object), CKR_OK);
    }

private:
    kit::SharedLibrary library_;
    // Points into the loaded module, so it is valid only as long as library_ is alive.
    CK_FUNCTION_LIST* f_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
};

// A self-signed certificate of the key, DER.
Bytes certificateOf(EVP_PKEY* key) {
    X509* certificate = X509_new();
    // X.509 versions are counted from zero, so 2 means a version 3 certificate.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("oad signing"), -1, -1, 0);
    // Using the subject as issuer too, and signing with the key the certificate holds, is what
    // makes it self-signed.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    // Offsets are seconds from now, so the certificate is valid for one hour from the moment the
    // test makes it.
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    // Signing has to come last: the signature covers the names, dates and public key set above,
    // and a later change to one of them would invalidate it.
    EXPECT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so it is copied into the
    // vector and then released with OPENSSL_free.
    const int size = i2d_X509(certificate, &der);
    Bytes bytes(der, der + size);
    OPENSSL_free(der);
    X509_free(certificate);
    return bytes;
}

// The token signs as the key file would: the same public key and signer
// info, and signatures that the file's key verifies, whichever way the URI
// names the key and gives the PIN.
TEST_F(SoftHsm, ImportedKeySignsAsItsKeyFile) {
    initToken("release");
    Key fileKey = oad::testing::ecKey("P-256");
    importKey(fileKey.get(), "release", "oad-signing", "01");
    // With a second key in the token, each URI has to select the right one; a lookup that ignored
    // the label or id would no longer find a single key.
    Key otherKey = oad::testing::ecKey("P-256");
    importKey(otherKey.get(), "release", "other", "02");
    // The file ends in a newline, as an editor would leave it, and the login still succeeds: the
    // line end is not taken as part of the PIN.
    kit::testing::write_text(dir.file("pin.txt"), PIN + "\n");

    const Bytes message{'s', 'i', 'g', 'n', 'e', 'd'};
    const auto digest = oad::sha256(message);
    // The three URIs name the key by token and label, by id alone, and by label and type with the
    // PIN in a file. Each round opens and closes its own key, so the module is also initialized
    // afresh each time.
    for (const std::string& text :
         {uri("token=release;object=oad-signing"), uri("id=%01"),
          uri("token=release;object=oad-signing;type=private", "&pin-source=file:" + dir.file("pin.txt"))}) {
        SCOPED_TRACE(text);
        oad::Pkcs11Key key(text);
        EXPECT_EQ(key.name(), oad::redactedPkcs11Uri(text));
        EXPECT_EQ(bytesOf(oad::rawPublicKey(key.publicKey())), oad::testing::rawPublicKey(fileKey.get()));
        EXPECT_EQ(bytesOf(oad::signerInfo(key.publicKey())), oad::testing::signerInfoOf(fileKey.get()));
        const oad::Signature first = key.signDigest(digest);
        // Signing twice shows that the session stays usable after a signature. The two results are
        // not compared with each other, as ECDSA may give different signatures for one digest;
        // each is verified instead.
        const oad::Signature second = key.signDigest(digest);
        EXPECT_TRUE(oad::testing::verifies(fileKey.get(), message, bytesOf(first)));
        EXPECT_TRUE(oad::testing::verifies(fileKey.get(), message, bytesOf(second)));
    }
}

// Two keys open at once share the module, and each still signs after the
// other has gone.
TEST_F(SoftHsm, KeysOpenTogetherShareTheModule) {
    initToken("release");
    Key first = oad::testing::ecKey("P-256");
    Key second = oad::testing::ecKey("P-256");
    importKey(first.get(), "release", "dev", "01");
    importKey(second.get(), "release", "prod", "02");
    const Bytes message{1, 2, 3};
    // Held by pointer so that it can be closed early, while `prod` is still open.
    auto dev = std::make_unique<oad::Pkcs11Key>(uri("object=dev"));
    oad::Pkcs11Key prod(uri("object=prod"));
    EXPECT_TRUE(oad::testing::verifies(first.get(), message, bytesOf(dev->signDigest(oad::sha256(message)))));
    // Closing this key must not finalize the module, because finalizing would end the sessions of
    // the whole process and the signature by `prod` below would fail.
    dev.reset();
    EXPECT_TRUE(oad::testing::verifies(second.get(), message, bytesOf(prod.signDigest(oad::sha256(message)))));
}

// A key made inside the token: its private half sensitive and never to be
// extracted, found again by its label and by the id its URI gave, signing
// for the public key keygen returned; a second key of that label is refused.
TEST_F(SoftHsm, GeneratedKeyStaysInTheToken) {
    initToken("release");
    const oad::EcKey made = oad::generatePkcs11Key(uri("token=release;object=made;id=%07"));
    oad::EcKey second = oad::generatePkcs11Key(uri("token=release;object=second"));
    // Another key with an id the token has would leave the first without a
    // clear public key: refused, and the first still signs below.
    EXPECT_EQ(error_text([&] { oad::generatePkcs11Key(uri("token=release;object=other;id=%07")); }),
              "'" + uri("token=release;object=other;id=%07", "&pin-value=\u2026") +
                  "': token 'release' already holds a key with id 07; a new key needs an id of its own");
    {
        // The block ends the direct access before the kit opens the module again below.
        DirectToken token("release");
        const CK_OBJECT_HANDLE privateKey = token.only(CKO_PRIVATE_KEY, "made");
        EXPECT_TRUE(token.flag(privateKey, CKA_SENSITIVE));
        EXPECT_FALSE(token.flag(privateKey, CKA_EXTRACTABLE));
        EXPECT_TRUE(token.flag(privateKey, CKA_TOKEN));
        EXPECT_EQ(token.value(privateKey, CKA_ID), Bytes{7});
        // Without an id in the URI, the pair's id is its signer info.
        EXPECT_EQ(token.value(token.only(CKO_PRIVATE_KEY, "second"), CKA_ID), bytesOf(oad::signerInfo(second.get())));
    }
    const Bytes message{'m'};
    for (const std::string& text : {uri("object=made"), uri("id=%07")}) {
        oad::Pkcs11Key key(text);
        EXPECT_EQ(bytesOf(oad::rawPublicKey(key.publicKey())), bytesOf(oad::rawPublicKey(made.get())));
        EXPECT_TRUE(oad::testing::verifies(made.get(), message, bytesOf(key.signDigest(oad::sha256(message)))));
    }
    // The id %08 is new, so only the label collides; the refusal with id=%07 above is the opposite
    // case, a new label with a used id.
    EXPECT_EQ(error_text([&] { oad::generatePkcs11Key(uri("token=release;object=made;id=%08")); }),
              "'" + uri("token=release;object=made;id=%08", "&pin-value=\u2026") +
                  "': token 'release' already holds a key labelled 'made'; an existing key is never replaced");
    EXPECT_EQ(
        error_text([&] { oad::generatePkcs11Key(uri("token=release")); }),
        "'" + uri("token=release", "&pin-value=\u2026") + "': a new key needs a label: add object=LABEL to the URI");
}

// A token that keeps a certificate rather than a public key object.
TEST_F(SoftHsm, PublicKeyFromTheCertificate) {
    initToken("release");
    Key fileKey = oad::testing::ecKey("P-256");
    importKey(fileKey.get(), "release", "certified", "0a");
    {
        DirectToken token("release");
        // Once the public key object is gone, the certificate is the only public half left. It
        // carries no label, so although the URI names just the label, the kit can match
        // certificate and key only through the shared id 0a.
        token.destroy(token.only(CKO_PUBLIC_KEY, "certified"));
        token.addCertificate(certificateOf(fileKey.get()), Bytes{0x0a});
    }
    oad::Pkcs11Key key(uri("object=certified"));
    EXPECT_EQ(bytesOf(oad::signerInfo(key.publicKey())), oad::testing::signerInfoOf(fileKey.get()));
    const Bytes message{'c'};
    EXPECT_TRUE(oad::testing::verifies(fileKey.get(), message, bytesOf(key.signDigest(oad::sha256(message)))));
}

// A public key is read without a PIN: from its public key object, else from
// its certificate; a key with neither needs the PIN, for the private key.
TEST_F(SoftHsm, PublicKeysAreReadWithoutAPin) {
    initToken("release");
    Key fileKey = oad::testing::ecKey("P-256");
    importKey(fileKey.get(), "release", "k", "0b");
    const std::string noPin = uri("token=release;object=k", "");
    EXPECT_EQ(bytesOf(oad::signerInfo(oad::openPkcs11PublicKey(noPin).get())),
              oad::testing::signerInfoOf(fileKey.get()));
    {
        DirectToken token("release");
        token.destroy(token.only(CKO_PUBLIC_KEY, "k"));
        token.addCertificate(certificateOf(fileKey.get()), Bytes{0x0b});
    }
    // This time the URI names the id, because the certificate has no label that object=k could
    // match.
    EXPECT_EQ(bytesOf(oad::signerInfo(oad::openPkcs11PublicKey(uri("token=release;id=%0b", "")).get())),
              oad::testing::signerInfoOf(fileKey.get()));
    {
        DirectToken token("release");
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        // addCertificate sets no label, so the certificate is found under the empty one. With it
        // gone, the private key is all that is left, and reading that needs a login.
        token.destroy(token.only(certificateClass, ""));
    }
    EXPECT_EQ(error_text([&] { oad::openPkcs11PublicKey(noPin); }),
              "'" + noPin + "': token 'release' needs a PIN: add pin-source=file:PATH or pin-value=PIN to the URI");
}

// Without module-path the p11-kit proxy is used, which reaches SoftHSM2
// through the module configuration the system has.
TEST_F(SoftHsm, WithoutModulePathTheProxyModuleServes) {
    const std::string proxy = oad::defaultPkcs11Module();
    EXPECT_NE(proxy.find("p11-kit-proxy"), std::string::npos) << proxy;
    initToken("proxied");
    Key fileKey = oad::testing::ecKey("P-256");
    importKey(fileKey.get(), "proxied", "k", "01");
    // There is no module-path, so the PIN opens the query with '?' and uri() cannot be used. The
    // token label matters here, since the proxy can show tokens of other modules on the machine as
    // well.
    oad::Pkcs11Key key("pkcs11:token=proxied;object=k?pin-value=" + PIN);
    EXPECT_EQ(bytesOf(oad::signerInfo(key.publicKey())), oad::testing::signerInfoOf(fileKey.get()));
}

// Every failure is one message naming the URI without its PIN.
TEST_F(SoftHsm, FailuresSayWhatIsWrong) {
    initToken("release");
    initToken("spare");
    Key rsa = oad::testing::rsaKey();
    Key p384 = oad::testing::ecKey("P-384");
    Key twin = oad::testing::ecKey("P-256");
    importKey(rsa.get(), "release", "rsa", "01");
    importKey(p384.get(), "release", "p384", "02");
    // The same key is stored twice under one label with different ids, which makes object=twin
    // ambiguous until an id is added.
    importKey(twin.get(), "release", "twin", "03");
    importKey(twin.get(), "release", "twin", "04");
    // A file holding only a line end counts as empty, not as a PIN of zero length that would be
    // tried on the token.
    kit::testing::write_text(dir.file("empty-pin"), "\n");

    struct Case {
        std::string path;
        std::string query;
        std::string message;  // after "'<redacted URI>': "
    };
    const std::string shownPin = "&pin-value=\u2026";
    const Case cases[] = {
        {"token=release;object=absent", "&pin-value=" + PIN, "token 'release' holds no private key labelled 'absent'"},
        {"token=release;object=absent;id=%99", "&pin-value=" + PIN,
         "token 'release' holds no private key labelled 'absent' with id 99"},
        {"token=nowhere;object=twin", "&pin-value=" + PIN,
         "no token matches the URI (the module's tokens: 'release', 'spare')"},
        {"object=twin", "&pin-value=" + PIN,
         "2 tokens match the URI; name one with token=, serial= or slot-id= (the module's tokens: 'release', "
         "'spare')"},
        {"token=release;object=twin", "&pin-value=" + PIN,
         "2 private keys in token 'release' match labelled 'twin' (ids 03, 04); name one with id="},
        {"token=release;object=rsa", "&pin-value=" + PIN, "the key is an RSA key; signing needs an EC P-256 key"},
        {"token=release;object=p384", "&pin-value=" + PIN,
         "the EC key is on curve secp384r1; signing needs a P-256 key"},
        {"token=release;object=twin;id=%03", "",
         "token 'release' needs a PIN: add pin-source=file:PATH or pin-value=PIN to the URI"},
        {"token=release;object=twin;id=%03", "&pin-source=file:" + dir.file("empty-pin"),
         "the PIN file '" + dir.file("empty-pin") + "' is empty"},
        {"token=release;object=twin;id=%03", "&pin-source=file:" + dir.file("missing-pin"),
         "pin-source: cannot open '" + dir.file("missing-pin") + "': No such file or directory"},
    };
    for (const Case& c : cases) {
        const std::string text = uri(c.path, c.query);
        SCOPED_TRACE(text);
        // A pin-value is replaced by its redacted form, but a pin-source stays as written: it
        // names a file, not the PIN, and the message is more use with the path in it.
        const std::string shown = uri(c.path, c.query.starts_with("&pin-value=") ? shownPin : c.query);
        EXPECT_EQ(error_text([&] { oad::Pkcs11Key key(text); }), "'" + shown + "': " + c.message);
    }

    const std::string missingModule = "pkcs11:token=release?module-path=" + dir.file("none.so") + "&pin-value=" + PIN;
    const std::string message = error_text([&] { oad::Pkcs11Key key(missingModule); });
    // Only the beginning is compared, because the text after it is the system loader's own reason
    // and varies between machines.
    EXPECT_EQ(message.find("'pkcs11:token=release?module-path=" + dir.file("none.so") +
                           "&pin-value=\u2026': cannot load PKCS#11 module '" + dir.file("none.so") + "': "),
              0u)
        << message;
    // The comparison above leaves the end of the message unchecked, so the whole text is searched
    // for the PIN.
    EXPECT_EQ(message.find(PIN), std::string::npos);
}

// A wrong PIN is one message, and the token is left as it was: the right
// PIN still opens it.
TEST_F(SoftHsm, WrongPinIsTriedOnce) {
    initToken("release");
    Key fileKey = oad::testing::ecKey("P-256");
    importKey(fileKey.get(), "release", "k", "01");
    const std::string wrong = uri("object=k", "&pin-value=wrong-pin");
    EXPECT_EQ(error_text([&] { oad::Pkcs11Key key(wrong); }),
              "'" + uri("object=k", "&pin-value=\u2026") +
                  "': wrong PIN for token 'release' (CKR_PIN_INCORRECT; tried once and not again, so that the "
                  "token does not lock)");
    // Opening with the right PIN also shows that the failed attempt released the module and its
    // session properly.
    oad::Pkcs11Key key(uri("object=k"));
    EXPECT_EQ(bytesOf(oad::signerInfo(key.publicKey())), oad::testing::signerInfoOf(fileKey.get()));
}

// A key the token will not sign with: the refusal is the message.
TEST_F(SoftHsm, TokenRefusingToSign) {
    initToken("release");
    Key fileKey = oad::testing::ecKey("P-256");
    importKey(fileKey.get(), "release", "k", "01");
    {
        DirectToken token("release");
        // The change is stored in the token, so it still holds when the kit opens the key in a new
        // session.
        token.setFlag(token.only(CKO_PRIVATE_KEY, "k"), CKA_SIGN, false);
    }
    // Opening succeeds although the key may not sign; the refusal appears only when signDigest
    // asks for a signature.
    oad::Pkcs11Key key(uri("object=k"));
    // The digest's content does not matter, as the token refuses before it makes a signature.
    const std::array<uint8_t, 32> digest{};
    EXPECT_EQ(error_text([&] { key.signDigest(digest); }),
              "'" + uri("object=k", "&pin-value=\u2026") +
                  "': token 'release' refuses to sign with the key: CKR_KEY_FUNCTION_NOT_PERMITTED");
}

}  // namespace
