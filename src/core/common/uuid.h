#pragma once
#include <string>

namespace tarvoss {

// A random version-4 UUID in its 36-character lower-case form, drawn from the
// kernel's cryptographic random source.
std::string random_uuid4();

// True for text in that exact form (any version digit accepted).
bool looks_like_uuid(const std::string& text);

}  // namespace tarvoss
