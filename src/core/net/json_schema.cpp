#include "core/net/json_schema.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <regex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvoss::net {

namespace {

// Longest string, in code points, that we run a `pattern` over. std::regex
// backtracks recursively, so a long subject can exhaust the stack; a longer
// string is reported as a violation instead of being matched (never passed).
constexpr std::size_t kMaxPatternSubject = 8192;
// Deepest chain of schema checks; a schema that refers to itself without
// consuming the instance would otherwise recurse without end.
constexpr int kMaxDepth = 2000;

enum TypeBit : unsigned {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

struct Pattern {
  std::string source;
  std::wregex regex;
};

struct Node {
  int boolean = -1;  // -1: a schema object; 0/1: the false/true schema
  std::string location;  // where in the schema, for messages
  unsigned types = 0;    // 0: no type keyword
  std::optional<json> const_value;
  std::optional<std::vector<json>> enum_values;

  std::vector<std::pair<std::string, const Node*>> properties;
  std::unordered_map<std::string, const Node*> property_index;
  std::vector<std::pair<Pattern, const Node*>> pattern_properties;
  const Node* additional = nullptr;
  std::vector<std::string> required;
  std::optional<std::size_t> min_properties, max_properties;
  const Node* property_names = nullptr;
  std::vector<std::pair<std::string, std::vector<std::string>>> dependent_required;
  std::vector<std::pair<std::string, const Node*>> dependent_schemas;

  std::vector<const Node*> prefix_items;
  const Node* items = nullptr;
  const Node* contains = nullptr;
  std::optional<std::size_t> min_contains, max_contains;
  std::optional<std::size_t> min_items, max_items;
  bool unique_items = false;

  std::optional<std::size_t> min_length, max_length;
  std::optional<Pattern> pattern;

  std::optional<double> minimum, maximum, exclusive_minimum, exclusive_maximum, multiple_of;

  std::vector<const Node*> all_of, any_of, one_of;
  const Node* not_schema = nullptr;
  const Node* if_schema = nullptr;
  const Node* then_schema = nullptr;
  const Node* else_schema = nullptr;
  const Node* ref = nullptr;
};

std::string escape_token(const std::string& token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape_token(const std::string& token) {
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

std::string percent_decode(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Decodes UTF-8 into code points; a malformed byte becomes U+FFFD.
std::u32string decode_utf8(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
    bool ok = extra < 4 && i + extra < text.size();
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc >> 6) == 2;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += extra + 1;
  }
  return out;
}

std::size_t code_points(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return count;
}

std::wstring to_wide(const std::u32string& text) {
  static_assert(sizeof(wchar_t) == 4, "wide strings must hold whole code points");
  return std::wstring(text.begin(), text.end());
}

bool is_integer(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double d = value.get<double>();
  return std::isfinite(d) && std::trunc(d) == d;
}

const char* type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return is_integer(value) ? "integer" : "number";
    default: return "unknown";
  }
}

bool has_type(unsigned types, const json& value) {
  switch (value.type()) {
    case json::value_t::null: return types & kNull;
    case json::value_t::boolean: return types & kBoolean;
    case json::value_t::object: return types & kObject;
    case json::value_t::array: return types & kArray;
    case json::value_t::string: return types & kString;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return (types & kNumber) || ((types & kInteger) && is_integer(value));
    default: return false;
  }
}

std::string types_text(unsigned types) {
  static const std::pair<unsigned, const char*> names[] = {
      {kNull, "null"},     {kBoolean, "boolean"}, {kObject, "object"}, {kArray, "array"},
      {kNumber, "number"}, {kString, "string"},   {kInteger, "integer"}};
  std::string out;
  for (const auto& [bit, name] : names) {
    if (types & bit) out += (out.empty() ? "" : " or ") + std::string(name);
  }
  return out;
}

std::string short_text(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// A path through the instance, kept on the stack while checking; turned into
// a JSON pointer only when a violation is reported.
struct Path {
  const Path* parent = nullptr;
  const std::string* key = nullptr;
  std::size_t index = 0;
};

std::string pointer_of(const Path* path) {
  std::vector<const Path*> chain;
  for (const Path* p = path; p && p->parent; p = p->parent) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    out += (*it)->key ? escape_token(*(*it)->key) : std::to_string((*it)->index);
  }
  return out;
}

class Checker {
 public:
  // `error` null: only the answer is wanted (inside anyOf, not, if, ...).
  static bool check(const Node& node, const json& value, const Path* path, std::string* error,
                    int depth) {
    if (node.boolean == 1) return true;
    if (node.boolean == 0) return fail(error, path, "no value is allowed here");
    if (depth > kMaxDepth) return fail(error, path, "the schema nests too deeply to check");
    ++depth;
    if (node.ref && !check(*node.ref, value, path, error, depth)) return false;
    if (node.types && !has_type(node.types, value)) {
      return fail_with(error, path,
          [&] { return "expected " + types_text(node.types) + ", found " + type_name(value); });
    }
    if (node.const_value && !json_equal(*node.const_value, value)) {
      return fail_with(error, path, [&] { return "must equal " + short_text(*node.const_value); });
    }
    if (node.enum_values) {
      bool found = false;
      for (const json& option : *node.enum_values) {
        if (json_equal(option, value)) {
          found = true;
          break;
        }
      }
      if (!found) {
        return fail_with(error, path,
            [&] { return short_text(value) + " is not one of the allowed values"; });
      }
    }
    if (value.is_number() && !check_number(node, value, path, error)) return false;
    if (value.is_string() && !check_string(node, value.get_ref<const std::string&>(), path, error)) {
      return false;
    }
    if (value.is_array() && !check_array(node, value, path, error, depth)) return false;
    if (value.is_object() && !check_object(node, value, path, error, depth)) return false;
    return check_logic(node, value, path, error, depth);
  }

 private:
  static bool fail(std::string* error, const Path* path, const char* message) {
    if (error) set_error(error, path, message);
    return false;
  }
  // check() recurses once per level of schema and instance, so its own frame
  // is kept small: the keyword groups below are never inlined into it, and a
  // message is built only when it is wanted, out of line. Otherwise every
  // message's temporaries sit in each frame (under the address sanitizer a
  // self-referencing schema overflowed the stack before its depth limit).
  template <typename Message>
  [[gnu::noinline]] static bool fail_with(std::string* error, const Path* path, const Message& message) {
    if (error) set_error(error, path, message());
    return false;
  }
  [[gnu::noinline]] static void set_error(std::string* error, const Path* path, const std::string& message) {
    *error = message + " (at \"" + pointer_of(path) + "\")";
  }

  [[gnu::noinline]] static bool check_number(const Node& node, const json& value, const Path* path,
                           std::string* error) {
    double d = value.get<double>();
    auto text = [](double limit) {
      if (std::trunc(limit) == limit && std::fabs(limit) < 1e15) return std::to_string(static_cast<long long>(limit));
      return short_text(json(limit));
    };
    if (node.minimum && d < *node.minimum) {
      return fail_with(error, path,
          [&] { return "must be at least " + text(*node.minimum); });
    }
    if (node.maximum && d > *node.maximum) {
      return fail_with(error, path,
          [&] { return "must be at most " + text(*node.maximum); });
    }
    if (node.exclusive_minimum && d <= *node.exclusive_minimum) {
      return fail_with(error, path, [&] { return "must be greater than " + text(*node.exclusive_minimum); });
    }
    if (node.exclusive_maximum && d >= *node.exclusive_maximum) {
      return fail_with(error, path, [&] { return "must be less than " + text(*node.exclusive_maximum); });
    }
    if (node.multiple_of) {
      double m = *node.multiple_of;
      bool ok;
      if (value.is_number_integer() && std::trunc(m) == m && std::fabs(m) < 9e15) {
        long long divisor = static_cast<long long>(m);
        ok = value.is_number_unsigned()
                 ? value.get<std::uint64_t>() % static_cast<std::uint64_t>(divisor) == 0
                 : value.get<std::int64_t>() % divisor == 0;
      } else {
        double q = d / m;
        ok = std::isfinite(q) && std::fabs(q - std::round(q)) < 1e-9 * std::max(1.0, std::fabs(q));
      }
      if (!ok) return fail_with(error, path, [&] { return "must be a multiple of " + text(m); });
    }
    return true;
  }

  [[gnu::noinline]] static bool check_string(const Node& node, const std::string& text, const Path* path,
                           std::string* error) {
    if (node.min_length || node.max_length) {
      std::size_t length = code_points(text);
      if (node.min_length && length < *node.min_length) {
        return fail_with(error, path,
            [&] { return "must be at least " + std::to_string(*node.min_length) + " characters long"; });
      }
      if (node.max_length && length > *node.max_length) {
        return fail_with(error, path,
            [&] { return "must be at most " + std::to_string(*node.max_length) + " characters long"; });
      }
    }
    if (node.pattern && !matches(*node.pattern, text)) {
      return fail_with(error, path, [&] { return "does not match the pattern " + node.pattern->source; });
    }
    return true;
  }

  static bool matches(const Pattern& pattern, const std::string& text) {
    if (code_points(text) > kMaxPatternSubject) return false;
    try {
      return std::regex_search(to_wide(decode_utf8(text)), pattern.regex);
    } catch (const std::regex_error&) {
      return false;  // too complex to decide: refuse rather than pass
    }
  }

  [[gnu::noinline]] static bool check_array(const Node& node, const json& array, const Path* path, std::string* error,
                          int depth) {
    std::size_t size = array.size();
    if (node.min_items && size < *node.min_items) {
      return fail_with(error, path,
          [&] { return "must have at least " + std::to_string(*node.min_items) + " items"; });
    }
    if (node.max_items && size > *node.max_items) {
      return fail_with(error, path,
          [&] { return "must have at most " + std::to_string(*node.max_items) + " items"; });
    }
    for (std::size_t i = 0; i < size; ++i) {
      const Node* schema = i < node.prefix_items.size() ? node.prefix_items[i] : node.items;
      if (!schema) continue;
      Path child{path, nullptr, i};
      if (!check(*schema, array[i], &child, error, depth)) return false;
    }
    if (node.contains) {
      std::size_t found = 0;
      for (std::size_t i = 0; i < size; ++i) {
        Path child{path, nullptr, i};
        if (check(*node.contains, array[i], &child, nullptr, depth)) ++found;
      }
      std::size_t least = node.min_contains.value_or(1);
      if (found < least) {
        return fail_with(error, path,
            [&] { return "must contain at least " + std::to_string(least) + " matching items"; });
      }
      if (node.max_contains && found > *node.max_contains) {
        return fail_with(error, path,
            [&] { return "must contain at most " + std::to_string(*node.max_contains) + " matching items"; });
      }
    }
    if (node.unique_items) {
      for (std::size_t i = 0; i < size; ++i) {
        for (std::size_t j = i + 1; j < size; ++j) {
          if (json_equal(array[i], array[j])) {
            Path child{path, nullptr, j};
            return fail_with(error, &child, [&] { return "repeats item " + std::to_string(i); });
          }
        }
      }
    }
    return true;
  }

  [[gnu::noinline]] static bool check_object(const Node& node, const json& object, const Path* path,
                           std::string* error, int depth) {
    if (node.min_properties && object.size() < *node.min_properties) {
      return fail_with(error, path,
          [&] { return "must have at least " + std::to_string(*node.min_properties) + " properties"; });
    }
    if (node.max_properties && object.size() > *node.max_properties) {
      return fail_with(error, path,
          [&] { return "must have at most " + std::to_string(*node.max_properties) + " properties"; });
    }
    for (const std::string& name : node.required) {
      if (!object.contains(name)) {
        return fail_with(error, path,
            [&] { return "missing required property \"" + name + "\""; });
      }
    }
    for (const auto& [name, names] : node.dependent_required) {
      if (!object.contains(name)) continue;
      for (const std::string& needed : names) {
        if (!object.contains(needed)) {
          return fail_with(error, path,
              [&] { return "property \"" + name + "\" requires property \"" + needed + "\""; });
        }
      }
    }
    bool per_property = !node.property_index.empty() || !node.pattern_properties.empty() ||
                        node.additional || node.property_names;
    if (per_property) {
      for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        Path child{path, &key, 0};
        if (node.property_names && !check(*node.property_names, json(key), &child, nullptr, depth)) {
          return fail_with(error, &child, [&] { return "property name \"" + key + "\" is not allowed"; });
        }
        bool matched = false;
        if (auto found = node.property_index.find(key); found != node.property_index.end()) {
          matched = true;
          if (!check(*found->second, it.value(), &child, error, depth)) return false;
        }
        for (const auto& [pattern, schema] : node.pattern_properties) {
          if (!matches(pattern, key)) continue;
          matched = true;
          if (!check(*schema, it.value(), &child, error, depth)) return false;
        }
        if (!matched && node.additional) {
          if (node.additional->boolean == 0) {
            return fail_with(error, &child, [&] { return "property \"" + key + "\" is not allowed"; });
          }
          if (!check(*node.additional, it.value(), &child, error, depth)) return false;
        }
      }
    }
    for (const auto& [name, schema] : node.dependent_schemas) {
      if (object.contains(name) && !check(*schema, object, path, error, depth)) return false;
    }
    return true;
  }

  [[gnu::noinline]] static bool check_logic(const Node& node, const json& value, const Path* path, std::string* error,
                          int depth) {
    for (const Node* schema : node.all_of) {
      if (!check(*schema, value, path, error, depth)) return false;
    }
    if (!node.any_of.empty()) {
      bool any = false;
      for (const Node* schema : node.any_of) {
        if (check(*schema, value, path, nullptr, depth)) {
          any = true;
          break;
        }
      }
      if (!any) return fail(error, path, "matches none of the alternatives (anyOf)");
    }
    if (!node.one_of.empty()) {
      int count = 0;
      for (const Node* schema : node.one_of) {
        if (check(*schema, value, path, nullptr, depth) && ++count > 1) break;
      }
      if (count == 0) return fail(error, path, "matches none of the alternatives (oneOf)");
      if (count > 1) return fail(error, path, "matches more than one alternative (oneOf)");
    }
    if (node.not_schema && check(*node.not_schema, value, path, nullptr, depth)) {
      return fail(error, path, "matches a schema it must not match (not)");
    }
    if (node.if_schema) {
      if (check(*node.if_schema, value, path, nullptr, depth)) {
        if (node.then_schema && !check(*node.then_schema, value, path, error, depth)) return false;
      } else if (node.else_schema && !check(*node.else_schema, value, path, error, depth)) {
        return false;
      }
    }
    return true;
  }
};

bool is_annotation(const std::string& keyword) {
  static const char* const names[] = {"$schema", "$comment", "title",    "description", "default",
                                      "examples", "deprecated", "readOnly", "writeOnly",   "format"};
  for (const char* name : names) {
    if (keyword == name) return true;
  }
  return false;
}

class Compiler {
 public:
  Compiler(const json& root, std::deque<Node>& nodes) : root_(root), nodes_(nodes) {}

  const Node* compile_root() {
    const Node* top = compile(root_, "");
    // References may lead to parts of the schema not compiled yet, which may
    // hold references of their own.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      auto [node, pointer] = pending_[i];
      node->ref = resolve(pointer, node->location);
    }
    return top;
  }

 private:
  [[noreturn]] static void refuse(const std::string& where, const std::string& what) {
    throw SchemaError("Schema at \"" + where + "\": " + what);
  }

  const Node* resolve(const std::string& pointer, const std::string& from) {
    if (auto found = by_pointer_.find(pointer); found != by_pointer_.end()) return found->second;
    const json* target = &root_;
    std::size_t start = 1;
    while (start <= pointer.size() && !pointer.empty()) {
      std::size_t end = pointer.find('/', start);
      if (end == std::string::npos) end = pointer.size();
      std::string token = unescape_token(pointer.substr(start, end - start));
      if (target->is_object() && target->contains(token)) {
        target = &(*target)[token];
      } else if (target->is_array() && !token.empty() &&
                 token.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoull(token) < target->size()) {
        target = &(*target)[std::stoull(token)];
      } else {
        refuse(from, "$ref \"#" + pointer + "\" leads nowhere");
      }
      start = end + 1;
    }
    return compile(*target, pointer);
  }

  Node* new_node(const std::string& pointer) {
    nodes_.emplace_back();
    Node* node = &nodes_.back();
    node->location = pointer;
    by_pointer_[pointer] = node;
    return node;
  }

  const Node* sub(const json& schema, const std::string& pointer) {
    if (auto found = by_pointer_.find(pointer); found != by_pointer_.end()) return found->second;
    return compile(schema, pointer);
  }

  std::vector<const Node*> schema_list(const json& value, const std::string& pointer,
                                       const char* keyword) {
    if (!value.is_array() || value.empty()) refuse(pointer, std::string(keyword) + " must be a non-empty array");
    std::vector<const Node*> list;
    for (std::size_t i = 0; i < value.size(); ++i) list.push_back(sub(value[i], pointer + "/" + std::to_string(i)));
    return list;
  }

  static std::size_t count(const json& value, const std::string& pointer) {
    if (!is_integer(value) || value.get<double>() < 0) refuse(pointer, "must be a non-negative integer");
    double d = value.get<double>();
    return d > 1e15 ? static_cast<std::size_t>(1e15) : static_cast<std::size_t>(d);
  }

  static double number(const json& value, const std::string& pointer) {
    if (!value.is_number()) refuse(pointer, "must be a number");
    return value.get<double>();
  }

  static Pattern pattern(const json& value, const std::string& pointer) {
    if (!value.is_string()) refuse(pointer, "a pattern must be a string");
    const std::string& source = value.get_ref<const std::string&>();
    try {
      return Pattern{source, std::wregex(to_wide(decode_utf8(source)), std::regex::ECMAScript)};
    } catch (const std::regex_error& e) {
      refuse(pointer, "pattern \"" + source + "\" is not supported: " + e.what());
    }
  }

  static unsigned type_bit(const json& value, const std::string& pointer) {
    static const std::pair<const char*, unsigned> names[] = {
        {"null", kNull},     {"boolean", kBoolean}, {"object", kObject}, {"array", kArray},
        {"number", kNumber}, {"string", kString},   {"integer", kInteger}};
    if (value.is_string()) {
      for (const auto& [name, bit] : names) {
        if (value == name) return bit;
      }
    }
    refuse(pointer, "unknown type " + short_text(value));
  }

  static std::vector<std::string> names(const json& value, const std::string& pointer) {
    if (!value.is_array()) refuse(pointer, "must be an array of property names");
    std::vector<std::string> out;
    for (const json& name : value) {
      if (!name.is_string()) refuse(pointer, "must be an array of property names");
      out.push_back(name.get<std::string>());
    }
    return out;
  }

  const Node* compile(const json& schema, const std::string& pointer) {
    Node* node = new_node(pointer);
    if (schema.is_boolean()) {
      node->boolean = schema.get<bool>() ? 1 : 0;
      return node;
    }
    if (!schema.is_object()) refuse(pointer, "a schema must be an object or a boolean");
    for (auto it = schema.begin(); it != schema.end(); ++it) {
      const std::string& key = it.key();
      const json& value = it.value();
      const std::string here = pointer + "/" + escape_token(key);
      if (key == "$schema") {
        if (!value.is_string() || value.get<std::string>().find("2020-12") == std::string::npos) {
          refuse(here, "only draft 2020-12 schemas are supported");
        }
      } else if (is_annotation(key)) {
      } else if (key == "$id") {
        if (!pointer.empty()) refuse(here, "$id is supported only at the root");
      } else if (key == "$defs") {
        if (!value.is_object()) refuse(here, "$defs must be an object");
        for (auto d = value.begin(); d != value.end(); ++d) sub(d.value(), here + "/" + escape_token(d.key()));
      } else if (key == "$ref") {
        if (!value.is_string() || value.get<std::string>().rfind('#', 0) != 0) {
          refuse(here, "only local references (\"#...\") are supported");
        }
        std::string fragment = percent_decode(value.get<std::string>().substr(1));
        if (!fragment.empty() && fragment[0] != '/') refuse(here, "anchor references are not supported");
        pending_.emplace_back(node, fragment);
      } else if (key == "type") {
        if (value.is_array()) {
          for (const json& t : value) node->types |= type_bit(t, here);
          if (!node->types) refuse(here, "type must name at least one type");
        } else {
          node->types = type_bit(value, here);
        }
      } else if (key == "const") {
        node->const_value = value;
      } else if (key == "enum") {
        if (!value.is_array()) refuse(here, "enum must be an array");
        node->enum_values = std::vector<json>(value.begin(), value.end());
      } else if (key == "properties") {
        if (!value.is_object()) refuse(here, "properties must be an object");
        for (auto p = value.begin(); p != value.end(); ++p) {
          const Node* child = sub(p.value(), here + "/" + escape_token(p.key()));
          node->properties.emplace_back(p.key(), child);
          node->property_index[p.key()] = child;
        }
      } else if (key == "patternProperties") {
        if (!value.is_object()) refuse(here, "patternProperties must be an object");
        for (auto p = value.begin(); p != value.end(); ++p) {
          std::string child_pointer = here + "/" + escape_token(p.key());
          node->pattern_properties.emplace_back(pattern(json(p.key()), child_pointer),
                                                sub(p.value(), child_pointer));
        }
      } else if (key == "additionalProperties") {
        node->additional = sub(value, here);
      } else if (key == "required") {
        node->required = names(value, here);
      } else if (key == "minProperties") {
        node->min_properties = count(value, here);
      } else if (key == "maxProperties") {
        node->max_properties = count(value, here);
      } else if (key == "propertyNames") {
        node->property_names = sub(value, here);
      } else if (key == "dependentRequired") {
        if (!value.is_object()) refuse(here, "dependentRequired must be an object");
        for (auto p = value.begin(); p != value.end(); ++p) {
          node->dependent_required.emplace_back(p.key(), names(p.value(), here + "/" + escape_token(p.key())));
        }
      } else if (key == "dependentSchemas") {
        if (!value.is_object()) refuse(here, "dependentSchemas must be an object");
        for (auto p = value.begin(); p != value.end(); ++p) {
          node->dependent_schemas.emplace_back(p.key(), sub(p.value(), here + "/" + escape_token(p.key())));
        }
      } else if (key == "items") {
        node->items = sub(value, here);
      } else if (key == "prefixItems") {
        node->prefix_items = schema_list(value, here, "prefixItems");
      } else if (key == "contains") {
        node->contains = sub(value, here);
      } else if (key == "minContains") {
        node->min_contains = count(value, here);
      } else if (key == "maxContains") {
        node->max_contains = count(value, here);
      } else if (key == "minItems") {
        node->min_items = count(value, here);
      } else if (key == "maxItems") {
        node->max_items = count(value, here);
      } else if (key == "uniqueItems") {
        if (!value.is_boolean()) refuse(here, "uniqueItems must be a boolean");
        node->unique_items = value.get<bool>();
      } else if (key == "minLength") {
        node->min_length = count(value, here);
      } else if (key == "maxLength") {
        node->max_length = count(value, here);
      } else if (key == "pattern") {
        node->pattern = pattern(value, here);
      } else if (key == "minimum") {
        node->minimum = number(value, here);
      } else if (key == "maximum") {
        node->maximum = number(value, here);
      } else if (key == "exclusiveMinimum") {
        node->exclusive_minimum = number(value, here);
      } else if (key == "exclusiveMaximum") {
        node->exclusive_maximum = number(value, here);
      } else if (key == "multipleOf") {
        node->multiple_of = number(value, here);
        if (*node->multiple_of <= 0) refuse(here, "multipleOf must be greater than 0");
      } else if (key == "allOf") {
        node->all_of = schema_list(value, here, "allOf");
      } else if (key == "anyOf") {
        node->any_of = schema_list(value, here, "anyOf");
      } else if (key == "oneOf") {
        node->one_of = schema_list(value, here, "oneOf");
      } else if (key == "not") {
        node->not_schema = sub(value, here);
      } else if (key == "if") {
        node->if_schema = sub(value, here);
      } else if (key == "then") {
        node->then_schema = sub(value, here);
      } else if (key == "else") {
        node->else_schema = sub(value, here);
      } else {
        refuse(here, "the keyword \"" + key + "\" is not supported");
      }
    }
    // "then" and "else" without "if" do nothing.
    if (!node->if_schema) node->then_schema = node->else_schema = nullptr;
    // A contains bound without contains does nothing.
    if (!node->contains) node->min_contains = node->max_contains = std::nullopt;
    return node;
  }

  const json& root_;
  std::deque<Node>& nodes_;
  std::unordered_map<std::string, Node*> by_pointer_;
  std::vector<std::pair<Node*, std::string>> pending_;
};

}  // namespace

struct JsonSchema::Compiled {
  json source;
  std::deque<Node> nodes;
  const Node* root = nullptr;
};

JsonSchema JsonSchema::compile(const json& schema) {
  auto compiled = std::make_shared<Compiled>();
  compiled->source = schema;
  Compiler compiler(compiled->source, compiled->nodes);
  compiled->root = compiler.compile_root();
  return JsonSchema(std::move(compiled));
}

std::optional<std::string> JsonSchema::first_error(const json& instance) const {
  std::string error;
  Path root;
  if (Checker::check(*compiled_->root, instance, &root, &error, 0)) return std::nullopt;
  return error;
}

bool json_equal(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace tarvoss::net
