#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tarvoss::test {

// A self-signed server certificate made at run time, so no key material is
// ever checked in. It may serve as its own trusted root.
struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
  std::vector<unsigned char> der;
  std::string fingerprint_hex;  // SHA-256 of the DER bytes, upper case
};

struct TestCertificateOptions {
  std::string common_name = "localhost";
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1"};
  long valid_from_seconds = -3600;  // relative to now
  long valid_to_seconds = 86400;
  // Subject entries before the common name, e.g. {{"C", "DE"}, {"O", "Tarvoss"}}.
  std::vector<std::pair<std::string, std::string>> subject_prefix;
  // Store the common name's bytes as they are (may be invalid UTF-8).
  bool raw_common_name = false;
};

// Throws std::runtime_error when OpenSSL fails.
TestCertificate make_self_signed_certificate(const TestCertificateOptions& options = {});

}  // namespace tarvoss::test
