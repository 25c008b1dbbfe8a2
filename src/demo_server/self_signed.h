#pragma once
#include <string>

namespace tarvoss::demo {

// A certificate for "localhost" and 127.0.0.1 with its private key, both PEM,
// made fresh at start-up so a player can try the client's trust prompt.
struct PemPair {
  std::string certificate;
  std::string key;
};

// Throws std::runtime_error when OpenSSL fails.
PemPair make_self_signed();

}  // namespace tarvoss::demo
