/*
 * Checks JSON values against a draft 2020-12 schema and reports a violation as text with a JSON
 * pointer to its place. JsonSchema::compile copies the schema and has a Compiler turn it into
 * linked Nodes, with references resolved after the first pass; first_error then has Checker walk
 * the nodes and the instance together. Nodes point to each other inside one deque, which Compiled
 * owns and must keep alive. During a check, Context carries the work budget, the abort state and
 * remembered answers, Path links on the stack record the place, and Annotations gather what the
 * unevaluated keywords must leave alone.
 */
#include "core/net/json_schema.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvoss::net {

namespace {

// Deepest nesting of a schema document; compiling recurses once per level.
constexpr std::size_t kMaxSchemaNesting = 512;
// Deepest chain of schema checks (references that keep descending).
constexpr int kMaxDepth = 2000;
// Schema steps one check may take: a fixed allowance plus a share per value
// of the instance, so a big packet gets more and a hostile schema over a
// small one ends quickly.
constexpr std::size_t kBaseWork = 1000000;
// The instance {"a": [1]} holds three values, so its check may take 1,000,000 + 3 * 64 = 1,000,192
// steps.
constexpr std::size_t kWorkPerValue = 64;

// One bit per type name, so a list of types fits in one number: "string" with "null" is 32 + 1 =
// 33.
enum TypeBit : unsigned {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

// RE2 matches in time linear in the subject, without backtracking.
struct Pattern {
  // `source` is the pattern as the schema wrote it, for messages; `regex` is compiled from its
  // translation by ecma_to_re2. The pointer is shared because an RE2 object cannot be copied.
  std::string source;
  std::shared_ptr<const re2::RE2> regex;
};

// One compiled schema. A keyword that was not given is a null pointer, an empty optional or an
// empty list, and the checker passes over it. The pointers own nothing, so references may form
// cycles.
struct Node {
  int boolean = -1;  // -1: a schema object; 0/1: the false/true schema
  std::string location;  // where in the schema, for messages
  unsigned types = 0;    // 0: no type keyword
  // Optional, because null is itself a value that const may name.
  std::optional<json> const_value;
  // Optional, so that an empty list, which no value matches, differs from no enum keyword.
  std::optional<std::vector<json>> enum_values;

  std::vector<std::pair<std::string, const Node*>> properties;
  // Keyed by the unescaped property name; check_object looks up the instance's keys here.
  std::unordered_map<std::string, const Node*> property_index;
  std::vector<std::pair<Pattern, const Node*>> pattern_properties;
  // Applies to keys that neither property_index nor a pattern matched.
  const Node* additional = nullptr;
  std::vector<std::string> required;
  std::optional<std::size_t> min_properties, max_properties;
  const Node* property_names = nullptr;
  std::vector<std::pair<std::string, std::vector<std::string>>> dependent_required;
  std::vector<std::pair<std::string, const Node*>> dependent_schemas;

  // Item i is checked against prefix_items[i]; `items` takes over past the end of this list.
  std::vector<const Node*> prefix_items;
  const Node* items = nullptr;
  const Node* contains = nullptr;
  // Without min_contains, check_array asks for one match.
  std::optional<std::size_t> min_contains, max_contains;
  std::optional<std::size_t> min_items, max_items;
  bool unique_items = false;

  std::optional<std::size_t> min_length, max_length;
  std::optional<Pattern> pattern;

  // Kept as the schema's own numbers: compared exactly, never through double.
  std::optional<json> minimum, maximum, exclusive_minimum, exclusive_maximum, multiple_of;

  // Either of these sends check() through check_unevaluated, which runs the other keywords first.
  const Node* unevaluated_properties = nullptr;
  const Node* unevaluated_items = nullptr;

  std::vector<const Node*> all_of, any_of, one_of;
  const Node* not_schema = nullptr;
  const Node* if_schema = nullptr;
  const Node* then_schema = nullptr;
  const Node* else_schema = nullptr;
  // Filled in by compile_root once the first pass is over, because the target may not be compiled
  // when the reference is read.
  const Node* ref = nullptr;
};

// Escapes a key for use in a JSON pointer. Working character by character keeps the tildes it
// writes from being escaped again: "a/b~c" becomes "a~1b~0c".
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
    // Both escapes are undone in one pass, so "~01" becomes "~1" and not "/". A tilde before
    // anything else is kept.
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
    // A percent sign without two hex digits after it is kept as it stands. "%41" gives 4 * 16 + 1
    // = 65, the letter A.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::size_t code_points(const std::string& text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a character of three
  // bytes counts once.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return count;
}

bool is_integer(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double d = value.get<double>();
  // A float without a fraction counts as an integer: 3.0 does, 3.5 does not. Infinity equals its
  // own trunc, hence the isfinite test.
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
    // Follows is_integer, so that a message names 2.0 the way has_type treats it.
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
      // "number" accepts the three numeric kinds; "integer" accepts a float too when it has no
      // fraction, such as 2.0.
      return (types & kNumber) || ((types & kInteger) && is_integer(value));
    default: return false;
  }
}

std::string types_text(unsigned types) {
  // null last: "expected string or null" reads as the field's kind first.
  static const std::pair<unsigned, const char*> names[] = {
      {kBoolean, "boolean"}, {kObject, "object"}, {kArray, "array"}, {kNumber, "number"},
      {kString, "string"},   {kInteger, "integer"}, {kNull, "null"}};
  std::string out;
  for (const auto& [bit, name] : names) {
    // Bits are read in table order: kNull with kString gives "string or null".
    if (types & bit) out += (out.empty() ? "" : " or ") + std::string(name);
  }
  return out;
}

// Exact comparison of two JSON numbers (-1, 0, 1). Integers keep all their
// digits (a double holds only 53 bits), so 2^53 + 1 is greater than 2^53.
__extension__ typedef __int128 Int128;  // GCC and Clang; not ISO C++
__extension__ typedef unsigned __int128 UInt128;

bool as_int128(const json& value, Int128& out) {
  // Unsigned comes first because is_number_integer is true for unsigned values too, and one above
  // 2^63 - 1 does not fit std::int64_t. 128 bits hold both 64-bit ranges, so signed and unsigned
  // compare directly.
  if (value.is_number_unsigned()) {
    out = static_cast<Int128>(value.get<std::uint64_t>());
    return true;
  }
  if (value.is_number_integer()) {
    out = static_cast<Int128>(value.get<std::int64_t>());
    return true;
  }
  return false;
}

// Compares without turning the integer into a double, which would round it above 2^53. The two
// early returns also keep the cast below within the range of Int128.
int compare_int_double(Int128 i, double d) {
  if (d >= 3.7e19) return -1;  // beyond every 64-bit integer
  if (d <= -1.9e19) return 1;
  const double whole = std::trunc(d);
  const Int128 t = static_cast<Int128>(whole);
  // The whole parts decide when they differ. For 3 and 2.5, t is 2 and the answer is 1.
  if (i != t) return i < t ? -1 : 1;
  const double fraction = d - whole;
  // Equal whole parts leave the fraction, which has the sign of d: 2 against 2.5 gives -1, and -2
  // against -2.5 gives 1.
  return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

int compare_numbers(const json& a, const json& b) {
  Int128 ia = 0, ib = 0;
  const bool a_int = as_int128(a, ia), b_int = as_int128(b, ib);
  if (a_int && b_int) return ia < ib ? -1 : ia > ib ? 1 : 0;
  if (a_int) return compare_int_double(ia, b.get<double>());
  // The helper takes the integer first, so the operands are swapped and the sign is turned back.
  if (b_int) return -compare_int_double(ib, a.get<double>());
  const double da = a.get<double>(), db = b.get<double>();
  return da < db ? -1 : da > db ? 1 : 0;
}

// A hash on which values equal by json_equal agree: numbers by value (1 and
// 1.0 alike), objects whatever the order of their keys.
std::size_t json_hash(const json& value) {
  const std::size_t kind = static_cast<std::size_t>(value.type());
  switch (value.type()) {
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: {
      Int128 whole = 0;
      if (!as_int128(value, whole)) {
        const double d = value.get<double>();
        // A float with a fraction, or of 1e38 and above, equals no 64-bit integer, so its own hash
        // cannot disagree with an integer's. The bound also keeps the cast below in range, as
        // Int128 reaches about 1.7e38.
        if (std::trunc(d) != d || std::fabs(d) >= 1e38) return std::hash<double>()(d);
        whole = static_cast<Int128>(d);
      }
      const auto bits = static_cast<UInt128>(whole);
      // Both halves are mixed in, so that the sign and whole floats beyond 64 bits affect the
      // hash.
      return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(bits) ^ static_cast<std::uint64_t>(bits >> 64) * 31);
    }
    case json::value_t::string: return std::hash<std::string>()(value.get_ref<const std::string&>());
    case json::value_t::boolean: return value.get<bool>() ? 0x9e3779b9u : 0x7f4a7c15u;
    case json::value_t::array: {
      std::size_t hash = kind;
      // The multiplication makes the order count: [1, 2] and [2, 1] are different arrays.
      for (const json& item : value) hash = hash * 1000003u ^ json_hash(item);
      return hash;
    }
    case json::value_t::object: {
      std::size_t hash = kind;
      for (auto it = value.begin(); it != value.end(); ++it) {
        hash += std::hash<std::string>()(it.key()) * 31 ^ json_hash(it.value());  // order-free sum
      }
      return hash;
    }
    // Reached by null, whose type is its whole value.
    default: return kind;
  }
}

// A number as the decimal it was written as: digits times ten to the
// exponent. A double is read back through its shortest exact form, which is
// the text the sender wrote whenever that had 17 significant digits or fewer.
struct Decimal {
  UInt128 digits = 0;
  int exponent = 0;
};

Decimal decimal_of(const json& value) {
  Decimal out;
  Int128 i = 0;
  if (as_int128(value, i)) {
    // The sign is dropped because it does not affect divisibility. Negating -2^63 cannot overflow
    // in 128 bits.
    out.digits = static_cast<UInt128>(i < 0 ? -i : i);
    return out;
  }
  char text[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // 19.99 becomes "1.999e+01".
  auto result = std::to_chars(text, text + sizeof text, std::fabs(value.get<double>()), std::chars_format::scientific);
  int fraction_digits = 0;
  bool in_fraction = false;
  const char* p = text;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    // The point is left out of the digits, and fraction_digits remembers how far it moved them.
    out.digits = out.digits * 10 + static_cast<unsigned>(*p - '0');
    if (in_fraction) ++fraction_digits;
  }
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is read as
  // part of the number.
  if (p < result.ptr) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  // For "1.999e+01" the digits are 1999 with three after the point, so the exponent is 1 - 3 = -2.
  out.exponent = exponent - fraction_digits;
  return out;
}

// Whether `value` is a whole multiple of `divisor` (> 0), exactly, in decimal.
bool is_multiple_of(const json& value, const json& divisor) {
  const Decimal x = decimal_of(value), m = decimal_of(divisor);
  // Zero is a multiple of any divisor.
  if (x.digits == 0) return true;
  // Guards the remainder operations below against dividing by zero.
  if (m.digits == 0) return false;
  using U = UInt128;
  if (x.exponent >= m.exponent) {
    // x.digits * 10^k must be divisible by m.digits.
    U power = 1 % m.digits;
    // The power is reduced at each step so it stays below m.digits. For 5 and 0.25, m is 25 with
    // exponent -2, k starts at 2, and 10 * 10 % 25 is 0, so 5 is a multiple.
    for (int k = x.exponent - m.exponent; k > 0; --k) power = power * 10 % m.digits;
    // Both factors are below m.digits, which fits in 64 bits, so their product fits in 128.
    return (x.digits % m.digits) * power % m.digits == 0;
  }
  // x.digits must be divisible by m.digits * 10^k.
  U scaled = m.digits;
  for (int k = m.exponent - x.exponent; k > 0; --k) {
    // Tested before the multiplication, so `scaled` stays within x.digits and cannot overflow. For
    // 0.5 and 1, 1 is greater than 5 / 10 = 0, so the answer is no.
    if (scaled > x.digits / 10) return false;  // larger than x: no whole multiple but 0
    scaled *= 10;
  }
  return x.digits % scaled == 0;
}

std::string short_text(const json& value) {
  // The replace handler keeps dump() from throwing on a string that is not valid UTF-8.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// A path through the instance, kept on the stack while checking; turned into
// a JSON pointer only when a violation is reported.
struct Path {
  // The root link has no parent. `key` is set for a property and null for an item, which uses
  // `index`. Links point to their parents and to key strings owned by others, so they must not
  // outlive the call that made them.
  const Path* parent = nullptr;
  const std::string* key = nullptr;
  std::size_t index = 0;
};

std::string pointer_of(const Path* path) {
  std::vector<const Path*> chain;
  // Goes from the innermost link up and leaves out the root, so the instance itself has the
  // pointer "". The list is then read backwards to give a text such as "/a/0".
  for (const Path* p = path; p && p->parent; p = p->parent) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    out += (*it)->key ? escape_token(*(*it)->key) : std::to_string((*it)->index);
  }
  return out;
}

// What a schema has looked at in one instance location: the properties and
// items that unevaluatedProperties / unevaluatedItems must leave alone.
struct Annotations {
  // `prefix_items` counts evaluated items from the start of the array, while `items` holds single
  // indices matched by contains.
  bool all_properties = false;
  std::unordered_set<std::string> properties;
  bool all_items = false;
  std::size_t prefix_items = 0;
  std::unordered_set<std::size_t> items;

  // Joins two records of the same location. The larger prefix covers the smaller because both
  // start at item 0.
  void merge(const Annotations& other) {
    all_properties = all_properties || other.all_properties;
    properties.insert(other.properties.begin(), other.properties.end());
    all_items = all_items || other.all_items;
    prefix_items = std::max(prefix_items, other.prefix_items);
    items.insert(other.items.begin(), other.items.end());
  }
};

// The state of one check. Once `aborted` is set (too deep, too much work, a
// reference loop) every step answers false and the whole check is refused
// with that reason: no `not` above it can turn it into a pass.
struct Context {
  // Goes down by one for each object schema that check() enters.
  std::size_t work_left = 0;
  bool aborted = false;
  std::string abort_message;

  // A referenced schema checked against one value: its answer, so a chain of
  // alternatives that refer to the same schemas is checked once per value,
  // and a reference back into a check still running is a loop.
  enum : unsigned char { kRunning, kValid, kInvalid };
  // The standard library has no hash for pairs; this one mixes the two addresses.
  struct KeyHash {
    std::size_t operator()(const std::pair<const Node*, const json*>& key) const {
      return std::hash<const void*>()(key.first) * 31 + std::hash<const void*>()(key.second);
    }
  };
  // Keyed by address, so an answer holds only while the node and the value stay where they are.
  // first_error therefore starts each check with a new Context.
  std::unordered_map<std::pair<const Node*, const json*>, unsigned char, KeyHash> answers;
  // Property names checked as values: kept for the whole check, so their
  // addresses are never reused while answers refer to them.
  std::deque<json> names;
};

// Walks nodes and values together. The functions are static and answer whether the value is
// accepted; what changes during a check lives in the Context, the error text and the annotations
// passed to them.
class Checker {
 public:
  // `error` null: only the answer is wanted (inside anyOf, not, if, ...).
  // `seen` non-null: record what this schema evaluated at this location.
  static bool check(const Node& node, const json& value, const Path* path, std::string* error, int depth,
                    Context& ctx, Annotations* seen) {
    // Comes before the boolean schemas, so that even `true` answers false once the check was given
    // up.
    if (ctx.aborted) return false;
    // Boolean schemas are settled at once and use neither work nor depth.
    if (node.boolean == 1) return true;
    if (node.boolean == 0) return fail(error, path, "no value is allowed here");
    if (depth > kMaxDepth) return abort(ctx, path, "the schema nests too deeply to check");
    if (ctx.work_left == 0) return abort(ctx, path, "the value needs too much work to check");
    --ctx.work_left;
    // Depth is passed by value, so siblings start from the same depth, whereas the work budget is
    // shared by the whole check.
    ++depth;
    if (node.unevaluated_properties || node.unevaluated_items) {
      return check_unevaluated(node, value, path, error, depth, ctx, seen);
    }
    return check_keywords(node, value, path, error, depth, ctx, seen);
  }

  [[gnu::noinline]] static bool abort(Context& ctx, const Path* path, const char* message) {
    // The first reason is kept; later steps that fail because of it do not replace it. The message
    // goes into the Context, so it is recorded even where the caller passed no `error`.
    if (!ctx.aborted) {
      ctx.aborted = true;
      set_error(&ctx.abort_message, path, message);
    }
    return false;
  }

 private:
  static bool check_keywords(const Node& node, const json& value, const Path* path, std::string* error, int depth,
                             Context& ctx, Annotations* seen) {
    // In this draft $ref stands beside the other keywords instead of replacing them, so the rest
    // is checked as well. What the target evaluated counts for this node, hence `seen`.
    if (node.ref && !check_ref(*node.ref, value, path, error, depth, ctx, seen)) return false;
    if (node.types && !has_type(node.types, value)) {
      return fail_with(error, path,
          [&] { return "expected " + types_text(node.types) + ", found " + type_name(value); });
    }
    if (node.const_value && !json_equal(*node.const_value, value)) {
      return fail_with(error, path, [&] { return "must equal " + short_text(*node.const_value); });
    }
    if (node.enum_values && !in_enum(*node.enum_values, value)) {
      return fail_with(error, path, [&] { return short_text(value) + " is not one of the allowed values"; });
    }
    // Each group applies to its own kind of value, so minLength has no say over a number. A schema
    // that wants a string must also say so with type.
    if (value.is_number() && !check_number(node, value, path, error)) return false;
    if (value.is_string() && !check_string(node, value.get_ref<const std::string&>(), path, error)) {
      return false;
    }
    if (value.is_array() && !check_array(node, value, path, error, depth, ctx, seen)) return false;
    if (value.is_object() && !check_object(node, value, path, error, depth, ctx, seen)) return false;
    return check_logic(node, value, path, error, depth, ctx, seen);
  }

  static bool in_enum(const std::vector<json>& options, const json& value) {
    for (const json& option : options) {
      if (json_equal(option, value)) return true;
    }
    return false;
  }

  static bool fail(std::string* error, const Path* path, const char* message) {
    // The text is built only when the caller wants it.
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
  // Overwrites earlier text, so `error` holds the latest message written.
  [[gnu::noinline]] static void set_error(std::string* error, const Path* path, const std::string& message) {
    *error = message + " (at \"" + pointer_of(path) + "\")";
  }

  [[gnu::noinline]] static bool check_ref(const Node& target, const json& value, const Path* path,
                                          std::string* error, int depth, Context& ctx, Annotations* seen) {
    // Marks the pair as running before descending. If it is already there, `first` is false and
    // the old answer is kept.
    auto [entry, first] = ctx.answers.try_emplace({&target, &value}, Context::kRunning);
    unsigned char& answer = entry->second;  // element references survive rehashing
    if (!first) {
      // The same schema on the same value is still being checked further up, so going on would
      // never end. A recursive schema that moves to a child value has another address and passes.
      if (answer == Context::kRunning) return abort(ctx, path, "the schema refers to itself without end");
      // Checked before: check again only for its message or what it evaluated.
      if (answer == Context::kInvalid && !error) return false;
      if (answer == Context::kValid && !seen) return true;
      // Marked again for the repeated check, so that a loop would be found there too.
      answer = Context::kRunning;
    }
    const bool ok = check(target, value, path, error, depth, ctx, seen);
    answer = ok ? Context::kValid : Context::kInvalid;
    return ok;
  }

  [[gnu::noinline]] static bool check_unevaluated(const Node& node, const json& value, const Path* path,
                                                  std::string* error, int depth, Context& ctx, Annotations* seen) {
    auto owned = std::make_unique<Annotations>();  // on the heap: this frame recurses
    Annotations& local = *owned;
    // The other keywords run first and record into `local`, because the sweeps below need to know
    // what they evaluated.
    if (!check_keywords(node, value, path, error, depth, ctx, &local)) return false;
    if (node.unevaluated_properties && value.is_object() && !local.all_properties) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (local.properties.count(key)) continue;
        Path child{path, &key, 0};
        // A false schema is caught here so that the message can name the property; check() would
        // say only that no value is allowed.
        if (node.unevaluated_properties->boolean == 0) {
          return fail_with(error, &child, [&] { return "property \"" + key + "\" is not allowed"; });
        }
        if (!check(*node.unevaluated_properties, it.value(), &child, error, depth, ctx, nullptr)) return false;
      }
      // The sweep covered the remaining properties, so an unevaluatedProperties further out has
      // nothing left to look at.
      local.all_properties = true;
    }
    if (node.unevaluated_items && value.is_array() && !local.all_items) {
      // Starts behind the items that prefixItems covered; those matched by contains are passed
      // over one by one.
      for (std::size_t i = local.prefix_items; i < value.size(); ++i) {
        if (local.items.count(i)) continue;
        Path child{path, nullptr, i};
        if (node.unevaluated_items->boolean == 0) {
          return fail_with(error, &child, [&] { return "item " + std::to_string(i) + " is not allowed"; });
        }
        if (!check(*node.unevaluated_items, value[i], &child, error, depth, ctx, nullptr)) return false;
      }
      local.all_items = true;
    }
    // Handed on only after success, because a schema that fails has evaluated nothing for those
    // around it.
    if (seen) seen->merge(local);
    return true;
  }

  [[gnu::noinline]] static bool check_number(const Node& node, const json& value, const Path* path,
                                             std::string* error) {
    // compare_numbers works on the numbers as the schema wrote them, so a bound of 2^53 + 1 is not
    // rounded.
    if (node.minimum && compare_numbers(value, *node.minimum) < 0) {
      return fail_with(error, path, [&] { return "must be at least " + node.minimum->dump(); });
    }
    if (node.maximum && compare_numbers(value, *node.maximum) > 0) {
      return fail_with(error, path, [&] { return "must be at most " + node.maximum->dump(); });
    }
    // An equal value compares as 0 and is refused here, whereas minimum accepts it.
    if (node.exclusive_minimum && compare_numbers(value, *node.exclusive_minimum) <= 0) {
      return fail_with(error, path, [&] { return "must be greater than " + node.exclusive_minimum->dump(); });
    }
    if (node.exclusive_maximum && compare_numbers(value, *node.exclusive_maximum) >= 0) {
      return fail_with(error, path, [&] { return "must be less than " + node.exclusive_maximum->dump(); });
    }
    if (node.multiple_of && !is_multiple_of(value, *node.multiple_of)) {
      return fail_with(error, path, [&] { return "must be a multiple of " + node.multiple_of->dump(); });
    }
    return true;
  }

  [[gnu::noinline]] static bool check_string(const Node& node, const std::string& text, const Path* path,
                                             std::string* error) {
    if (node.min_length || node.max_length) {
      // Lengths count code points, not bytes, and are worked out only when there is a bound to
      // compare with.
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
    // A pattern may match anywhere in the text, as JSON Schema asks: "b" accepts "abc". Only
    // anchors in the pattern tie it to the ends.
    return re2::RE2::PartialMatch(text, *pattern.regex);
  }

  [[gnu::noinline]] static bool check_array(const Node& node, const json& array, const Path* path,
                                            std::string* error, int depth, Context& ctx, Annotations* seen) {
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
      // No schema here means the prefix is used up and there is no `items`, so later items have
      // none either.
      if (!schema) break;
      Path child{path, nullptr, i};
      // Children get no annotations, since `seen` describes this array and not what lies inside
      // its items.
      if (!check(*schema, array[i], &child, error, depth, ctx, nullptr)) return false;
    }
    if (seen) {
      // A short array counts only the items it has: two items against three prefix schemas record
      // 2.
      seen->prefix_items = std::max(seen->prefix_items, std::min(size, node.prefix_items.size()));
      if (node.items && size > node.prefix_items.size()) seen->all_items = true;
    }
    if (node.contains) {
      std::size_t found = 0;
      for (std::size_t i = 0; i < size; ++i) {
        Path child{path, nullptr, i};
        // Passes no `error`, because an item that does not match is no violation by itself.
        if (check(*node.contains, array[i], &child, nullptr, depth, ctx, nullptr)) {
          ++found;
          if (seen) seen->items.insert(i);
        }
        // False from an aborted check is not an answer, so it must not be counted as a mismatch.
        if (ctx.aborted) return false;
      }
      // A minContains of 0 lets an array without a match pass, while maxContains still applies.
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
    if (node.unique_items && size > 1) return check_unique(array, path, error);
    return true;
  }

  // Items grouped by a hash that agrees with json_equal; only items of one
  // group are compared, so the work grows with the size, not its square.
  [[gnu::noinline]] static bool check_unique(const json& array, const Path* path, std::string* error) {
    // Maps the hash of an item to its index. Different items may share a hash, hence a multimap.
    std::unordered_multimap<std::size_t, std::size_t> seen;
    seen.reserve(array.size());
    for (std::size_t j = 0; j < array.size(); ++j) {
      const std::size_t hash = json_hash(array[j]);
      auto [first, last] = seen.equal_range(hash);
      for (auto it = first; it != last; ++it) {
        // An equal hash only suggests a repeat; json_equal decides. In [1, 2, 1.0] the item at
        // index 2 is reported as repeating item 0.
        if (json_equal(array[it->second], array[j])) {
          Path child{path, nullptr, j};
          const std::size_t i = it->second;
          return fail_with(error, &child, [&] { return "repeats item " + std::to_string(i); });
        }
      }
      seen.emplace(hash, j);
    }
    return true;
  }

  [[gnu::noinline]] static bool check_object(const Node& node, const json& object, const Path* path,
                                             std::string* error, int depth, Context& ctx, Annotations* seen) {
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
      // The list counts only when the property that triggers it is present.
      if (!object.contains(name)) continue;
      for (const std::string& needed : names) {
        if (!object.contains(needed)) {
          return fail_with(error, path,
              [&] { return "property \"" + name + "\" requires property \"" + needed + "\""; });
        }
      }
    }
    // Without a keyword that looks at single properties, the walk over the object is left out.
    bool per_property = !node.property_index.empty() || !node.pattern_properties.empty() ||
                        node.additional || node.property_names;
    if (per_property) {
      for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        Path child{path, &key, 0};
        if (node.property_names) {
          const json& name = ctx.names.emplace_back(key);
          // Checked without `error`, because a message about the name as a value would not say
          // which property it belongs to; the text below names it.
          if (!check(*node.property_names, name, &child, nullptr, depth, ctx, nullptr)) {
            return fail_with(error, &child, [&] { return "property name \"" + key + "\" is not allowed"; });
          }
        }
        // Set by property_index or a pattern. A key may match both, and several patterns, and its
        // value must then satisfy each of those schemas.
        bool matched = false;
        if (auto found = node.property_index.find(key); found != node.property_index.end()) {
          matched = true;
          if (!check(*found->second, it.value(), &child, error, depth, ctx, nullptr)) return false;
        }
        for (const auto& [pattern, schema] : node.pattern_properties) {
          if (!matches(pattern, key)) continue;
          matched = true;
          if (!check(*schema, it.value(), &child, error, depth, ctx, nullptr)) return false;
        }
        if (matched && seen) seen->properties.insert(key);
        if (!matched && node.additional) {
          // As in check_unevaluated, a false schema is answered here so that the message can name
          // the property.
          if (node.additional->boolean == 0) {
            return fail_with(error, &child, [&] { return "property \"" + key + "\" is not allowed"; });
          }
          if (!check(*node.additional, it.value(), &child, error, depth, ctx, nullptr)) return false;
        }
      }
      // With additionalProperties, a key was either matched or checked against it, so the whole
      // object counts as evaluated.
      if (node.additional && seen) seen->all_properties = true;
    }
    for (const auto& [name, schema] : node.dependent_schemas) {
      // Checks the object itself and not a child, so the path and `seen` are handed on unchanged.
      if (object.contains(name) && !check(*schema, object, path, error, depth, ctx, seen)) return false;
    }
    return true;
  }

  [[gnu::noinline]] static bool check_logic(const Node& node, const json& value, const Path* path,
                                            std::string* error, int depth, Context& ctx, Annotations* seen) {
    for (const Node* schema : node.all_of) {
      // Each of these must pass, so a failure can use the caller's `error` and the annotations can
      // go straight into `seen`.
      if (!check(*schema, value, path, error, depth, ctx, seen)) return false;
    }
    if (!node.any_of.empty()) {
      bool any = false;
      for (const Node* schema : node.any_of) {
        // What every passing alternative evaluated counts, so with `seen`
        // all of them are checked. (On the heap: this frame recurses.)
        auto branch = seen ? std::make_unique<Annotations>() : nullptr;
        // Passes no `error`, since one failed alternative is no violation. Its annotations go into
        // a record of their own, so that a failing branch leaves nothing in `seen`.
        if (check(*schema, value, path, nullptr, depth, ctx, branch.get())) {
          any = true;
          // One match settles the answer when nobody asked what was evaluated.
          if (!seen) break;
          seen->merge(*branch);
        }
      }
      // An aborted alternative looks like a mismatch, so this must come before `any` is read.
      if (ctx.aborted) return false;
      if (!any) return fail(error, path, "matches none of the alternatives (anyOf)");
    }
    if (!node.one_of.empty()) {
      int count = 0;
      std::unique_ptr<Annotations> chosen;
      for (const Node* schema : node.one_of) {
        auto branch = seen ? std::make_unique<Annotations>() : nullptr;
        if (check(*schema, value, path, nullptr, depth, ctx, branch.get())) {
          // A second match already decides the failure, so the remaining alternatives need no
          // check.
          if (++count > 1) break;
          chosen = std::move(branch);
        }
      }
      if (ctx.aborted) return false;
      if (count == 0) return fail(error, path, "matches none of the alternatives (oneOf)");
      if (count > 1) return fail(error, path, "matches more than one alternative (oneOf)");
      // `chosen` is set here: the count is exactly 1, and a branch record exists whenever `seen`
      // does.
      if (seen) seen->merge(*chosen);
    }
    if (node.not_schema) {
      // Passes no annotations, because what a schema under `not` looked at does not count as
      // evaluated.
      const bool matched = check(*node.not_schema, value, path, nullptr, depth, ctx, nullptr);
      // Without this test the false of an aborted check would be turned into a pass.
      if (ctx.aborted) return false;
      if (matched) return fail(error, path, "matches a schema it must not match (not)");
    }
    if (node.if_schema) {
      auto condition = seen ? std::make_unique<Annotations>() : nullptr;
      // The condition only chooses a branch, so its failure is not reported. If it holds, what it
      // evaluated counts even when there is no `then`.
      const bool holds = check(*node.if_schema, value, path, nullptr, depth, ctx, condition.get());
      if (ctx.aborted) return false;
      if (holds) {
        if (seen) seen->merge(*condition);
        if (node.then_schema && !check(*node.then_schema, value, path, error, depth, ctx, seen)) return false;
      } else if (node.else_schema && !check(*node.else_schema, value, path, error, depth, ctx, seen)) {
        return false;
      }
    }
    return true;
  }
};

// White space as ECMAScript's \s knows it (RE2's \s is ASCII only).
constexpr const char* kEcmaSpace =
    "\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

// Unicode property names as ECMAScript spells them, and as RE2 does.
const char* short_property(const std::string& name) {
  static const std::pair<const char*, const char*> names[] = {
      {"Letter", "L"},          {"Cased_Letter", "L"},   {"Uppercase_Letter", "Lu"},
      {"Lowercase_Letter", "Ll"}, {"Titlecase_Letter", "Lt"}, {"Modifier_Letter", "Lm"},
      {"Other_Letter", "Lo"},   {"Mark", "M"},           {"Number", "N"},
      {"Decimal_Number", "Nd"}, {"digit", "Nd"},         {"Letter_Number", "Nl"},
      {"Other_Number", "No"},   {"Punctuation", "P"},    {"punct", "P"},
      {"Symbol", "S"},          {"Separator", "Z"},      {"Space_Separator", "Zs"},
      {"Other", "C"},           {"Control", "Cc"},       {"cntrl", "Cc"},
      {"Format", "Cf"},         {"Private_Use", "Co"},   {"Surrogate", "Cs"}};
  // Null tells the caller to keep the name, as for short names and scripts.
  for (const auto& [long_name, short_name] : names) {
    if (name == long_name) return short_name;
  }
  return nullptr;
}

// The cast keeps bytes above 0x7F from reaching isxdigit as negative numbers.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// An ECMAScript pattern (as JSON Schema writes them) in RE2's syntax. RE2
// refuses what it cannot do in linear time (back-references, look-around);
// the rest is translated where the two differ: `.`, \s, \S, \uXXXX, \u{...},
// \cX, long property names and `[` inside a class.
std::string ecma_to_re2(const std::string& source) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\\' && i + 1 < source.size()) {
      // Takes the escape letter too, so branches that need no more characters can leave `i` where
      // it is.
      const char e = source[++i];
      if (e == 'u' && i + 1 < source.size() && source[i + 1] == '{') {
        std::size_t close = source.find('}', i + 2);
        if (close == std::string::npos) return source;  // RE2 reports the error
        out += "\\x{" + source.substr(i + 2, close - i - 2) + "}";
        i = close;
      } else if (e == 'u' && i + 4 < source.size() && is_hex(source[i + 1]) && is_hex(source[i + 2]) &&
                 is_hex(source[i + 3]) && is_hex(source[i + 4])) {
        // The four characters were tested as hex digits, so stoul cannot throw.
        unsigned unit = static_cast<unsigned>(std::stoul(source.substr(i + 1, 4), nullptr, 16));
        i += 4;
        // A surrogate pair written as two escapes is one code point.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 6 < source.size() && source[i + 1] == '\\' &&
            source[i + 2] == 'u') {
          unsigned low = static_cast<unsigned>(std::strtoul(source.substr(i + 3, 4).c_str(), nullptr, 16));
          if (low >= 0xDC00 && low < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        char hex[16];
        std::snprintf(hex, sizeof hex, "\\x{%X}", unit);
        out += hex;
      } else if (e == 's') {
        // kEcmaSpace is a bare list of characters, so outside a class it needs brackets of its
        // own.
        out += in_class ? std::string(kEcmaSpace) : "[" + std::string(kEcmaSpace) + "]";
      } else if (e == 'S') {
        // Inside a class RE2's own \S, which differs only on non-ASCII spaces.
        out += in_class ? "\\S" : "[^" + std::string(kEcmaSpace) + "]";
      } else if (e == 'c' && i + 1 < source.size() && std::isalpha(static_cast<unsigned char>(source[i + 1]))) {
        char hex[16];
        // The remainder drops the letter's case and gives its place in the alphabet: J is 74, and
        // 74 % 32 = 10, a line feed.
        std::snprintf(hex, sizeof hex, "\\x{%X}", static_cast<unsigned>(source[++i]) % 32);
        out += hex;
      } else if ((e == 'p' || e == 'P') && i + 1 < source.size() && source[i + 1] == '{') {
        std::size_t close = source.find('}', i + 2);
        if (close == std::string::npos) return source;
        std::string name = source.substr(i + 2, close - i - 2);
        for (const char* prefix : {"General_Category=", "gc=", "Script=", "sc=", "Script_Extensions=", "scx="}) {
          // RE2 takes the bare value, so "Script=Greek" becomes "Greek".
          if (name.rfind(prefix, 0) == 0) name = name.substr(std::strlen(prefix));
        }
        if (const char* short_name = short_property(name)) name = short_name;
        out += std::string("\\") + e + "{" + name + "}";
        i = close;
      } else if (e == '0' && (i + 1 >= source.size() || !std::isdigit(static_cast<unsigned char>(source[i + 1])))) {
        // \0 is the NUL character in ECMAScript. When another digit follows, the escape falls to
        // the last branch unchanged.
        out += "\\x00";
      } else {
        // Other escapes, such as \d, \b or an escaped bracket, pass through as written. What RE2
        // does not know makes the compile fail, which pattern() reports.
        out += '\\';
        out += e;
      }
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      // Inside a class ECMAScript takes [ as a plain character, but RE2 would read "[:" as the
      // start of a named class, so it is escaped.
      out += c == '[' ? std::string("\\[") : std::string(1, c);
      continue;
    }
    if (c == '[') {
      // ECMAScript's [] matches nothing and [^] anything; RE2 has neither.
      if (source.compare(i, 2, "[]") == 0) {
        out += "[^\\x00-\\x{10FFFF}]";
        ++i;
      } else if (source.compare(i, 3, "[^]") == 0) {
        out += "[\\x00-\\x{10FFFF}]";
        i += 2;
      } else {
        in_class = true;
        out += c;
        if (i + 1 < source.size() && source[i + 1] == '^') out += source[++i];
      }
    } else if (c == '.') {
      // ECMAScript's dot leaves out four line terminators, while RE2's leaves out only \n.
      out += "[^\\n\\r\\x{2028}\\x{2029}]";
    } else if (c == '(' && source.compare(i, 3, "(?<") == 0 && i + 3 < source.size() && source[i + 3] != '=' &&
               source[i + 3] != '!') {
      // Look-behind, (?<= and (?<!, is kept out of this branch and stays as written, so RE2
      // refuses it instead of seeing a group name.
      out += "(?P<";  // a named group
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Values in an instance (containers and scalars), counted without recursion.
std::size_t value_count(const json& value) {
  std::size_t count = 0;
  std::vector<const json*> stack{&value};
  while (!stack.empty()) {
    const json* node = stack.back();
    stack.pop_back();
    ++count;
    if (node->is_structured()) {
      for (const json& child : *node) stack.push_back(&child);
    }
  }
  return count;
}

class Compiler {
 public:
  // Both references must outlive the compiler. The nodes go into the caller's deque, so they
  // remain after the compiler is gone.
  Compiler(const json& root, std::deque<Node>& nodes) : root_(root), nodes_(nodes) {}

  const Node* compile_root() {
    // Compiles what can be reached through keywords; references met on the way are only collected
    // in pending_.
    const Node* top = compile(root_, "");
    // References may lead to parts of the schema not compiled yet, which may
    // hold references and anchors of their own; anchors are looked up last.
    std::vector<std::pair<Node*, std::string>> by_anchor;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      // Walked by index and copied out, because resolve() may compile more schemas and append to
      // pending_, which can move its storage.
      auto [node, fragment] = pending_[i];
      if (!fragment.empty() && fragment[0] != '/') {
        by_anchor.emplace_back(node, fragment);
      } else {
        // The fragment is a JSON pointer, and the empty one means the root. Compiling its target
        // here may add anchors, which is why by_anchor waits.
        node->ref = resolve(fragment, node->location);
      }
    }
    for (const auto& [node, name] : by_anchor) {
      auto found = anchors_.find(name);
      // By now the pointer targets are compiled too, so a name not found here was declared in no
      // compiled schema.
      if (found == anchors_.end()) refuse(node->location, "$ref \"#" + name + "\" names no anchor");
      node->ref = found->second;
    }
    return top;
  }

 private:
  [[noreturn]] static void refuse(const std::string& where, const std::string& what) {
    throw SchemaError("Schema at \"" + where + "\": " + what);
  }

  const Node* resolve(const std::string& pointer, const std::string& from) {
    // Reuses a node compiled before, so a schema that refers to itself gets a pointer back and is
    // not compiled again.
    if (auto found = by_pointer_.find(pointer); found != by_pointer_.end()) return found->second;
    const json* target = &root_;
    // Starts behind the leading slash and takes one token per turn. "/a/" gives the tokens "a" and
    // "", since an empty key is a valid one.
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
    // The place was not reached as a schema so far, for example below an unknown keyword, and is
    // compiled under the pointer that names it.
    return compile(*target, pointer);
  }

  Node* new_node(const std::string& pointer) {
    nodes_.emplace_back();
    // Adding to the end of a deque leaves existing elements in place, so pointers to earlier nodes
    // stay valid. A vector could move them.
    Node* node = &nodes_.back();
    node->location = pointer;
    // Registered before its contents are compiled, so later requests for the same pointer find
    // this node.
    by_pointer_[pointer] = node;
    return node;
  }

  const Node* sub(const json& schema, const std::string& pointer) {
    // A reference may have compiled this place already. After one to "/x/items", compiling "/x"
    // reuses that node.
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
    // Accepts 3.0 as well as 3, as the draft counts both as integers.
    if (!is_integer(value) || value.get<double>() < 0) refuse(pointer, "must be a non-negative integer");
    double d = value.get<double>();
    // Very large bounds are cut to 1e15, which keeps the cast to std::size_t in range.
    return d > 1e15 ? static_cast<std::size_t>(1e15) : static_cast<std::size_t>(d);
  }

  static json number(const json& value, const std::string& pointer) {
    if (!value.is_number()) refuse(pointer, "must be a number");
    // Returned as JSON and not as a double, so the bound keeps its digits for compare_numbers.
    return value;
  }

  static Pattern pattern(const json& value, const std::string& pointer) {
    if (!value.is_string()) refuse(pointer, "a pattern must be a string");
    const std::string& source = value.get_ref<const std::string&>();
    re2::RE2::Options options;
    // RE2 would otherwise write the error to its own log; refuse() reports it with the place in
    // the schema.
    options.set_log_errors(false);
    options.set_encoding(re2::RE2::Options::EncodingUTF8);
    auto regex = std::make_shared<const re2::RE2>(ecma_to_re2(source), options);
    if (!regex->ok()) refuse(pointer, "pattern \"" + source + "\" is not supported: " + regex->error());
    return Pattern{source, std::move(regex)};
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
    // Also reached by a type that is not a string. refuse() does not return, so no value is needed
    // after it.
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
    // The node exists before its keywords are read, because children and references record
    // pointers to it.
    Node* node = new_node(pointer);
    if (schema.is_boolean()) {
      node->boolean = schema.get<bool>() ? 1 : 0;
      return node;
    }
    if (!schema.is_object()) refuse(pointer, "a schema must be an object or a boolean");
    for (auto it = schema.begin(); it != schema.end(); ++it) {
      const std::string& key = it.key();
      const json& value = it.value();
      // The key is escaped so that `here` is a valid JSON pointer even for a name with a slash. It
      // serves both in messages and as the key of by_pointer_.
      const std::string here = pointer + "/" + escape_token(key);
      if (key == "$schema") {
        if (!value.is_string() || value.get<std::string>().find("2020-12") == std::string::npos) {
          refuse(here, "only draft 2020-12 schemas are supported");
        }
      } else if (key == "$id") {
        // An $id at the root is accepted without effect. Further in it would change what "#..."
        // refers to, which resolve() does not follow.
        if (!pointer.empty()) refuse(here, "$id is supported only at the root");
      } else if (key == "$defs") {
        if (!value.is_object()) refuse(here, "$defs must be an object");
        // Definitions are compiled whether or not a $ref uses them, so a mistake in an unused one
        // is refused and anchors inside them are known.
        for (auto d = value.begin(); d != value.end(); ++d) sub(d.value(), here + "/" + escape_token(d.key()));
      } else if (key == "$ref") {
        if (!value.is_string() || value.get<std::string>().rfind('#', 0) != 0) {
          refuse(here, "only local references (\"#...\") are supported");
        }
        // Left for compile_root, as the target may come later. "#/$defs/a%20b" is kept as
        // "/$defs/a b", and "#" alone as the empty pointer of the root.
        pending_.emplace_back(node, percent_decode(value.get<std::string>().substr(1)));
      } else if (key == "$anchor" || key == "$dynamicAnchor") {
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) refuse(here, "an anchor must be a name");
        // emplace keeps the first node when a name is declared twice. A $dynamicAnchor is recorded
        // like a plain anchor, so $ref can name it.
        anchors_.emplace(value.get<std::string>(), node);
      } else if (key == "$dynamicRef") {
        refuse(here, "$dynamicRef is not supported");
      } else if (key == "unevaluatedProperties") {
        node->unevaluated_properties = sub(value, here);
      } else if (key == "unevaluatedItems") {
        node->unevaluated_items = sub(value, here);
      } else if (key == "type") {
        if (value.is_array()) {
          for (const json& t : value) node->types |= type_bit(t, here);
          // An empty list leaves 0, which would read as no type keyword at all, so it is refused.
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
          // The key itself is the pattern; it is wrapped as JSON because pattern() takes a value.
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
        // is_multiple_of relies on a positive divisor: it drops signs and divides by the digits.
        if (compare_numbers(*node->multiple_of, json(0)) <= 0) refuse(here, "multipleOf must be greater than 0");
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
      }
      // Any other keyword is unknown to draft 2020-12 (or an annotation) and
      // is ignored, as the draft says.
    }
    // "then" and "else" without "if" do nothing.
    if (!node->if_schema) node->then_schema = node->else_schema = nullptr;
    // A contains bound without contains does nothing.
    if (!node->contains) node->min_contains = node->max_contains = std::nullopt;
    return node;
  }

  // Refers to the copy held by Compiled; resolve() walks it from the top.
  const json& root_;
  std::deque<Node>& nodes_;
  // Nodes by JSON pointer, with "" for the root.
  std::unordered_map<std::string, Node*> by_pointer_;
  // Nodes with a $ref and its decoded fragment, in the order they were met.
  std::vector<std::pair<Node*, std::string>> pending_;
  // Anchor names to nodes, complete only once the pointers in pending_ are resolved.
  std::unordered_map<std::string, const Node*> anchors_;
};

}  // namespace

struct JsonSchema::Compiled {
  json source;
  // Owns the nodes. The pointers between them lead into this deque, so it must not be copied or
  // shrunk while `root` is in use.
  std::deque<Node> nodes;
  const Node* root = nullptr;
};

JsonSchema JsonSchema::compile(const json& schema) {
  // Compiling and copying recurse once per level: measure first, without
  // recursion.
  if (nesting_depth(schema, kMaxSchemaNesting) > kMaxSchemaNesting) {
    throw SchemaError("The schema nests more than " + std::to_string(kMaxSchemaNesting) + " levels deep");
  }
  auto compiled = std::make_shared<Compiled>();
  // The compiler reads this copy by reference, so it must be filled before compile_root runs.
  compiled->source = schema;
  Compiler compiler(compiled->source, compiled->nodes);
  compiled->root = compiler.compile_root();
  // The finished schema is handed over through a shared pointer, so the nodes keep their
  // addresses.
  return JsonSchema(std::move(compiled));
}

std::optional<std::string> JsonSchema::first_error(const json& instance) const {
  // New for each call, because its answers are keyed by the addresses of this instance's values.
  Context ctx;
  ctx.work_left = kBaseWork + kWorkPerValue * value_count(instance);
  std::string error;
  // The link without a parent, which pointer_of leaves out of its text.
  Path root;
  const bool ok = Checker::check(*compiled_->root, instance, &root, &error, 0, ctx, nullptr);
  // Comes before `ok` and `error`, since after an abort neither is a real answer about the
  // instance.
  if (ctx.aborted) return ctx.abort_message;
  if (ok) return std::nullopt;
  return error;
}

std::size_t nesting_depth(const json& value, std::size_t stop_after) {
  // Depth-first with an explicit stack of (container, depth).
  std::vector<std::pair<const json*, std::size_t>> stack{{&value, 1}};
  // Stays 0 for a scalar. {} counts as 1 and {"a": [1]} as 2.
  std::size_t deepest = 0;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth);
    // Stops at the first container beyond the limit, so the result then says only that the limit
    // was passed, not how deep the value goes.
    if (deepest > stop_after) return deepest;
    for (const json& child : *node) {
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

bool json_equal(const json& a, const json& b) {
  // Comes before the type test because 1 and 1.0 are stored as different types but are equal in
  // JSON Schema.
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding each key of `a` in `b` is enough; `b` cannot hold another one.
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
  // Left for values that are neither numbers nor containers, such as strings, booleans and null.
  return a == b;
}

}  // namespace tarvoss::net
