#pragma once
// A JSON Schema (draft 2020-12) validator for the keywords our packet schema
// and its tools need. A schema is compiled once into a tree of checks; the
// compiled schema never changes afterwards, so one instance may be used from
// several threads at once.
//
// Supported: type, enum, const, properties, patternProperties,
// additionalProperties, required, minProperties, maxProperties, propertyNames,
// dependentRequired, dependentSchemas, items, prefixItems, contains,
// minContains, maxContains, minItems, maxItems, uniqueItems, minLength,
// maxLength, pattern, minimum, maximum, exclusiveMinimum, exclusiveMaximum,
// multipleOf, anyOf, oneOf, allOf, not, if, then, else, $ref (local "#..."
// references only), $defs, and boolean schemas. Annotations ($schema, $id at
// the root, $comment, title, description, default, examples, deprecated,
// readOnly, writeOnly, format) are accepted and do not check anything.
//
// Any other keyword makes compile() throw SchemaError: a schema we cannot
// fully check is refused rather than quietly treated as passing.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/common/json.h"

namespace tarvoss::net {

class SchemaError : public std::runtime_error {
 public:
  explicit SchemaError(const std::string& message) : std::runtime_error(message) {}
};

class JsonSchema {
 public:
  // Throws SchemaError when the schema is malformed or uses something the
  // validator does not support (the message names the keyword and where).
  static JsonSchema compile(const json& schema);

  // Nothing when the instance is valid, else a description of the first
  // violation found, ending with its JSON pointer: `... (at "/items/3")`.
  std::optional<std::string> first_error(const json& instance) const;
  bool valid(const json& instance) const { return !first_error(instance); }

  struct Compiled;

 private:
  explicit JsonSchema(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// Deep equality as JSON Schema defines it: object key order does not matter
// and numbers compare by value (1 equals 1.0).
bool json_equal(const json& a, const json& b);

}  // namespace tarvoss::net
