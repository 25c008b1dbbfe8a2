#include "core/net/certificate_trust.h"

#include <algorithm>
#include <ctime>
#include <future>
#include <mutex>

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/common/logging.h"
#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"
#include "core/net/errors.h"
#include "core/net/ui_dispatcher.h"

namespace tarvoss::net {

namespace {

// Deleters for unique_ptr, so that OpenSSL objects are released on the early returns below.
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct NamesFree {
  // Frees the list together with its names, so a pointer taken from the list must not outlive it.
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

std::string ascii_lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 0x7F may be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string ascii_upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Keeps valid UTF-8 sequences and replaces every other byte with U+FFFD, so
// a hostile name never reaches the toolkit or the settings file broken.
std::string valid_utf8(const unsigned char* data, std::size_t size) {
  std::string out;
  std::size_t i = 0;
  while (i < size) {
    unsigned char c = data[i];
    // `extra` is the number of continuation bytes the lead byte calls for, and 4 marks a byte that
    // cannot lead. For 0xC3, c >> 5 is 6, so extra is 1.
    std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    // The bound keeps the loop below inside the buffer, so a sequence cut off at the end is
    // refused. Leads 0xC0 and 0xC1 are refused because they would spell a one-byte character in
    // two.
    bool ok = extra < 4 && i + extra < size && !(extra == 1 && c < 0xc2);
    for (std::size_t k = 1; ok && k <= extra; ++k) ok = (data[i + k] >> 6) == 2;
    // A zero byte is replaced as well, so the result holds no NUL that would cut it short for a
    // reader of C strings.
    if (ok && c != 0) {
      out.append(reinterpret_cast<const char*>(data + i), extra + 1);
      i += extra + 1;
    } else {
      out += "\xEF\xBF\xBD";
      // Just one byte is skipped and decoding resumes right after it, so a cut-off E2 82 gives two
      // replacement characters.
      ++i;
    }
  }
  return out;
}

std::string entry_text(X509_NAME_ENTRY* entry) {
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  if (!data) return {};
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the converted text and returns a negative length on failure. The text is
  // copied before the buffer is freed.
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length >= 0) {
    std::string text = valid_utf8(utf8, static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
  }
  // Bytes OpenSSL cannot convert: show what is readable of them.
  return valid_utf8(ASN1_STRING_get0_data(data), static_cast<std::size_t>(ASN1_STRING_length(data)));
}

// Takes the first common name in certificate order; empty for a null name or one without a common
// name.
std::string first_common_name(X509_NAME* name) {
  if (!name) return {};
  int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == NID_commonName) return entry_text(entry);
  }
  return {};
}

// Each relative distinguished name's values joined by "=", those joined by ", ".
std::string issuer_text(X509_NAME* name) {
  if (!name || X509_NAME_entry_count(name) == 0) return "(unknown)";
  std::string out;
  int previous_set = -1;
  int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    // Entries of one relative distinguished name share a set number. Values A, B, C in sets 0, 0,
    // 1 give "A=B, C".
    int set = X509_NAME_ENTRY_set(entry);
    if (i > 0) out += set == previous_set ? "=" : ", ";
    out += entry_text(entry);
    previous_set = set;
  }
  return out;
}

std::string time_text(const ASN1_TIME* time) {
  if (!time) return {};
  struct tm parts {};
  // The broken-down time is in GMT, so the fixed "UTC" suffix is right whatever the machine's time
  // zone.
  if (ASN1_TIME_to_tm(time, &parts) != 1) return {};
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) return {};
  return text;
}

std::vector<std::string> dns_names(X509* cert) {
  std::vector<std::string> out;
  std::unique_ptr<GENERAL_NAMES, NamesFree> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  // Null stands for an absent extension and for one that cannot be decoded; both give an empty
  // list.
  if (!names) return out;
  int count = sk_GENERAL_NAME_num(names.get());
  for (int i = 0; i < count; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_DNS || !name->d.dNSName) continue;
    out.push_back(valid_utf8(ASN1_STRING_get0_data(name->d.dNSName),
                             static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName))));
  }
  return out;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  // `data` points into the BIO's own buffer, which has no terminator and goes away with `bio`, so
  // the text is copied by length before returning.
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// A failed handshake whose cause is the certificate itself (unknown or
// self-signed issuer, expired, wrong host name): the one failure that leads
// to trust on first use.
bool is_verification_failure(const boost::system::error_code& ec) {
  // Asio keeps OpenSSL's packed error code in value(). The category is tested first because the
  // same number means something else in another category.
  return ec.category() == boost::asio::error::get_ssl_category() &&
         ERR_GET_LIB(static_cast<unsigned long>(ec.value())) == ERR_LIB_SSL &&
         ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

// Enforces the pin: without an entry the socket passes untouched, otherwise the certificate it
// presented must hash to the stored fingerprint.
void check_fingerprint(WebSocketConnection& socket, const std::optional<json>& entry) {
  if (!entry) return;
  std::vector<unsigned char> der = socket.peer_certificate_der();
  if (der.empty()) {
    // The socket is aborted before the throw, so a refused connection is not left running.
    socket.abort();
    throw TLSError("Unable to read peer certificate.");
  }
  // certificate_fingerprint writes upper-case digits, so an entry stored in lower case still
  // compares equal.
  std::string expected = ascii_upper(fields::get_string(*entry, "fingerprint"));
  if (expected != certificate_fingerprint(der)) {
    socket.abort();
    throw TLSCertificateChangedError("Trusted certificate fingerprint mismatch.");
  }
}

// Failure becomes an empty result here, and the caller then reports its original verification
// error instead.
std::optional<CertificateInfo> fetch_certificate_info(OpenContext& context) {
  try {
    std::vector<unsigned char> der = fetch_peer_certificate(context);
    if (der.empty()) return std::nullopt;
    return decode_certificate(der, ascii_lower(context.server.host));
  } catch (const std::exception& e) {
    logging::debug(std::string("Could not fetch the server's certificate: ") + e.what());
    return std::nullopt;
  }
}

// Answers once; if nobody answered by the time it goes away, the answer is
// "not trusted", so the waiting connection thread is always released.
class Decision {
 public:
  // After a real answer this call changes nothing, since set() acts on its first call alone.
  ~Decision() { set(false); }
  void set(bool trusted) {
    // A second set_value on a promise throws; call_once makes later answers do nothing, so the
    // first one stands.
    std::call_once(once_, [&] { promise_.set_value(trusted); });
  }
  // May be called once: a promise hands out its future a single time and throws after that.
  std::future<bool> future() { return promise_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<bool> promise_;
};

}  // namespace

std::string certificate_fingerprint(const std::vector<unsigned char>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty string reports that the digest could not be computed.
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAB gives index 10, 'A', then index 11, 'B'.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

std::string fingerprint_display(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i > 0) out += ':';
    out += hex.substr(i, 2);
  }
  return out;
}

bool certificate_names_host(const std::string& common_name, const std::vector<std::string>& sans,
                            const std::string& host) {
  // Without this test an empty host would equal the empty common name of a certificate that has
  // none.
  if (host.empty()) return false;
  const std::string wanted = ascii_lower(host);
  if (ascii_lower(common_name) == wanted) return true;
  return std::any_of(sans.begin(), sans.end(),
                     [&](const std::string& name) { return ascii_lower(name) == wanted; });
}

std::optional<CertificateInfo> decode_certificate(const std::vector<unsigned char>& der,
                                                  const std::string& host) {
  // d2i_X509 moves the pointer it is given past what it read, so it gets a copy.
  const unsigned char* cursor = der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cert) {
    // OpenSSL's error queue belongs to the thread. Entries left in it could be taken for the cause
    // of a later TLS failure, so both ways out clear it.
    ERR_clear_error();
    return std::nullopt;
  }
  CertificateInfo info;
  info.host = ascii_lower(host);
  info.common_name = first_common_name(X509_get_subject_name(cert.get()));
  info.sans = dns_names(cert.get());
  info.issuer = issuer_text(X509_get_issuer_name(cert.get()));
  info.valid_from = time_text(X509_get0_notBefore(cert.get()));
  info.valid_to = time_text(X509_get0_notAfter(cert.get()));
  info.fingerprint_hex = certificate_fingerprint(der);
  info.fingerprint = fingerprint_display(info.fingerprint_hex);
  info.pem = pem_of(cert.get());
  info.matches_host = certificate_names_host(info.common_name, info.sans, info.host);
  ERR_clear_error();
  return info;
}

// check_fingerprint reads back "fingerprint" from this entry, so that key must keep its name.
json trusted_entry_for(const CertificateInfo& info) {
  json entry = json::object();
  entry["fingerprint"] = info.fingerprint_hex;
  entry["pem"] = info.pem;
  entry["host"] = info.host;
  entry["common_name"] = info.common_name;
  return entry;
}

CertificateTrust store_backed_trust(std::shared_ptr<config::ConfigManager> store,
                                    std::optional<std::string> server_id,
                                    std::function<bool(const CertificateInfo&, const std::function<bool()>&)> ask) {
  // The functions capture the store and the id by value, so they stay usable after this call
  // returns.
  CertificateTrust trust;
  trust.load_entry = [store, server_id]() -> std::optional<json> {
    if (!store || !server_id) return std::nullopt;
    return store->get_trusted_certificate(*server_id);
  };
  trust.store_entry = [store, server_id](const json& entry) {
    if (store && server_id) store->add_trusted_certificate(*server_id, entry);
  };
  trust.ask = std::move(ask);
  return trust;
}

std::unique_ptr<WebSocketConnection> open_with_certificate_trust(OpenContext& context,
                                                                 const CertificateTrust& trust) {
  // A plain socket has no certificate, so the trust steps are passed over.
  if (!context.server.secure) return open_websocket(context, context.tls);
  auto load = [&]() -> std::optional<json> { return trust.load_entry ? trust.load_entry() : std::nullopt; };

  TlsSettings verified = context.tls;
  // Verification is switched on whatever the settings say, so that a certificate which verifies
  // leads to no question.
  verified.verify = true;
  std::optional<boost::system::system_error> verification_error;
  try {
    std::unique_ptr<WebSocketConnection> socket = open_websocket(context, verified);
    // A mismatch throws a TLSError, which is not a system_error, so it passes the handler below
    // and does not lead to a question.
    check_fingerprint(*socket, load());
    return socket;
  } catch (const boost::system::system_error& e) {
    if (!is_verification_failure(e.code())) throw;
    verification_error = e;
  }

  TlsSettings pinned = context.tls;
  // The fingerprint check takes the place of the library's verification, so each socket opened
  // with these settings must go through check_fingerprint before it is returned.
  pinned.verify = false;
  if (std::optional<json> entry = load()) {
    // Trusted before: not asked again, even when it does not match.
    std::unique_ptr<WebSocketConnection> socket = open_websocket(context, pinned);
    check_fingerprint(*socket, entry);
    return socket;
  }

  std::optional<CertificateInfo> info = fetch_certificate_info(context);
  // Without a certificate to show there is nothing to ask, so the first failure is reported.
  if (!info) throw *verification_error;
  // Handed to the question, which may outlive this call on the UI thread: a
  // copy of the run's own stop request, never a reference to `context`.
  const std::function<bool()> stop_requested =
      context.stop_requested ? context.stop_requested : std::function<bool()>([] { return false; });
  if (!trust.ask || !trust.ask(*info, stop_requested)) throw TLSUserDeclinedError("The certificate was not trusted.");
  // A run told to stop while the player was asked stores nothing.
  if (stop_requested()) throw TLSUserDeclinedError("The connection was stopped while the player was asked.");

  // A failed store is only logged here; the load that follows decides whether the connection may
  // go on.
  try {
    if (trust.store_entry) trust.store_entry(trusted_entry_for(*info));
  } catch (const std::exception& e) {
    logging::error(std::string("Failed to store the trusted certificate: ") + e.what());
  }
  // What is stored now is checked: when another answer stored an entry
  // first, that one is kept and this connection must match it.
  std::optional<json> stored = load();
  if (!stored) throw TLSUserDeclinedError("The trusted certificate could not be stored.");

  // This is a new connection, so its certificate is compared again and may differ from the one the
  // player saw.
  std::unique_ptr<WebSocketConnection> socket = open_websocket(context, pinned);
  check_fingerprint(*socket, stored);
  return socket;
}

SocketOpener certificate_trust_opener(CertificateTrust trust) {
  return [trust = std::move(trust)](OpenContext& context) {
    return open_with_certificate_trust(context, trust);
  };
}

bool ask_on_ui_thread(UiDispatcher& dispatcher, const CertificateInfo& info,
                      std::function<bool(const CertificateInfo&)> prompt,
                      const std::function<bool()>& stop_requested) {
  auto decision = std::make_shared<Decision>();
  // Taken before posting, because this thread gives up its reference to the Decision further down.
  std::future<bool> answer = decision->future();
  try {
    dispatcher.post([decision, info, prompt = std::move(prompt)]() mutable {
      // Stays false when the prompt is empty or throws a std::exception.
      bool trusted = false;
      try {
        trusted = prompt && prompt(info);
      } catch (const std::exception& e) {
        logging::error(std::string("The certificate prompt failed: ") + e.what());
      }
      decision->set(trusted);
    });
  } catch (const std::exception& e) {
    logging::error(std::string("Could not ask about the certificate: ") + e.what());
    return false;
  }
  decision.reset();  // from here the posted task holds the only reference
  if (!stop_requested) return answer.get();
  // Waits in slices of 100 ms so that a stop request is noticed between them.
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // Leaving early is possible because the task shares ownership of the Decision, and answering a
    // promise whose future is gone does nothing.
    if (stop_requested()) return false;
  }
  return answer.get();
}

}  // namespace tarvoss::net
