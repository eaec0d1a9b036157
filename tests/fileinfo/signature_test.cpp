// Signature verification against real signed images: a throw-away CA, PE32 images signed with
// osslsigncode and catalogs, all made at build time (signature_fixtures.sh).
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fileinfo/signature_check.h"
#include "platform/authenticode_der.h"
#include "platform/authenticode_locator.h"
#include "platform/cert_names.h"
#include "platform/clock.h"
#include "platform/trust_chain.h"
#include "platform/trust_provider.h"
#include "platform/trust_results.h"
#include "support/subprocess_runner.h"

namespace {

namespace fs = std::filesystem;

// The folder is fixed at compile time by the build's macro, and file names in the test tables are
// resolved against it.
const fs::path kFixtures = SIGNATURE_FIXTURE_DIR;
// Inside every fixture certificate's validity but after the expired leaf's end.
constexpr int64_t kTestNow = 1735689600;  // 2025-01-01

WString Fixture(const std::string& name) { return Utf8ToWide((kFixtures / name).string()); }

// A file that cannot be opened yields an empty vector, not an error, so a missing fixture shows up
// in the checks that follow.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Shares one scratch folder among the tests of this suite. Tests that need no writable folder use
// plain TEST instead.
class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per process: ctest runs the cases of this suite side by side.
    const char* appData = std::getenv("ZQBW_COMMON_APPDATA");
    const fs::path base = appData ? fs::path(appData) : fs::temp_directory_path();
    const fs::path scratch = base / ("signature-test-" + std::to_string(getpid()));
    // Process ids are reused, so leftovers of an earlier run under the same number are removed
    // before the folders are made.
    fs::remove_all(scratch);
    fs::create_directories(scratch / "no-catalogs");
    fs::create_directories(scratch / "bad-catalog-only");
    // With the untrusted catalog alone in its folder, there is no later good catalog for the check
    // to fall back on.
    fs::copy_file(kFixtures / "catalogs/a-untrusted.cat", scratch / "bad-catalog-only/a-untrusted.cat");
    scratch_ = scratch;
  }
  static void TearDownTestSuite() { fs::remove_all(scratch_); }
  // The roots argument is a name inside the fixture folder, while catalogs is a complete path,
  // because it may point into the scratch folder. The bundle for catalog signers is the same for
  // all tests that use this helper.
  static TrustSettings Settings(const std::string& roots, const fs::path& catalogs) {
    return TrustSettings{Fixture(roots), Fixture("catalog-roots.pem"), Utf8ToWide(catalogs.string())};
  }
  static fs::path scratch_;
};
fs::path SignatureTest::scratch_;

// One row of the table test: which image to check, against which roots and catalogs, and what both
// the verifier and the check built on it must report.
struct FixtureCase {
  const char* name;
  const char* file;
  const char* roots;     // code-signing bundle in the fixture folder
  const char* catalogs;  // "catalogs" (a bad then a good one), "bad-catalog-only" or "no-catalogs"
  // True checks the signature inside the image, false looks the image up in the catalogs.
  bool embedded;
  // The expected verdict written through the result pointer. It is not the method's return value,
  // which is derived from this field and names in the loop.
  HRESULT result;
  // Display names ordered from the signer up to the root, as far as the chain could be built. A
  // root missing from bundle and message leaves the list one name shorter.
  std::vector<std::string> names;
  const char* sendSign;
  const char* recSign;
};

const char* const kLeaf = "Fixture Publisher";
const char* const kExpired = "Fixture Expired Publisher";
const char* const kInter = "Fixture Code Signing CA";
const char* const kRoot = "Fixture Root CA";

// Runs each row twice, through ZSignatureVerifier for the verdict and the full list of names, then
// through ZSignatureCheck for the two names picked from it. The expiry rows depend on the time
// given to the clock.
TEST_F(SignatureTest, FixtureTableGivesResultsAndNames) {
  ZManualClock clock(0, kTestNow);
  // clang-format off
  const FixtureCase cases[] = {
      {"unsigned, no catalog", "unsigned.exe", "root.pem", "no-catalogs", false, S_OK,
       {}, "", ""},
      {"unsigned, embedded check", "unsigned.exe", "root.pem", "no-catalogs", true, TRUST_E_NOSIGNATURE,
       {}, "", ""},
      {"trusted md5", "trusted-md5.exe", "root.pem", "no-catalogs", true, S_OK,
       {kLeaf, kInter, kRoot}, kInter, kLeaf},
      {"trusted sha1", "trusted-sha1.exe", "root.pem", "no-catalogs", true, S_OK,
       {kLeaf, kInter, kRoot}, kInter, kLeaf},
      {"trusted sha256", "trusted-sha256.exe", "root.pem", "no-catalogs", true, S_OK,
       {kLeaf, kInter, kRoot}, kInter, kLeaf},
      {"trusted sha384", "trusted-sha384.exe", "root.pem", "no-catalogs", true, S_OK,
       {kLeaf, kInter, kRoot}, kInter, kLeaf},
      {"trusted sha512", "trusted-sha512.exe", "root.pem", "no-catalogs", true, S_OK,
       {kLeaf, kInter, kRoot}, kInter, kLeaf},
      {"root not in bundle", "trusted-sha256.exe", "other.pem", "no-catalogs", true, CERT_E_CHAINING,
       {kLeaf, kInter}, kInter, kLeaf},
      {"no bundle at all", "trusted-sha256.exe", "missing.pem", "no-catalogs", true, CERT_E_CHAINING,
       {kLeaf, kInter}, kInter, kLeaf},
      {"root only inside the PKCS#7", "root-in-pkcs7.exe", "other.pem", "no-catalogs", true, CERT_E_UNTRUSTEDROOT,
       {kLeaf, kInter, kRoot}, kInter, kLeaf},
      {"byte changed after signing", "tampered.exe", "root.pem", "no-catalogs", true, TRUST_E_BAD_DIGEST,
       {kLeaf, kInter, kRoot}, kInter, kLeaf},
      {"expired leaf, no timestamp", "expired.exe", "root.pem", "no-catalogs", true, CERT_E_EXPIRED,
       {kExpired, kInter, kRoot}, kInter, kExpired},
      {"expired leaf, timestamped while valid", "expired-timestamped.exe", "root.pem", "no-catalogs", true, S_OK,
       {kExpired, kInter, kRoot}, kInter, kExpired},
      {"four certificates", "four-chain.exe", "root.pem", "no-catalogs", true, S_OK,
       {"Fixture Deep Publisher", "Fixture Second Level CA", kInter, kRoot}, kInter, "Fixture Deep Publisher"},
      {"subject without common name", "no-cn.exe", "root.pem", "no-catalogs", true, S_OK,
       {"Fixture Unit", kInter, kRoot}, kInter, "Fixture Unit"},
      {"non-ASCII common name", "unicode-cn.exe", "root.pem", "no-catalogs", true, S_OK,
       {"Fixture Éditeur 署名者", kInter, kRoot}, kInter, "Fixture Éditeur 署名者"},
      {"signer certified for time stamping only", "wrong-usage.exe", "root.pem", "no-catalogs", true, CERT_E_WRONG_USAGE,
       {"Fixture Time Stamping", kInter, kRoot}, kInter, "Fixture Time Stamping"},
      {"lone untrusted signer", "other-root.exe", "root.pem", "no-catalogs", true, CERT_E_CHAINING,
       {"Fixture Other Publisher"}, "", ""},
      {"catalog: first bad, second good", "unsigned.exe", "root.pem", "catalogs", false, S_OK,
       {kLeaf, kInter, kRoot}, kInter, kLeaf},
      {"catalog: only a bad one", "unsigned.exe", "root.pem", "bad-catalog-only", false, CERT_E_CHAINING,
       {}, "", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shared catalogs folder is read from the fixtures. The other two folder names exist in
    // the scratch folder, made by SetUpTestSuite.
    const fs::path catalogs = std::string(c.catalogs) == "catalogs" ? kFixtures / "catalogs" : scratch_ / c.catalogs;
    const TrustSettings settings = Settings(c.roots, catalogs);
    const WString path = Fixture(c.file);

    ZSignatureVerifier verifier(settings);
    ASSERT_EQ(verifier.Load(), S_OK);
    int32_t result = 0;
    const HRESULT hr =
        c.embedded ? verifier.VerifyEmbedded(path.c_str(), &result) : verifier.VerifyCatalog(path.c_str(), &result);
    // Both sides are cast to unsigned so that a mismatch compares and prints as the same type,
    // whatever the sign of the failure code.
    EXPECT_EQ(static_cast<uint32_t>(result), static_cast<uint32_t>(c.result));
    // Success needs a good verdict and at least one signer. An unsigned image with no catalog has
    // the verdict S_OK but an empty name list, so the return value is E_FAIL.
    EXPECT_EQ(hr, c.result == S_OK && !c.names.empty() ? S_OK : E_FAIL);
    std::vector<WString> names;
    // Names are expected after failures too: the tampered image still reports its three-name chain
    // next to TRUST_E_BAD_DIGEST.
    verifier.GetSigners(names);
    std::vector<std::string> utf8;
    for (const auto& name : names) utf8.push_back(WideToUtf8(name));
    EXPECT_EQ(utf8, c.names);

    ZSignatureCheck check(settings);
    int32_t verifyResult = -1;
    // The filler text proves that both strings are overwritten, including in the rows that expect
    // them empty.
    std::string sendSign = "stale", recSign = "stale";
    // The return value 1 says that a check took place, not that the file is trusted; rows with
    // failing verdicts expect it as well.
    EXPECT_EQ(check.VerifySignature(path.c_str(), c.embedded, &verifyResult, &sendSign, &recSign), 1);
    EXPECT_EQ(static_cast<uint32_t>(verifyResult), static_cast<uint32_t>(c.result));
    EXPECT_EQ(sendSign, c.sendSign);
    EXPECT_EQ(recSign, c.recSign);
  }
}

// With two or more names, sendSign is the next to last and recSign the first. For leaf, inter2,
// inter1, root that gives inter1 and leaf. Fewer than two names give two empty strings, so a lone
// signer is not reported.
TEST(SignerNameSelection, PicksTheCertificateBelowTheLastAndTheSigner) {
  const struct {
    std::vector<WString> names;
    const char* sendSign;
    const char* recSign;
  } cases[] = {
      {{}, "", ""},
      {{u"self"}, "", ""},
      {{u"leaf", u"issuer"}, "issuer", "leaf"},
      {{u"leaf", u"inter", u"root"}, "inter", "leaf"},
      {{u"leaf", u"inter2", u"inter1", u"root"}, "inter1", "leaf"},
      {{u"l\u00e9af", u"\u7f72", u"root"},
       "\xe7\xbd\xb2",
       "l\xc3\xa9"
       "af"},
  };
  // In the non-ASCII row the expected literal is split before "af", since those letters are hex
  // digits and would otherwise be read as part of the escape \xa9.
  for (const auto& c : cases) {
    const SignerStrings strings = SelectSignerNames(c.names);
    EXPECT_EQ(strings.sendSign, c.sendSign);
    EXPECT_EQ(strings.recSign, c.recSign);
  }
}

// Sets the outer check against the inner verifier where they differ: on a null path, on a file
// that no catalog lists, and when settings change between two calls.
TEST(SignatureCheck, NullPathCatalogMissAndNewSettings) {
  ZSignatureCheck check(TrustSettings{u"/nonexistent/roots.pem", u"/nonexistent/roots.pem", u"/nonexistent"});
  int32_t result = 7;
  std::string send, rec;
  EXPECT_EQ(check.VerifySignature(nullptr, true, &result, &send, &rec), 0);
  // A rejected null path leaves the caller's result alone, so the 7 set above survives.
  EXPECT_EQ(result, 7);

  ZSignatureVerifier verifier(TrustSettings{u"", u"", u"/nonexistent"});
  // Unload before any Load is a failure; the same call at the end of the test succeeds because
  // Load has run in between.
  EXPECT_EQ(verifier.Unload(), E_FAIL);
  EXPECT_EQ(verifier.Load(), S_OK);
  result = 7;
  const WString path = Fixture("unsigned.exe");
  EXPECT_EQ(verifier.VerifyCatalog(path.c_str(), &result), E_FAIL);
  EXPECT_EQ(result, 7) << "no catalog was judged, so no result is written";
  EXPECT_EQ(check.VerifySignature(path.c_str(), false, &result, &send, &rec), 1);
  // The same miss that leaves the verifier's result untouched is turned into 0 by the check, which
  // writes a result and returns 1.
  EXPECT_EQ(result, 0);

  // New settings reach a check that already ran.
  check.SetSettings(TrustSettings{Fixture("root.pem"), Fixture("catalog-roots.pem"), Fixture("catalogs")});
  EXPECT_EQ(check.VerifySignature(path.c_str(), false, &result, &send, &rec), 1);
  EXPECT_EQ(result, 0);
  // The result was 0 before the change as well, so the signer name is what shows that the new
  // catalog folder was used.
  EXPECT_EQ(rec, "Fixture Publisher");
  EXPECT_EQ(verifier.Unload(), S_OK);
}

// Covers paths that lead to no regular file. The return value is E_FAIL in each row, and the
// reason is found in the result code.
TEST_F(SignatureTest, PathsThatAreNoFilesGiveFileErrors) {
  const fs::path fifo = scratch_ / "fifo.exe";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // verifier that opened it that way would hang this test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    fs::path path;
    HRESULT result;
  } cases[] = {
      {"missing file", scratch_ / "missing.exe", HRESULT_FILE_NOT_FOUND},
      {"folder", scratch_, CRYPT_E_FILE_ERROR},
      {"FIFO without a writer", fifo, CRYPT_E_FILE_ERROR},
  };
  ZSignatureVerifier verifier(Settings("root.pem", scratch_ / "no-catalogs"));
  verifier.Load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WString path = Utf8ToWide(c.path.string());
    int32_t result = 0;
    EXPECT_EQ(verifier.VerifyEmbedded(path.c_str(), &result), E_FAIL);
    EXPECT_EQ(static_cast<uint32_t>(result), static_cast<uint32_t>(c.result));
  }
}

// A certificate whose subject and alternative names are set from the table; names need no signature.
X509Ptr CertificateWith(const std::vector<std::pair<int, std::string>>& subject, const char* altEmail,
                        int stringType = MBSTRING_UTF8) {
  X509Ptr cert(X509_new());
  // This pointer belongs to the certificate, so entries added through it change the subject in
  // place and it must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [nid, value] : subject) {
    // Position -1 with set 0 appends each entry as its own name component, so the certificate
    // keeps the order of the table. The "first common name" row relies on that.
    X509_NAME_add_entry_by_NID(name, nid, stringType, reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, 0);
  }
  if (altEmail) {
    X509V3_CTX context;
    // The extension text is a plain "email:" value that refers to no configuration section, so the
    // context works without a configuration database.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, nullptr, cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* extension =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, (std::string("email:") + altEmail).c_str());
    X509_add_ext(cert.get(), extension, -1);
    // X509_add_ext stores a copy, which leaves this one to be freed here.
    X509_EXTENSION_free(extension);
  }
  return cert;
}

// Fixes the order of preference: common name, organisational unit, organisation, e-mail attribute,
// then the alternative e-mail. Place in the subject decides only between attributes of the same
// kind, and a country alone gives an empty name. The last row has a character outside the basic
// plane, which takes four UTF-8 bytes and two UTF-16 units.
TEST(CertSimpleDisplayName, FollowsTheAttributeOrder) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> subject;
    const char* altEmail;
    WString expected;
  } cases[] = {
      {"common name wins", {{NID_organizationName, "Org"}, {NID_commonName, "Common"}}, nullptr, u"Common"},
      {"first common name", {{NID_commonName, "First"}, {NID_commonName, "Second"}}, nullptr, u"First"},
      {"unit before organisation",
       {{NID_organizationName, "Org"}, {NID_organizationalUnitName, "Unit"}},
       nullptr,
       u"Unit"},
      {"organisation", {{NID_countryName, "DE"}, {NID_organizationName, "Org"}}, nullptr, u"Org"},
      {"e-mail attribute", {{NID_countryName, "DE"}, {NID_pkcs9_emailAddress, "a@b.test"}}, "c@d.test", u"a@b.test"},
      {"alternative e-mail", {{NID_countryName, "DE"}}, "c@d.test", u"c@d.test"},
      {"nothing usable", {{NID_countryName, "DE"}}, nullptr, u""},
      {"non-ASCII", {{NID_commonName, "\xe7\xbd\xb2\xf0\x9f\x94\x91"}}, nullptr, u"\u7f72\U0001F511"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary certificate lives until the end of the full expression, long enough for the
    // raw pointer passed to the call.
    EXPECT_EQ(CertSimpleDisplayName(CertificateWith(c.subject, c.altEmail).get()), c.expected);
  }
}

// The signed image with one field changed; offsets come from its own layout.
struct ImageMutation {
  const char* name;
  // Changes the image in place. The layout was taken from the untouched image, so its offsets
  // describe the bytes before the change. A plain function pointer suffices because the lambdas
  // capture nothing.
  void (*apply)(std::vector<uint8_t>& image, const PeSignatureLayout& layout);
  HRESULT result;
};

// The certificate table cut out of the end and put back 512 bytes earlier, its entry updated.
void MoveTableBeforeImageBytes(std::vector<uint8_t>& image, const PeSignatureLayout& layout) {
  // For a table at offset 0x2000 this gives 0x1E00, and the 512 image bytes from there on end up
  // behind the table.
  const uint32_t moved = layout.certTableOffset - 512;
  // The copy has to be taken before the resize, which drops the table from the image.
  const std::vector<uint8_t> table(image.begin() + layout.certTableOffset, image.end());
  image.resize(layout.certTableOffset);
  image.insert(image.begin() + moved, table.begin(), table.end());
  // The offset is the first half of the directory entry. The size in the second half stays right,
  // as the table only moved.
  StoreU32(&image[layout.securityEntryOffset], moved);
}

// The signer's message-digest attribute: OID 1.2.840.113549.1.9.4, then SET { OCTET STRING }; the
// first digest byte is changed. The signature over the attributes breaks too, but the digest
// that does not match is the finding.
void ChangeMessageDigestAttribute(std::vector<uint8_t>& image, const PeSignatureLayout& layout) {
  const uint8_t oid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
  // The search starts at the certificate table so that equal bytes in the program itself cannot
  // match.
  const auto table = image.begin() + layout.certTableOffset;
  const auto at = std::search(table, image.end(), std::begin(oid), std::end(oid));
  // A failed assertion in a helper leaves just the helper. The test goes on, with the failure
  // recorded.
  ASSERT_NE(at, image.end());
  // Counting four bytes assumes one-byte lengths. This holds for digests up to 64 bytes, where the
  // set's content is 66 bytes and still below 128.
  const size_t digestAt =
      static_cast<size_t>(at - image.begin()) + sizeof oid + 4;  // SET, length, OCTET STRING, length
  ASSERT_LT(digestAt, image.size());
  image[digestAt] ^= 0x01;
}

// The layout keeps the absolute offset of the checksum but not of this count, so the position is
// found from the distance between the two fields.
void SetNumberOfDataDirectories(std::vector<uint8_t>& image, const PeSignatureLayout& layout, uint32_t count) {
  // NumberOfRvaAndSizes sits 28 bytes after the CheckSum in a PE32 optional header.
  StoreU32(&image[layout.checksumOffset + kPE32OptNumberOfRvaAndSizes - kPEOptCheckSum], count);
}

// Appends a WIN_CERTIFICATE of only its header, ending the table and the file.
void AppendEmptyEntry(std::vector<uint8_t>& image, const PeSignatureLayout& layout, uint16_t type) {
  // Little-endian fields: a length of 8 that covers just the header, revision 0x0200, then the
  // type.
  const uint8_t entry[8] = {8, 0, 0, 0, 0x00, 0x02, static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
  image.insert(image.end(), std::begin(entry), std::end(entry));
  // Offset 4 in the directory entry is the table size. It must grow with the file, or the new
  // entry would lie outside the table as a stray tail.
  StoreU32(&image[layout.securityEntryOffset + 4], layout.certTableSize + 8);
}

// Applies one change per row to a properly signed image and expects a definite result code. Most
// of the rows damage the table's structure; the two S_OK rows with changes touch bytes that do not
// affect the verdict.
TEST(EmbeddedSignatureBadInput, BrokenTablesGiveResultCodes) {
  ZManualClock clock(0, kTestNow);
  const std::vector<uint8_t> original = ReadFile(kFixtures / "trusted-sha256.exe");
  // The source gets a view of the vector, so the vector must stay alive and keep its size while
  // the source is in use.
  ZMemoryImageSource source{ByteView(original)};
  const auto layout = LocatePeSignature(source);
  // The offsets of a missing table would make the mutations write to the wrong places, so the test
  // stops here if there is none.
  ASSERT_TRUE(layout && layout->HasSecurityDirectory());
  const auto roots = LoadRootBundle(Fixture("root.pem"));

  const ImageMutation cases[] = {
      {"untouched", [](auto&, const auto&) {}, S_OK},
      {"not a PE image", [](auto& image, const auto&) { image[0] = 'X'; }, TRUST_E_NOSIGNATURE},
      {"table cut short", [](auto& image, const auto& l) { image.resize(l.certTableOffset + 100); },
       TRUST_E_NOSIGNATURE},
      {"table size beyond the file",
       [](auto& image, const auto& l) { StoreU32(&image[l.securityEntryOffset + 4], 0x7FFFFFF0); },
       TRUST_E_NOSIGNATURE},
      {"table before the headers", [](auto& image, const auto& l) { StoreU32(&image[l.securityEntryOffset], 16); },
       TRUST_E_NOSIGNATURE},
      {"entry length below its header", [](auto& image, const auto& l) { StoreU32(&image[l.certTableOffset], 4); },
       TRUST_E_NOSIGNATURE},
      {"entry length past the table",
       [](auto& image, const auto& l) { StoreU32(&image[l.certTableOffset], l.certTableSize + 8); },
       TRUST_E_NOSIGNATURE},
      {"entry of another type", [](auto& image, const auto& l) { image[l.certTableOffset + 6] = 1; },
       TRUST_E_NOSIGNATURE},
      {"PKCS#7 cut short", [](auto& image, const auto& l) { StoreU32(&image[l.certTableOffset], 8 + 200); },
       CRYPT_E_ASN1_BADTAG},
      {"PKCS#7 garbage", [](auto& image, const auto& l) { image[l.certTableOffset + 8] = 0x04; }, CRYPT_E_ASN1_BADTAG},
      {"checksum changed", [](auto& image, const auto& l) { image[l.checksumOffset] ^= 0xFF; }, S_OK},
      {"byte after the table", [](auto& image, const auto&) { image.push_back(0); }, TRUST_E_BAD_DIGEST},
      // The hashed bytes stay the same stream, but the loader now finds the table where image
      // bytes were: whatever a hostile table carries would run as the signed code.
      {"table moved in front of image bytes", MoveTableBeforeImageBytes, TRUST_E_BAD_DIGEST},
      {"message-digest attribute does not match", ChangeMessageDigestAttribute, TRUST_E_BAD_DIGEST},
      // Four directories end before the security entry: there is no signature to check.
      {"exactly four data directories", [](auto& image, const auto& l) { SetNumberOfDataDirectories(image, l, 4); },
       TRUST_E_NOSIGNATURE},
      // Five still hold it: the signature is checked, and the changed header fails the hash.
      {"exactly five data directories", [](auto& image, const auto& l) { SetNumberOfDataDirectories(image, l, 5); },
       TRUST_E_BAD_DIGEST},
      {"empty entry of another type at the very end", [](auto& image, const auto& l) { AppendEmptyEntry(image, l, 1); },
       S_OK},
      // An entry that ends exactly with the table is still read: its empty body is no message.
      {"signature of another type, then an empty PKCS#7 entry at the very end",
       [](auto& image, const auto& l) {
         // With the real signature relabelled as another type, the reader has to go past it and
         // reach the empty entry behind it.
         image[l.certTableOffset + 6] = 1;
         AppendEmptyEntry(image, l, kWinCertTypePkcsSignedData);
       },
       CRYPT_E_ASN1_BADTAG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row keeps one mutation from leaking into the next.
    std::vector<uint8_t> image = original;
    c.apply(image, *layout);
    ZMemoryImageSource mutated{ByteView(image)};
    EXPECT_EQ(static_cast<uint32_t>(VerifyEmbeddedSignature(mutated, roots.get()).Result()),
              static_cast<uint32_t>(c.result));
  }
}

// The signing certificate has expired at the test time, so the verdict depends on the timestamp:
// accepted it gives S_OK, ignored it gives CERT_E_EXPIRED.
TEST(Rfc3161Timestamp, CountsOnlyWhenItsSignatureVerifies) {
  ZManualClock clock(0, kTestNow);
  const auto roots = LoadRootBundle(Fixture("root.pem"));
  const std::vector<uint8_t> original = ReadFile(kFixtures / "expired-timestamped.exe");
  ZMemoryImageSource source{ByteView(original)};
  const auto layout = LocatePeSignature(source);
  ASSERT_TRUE(layout && layout->HasSecurityDirectory());
  // The token is the signer's last attribute, so the message ends in the token's own signature.
  DerElement message;
  // The element's own length marks the end of the message. The end of the file would not do, since
  // the entry may be followed by padding.
  ASSERT_TRUE(ReadDerElement(ByteView(original).From(layout->certTableOffset + kWinCertificateHeaderSize), 0, message));
  // With a table at 1000, an 8-byte header and a 500-byte message, the last byte is at 1507.
  const uint64_t lastSignatureByte = layout->certTableOffset + kWinCertificateHeaderSize + message.whole.size() - 1;

  const struct {
    const char* name;
    bool breakToken;
    HRESULT result;
  } cases[] = {
      {"intact token", false, S_OK},
      {"token signature changed", true, CERT_E_EXPIRED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = original;
    // Flipping one bit of the signature value keeps every DER length intact, so the token still
    // decodes and fails only on verification.
    if (c.breakToken) image[lastSignatureByte] ^= 0x01;
    ZMemoryImageSource mutated{ByteView(image)};
    EXPECT_EQ(static_cast<uint32_t>(VerifyEmbeddedSignature(mutated, roots.get()).Result()),
              static_cast<uint32_t>(c.result));
  }
}

// Repeats the same call with the same settings while the folder gains, rewrites and loses a
// catalog. A result remembered from an earlier state of the folder would fail one of the steps.
TEST_F(SignatureTest, CatalogFolderChangesAreSeen) {
  ZManualClock clock(0, kTestNow);
  const fs::path folder = scratch_ / "changing";
  fs::create_directories(folder);
  const TrustSettings settings = Settings("root.pem", folder);
  const WString path = Fixture("unsigned.exe");
  // Attempted stays false when no catalog lists the file, which is different from a catalog that
  // was judged and rejected.
  EXPECT_FALSE(VerifyCatalogFile(path, settings).attempted);

  fs::copy_file(kFixtures / "catalogs/b-trusted.cat", folder / "b-trusted.cat");
  CatalogVerdict verdict = VerifyCatalogFile(path, settings);
  EXPECT_TRUE(verdict.attempted);
  EXPECT_EQ(verdict.state.outcome, TrustOutcome::kTrusted);

  // Rewritten in place with other bytes: the catalog no longer decodes, and nothing else lists the file.
  std::ofstream(folder / "b-trusted.cat", std::ios::binary | std::ios::trunc) << "not a catalog";
  // The stream above is a temporary closed at the end of its statement, so the new bytes are in
  // the file before this call reads it.
  EXPECT_FALSE(VerifyCatalogFile(path, settings).attempted);

  fs::remove(folder / "b-trusted.cat");
  EXPECT_FALSE(VerifyCatalogFile(path, settings).attempted);
}

// Runs the tool with its path as the first argument and returns the output alone; the exit status
// is not passed on.
std::string RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZQBW_TOOL_FILE};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv).output;
}

// Fixes the exact text: one object per path, in the order of the arguments. The three files cover
// an embedded signature, a catalog signature found for an image without its own, and a signer that
// does not chain to the roots, whose source is "none" although its name is still listed.
TEST_F(SignatureTest, VerifyCommandPrintsOneJsonLinePerFile) {
  const std::string trusted = (kFixtures / "trusted-sha256.exe").string();
  const std::string unsignedImage = (kFixtures / "unsigned.exe").string();
  const std::string untrusted = (kFixtures / "other-root.exe").string();
  const std::string output = RunTool({"verify", "--roots", (kFixtures / "root.pem").string(), "--catalog-roots",
                                      (kFixtures / "catalog-roots.pem").string(), "--catalogs",
                                      (kFixtures / "catalogs").string(), trusted, unsignedImage, untrusted});
  EXPECT_EQ(output, "{\"path\":\"" + trusted +
                        "\",\"result\":\"0x00000000\",\"source\":\"embedded\",\"signers\":[\"Fixture Publisher\","
                        "\"Fixture Code Signing CA\",\"Fixture Root CA\"]}\n"
                        "{\"path\":\"" +
                        unsignedImage +
                        "\",\"result\":\"0x00000000\",\"source\":\"catalog\",\"signers\":[\"Fixture Publisher\","
                        "\"Fixture Code Signing CA\",\"Fixture Root CA\"]}\n"
                        "{\"path\":\"" +
                        untrusted +
                        "\",\"result\":\"0x800B010A\",\"source\":\"none\",\"signers\":[\"Fixture Other "
                        "Publisher\"]}\n");
}

}  // namespace

namespace {

// The caller owns the returned object. Null means that the file did not open or held nothing the
// reader could decode.
template <typename T, typename Read>
T* ReadPemFile(const fs::path& path, Read read) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  return bio ? read(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

// Describes who countersigns and over what. Certificate and key are file names in the fixture
// folder and must belong together.
struct Countersigner {
  const char* cert;
  const char* key;
  bool coverSignature;  // the digest attribute covers the primary signer's signature
};

// The expired-leaf image with a PKCS#9 countersignature dated 2020 added to its signer: the
// certificate table is rebuilt around the new message and the directory entry resized (neither is
// part of the image hash).
std::vector<uint8_t> CountersignedImage(const Countersigner& counter) {
  std::vector<uint8_t> image = ReadFile(kFixtures / "expired.exe");
  // The source only views the image, so the layout and the signature are read before the vector is
  // resized further down.
  ZMemoryImageSource source{ByteView(image)};
  const auto layout = LocatePeSignature(source);
  const auto blob = ReadSignatureBlob(source, *layout);
  // d2i_PKCS7 moves the pointer it is given past the parsed bytes, so it gets a separate variable.
  const unsigned char* at = blob->data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &at, static_cast<long>(blob->size())));
  // Borrowed from the message: the attribute added to it later lands directly in p7 and is encoded
  // with it.
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0);

  X509Ptr cert(ReadPemFile<X509>(kFixtures / counter.cert, PEM_read_bio_X509));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      ReadPemFile<EVP_PKEY>(kFixtures / counter.key, PEM_read_bio_PrivateKey), EVP_PKEY_free);
  // Puts the countersigner's certificate in the message, where a verifier can find it by issuer
  // and serial number. The certificate list is not covered by the primary signature, which stays
  // valid.
  PKCS7_add_certificate(p7.get(), cert.get());
  Pkcs7SignerInfoPtr countersignature(PKCS7_SIGNER_INFO_new());
  PKCS7_SIGNER_INFO_set(countersignature.get(), cert.get(), key.get(), EVP_sha256());
  PKCS7_add_signed_attribute(countersignature.get(), NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  // 1590000000 is 2020-05-20 18:40:00 UTC. The countersignature takes ownership of the time
  // object.
  PKCS7_add0_attrib_signing_time(countersignature.get(), ASN1_TIME_set(nullptr, 1590000000));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  // A PKCS#9 countersignature covers the primary signer's signature value, not the image or the
  // message content.
  EVP_Digest(signer->enc_digest->data, signer->enc_digest->length, digest, &digestSize, EVP_sha256(), nullptr);
  // The change is made before signing, so the countersignature is valid in itself but speaks for a
  // different signature.
  if (!counter.coverSignature) digest[0] ^= 1;
  PKCS7_add1_attrib_digest(countersignature.get(), digest, static_cast<int>(digestSize));
  // Signs the attributes as they stand, so content type, time and digest must all be in place by
  // now.
  PKCS7_SIGNER_INFO_sign(countersignature.get());
  unsigned char* encoded = nullptr;
  const int encodedSize = i2d_PKCS7_SIGNER_INFO(countersignature.get(), &encoded);
  ASN1_STRING* sequence = ASN1_STRING_new();
  ASN1_STRING_set(sequence, encoded, encodedSize);
  OPENSSL_free(encoded);
  // Added as an unsigned attribute, which the primary signature does not cover, so that signature
  // still verifies. The attribute takes over the string holding the complete encoding.
  PKCS7_add_attribute(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, sequence);

  unsigned char* message = nullptr;
  const int messageSize = i2d_PKCS7(p7.get(), &message);
  // The old table is the tail of the file, so cutting at its offset leaves exactly the image in
  // front of it.
  image.resize(layout->certTableOffset);
  // Rounds the entry up to a multiple of 8: an 8-byte header with a 1501-byte message makes 1509,
  // which becomes 1512.
  const uint32_t entrySize = (kWinCertificateHeaderSize + messageSize + 7) & ~7u;
  AppendU32(image, entrySize);
  AppendU16(image, 0x0200);
  AppendU16(image, kWinCertTypePkcsSignedData);
  image.insert(image.end(), message, message + messageSize);
  // Fills the rest of the rounded entry with zeros, three bytes in that example.
  image.resize(layout->certTableOffset + entrySize, 0);
  OPENSSL_free(message);
  // Only the size changes, since the new table starts where the old one did.
  StoreU32(&image[layout->securityEntryOffset + 4], entrySize);
  return image;
}

// The leaf has expired at the test time, so S_OK is possible only if the 2020 countersignature is
// accepted as the time of signing. In the other rows it is disregarded without an error of its
// own, and the result is the plain CERT_E_EXPIRED. They differ from the accepted row in the
// digest, the certificate's usage or the chain.
TEST(Countersignature, ValidOneMovesTheVerificationTime) {
  ZManualClock clock(0, kTestNow);
  const auto roots = LoadRootBundle(Fixture("root.pem"));
  const struct {
    const char* name;
    Countersigner counter;
    HRESULT result;
  } cases[] = {
      {"time-stamping signer", {"tsa.pem", "tsa.key", true}, S_OK},
      {"digest of something else", {"tsa.pem", "tsa.key", false}, CERT_E_EXPIRED},
      {"signer without time-stamping usage", {"leaf.pem", "leaf.key", true}, CERT_E_EXPIRED},
      {"signer outside the bundle", {"otherleaf.pem", "otherleaf.key", true}, CERT_E_EXPIRED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> image = CountersignedImage(c.counter);
    ZMemoryImageSource source{ByteView(image)};
    EXPECT_EQ(static_cast<uint32_t>(VerifyEmbeddedSignature(source, roots.get()).Result()),
              static_cast<uint32_t>(c.result));
  }
}

}  // namespace
