// The certificate a wss:// server presents, decoded from its DER bytes for
// the trust question. Input: the host name on the first line, then the DER.
#include <vector>

#include "core/net/certificate_trust.h"
#include "fuzz_support.h"

namespace net = tarvoss::net;

namespace {

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvoss::fuzz::Input in(data, size);
  const std::string host = in.line(256);
  const std::string rest = in.rest();
  const std::vector<unsigned char> der(rest.begin(), rest.end());
  const auto info = net::decode_certificate(der, host);
  if (!info) return 0;
  // Everything the prompt shows a player is text a screen reader can read.
  FUZZ_CHECK(valid_utf8(info->common_name), "common name is UTF-8");
  FUZZ_CHECK(valid_utf8(info->issuer), "issuer is UTF-8");
  for (const auto& name : info->sans) FUZZ_CHECK(valid_utf8(name), "alternative name is UTF-8");
  FUZZ_CHECK(info->fingerprint_hex == net::certificate_fingerprint(der), "fingerprint of the bytes given");
  FUZZ_CHECK(info->fingerprint_hex.size() == 64, "a SHA-256 fingerprint");
  FUZZ_CHECK(info->matches_host == net::certificate_names_host(info->common_name, info->sans, info->host),
             "host match as the names say");
  return 0;
}
