/*
 * Makes a fresh P-256 key and a certificate signed with it, and returns both as PEM, along with
 * the certificate's DER bytes and their fingerprint. The order matters: names, public key and
 * extensions go in first, the signature then covers them, and the encodings are taken from the
 * signed result. The OpenSSL objects sit in owning pointers, so they are freed when check() throws
 * part way.
 */
#include "support/test_certificate.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tarvoss::test {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Test certificate: ") + what + " failed");
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied while the BIO is alive.
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is its own issuer, so it stands in both places. The value "hash" is worked out
  // from the public key found here, which is why the key must be set before that extension is
  // added.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  check(ext != nullptr, "extension");
  // The certificate gets a copy, so ext still frees its own object; -1 appends at the end.
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

}  // namespace

TestCertificate make_self_signed_certificate(const TestCertificateOptions& options) {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // X.509 counts versions from 0: 2 means version 3, the one that has extensions.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // With the top bit cleared the serial fits in 63 bits. The loop puts the first byte highest:
  // 0x12 followed by 0x34 gives 0x1234.
  serial[0] &= 0x7f;
  std::uint64_t serial_value = 0;
  for (unsigned char b : serial) serial_value = (serial_value << 8) | b;
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial_value) == 1, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), options.valid_from_seconds) != nullptr,
        "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), options.valid_to_seconds) != nullptr,
        "not after");
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : options.subject_prefix) {
    check(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
          "subject entry");
  }
  if (!options.common_name.empty()) {
    // MBSTRING_UTF8 makes OpenSSL decode the text and reject invalid UTF-8, while
    // V_ASN1_UTF8STRING stores the bytes as given. A length of -1 reads up to the terminating
    // zero.
    check(X509_NAME_add_entry_by_txt(
              name, "CN", options.raw_common_name ? V_ASN1_UTF8STRING : MBSTRING_UTF8,
              reinterpret_cast<const unsigned char*>(options.common_name.c_str()), -1, -1, 0) == 1,
          "common name");
  }
  // Self-signed: the issuer is the subject (nothing to copy when it is empty).
  if (X509_NAME_entry_count(name) > 0) check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  std::string sans;
  for (const std::string& dns : options.dns_names) sans += (sans.empty() ? "" : ",") + ("DNS:" + dns);
  for (const std::string& ip : options.ip_addresses) sans += (sans.empty() ? "" : ",") + ("IP:" + ip);
  if (!sans.empty()) add_extension(cert.get(), NID_subject_alt_name, sans);
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  TestCertificate result;
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> cert_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "certificate PEM");
  result.certificate_pem = bio_text(cert_bio.get());
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> key_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  result.private_key_pem = bio_text(key_bio.get());

  // The first call only measures. The second moves the pointer it is given past the bytes it
  // wrote, so it gets out and not the vector's own pointer.
  int length = i2d_X509(cert.get(), nullptr);
  check(length > 0, "DER");
  result.der.resize(static_cast<std::size_t>(length));
  unsigned char* out = result.der.data();
  i2d_X509(cert.get(), &out);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  check(EVP_Digest(result.der.data(), result.der.size(), digest, &digest_length, EVP_sha256(),
                   nullptr) == 1,
        "fingerprint");
  static const char* hex = "0123456789ABCDEF";
  // Two digits for each byte, high half first: 0x3F becomes "3F", and the 32 bytes of SHA-256
  // become 64 characters.
  for (unsigned int i = 0; i < digest_length; ++i) {
    result.fingerprint_hex += hex[digest[i] >> 4];
    result.fingerprint_hex += hex[digest[i] & 0xf];
  }
  return result;
}

}  // namespace tarvoss::test
