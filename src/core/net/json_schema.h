#pragma once
// A JSON Schema (draft 2020-12) validator for the keywords our packet schema
// and its tools need. A schema is compiled once into a tree of checks; the
// compiled schema never changes afterwards, so one instance may be used from
// several threads at once.
//
// Applied: type, enum, const, properties, patternProperties,
// additionalProperties, unevaluatedProperties, required, minProperties,
// maxProperties, propertyNames, dependentRequired, dependentSchemas, items,
// prefixItems, unevaluatedItems, contains, minContains, maxContains, minItems,
// maxItems, uniqueItems, minLength, maxLength, pattern (RE2, linear time),
// minimum, maximum, exclusiveMinimum, exclusiveMaximum, multipleOf (numbers
// compared exactly), anyOf, oneOf, allOf, not, if, then, else, $ref to
// "#/pointer" or to an "#anchor" ($anchor, $dynamicAnchor), $defs, and
// boolean schemas. $id is accepted at the root.
//
// Other keywords are ignored, as the draft says of unknown keywords and
// annotations. compile() throws SchemaError only for what would change what
// is checked and cannot be applied: a reference to another document,
// $dynamicRef, $id below the root, another draft in $schema, a pattern RE2
// cannot run (back-references, look-around), a malformed keyword value, or a
// schema nested more than 512 levels deep.
//
// Checking always ends: a reference loop that consumes nothing, more than
// 2000 nested steps, or more work than the instance's size allows is a
// violation with that reason, never a pass.
#include <cstddef>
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

// How deeply arrays and objects nest in `value` (a scalar is 0, `[]` is 1),
// measured without recursion; stops early once past `stop_after`.
std::size_t nesting_depth(const json& value, std::size_t stop_after);

}  // namespace tarvoss::net
