// The schema validator against the official JSON Schema test suite (draft
// 2020-12 files of the keywords it supports, in tests/data), plus our own
// cases for messages, refusal of unknown keywords and hostile input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/net/json_schema.h"

namespace tarvoss::net {
namespace {

const std::filesystem::path kSuiteDir = TARVOSS_SCHEMA_SUITE_DIR;

// Files copied from the suite; every case in them runs. The suite files we
// do not copy: unevaluatedItems, unevaluatedProperties, dynamicRef, anchor,
// refRemote, vocabulary, content, maxProperties's neighbours in optional/ (all
// of optional/): keywords or remote documents the validator does not support.
const char* const kFiles[] = {
    "additionalProperties", "allOf",          "anyOf",         "boolean_schema",
    "const",                "contains",       "default",       "defs",
    "dependentRequired",    "dependentSchemas", "enum",        "exclusiveMaximum",
    "exclusiveMinimum",     "format",         "if-then-else",  "infinite-loop-detection",
    "items",                "maxContains",    "maxItems",      "maxLength",
    "maxProperties",        "maximum",        "minContains",   "minItems",
    "minLength",            "minProperties",  "minimum",       "multipleOf",
    "not",                  "oneOf",          "pattern",       "patternProperties",
    "prefixItems",          "properties",     "propertyNames", "ref",
    "required",             "type",           "uniqueItems",
};

// Groups whose schema the validator refuses at load (so no case of them can
// pass by accident), with the reason. Any other refusal fails the test.
const std::set<std::string> kRefusedGroups = {
    // A $ref to another document (the meta-schema, a URN, an $id-based URI):
    // only references inside the schema ("#/...") are supported.
    "defs.json: validate definition against metaschema",
    "ref.json: remote ref, containing refs itself",
    "ref.json: Recursive references between schemas",
    "ref.json: order of evaluation: $id and $ref",
    "ref.json: order of evaluation: $id and $ref on nested schema",
    "ref.json: simple URN base URI with $ref via the URN",
    "ref.json: URN base URI with URN and JSON pointer ref",
    "ref.json: URN base URI with URN and anchor ref",
    "ref.json: URN ref with nested pointer ref",
    "ref.json: ref to if",
    "ref.json: ref to then",
    "ref.json: ref to else",
    // $id below the root, and $anchor references.
    "ref.json: refs with relative uris and defs",
    "ref.json: relative refs with absolute uris and defs",
    "ref.json: $id must be resolved against nearest parent, not just immediate parent",
    "ref.json: ref with absolute-path-reference",
    "ref.json: order of evaluation: $id and $anchor and $ref",
    // unevaluatedProperties.
    "not.json: collect annotations inside a 'not', even if collection is disabled",
    "ref.json: ref creates new scope when adjacent to keywords",
    // \p{...} Unicode property escapes: std::regex has none.
    "pattern.json: pattern with Unicode property escape requires unicode mode",
    "patternProperties.json: patternProperties with Unicode property escape",
};

json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

TEST(JsonSchemaSuite, EveryCaseOfTheSupportedKeywords) {
  int cases = 0;
  std::set<std::string> refused;
  for (const char* name : kFiles) {
    std::string file = std::string(name) + ".json";
    json groups = read_json(kSuiteDir / file);
    for (const json& group : groups) {
      std::string group_name = file + ": " + group["description"].get<std::string>();
      std::optional<JsonSchema> schema;
      try {
        schema = JsonSchema::compile(group["schema"]);
      } catch (const SchemaError& e) {
        refused.insert(group_name);
        EXPECT_TRUE(kRefusedGroups.count(group_name)) << group_name << " refused: " << e.what();
        continue;
      }
      for (const json& test : group["tests"]) {
        ++cases;
        std::optional<std::string> error = schema->first_error(test["data"]);
        EXPECT_EQ(!error, test["valid"].get<bool>())
            << group_name << " / " << test["description"].get<std::string>()
            << (error ? "\n  error: " + *error : std::string());
      }
    }
  }
  // Refused groups listed above must still be refused (an unknown keyword is
  // never quietly accepted).
  for (const std::string& name : kRefusedGroups) EXPECT_TRUE(refused.count(name)) << name;
  EXPECT_GT(cases, 700);
  std::cout << cases << " suite cases run, " << refused.size() << " groups refused\n";
}

TEST(JsonSchema, UnknownKeywordsAndMalformedSchemasAreRefusedAtLoad) {
  const json bad[] = {
      {{"type", "object"}, {"unevaluatedProperties", false}},
      {{"properties", {{"a", {{"$dynamicRef", "#x"}}}}}},
      {{"$ref", "other.json#/x"}},
      {{"$ref", "#/$defs/missing"}},
      {{"$ref", "#anchor"}},
      {{"type", "text"}},
      {{"minLength", -1}},
      {{"pattern", "(unclosed"}},
      {{"$schema", "http://json-schema.org/draft-07/schema#"}},
      {{"items", {{"$id", "nested"}}}},
      json(5),
      {{"anyOf", json::array()}},
  };
  for (const json& schema : bad) {
    EXPECT_THROW(JsonSchema::compile(schema), SchemaError) << schema.dump();
  }
  try {
    JsonSchema::compile({{"properties", {{"a", {{"frobnicate", 1}}}}}});
    FAIL();
  } catch (const SchemaError& e) {
    EXPECT_STREQ(e.what(), "Schema at \"/properties/a/frobnicate\": the keyword \"frobnicate\" is not supported");
  }
}

TEST(JsonSchema, FirstViolationNamesItsPointer) {
  JsonSchema schema = JsonSchema::compile(json::parse(R"({
    "type": "object", "required": ["type"],
    "properties": {"items": {"type": "array", "items": {"if": {"type": "object"},
      "then": {"properties": {"a/b": {"type": "string"}}}}}}})"));
  struct Case {
    json instance;
    std::string error;
  };
  const Case cases[] = {
      {json::array(), "expected object, found array (at \"\")"},
      {json::object(), "missing required property \"type\" (at \"\")"},
      {{{"type", 1}, {"items", {"x", {{"a/b", 3}}}}}, "expected string, found integer (at \"/items/1/a~1b\")"},
      {{{"type", 1}, {"items", {"x", {{"a/b", "ok"}}}}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(schema.first_error(c.instance).value_or(""), c.error) << c.instance.dump();
  }
}

TEST(JsonSchema, HostileInstancesEndWithAnAnswer) {
  // A self-reference that never consumes the instance, and a pattern over a
  // huge string: both end with a refusal instead of a crash or a pass.
  JsonSchema loop = JsonSchema::compile({{"$defs", {{"a", {{"$ref", "#/$defs/a"}}}}}, {"$ref", "#/$defs/a"}});
  EXPECT_TRUE(loop.first_error(1).has_value());
  JsonSchema pattern = JsonSchema::compile({{"pattern", "^(a|aa)*$"}});
  EXPECT_FALSE(pattern.first_error(std::string(100000, 'a')) == std::nullopt);
  EXPECT_EQ(pattern.first_error(std::string(2000, 'a')), std::nullopt);
  EXPECT_TRUE(pattern.first_error("aab\xff").has_value());
  json deep = "x";
  for (int i = 0; i < 500; ++i) deep = json::array({deep});
  JsonSchema nested = JsonSchema::compile({{"$defs", {{"n", {{"items", {{"$ref", "#/$defs/n"}}}, {"type", {"array", "string"}}}}}},
                                           {"$ref", "#/$defs/n"}});
  EXPECT_EQ(nested.first_error(deep), std::nullopt);
}

}  // namespace
}  // namespace tarvoss::net
