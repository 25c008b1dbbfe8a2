// Key paths into option maps and the merge of a server's overrides over the
// defaults. Input: a key path on the first line, a value (JSON, else the
// line as text) on the second, then JSON: a map, or a list of two maps (the
// defaults and the overrides).
#include <utility>
#include <vector>

#include "core/config/option_paths.h"
#include "fuzz_support.h"

namespace {

using tarvoss::json;
namespace config = tarvoss::config;

// The merge rule, checked level by level: maps merge, everything else is
// taken whole from the side that wins; base keys first, then new keys.
void check_merge(const json& base, const json& over, const json& merged, bool wins) {
  if (!base.is_object() || !over.is_object()) {
    FUZZ_CHECK(merged == (wins ? over : base), "a value that is not a map is taken whole");
    return;
  }
  FUZZ_CHECK(merged.is_object(), "maps merge into a map");
  auto at = merged.begin();
  for (const auto& [key, value] : base.items()) {
    FUZZ_CHECK(at != merged.end() && at.key() == key, "base keys keep their order: " + key);
    const auto in_over = over.find(key);
    if (in_over == over.end()) FUZZ_CHECK(at.value() == value, "untouched key kept: " + key);
    else check_merge(value, *in_over, at.value(), wins);
    ++at;
  }
  for (const auto& [key, value] : over.items()) {
    if (base.contains(key)) continue;
    FUZZ_CHECK(at != merged.end() && at.key() == key && at.value() == value, "new keys follow: " + key);
    ++at;
  }
  FUZZ_CHECK(at == merged.end(), "nothing else in the merge");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvoss::fuzz::Input in(data, size);
  const std::string path_text = in.line(4096);
  const std::string value_text = in.line();
  json value;
  if (!tarvoss::fuzz::parse_json(value_text, value)) value = value_text;
  json doc;
  if (!tarvoss::fuzz::parse_json(in.rest(), doc)) doc = json::object();
  const json base = doc.is_array() && !doc.empty() ? doc[0] : doc;
  const json over = doc.is_array() && doc.size() > 1 ? doc[1] : json::object();

  // Both merges, and a merge with nothing that changes nothing.
  if (base.is_object() && over.is_object()) {
    check_merge(base, over, config::deep_merge(base, over, true), true);
    check_merge(base, over, config::deep_merge(base, over, false), false);
    FUZZ_CHECK(config::deep_merge(base, json::object()) == base, "merging nothing");
  }

  const config::KeyPath path(path_text);
  json map = base;
  bool stored = false;
  try {
    stored = config::set_item_in_dict(map, path, value, true);
  } catch (const config::KeyPathError&) {
  }
  if (!stored) {
    FUZZ_CHECK(map == base || !base.is_object(), "a refused set changes nothing visible");
    return 0;
  }
  FUZZ_CHECK(config::get_item_from_dict(std::as_const(map), path) == value, "read back what was set");

  // Setting an existing key again without create keeps every key in place.
  json again = map;
  config::set_item_in_dict(again, path, json("other"), false);
  FUZZ_CHECK(config::get_item_from_dict(std::as_const(again), path) == "other", "set again");
  std::vector<std::string> keys_before, keys_after;
  for (const auto& [k, v] : map.items()) keys_before.push_back(k);
  for (const auto& [k, v] : again.items()) keys_after.push_back(k);
  FUZZ_CHECK(keys_before == keys_after, "an existing key keeps its place");

  // Deleting it: gone afterwards, and a second delete reports nothing to do.
  json kept_layers = map;
  FUZZ_CHECK(config::delete_item_from_dict(kept_layers, path, false), "delete what was set");
  bool gone = false;
  try {
    config::get_item_from_dict(std::as_const(kept_layers), path);
  } catch (const config::KeyNotFoundError&) {
    gone = true;
  }
  FUZZ_CHECK(gone, "a deleted key is not found");
  FUZZ_CHECK(!config::delete_item_from_dict(kept_layers, path, false), "deleting twice");

  json pruned = map;
  FUZZ_CHECK(config::delete_item_from_dict(pruned, path, true), "delete with pruning");
  FUZZ_CHECK(pruned.is_object(), "the root map is never removed");

  // The merge with the changed map as overrides gives the value at the path.
  if (base.is_object()) {
    const json merged = config::deep_merge(base, map);
    FUZZ_CHECK(config::get_item_from_dict(std::as_const(merged), path) == value, "override wins at the path");
  }
  return 0;
}
