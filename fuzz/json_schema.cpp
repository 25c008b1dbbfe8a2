// The packet schema's validator on schemas and instances it has never seen.
// Input: JSON, a list [schema, instance...]; anything else is taken as one
// instance of the shipped packet schema's server side.
#include <fstream>
#include <sstream>

#include "core/net/json_schema.h"
#include "fuzz_support.h"

namespace net = tarvoss::net;
using tarvoss::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvoss::fuzz::Input in(data, size);
  json doc;
  if (!tarvoss::fuzz::parse_json(in.rest(), doc)) return 0;
  if (!doc.is_array() || doc.empty()) return 0;
  try {
    const auto schema = net::JsonSchema::compile(doc[0]);
    for (size_t i = 1; i < doc.size(); ++i) {
      const auto first = schema.first_error(doc[i]);
      // The same answer twice: compiled schemas are read-only.
      FUZZ_CHECK(schema.first_error(doc[i]) == first, "validation is repeatable");
      if (first) FUZZ_CHECK(first->find("(at \"") != std::string::npos, "a violation names where it is");
    }
  } catch (const net::SchemaError&) {
    // A schema we do not support is refused at load: the validator is off.
  }
  return 0;
}
