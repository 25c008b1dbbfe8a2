#pragma once
// Key paths into nested option maps ("audio/music_volume",
// "social/language_subscriptions/Czech") and the merge of a server's overrides
// over the default profile. Used by the configuration store and by the main
// window on its own copy of the options.
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace tarvoss::config {

// Every key-path failure. The two kinds below say which.
class KeyPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A key that is not there: "Key 'x' not in root dictionary." or
// "Key 'x' not in nested dictionary audio/sub.".
class KeyNotFoundError : public KeyPathError {
 public:
  using KeyPathError::KeyPathError;
};
// A value on the way that is not a map, or no path at all
// ("No dictionary key path was specified.").
class KeyTypeError : public KeyPathError {
 public:
  using KeyPathError::KeyPathError;
};

// A text path loses one leading and one trailing "/" and is split at every
// "/"; a list of components is taken as it is. Empty components are skipped
// when walking (a doubled "/"), but an empty last component means "no key".
class KeyPath {
 public:
  KeyPath(std::string_view text);
  KeyPath(const char* text) : KeyPath(std::string_view(text)) {}
  KeyPath(const std::string& text) : KeyPath(std::string_view(text)) {}
  KeyPath(std::vector<std::string> components) : components_(std::move(components)) {}
  KeyPath(std::initializer_list<std::string> components) : components_(components) {}

  const std::vector<std::string>& components() const { return components_; }
  std::string text() const;  // components joined with "/"

 private:
  std::vector<std::string> components_;
};

// The value at `path` (the map itself for an empty path). With `create`,
// missing layers are added as empty maps; without it a missing key throws
// KeyNotFoundError. Stepping into a value that is not a map throws KeyTypeError.
json& get_item_from_dict(json& map, const KeyPath& path, bool create = false);
const json& get_item_from_dict(const json& map, const KeyPath& path);

// Stores `value` at `path`; an existing key keeps its place, a new one goes at
// the end. Without `create`, every layer and the last key must exist.
// Returns true; failures throw as above.
bool set_item_in_dict(json& map, const KeyPath& path, json value, bool create = false);

// Removes the key at `path`. Returns false (changing nothing) when the last
// key is absent; a missing layer on the way throws KeyNotFoundError. With
// `delete_empty_layers`, layers left empty are removed on the way up; the map
// passed in is never removed.
bool delete_item_from_dict(json& map, const KeyPath& path, bool delete_empty_layers = true);

// A fresh map: `base` with `override` merged over it. Maps merge recursively,
// lists and other values are replaced whole, keys keep the base's order and
// keys only the override has follow. With `override_wins` false the base
// keeps its values and the override only adds missing keys.
json deep_merge(const json& base, const json& override, bool override_wins = true);

}  // namespace tarvoss::config
