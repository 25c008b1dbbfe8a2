/*
 * Makes a P-256 key and a certificate signed with that same key, and returns both as PEM text. The
 * certificate is filled in field by field and signed last, because the signature covers all the
 * fields set before it. Owning pointers free the OpenSSL objects when a step fails, and each
 * failure leaves as an exception that names the step.
 */
#include "demo_server/self_signed.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tarvoss::demo {
namespace {

struct FreeKey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct FreeCert {
  void operator()(X509* p) const { X509_free(p); }
};
struct FreeBio {
  void operator()(BIO* p) const { BIO_free_all(p); }
};

void require(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + step);
}

void extend(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject here, as it signs itself.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(ext != nullptr, "extension");
  const int added = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is freed in either case, and before the check that may
  // throw.
  X509_EXTENSION_free(ext);
  require(added == 1, "adding an extension");
}

template <class Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
  require(bio && write(bio.get()) == 1, "writing PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The data pointer belongs to the BIO, so the bytes are copied out before the BIO is freed on
  // return.
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

PemPair make_self_signed() {
  std::unique_ptr<EVP_PKEY, FreeKey> key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key");
  std::unique_ptr<X509, FreeCert> cert(X509_new());
  require(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  require(X509_set_version(cert.get(), 2) == 1, "version");
  require(ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), static_cast<long>(time(nullptr))) == 1,
          "serial");
  // Starting an hour in the past keeps the certificate valid for a client whose clock runs a
  // little behind.
  require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "start");
  require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr, "end");
  X509_NAME* subject = X509_get_subject_name(cert.get());
  require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1,
          "subject");
  require(X509_set_issuer_name(cert.get(), subject) == 1, "issuer");
  require(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  extend(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  // X509_sign returns the signature's size, not 1, hence the comparison with 0.
  require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");
  return PemPair{pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); }),
                 pem([&](BIO* b) {
                   // Without a cipher or passphrase the key is written unencrypted.
                   return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
                 })};
}

}  // namespace tarvoss::demo
