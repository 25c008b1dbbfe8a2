/*
 * Keeps account secrets under a three-part key, either in a map in this process or in the
 * desktop's Secret Service through libsecret. The service-backed store puts each write or delete
 * in a pending map first, and flush_pending then sends the map out; a read flushes too before its
 * lookup. run_bounded turns asynchronous calls into blocking ones with a time limit and throws on
 * a timeout. The public operations catch such failures and pass them to fall_back, which starts a
 * pause during which the service is left alone. One mutex guards the pending map and the outage
 * state.
 */
#include "core/config/credential_store.h"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "core/common/logging.h"

namespace tarvoss::config {

std::optional<std::string> MemoryCredentialStore::read_secret(const std::string& server_id,
                                                              const std::string& account_id,
                                                              const std::string& kind) {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find({server_id, account_id, kind});
  // A missing entry is nullopt, so a stored empty string stays distinct from no entry at all.
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::write_secret(const std::string& server_id, const std::string& account_id,
                                         const std::string& kind, const std::string& value) {
  std::lock_guard lock(mutex_);
  secrets_[{server_id, account_id, kind}] = value;
}

void MemoryCredentialStore::delete_secret(const std::string& server_id, const std::string& account_id,
                                          const std::string& kind) {
  std::lock_guard lock(mutex_);
  secrets_.erase({server_id, account_id, kind});
}

size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return secrets_.size();
}

namespace {

// Entries are found again by the schema name and these attributes, so changing either would leave
// stored secrets unfound. The schema is static because libsecret gets a pointer to it, and the
// entry with the null name ends the attribute list.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tarvoss.Client.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"server_id", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account_id", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Links one asynchronous call to its waiter: result stays null until on_ready runs, and then holds
// a reference that the waiter must release.
struct PendingCall {
  GAsyncResult* result = nullptr;
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  // GIO drops its own reference once the callback returns, so one is taken here to keep the result
  // for the finish call.
  static_cast<PendingCall*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_deadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// Calls that never came back keep their context and record alive (a late
// reply may still be queued into them); held here so they stay reachable.
std::mutex parked_mutex;
// A pointer that is never freed, so no destructor runs at exit while a late reply could still use
// a parked record.
std::vector<std::pair<GMainContext*, PendingCall*>>* parked_calls = nullptr;

// Runs the context until the call has a result or ms have passed. The iteration blocks, so without
// the timer a silent service would hold the thread for good. The timer writes to a local variable
// and must therefore be destroyed before returning.
void wait_on(GMainContext* ctx, PendingCall* call, unsigned ms) {
  bool over = false;
  GSource* timer = g_timeout_source_new(ms);
  g_source_set_callback(timer, on_deadline, &over, nullptr);
  g_source_attach(timer, ctx);
  while (!call->result && !over) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Runs one asynchronous libsecret call on a private main context (as the
// library's own blocking calls do) but gives up after `timeout`. Returns the
// result, which the caller finishes and unrefs; throws on a timeout.
GAsyncResult* run_bounded(const Start& start, std::chrono::milliseconds timeout) {
  GMainContext* ctx = g_main_context_new();
  // GIO delivers a call's reply to the context that was the thread default when the call started.
  // The push must come before start, and the pop must happen on this same thread.
  g_main_context_push_thread_default(ctx);
  GCancellable* cancellable = g_cancellable_new();
  auto* call = new PendingCall;
  start(cancellable, on_ready, call);
  wait_on(ctx, call, static_cast<unsigned>(timeout.count()));
  const bool timed_out = !call->result;
  if (timed_out) {
    // Cancelling normally ends a stuck D-Bus call at once with an error.
    g_cancellable_cancel(cancellable);
    // The grace period lets the cancelled call report back so that its memory can be freed. It
    // adds to the limit: with a timeout of 5000 ms the caller may wait about 5500 ms.
    wait_on(ctx, call, 500);
  }
  g_main_context_pop_thread_default(ctx);
  g_object_unref(cancellable);
  if (!call->result) {
    std::lock_guard lock(parked_mutex);
    if (!parked_calls) parked_calls = new std::vector<std::pair<GMainContext*, PendingCall*>>;
    parked_calls->emplace_back(ctx, call);
  } else {
    GAsyncResult* result = call->result;
    delete call;
    g_main_context_unref(ctx);
    // A reply that arrives only after the timeout is dropped and still counts as a failure, even
    // if the operation took effect. A write may thus be sent twice, which stores the same value
    // again.
    if (!timed_out) return result;
    g_object_unref(result);
  }
  throw std::runtime_error("the Secret Service did not answer within " + std::to_string(timeout.count()) +
                           " ms");
}

// Takes ownership of the error: the message is copied before the error is freed. Null means
// success and returns quietly.
void throw_if(GError* error) {
  if (!error) return;
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  throw std::runtime_error(message);
}

// The text is for people browsing their keyring; lookups go by the attributes. Kind
// "refresh_token" with account A1 and server S1 gives "Tarvoss refresh token for account A1 on
// server S1".
std::string label_for(const std::string& server_id, const std::string& account_id, std::string kind) {
  for (char& c : kind) {
    if (c == '_') c = ' ';
  }
  return "Tarvoss " + kind + " for account " + account_id + " on server " + server_id;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout, std::chrono::milliseconds retry_pause,
                                       std::chrono::milliseconds unlock_timeout)
    : timeout_(timeout), retry_pause_(retry_pause), unlock_timeout_(unlock_timeout) {}

bool SecretServiceStore::locked() const {
  std::lock_guard lock(mutex_);
  return failing_ && locked_;
}

std::string SecretServiceStore::failure() const {
  std::lock_guard lock(mutex_);
  return failing_ ? failure_reason_ : std::string();
}

bool SecretServiceStore::in_memory() const {
  std::lock_guard lock(mutex_);
  return failing_ || !pending_.empty();
}

// Expects the mutex to be held. With a retry pause of 30 s, a failure at second 100 keeps
// operations in memory until second 130, so they don't each wait for a timeout. The steady clock
// keeps the pause right when the system time is changed.
bool SecretServiceStore::service_due() const {
  return !failing_ || std::chrono::steady_clock::now() >= retry_at_;
}

// Expects the mutex to be held. Pending entries are left as they are, for the next flush to send.
void SecretServiceStore::fall_back(const std::string& reason, bool locked) {
  retry_at_ = std::chrono::steady_clock::now() + retry_pause_;
  failure_reason_ = reason;
  // libsecret keeps the service it first reached, by the daemon's unique bus
  // name: a keyring that was restarted would never be found again. The next
  // try looks the service up afresh.
  secret_service_disconnect();
  unlock_checked_ = false;
  // Worked out before the fields are overwritten. An outage that changes between locked and not
  // locked is logged again, while a mere change of reason is not.
  const bool said = failing_ && locked_ == locked;
  failing_ = true;
  locked_ = locked;
  if (said) return;  // said once per outage
  logging::note("The Secret Service is not available (" + reason +
                "); passwords and refresh tokens are kept in memory for this run only until it answers.");
}

// Returns when the default collection is open or doesn't exist, and throws otherwise. It makes up
// to four bounded calls in a row, so with limits of 5 s and 60 s it can take about 75 s plus the
// grace periods.
void SecretServiceStore::unlock_if_locked() {
  // By D-Bus paths, as the password calls themselves reach the service: no
  // collection proxy is made for this check.
  GAsyncResult* result = run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, c, cb, data);
      },
      timeout_);
  GError* error = nullptr;
  SecretService* service = secret_service_get_finish(result, &error);
  g_object_unref(result);
  throw_if(error);
  // Frees the service and the path on each way out, including the throws below. The path is filled
  // in later and may still be null, which g_free accepts.
  struct Release {
    SecretService* service;
    gchar* path = nullptr;
    ~Release() {
      g_free(path);
      g_object_unref(service);
    }
  } held{service};
  result = run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_read_alias_dbus_path(service, "default", c, cb, data);
      },
      timeout_);
  held.path = secret_service_read_alias_dbus_path_finish(service, result, &error);
  g_object_unref(result);
  throw_if(error);
  // No default collection yet: the first store creates it (and asks for its
  // password through the same prompt).
  if (!held.path || std::string(held.path) == "/") return;
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
  result = run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_dbus_connection_call(bus, g_dbus_proxy_get_name(proxy), held.path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, c, cb, data);
      },
      timeout_);
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
  g_object_unref(result);
  throw_if(error);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type is checked first because g_variant_get_boolean may only be used on a boolean; a reply
  // of another type counts as not locked.
  const bool locked = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  if (!locked) return;
  const gchar* paths[] = {held.path, nullptr};
  try {
    // Unlocking has its own time limit because a person may have to answer a password prompt.
    result = run_bounded(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_service_unlock_dbus_paths(service, paths, c, cb, data);
        },
        unlock_timeout_);
  } catch (const std::exception& e) {
    throw SecretsUnavailable(std::string("the keyring is locked and was not unlocked: ") + e.what(), true);
  }
  gchar** unlocked = nullptr;
  const gint count = secret_service_unlock_dbus_paths_finish(service, result, &unlocked, &error);
  g_object_unref(result);
  g_strfreev(unlocked);
  std::string why = "the keyring is locked and the prompt to unlock it was dismissed";
  if (error) {
    why = std::string("the keyring is locked and could not be unlocked: ") +
          (error->message ? error->message : "unknown error");
    g_error_free(error);
  }
  // The count tells how many collections were opened. Only one was asked for, so zero without an
  // error means the prompt was dismissed.
  if (count <= 0) throw SecretsUnavailable(why, true);
}

void SecretServiceStore::service_read(const Key& key, std::optional<std::string>& out) {
  const std::string& server_id = std::get<0>(key);
  const std::string& account_id = std::get<1>(key);
  const std::string& kind = std::get<2>(key);
  GAsyncResult* result = run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_lookup(credential_schema(), c, cb, data, "server_id", server_id.c_str(), "account_id",
                               account_id.c_str(), "kind", kind.c_str(), static_cast<const char*>(nullptr));
      },
      timeout_);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_finish(result, &error);
  g_object_unref(result);
  throw_if(error);
  // Cleared only after the error check, so a failed lookup leaves out untouched. After a
  // successful call, nullopt means the service holds no such entry.
  out.reset();
  if (!value) return;
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // Built from the length, so a value containing zero bytes comes back whole.
  out = std::string(data, length);
  secret_value_unref(value);
}

void SecretServiceStore::service_write(const Key& key, const std::string& value) {
  const std::string& server_id = std::get<0>(key);
  const std::string& account_id = std::get<1>(key);
  const std::string& kind = std::get<2>(key);
  const std::string label = label_for(server_id, account_id, kind);
  GAsyncResult* result = run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        // The call holds its own reference to the secret once started, so ours is released right
        // after it. Passing the size keeps zero bytes in the value.
        SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
        secret_password_store_binary(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, c, cb,
                                     data, "server_id", server_id.c_str(), "account_id", account_id.c_str(), "kind",
                                     kind.c_str(), static_cast<const char*>(nullptr));
        secret_value_unref(secret);
      },
      timeout_);
  GError* error = nullptr;
  secret_password_store_finish(result, &error);
  g_object_unref(result);
  throw_if(error);
}

void SecretServiceStore::service_delete(const Key& key) {
  const std::string& server_id = std::get<0>(key);
  const std::string& account_id = std::get<1>(key);
  const std::string& kind = std::get<2>(key);
  GAsyncResult* result = run_bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_clear(credential_schema(), c, cb, data, "server_id", server_id.c_str(), "account_id",
                              account_id.c_str(), "kind", kind.c_str(), static_cast<const char*>(nullptr));
      },
      timeout_);
  GError* error = nullptr;
  secret_password_clear_finish(result, &error);  // false without an error: there was no entry
  g_object_unref(result);
  throw_if(error);
}

// Expects the mutex to be held and throws on the first failure. A pending value is written, and a
// pending nullopt deletes the entry.
void SecretServiceStore::flush_pending() {
  // Asked at the first call and after a failure; a collection locked in
  // between makes libsecret prompt by itself, within the call's bound.
  if (failing_ || !unlock_checked_) {
    unlock_if_locked();
    // Set only after the check succeeded; if it throws, the next flush asks again.
    unlock_checked_ = true;
  }
  while (!pending_.empty()) {
    auto it = pending_.begin();
    if (it->second) {
      service_write(it->first, *it->second);
    } else {
      service_delete(it->first);
    }
    // Erased only after the service took the change. If the second of three entries fails, the
    // first is gone and the other two wait for the next try.
    pending_.erase(it);
  }
  // Reached only with nothing left pending, so the outage ends when the service has caught up with
  // this process.
  failing_ = false;
  locked_ = false;
}

std::optional<std::string> SecretServiceStore::read_secret(const std::string& server_id,
                                                           const std::string& account_id,
                                                           const std::string& kind) {
  // Held during the service calls too, so locked(), failure() and in_memory() on another thread
  // wait until this operation ends.
  std::lock_guard lock(mutex_);
  const Key key{server_id, account_id, kind};
  if (service_due()) {
    try {
      // Pending changes go out before the lookup; otherwise the service could answer with a value
      // that was already replaced or deleted here.
      flush_pending();
      std::optional<std::string> value;
      service_read(key, value);
      return value;
    } catch (const std::exception& e) {
      fall_back(e.what(), says_locked(e));
    }
  }
  // A pending delete is also an answer: it gives nullopt, meaning no entry, rather than an
  // exception.
  if (auto it = pending_.find(key); it != pending_.end()) return it->second;
  // Neither the Secret Service nor this process can say: unknown, not absent.
  throw SecretsUnavailable(failure_reason_, locked_);
}

void SecretServiceStore::write_secret(const std::string& server_id, const std::string& account_id,
                                      const std::string& kind, const std::string& value) {
  record(Key{server_id, account_id, kind}, value);
}

void SecretServiceStore::delete_secret(const std::string& server_id, const std::string& account_id,
                                       const std::string& kind) {
  record(Key{server_id, account_id, kind}, std::nullopt);
}

// Keeps only the latest change for a key: a write followed by a delete during an outage sends just
// the delete.
void SecretServiceStore::record(const Key& key, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  // Kept first, so that it survives a failure; written through when the
  // Secret Service answers (now, or at a later operation).
  pending_[key] = std::move(value);
  if (!service_due()) return;
  try {
    flush_pending();
  } catch (const std::exception& e) {
    // The failure isn't passed on to the caller of a write or delete; it shows through failure(),
    // locked() and in_memory().
    fall_back(e.what(), says_locked(e));
  }
}

// One store for the whole process, so its users share the same pending changes and outage state.
// It is built at the first call.
std::shared_ptr<CredentialStore> default_credential_store() {
  static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace tarvoss::config
