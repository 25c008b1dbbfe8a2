// The schema validator against the official JSON Schema test suite (draft
// 2020-12 files of the keywords it supports, in tests/data), plus our own
// cases for messages, refusal of unknown keywords and hostile input.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>

#include "core/net/json_schema.h"

namespace tarvoss::net {
namespace {

const std::filesystem::path kSuiteDir = TARVOSS_SCHEMA_SUITE_DIR;

// Files copied from the suite; every case in them runs. The suite files we
// do not copy: dynamicRef, refRemote, vocabulary, content, and optional/:
// remote documents, dynamic scopes and optional behaviour.
const char* const kFiles[] = {
    "additionalProperties", "allOf",          "anchor",        "anyOf",
    "boolean_schema",       "const",          "contains",      "default",
    "defs",                 "dependentRequired", "dependentSchemas", "enum",
    "exclusiveMaximum",     "exclusiveMinimum", "format",      "if-then-else",
    "infinite-loop-detection", "items",       "maxContains",   "maxItems",
    "maxLength",            "maxProperties",  "maximum",       "minContains",
    "minItems",             "minLength",      "minProperties", "minimum",
    "multipleOf",           "not",            "oneOf",         "pattern",
    "patternProperties",    "prefixItems",    "properties",    "propertyNames",
    "ref",                  "required",       "type",          "unevaluatedItems",
    "unevaluatedProperties", "uniqueItems",
};

// Groups whose schema the validator refuses at load (so no case of them can
// pass by accident), with the reason. Any other refusal fails the test.
const std::set<std::string> kRefusedGroups = {
    // A $ref to another document (the meta-schema, a URN, an $id-based URI):
    // only references inside the schema ("#...") are applied.
    "anchor.json: Location-independent identifier with absolute URI",
    "anchor.json: Location-independent identifier with base URI change in subschema",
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
    "unevaluatedItems.json: unevaluatedItems with $dynamicRef",
    "unevaluatedProperties.json: unevaluatedProperties with $dynamicRef",
    // $id below the root (a new base for the references under it).
    "anchor.json: same $anchor with different base uri",
    "ref.json: refs with relative uris and defs",
    "ref.json: relative refs with absolute uris and defs",
    "ref.json: $id must be resolved against nearest parent, not just immediate parent",
    "ref.json: order of evaluation: $id and $anchor and $ref",
    "ref.json: ref with absolute-path-reference",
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

TEST(JsonSchema, WhatCannotBeAppliedIsRefusedAtLoadAndUnknownKeywordsAreIgnored) {
  struct Case {
    json schema;
    std::string refusal;  // empty: loads
  };
  const Case cases[] = {
      {{{"properties", {{"a", {{"$dynamicRef", "#x"}}}}}}, "Schema at \"/properties/a/$dynamicRef\": $dynamicRef is not supported"},
      {{{"$ref", "other.json#/x"}}, "Schema at \"/$ref\": only local references (\"#...\") are supported"},
      {{{"$ref", "#/$defs/missing"}}, "Schema at \"\": $ref \"#/$defs/missing\" leads nowhere"},
      {{{"$ref", "#nowhere"}}, "Schema at \"\": $ref \"#nowhere\" names no anchor"},
      {{{"type", "text"}}, "Schema at \"/type\": unknown type \"text\""},
      {{{"minLength", -1}}, "Schema at \"/minLength\": must be a non-negative integer"},
      {{{"pattern", "(unclosed"}}, "Schema at \"/pattern\": pattern \"(unclosed\" is not supported: missing ): (unclosed"},
      {{{"pattern", "^(a)\\1$"}}, "Schema at \"/pattern\": pattern \"^(a)\\1$\" is not supported: invalid escape sequence: \\1"},
      {{{"pattern", "a(?=b)"}}, "Schema at \"/pattern\": pattern \"a(?=b)\" is not supported: invalid perl operator: (?="},
      {{{"$schema", "http://json-schema.org/draft-07/schema#"}}, "Schema at \"/$schema\": only draft 2020-12 schemas are supported"},
      {{{"items", {{"$id", "nested"}}}}, "Schema at \"/items/$id\": $id is supported only at the root"},
      {json(5), "Schema at \"\": a schema must be an object or a boolean"},
      {{{"anyOf", json::array()}}, "Schema at \"/anyOf\": anyOf must be a non-empty array"},
      // Unknown to draft 2020-12, or annotations: ignored.
      {{{"properties", {{"a", {{"frobnicate", 1}}}}}}, ""},
      {{{"dependencies", {{"a", {"b"}}}}, {"definitions", {{"x", 1}}}, {"format", "email"}}, ""},
      {{{"type", "object"}, {"unevaluatedProperties", false}, {"$anchor", "top"}, {"contentMediaType", "text/html"}}, ""},
  };
  for (const Case& c : cases) {
    try {
      JsonSchema::compile(c.schema);
      EXPECT_EQ(c.refusal, "") << c.schema.dump();
    } catch (const SchemaError& e) {
      EXPECT_EQ(e.what(), c.refusal) << c.schema.dump();
    }
  }
}

TEST(JsonSchema, AnchorsAndUnevaluatedKeywordsApply) {
  JsonSchema schema = JsonSchema::compile(json::parse(R"({
    "$defs": {"named": {"$anchor": "name", "properties": {"name": {"type": "string"}}}},
    "allOf": [{"$ref": "#name"}], "properties": {"age": {"type": "integer"}},
    "unevaluatedProperties": false,
    "prefixItems": [true], "unevaluatedItems": {"type": "string"}})"));
  struct Case {
    json instance;
    std::string error;
  };
  const Case cases[] = {
      {{{"name", "Ann"}, {"age", 3}}, ""},
      {{{"name", 3}}, "expected string, found integer (at \"/name\")"},
      {{{"name", "Ann"}, {"nick", "A"}}, "property \"nick\" is not allowed (at \"/nick\")"},
      {json::array({1, "a", "b"}), ""},
      {json::array({1, "a", 2}), "expected string, found integer (at \"/2\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(schema.first_error(c.instance).value_or(""), c.error) << c.instance.dump();
}

TEST(JsonSchema, NumbersCompareExactly) {
  // Bounds and multipleOf in double arithmetic let these through.
  struct Case {
    json schema;
    json instance;
    bool valid;
  };
  const std::uint64_t two53 = 9007199254740992ULL;
  const Case cases[] = {
      {{{"multipleOf", 0.5}}, 1000000000.3, false},
      {{{"multipleOf", 0.5}}, 1000000000.5, true},
      {{{"multipleOf", 0.01}}, 0.07, true},
      {{{"multipleOf", 0.01}}, 123456789012.34, true},
      {{{"multipleOf", 0.01}}, 123456789012.345, false},
      {{{"multipleOf", 3}}, 18446744073709551615ULL, true},
      {{{"multipleOf", 2}}, 18446744073709551615ULL, false},
      {{{"multipleOf", 1e-300}}, 1e308, true},
      {{{"multipleOf", 7}}, 1e300, false},
      {{{"maximum", two53}}, two53 + 1, false},
      {{{"maximum", two53}}, two53, true},
      {{{"maximum", 9007199254740992.0}}, two53 + 1, false},
      {{{"minimum", -9007199254740992LL}}, -9007199254740993LL, false},
      {{{"exclusiveMaximum", 18446744073709551615ULL}}, 18446744073709551614ULL, true},
      {{{"exclusiveMaximum", 1.8446744073709552e19}}, 18446744073709551615ULL, true},
      {{{"exclusiveMinimum", 0.5}}, 0, false},
      {{{"exclusiveMinimum", 0.5}}, 1, true},
      {{{"const", two53}}, two53 + 1, false},
      {{{"const", 1}}, 1.0, true},
      {{{"enum", {two53 + 1}}}, two53 + 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonSchema::compile(c.schema).valid(c.instance), c.valid) << c.schema.dump() << " " << c.instance.dump();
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

// A chain of definitions d0 ... d{levels}: each level is `make(next)`, the
// last one is `last`.
json chain(int levels, const std::function<json(const json& next)>& make, const json& last) {
  json defs = json::object();
  for (int i = 0; i < levels; ++i) defs["d" + std::to_string(i)] = make({{"$ref", "#/$defs/d" + std::to_string(i + 1)}});
  defs["d" + std::to_string(levels)] = last;
  return {{"$defs", std::move(defs)}, {"$ref", "#/$defs/d0"}};
}

json distinct_items(int count) {
  json items = json::array();
  for (int i = 0; i < count; ++i) items.push_back(i % 2 ? json(i) : json{{"n", i}, {"s", std::to_string(i)}});
  return items;
}

TEST(JsonSchema, HostileSchemasEndWithAnAnswerAndNeverFlip) {
  // Each of these ran without end, took seconds, crashed or passed a value
  // it must refuse. Now each ends with the right answer or a refusal that
  // says why; none ever passes by giving up.
  auto any_twice = [](const json& next) { return json{{"anyOf", {next, next}}}; };
  auto not_once = [](const json& next) { return json{{"not", next}}; };
  struct Case {
    const char* what;
    json schema;
    json instance;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"anyOf of two references to itself", {{"anyOf", {{{"$ref", "#"}}, {{"$ref", "#"}}}}}, 1,
       "the schema refers to itself without end (at \"\")"},
      {"anyOf chain doubling 200 times, failing at the end", chain(200, any_twice, false), 1,
       "matches none of the alternatives (anyOf) (at \"\")"},
      {"anyOf chain doubling 200 times, passing at the end", chain(200, any_twice, true), 1, ""},
      {"2003 nested not over true", chain(2003, not_once, true), 1, "the schema nests too deeply to check (at \"\")"},
      {"2002 nested not over true", chain(2002, not_once, true), 1, "the schema nests too deeply to check (at \"\")"},
      {"2003 nested not over false", chain(2003, not_once, false), 1, "the schema nests too deeply to check (at \"\")"},
      {"pattern (a+)+ over 29 a and a b", {{"pattern", "^(a+)+$"}}, std::string(29, 'a') + "b",
       "does not match the pattern ^(a+)+$ (at \"\")"},
      {"pattern (a+)+ over 100000 a", {{"pattern", "^(a+)+$"}}, std::string(100000, 'a'), ""},
      {"pattern (a|aa)* over 100000 a", {{"pattern", "^(a|aa)*$"}}, std::string(100000, 'a'), ""},
      {"pattern over bytes that are not UTF-8", {{"pattern", "^(a|aa)*$"}}, "aab\xff",
       "does not match the pattern ^(a|aa)*$ (at \"\")"},
      {"uniqueItems over 100000 different items", {{"uniqueItems", true}}, distinct_items(100000), ""},
      {"uniqueItems over 100000 items, the last repeating the first", {{"uniqueItems", true}},
       [] { json items = distinct_items(100000); items.back() = 1.0; return items; }(),
       "repeats item 1 (at \"/99999\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JsonSchema schema = JsonSchema::compile(c.schema);
    EXPECT_EQ(schema.first_error(c.instance).value_or(""), c.error);
    // The same under `not`: a refusal for a reason of its own stays a refusal.
    if (c.error.find("without end") != std::string::npos || c.error.find("too deeply") != std::string::npos) {
      const json negated = c.schema.contains("$defs")
                               ? json{{"$defs", c.schema["$defs"]}, {"not", {{"$ref", "#/$defs/d0"}}}}
                               : json{{"not", c.schema}};
      EXPECT_EQ(JsonSchema::compile(negated).first_error(c.instance).value_or(""), c.error);
    }
  }
  // Nesting that would overflow the stack while compiling is refused first.
  json deep = true;
  for (int i = 0; i < 20000; ++i) {
    json next = json::object();
    next["not"] = std::move(deep);
    deep = std::move(next);
  }
  try {
    JsonSchema::compile(deep);
    FAIL() << "a schema 20000 levels deep loaded";
  } catch (const SchemaError& e) {
    EXPECT_STREQ(e.what(), "The schema nests more than 512 levels deep");
  }
  // Instances nested as deeply as the client reads still check.
  json nested_instance = "x";
  for (int i = 0; i < 500; ++i) nested_instance = json::array({std::move(nested_instance)});
  JsonSchema nested = JsonSchema::compile({{"$defs", {{"n", {{"items", {{"$ref", "#/$defs/n"}}}, {"type", {"array", "string"}}}}}},
                                           {"$ref", "#/$defs/n"}});
  EXPECT_EQ(nested.first_error(nested_instance), std::nullopt);
}

TEST(JsonSchema, WorkIsBoundedByTheInstance) {
  // 2000 schemas over each of 10000 items is more work than an instance of
  // that size is allowed: a refusal that says so, and under `not` as well.
  json all = json::array();
  for (int i = 0; i < 2000; ++i) all.push_back({{"items", {{"type", "integer"}}}});
  json items = json::array();
  for (int i = 0; i < 10000; ++i) items.push_back(i);
  const std::string refusal = "the value needs too much work to check (at \"/";
  EXPECT_EQ(JsonSchema::compile({{"allOf", all}}).first_error(items).value_or("").rfind(refusal, 0), 0u);
  EXPECT_EQ(JsonSchema::compile({{"not", {{"allOf", all}}}}).first_error(items).value_or("").rfind(refusal, 0), 0u);
  // The same schema over a small instance is checked in full.
  EXPECT_EQ(JsonSchema::compile({{"allOf", all}}).first_error(json::array({1, 2, 3})), std::nullopt);
}

}  // namespace
}  // namespace tarvoss::net
