/*
 * Reads, stores, deletes and merges values in nested maps. KeyPath turns text into components, and
 * walk() follows them down layer by layer for the get, set and delete functions, which hand it
 * either the whole path or all but the last component. The components passed on the way are kept
 * as pointers, so that an error can name the layer where it arose and a deletion can find the
 * layers again. deep_merge() uses no paths and builds a new map.
 */
#include "core/config/option_paths.h"

namespace tarvoss::config {
namespace {

std::string kind_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a flag";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "a dictionary";
    default: return "an unsupported value";
  }
}

// "root dictionary" or "nested dictionary a/b" for the layer reached by the
// first `depth` walked components.
std::string layer_name(const std::vector<const std::string*>& walked, size_t depth) {
  if (depth == 0) return "root dictionary";
  std::string out = "nested dictionary ";
  for (size_t i = 0; i < depth; ++i) {
    if (i) out += '/';
    out += *walked[i];
  }
  return out;
}

[[noreturn]] void not_found(const std::string& key, const std::vector<const std::string*>& walked, size_t depth) {
  throw KeyNotFoundError("Key '" + key + "' not in " + layer_name(walked, depth) + ".");
}

[[noreturn]] void not_a_map(const json& value, const std::vector<const std::string*>& walked, size_t depth) {
  throw KeyTypeError("Expected a dictionary at " + layer_name(walked, depth) + " but found " +
                     kind_name(value) + ".");
}

// Walks the non-empty components of [begin, end) from `map`; `walked` records
// them for the error texts.
json& walk(json& map, const std::vector<std::string>& comps, size_t end, bool create,
           std::vector<const std::string*>& walked) {
  json* current = &map;
  for (size_t i = 0; i < end; ++i) {
    const std::string& key = comps[i];
    if (key.empty()) continue;
    // Checked before each step and not after it, so the value finally returned may be of any kind.
    // For "a/b" with a = 5, the step to b throws "Expected a dictionary at nested dictionary a but
    // found a number."
    if (!current->is_object()) not_a_map(*current, walked, walked.size());
    auto it = current->find(key);
    if (it == current->end()) {
      if (!create) not_found(key, walked, walked.size());
      // Below a newly added layer every further key is missing too, so a type error can only come
      // before the first insertion.
      it = current->emplace(key, json::object()).first;
    }
    // Points into the caller's path, which must outlive `walked`. Skipped empty components are not
    // recorded, so the size can be smaller than i.
    walked.push_back(&key);
    current = &*it;
  }
  return *current;
}

// The last key of a path that must name one; throws when there is none.
const std::string& last_key(const KeyPath& path) {
  const auto& comps = path.components();
  if (comps.empty() || comps.back().empty()) throw KeyTypeError("No dictionary key path was specified.");
  return comps.back();
}

}  // namespace

KeyPath::KeyPath(std::string_view text) {
  if (!text.empty() && text.front() == '/') text.remove_prefix(1);
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  size_t start = 0;
  // Yields at least one component: "" and "/" give a single empty one, "/a//b/" gives "a", "",
  // "b".
  while (true) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      components_.emplace_back(text.substr(start));
      break;
    }
    components_.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string KeyPath::text() const {
  std::string out;
  for (size_t i = 0; i < components_.size(); ++i) {
    if (i) out += '/';
    out += components_[i];
  }
  return out;
}

json& get_item_from_dict(json& map, const KeyPath& path, bool create) {
  std::vector<const std::string*> walked;
  return walk(map, path.components(), path.components().size(), create, walked);
}

const json& get_item_from_dict(const json& map, const KeyPath& path) {
  // Without create mode nothing is changed, so the const walk is safe.
  return get_item_from_dict(const_cast<json&>(map), path, false);
}

bool set_item_in_dict(json& map, const KeyPath& path, json value, bool create) {
  // Runs before the walk, so a path without a last key adds no layers, and comps.size() - 1 below
  // cannot wrap around.
  const std::string& key = last_key(path);
  const auto& comps = path.components();
  std::vector<const std::string*> walked;
  json& parent = walk(map, comps, comps.size() - 1, create, walked);
  if (!parent.is_object()) not_a_map(parent, walked, walked.size());
  // operator[] below would add a missing key silently, so its absence has to be caught here.
  if (!create && !parent.contains(key)) not_found(key, walked, walked.size());
  parent[key] = std::move(value);
  return true;
}

bool delete_item_from_dict(json& map, const KeyPath& path, bool delete_empty_layers) {
  const std::string& key = last_key(path);
  const auto& comps = path.components();
  std::vector<const std::string*> walked;
  json& parent = walk(map, comps, comps.size() - 1, false, walked);
  if (!parent.is_object()) not_a_map(parent, walked, walked.size());
  auto it = parent.find(key);
  if (it == parent.end()) return false;
  parent.erase(it);
  if (!delete_empty_layers) return true;
  // Collect the layers again (root first) and drop the empty ones bottom-up.
  std::vector<json*> layers{&map};
  // layers[n] is reached through walked[n - 1]: deleting "a/b/c" gives the map itself, a and b. If
  // b is now empty it is erased from a, then a is examined; the first layer that still holds
  // something ends the climb.
  for (const std::string* k : walked) layers.push_back(&layers.back()->at(*k));
  for (size_t depth = walked.size(); depth > 0; --depth) {
    json& layer = *layers[depth];
    if (!layer.is_object() || !layer.empty()) break;
    layers[depth - 1]->erase(*walked[depth - 1]);
  }
  return true;
}

json deep_merge(const json& base, const json& override, bool override_wins) {
  // When either side is not a map there is nothing to combine, so one side is taken whole. A null
  // in the override therefore replaces a value and does not delete the key.
  if (!base.is_object() || !override.is_object()) return override_wins ? override : base;
  json result = base;
  // Merging {a: {x: 2, y: 3}} over {a: {x: 1}} gives {a: {x: 2, y: 3}}, or {a: {x: 1, y: 3}} when
  // the base wins.
  for (const auto& [key, value] : override.items()) {
    auto it = result.find(key);
    if (it == result.end()) {
      result[key] = value;
    } else if (it->is_object() && value.is_object()) {
      *it = deep_merge(*it, value, override_wins);
    } else if (override_wins) {
      *it = value;
    }
  }
  return result;
}

}  // namespace tarvoss::config
