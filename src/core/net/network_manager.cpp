/*
 * Runs a connection to the server on a thread of its own and carries packets between that thread
 * and the user-interface thread. connect() starts a Run, whose thread opens a socket, wraps it in
 * a Session and drives the run's io_context until the session ends. Outgoing packets are
 * validated, then queued by the session on the loop; incoming text is parsed there and posted to
 * _handle_packet(), which validates and routes it. Tokens, options and validator sit in Shared,
 * which a slow run can keep after the manager is gone. A stop is a request that the session
 * answers by closing its socket.
 */
#include "core/net/network_manager.h"

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "core/common/i18n.h"
#include "core/common/json_file.h"
#include "core/common/lingering_threads.h"
#include "core/common/logging.h"
#include "core/common/packet_fields.h"
#include "core/net/errors.h"
#include "core/net/network_client.h"
#include "core/net/packet_validator.h"
#include "core/net/ui_dispatcher.h"
#include "core/net/websocket_connection.h"

namespace tarvoss::net {

namespace asio = boost::asio;
using boost::system::error_code;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr const char* kActivity = "activity";
// N_ only marks these texts for the catalog; tr() looks them up at the moment they are shown.
constexpr const char* kSessionExpired = N_("Session expired. Please log in again.");
constexpr const char* kNoPassword =
    N_("This account has no saved password, so the client cannot log in. In the login dialog, edit the account, "
       "enter its password, and log in again.");
constexpr const char* kInvalidSessionReply =
    N_("The server's answer to the login was not valid, so the client could not log in. The server may be "
       "running a version this client does not understand.");
// How long a closing handshake may take before the socket is simply closed.
constexpr Seconds kCloseGrace{1.0};

// Wall-clock seconds, because the result is compared with the refresh token's expiry time; a
// steady clock has no calendar meaning.
double now_seconds() {
  return Seconds(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An indent of -1 gives compact text on one line, and false leaves non-ASCII characters as UTF-8
// instead of escaping them.
std::string serialise(const json& packet) {
  // Replace rather than throw on text that is not valid UTF-8.
  return packet.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The timers take the steady clock's whole ticks, and a duration held in a double does not convert
// to those implicitly. The cast cuts off any fraction of a tick.
template <class Duration>
std::chrono::steady_clock::duration to_steady(Duration d) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace

// Fills either the packet or the error, never both. Any JSON value counts as a packet here, so
// callers must still check for an object.
ParsedMessage parse_server_message(const std::string& text) {
  ParsedMessage parsed;
  if (holds_nul(text)) {
    parsed.error = "The server sent a message that is not valid JSON: it holds a NUL byte.";
    return parsed;
  }
  // Depth is measured on the raw text, so a message nested too deeply never becomes a json value
  // that later code would have to walk.
  if (!json_nesting_within(text, kMaxMessageNesting)) {
    parsed.error = "The server sent a message nested too deeply to read.";
    return parsed;
  }
  try {
    parsed.packet = json::parse(text);
  } catch (const json::exception& e) {
    parsed.error = std::string("The server sent a message that is not valid JSON: ") + e.what();
  }
  return parsed;
}

std::string platform_description() {
  struct utsname names {};
  // A failed uname still yields a non-empty text for the platform field of the session packets.
  if (uname(&names) != 0) return "Unknown";
  return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

namespace {

// The type of a packet when it is a plain name worth saying, else empty.
std::string sayable_type(const json& packet) {
  // "play_sound" comes out as "play sound". A type of 41 characters, or one with a hyphen, comes
  // out empty, and spoken_refusal() then uses its wording without a name.
  std::string type = fields::get_string(packet, "type");
  if (type.empty() || type.size() > 40) return {};
  for (char c : type) {
    // isalnum is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
  }
  std::replace(type.begin(), type.end(), '_', ' ');
  return type;
}

// refresh_session_failure is left out on purpose of the test's use: an invalid one is announced
// like an ordinary packet and opens no login box.
bool is_session_reply(const json& packet) {
  const std::string type = fields::get_string(packet, "type");
  return type == "authorize_success" || type == "refresh_session_success";
}

bool is_session_start(const json& packet) {
  const std::string type = fields::get_string(packet, "type");
  return type == "authorize" || type == "refresh_session";
}

// What the player hears for a refused packet; empty for a refused login,
// which the window explains in a box.
std::string spoken_refusal(bool outgoing, const json& packet) {
  // The empty text is a signal to check(), which then writes the history line without having it
  // spoken.
  if (outgoing && is_session_start(packet)) return {};
  if (!outgoing && is_session_reply(packet)) return {};
  const std::string type = sayable_type(packet);
  if (outgoing) {
    return type.empty() ? i18n::tr("Did not send an invalid packet.")
                        : i18n::fill(i18n::tr("Did not send an invalid %s packet."), {type});
  }
  return type.empty() ? i18n::tr("Ignored an invalid packet from the server.")
                      : i18n::fill(i18n::tr("Ignored an invalid %s packet from the server."), {type});
}

// The box for a login that cannot go on.
std::string login_refusal(const json& packet) {
  // send_authorize() sets no session_token, so for its packets an empty password alone selects
  // this text. A refused refresh_session gets the general one below.
  if (fields::get_string(packet, "type") == "authorize" && fields::get_string(packet, "password").empty() &&
      fields::get_string(packet, "session_token").empty()) {
    return i18n::tr(kNoPassword);
  }
  return i18n::tr("The client could not send the login for this account: its details are not valid.");
}

}  // namespace

// State that connection runs share with the manager. A run may outlive the
// manager (a thread that did not stop in time), so it holds this, never the
// manager itself.
struct NetworkManager::Shared {
  std::shared_ptr<UiDispatcher> dispatcher;
  std::shared_ptr<const PacketValidator> validator;
  // Filled in by the constructor before a run's thread exists and then read without the mutex,
  // like the dispatcher and the validator.
  NetworkOptions options;
  // Dereferenced only inside a task posted by post_ui(), after that task has found `alive`
  // unexpired.
  NetworkManager* manager = nullptr;
  // Expires with the manager; checked on the UI thread before a posted task runs.
  std::weak_ptr<void> alive;
  // Atomic because check() runs on the connection thread for session packets and on the caller's
  // thread for the others.
  std::atomic<int> validation_errors{0};

  std::mutex mutex;  // guards the tokens and the opener
  // The manager's current token. A run works from the copy it got in connect(), so a change here
  // does not reach a session already going.
  std::optional<std::string> refresh_token;
  std::optional<double> refresh_expires_at;
  SocketOpener opener;

  // May be called from the connection thread. The lock tests whether the manager still exists but
  // does not keep it alive, so the manager must be destroyed on the UI thread; elsewhere it could
  // vanish between the test and the call.
  void post_ui(std::function<void(NetworkManager&)> task) {
    dispatcher->post([token = alive, manager = manager, task = std::move(task)] {
      if (token.lock()) task(*manager);
    });
  }

  void report_certificate_changed() {
    post_ui([](NetworkManager& m) { m.main_window_.on_trusted_certificate_changed(); });
  }

  void queue_history(std::string text) {
    post_ui([text = std::move(text)](NetworkManager& m) {
      m.main_window_.add_history(text, kActivity, true);
    });
  }

  void queue_login_refused(std::string message) {
    post_ui([message = std::move(message)](NetworkManager& m) { m.main_window_.on_login_refused(message); });
  }

  void forget_tokens() {
    std::lock_guard lock(mutex);
    refresh_token.reset();
    refresh_expires_at.reset();
  }

  // Runs the validator. A refusal is counted and leaves its line in the
  // "activity" history: the reason in full for review, plain words for the
  // ear (nothing for a login that the player hears about in a box instead).
  bool check(bool outgoing, const json& packet) {
    // With no validator every packet passes.
    if (!validator) return true;
    std::optional<std::string> problem;
    try {
      problem = outgoing ? validator->validate_outgoing(packet) : validator->validate_incoming(packet);
    } catch (const std::exception& e) {
      // A validator that throws counts as a refusal, so a packet that could not be checked is not
      // let through.
      problem = e.what();
    }
    if (!problem) return true;
    // The increment is atomic, so two threads refusing packets at once still get different
    // numbers; the first refusal is #1.
    int count = ++validation_errors;
    std::string line = i18n::fill(outgoing ? i18n::tr("Blocked invalid outgoing packet #%s: %s")
                                           : i18n::tr("Ignored invalid server packet #%s: %s"),
                                  {std::to_string(count), *problem});
    std::string spoken = spoken_refusal(outgoing, packet);
    post_ui([line = std::move(line), spoken = std::move(spoken)](NetworkManager& m) {
      if (spoken.empty()) {
        m.main_window_.add_history(line, kActivity, false);
      } else {
        m.main_window_.add_history_spoken_as(line, spoken, kActivity);
      }
    });
    return false;
  }
};

namespace {
class Session;
}

// One connection run: its thread, io_context and stop request. Fields of a
// run are never touched by another run.
struct NetworkManager::Run {
  // Goes from false to true once and is not reset; a new connection gets a new Run instead.
  std::atomic<bool> should_stop{false};
  // Says that a socket is open, not that the login succeeded.
  std::atomic<bool> connected{false};
  // Both the end of the run and a failed send_packet() report a loss; this flag lets only the
  // first of them reach the window.
  std::atomic<bool> lost_reported{false};
  // The hint 1 says that a single thread runs this context, which is why the session's fields need
  // no lock.
  asio::io_context ioc{1};

  std::mutex mutex;  // guards the published session and loop_open
  std::shared_ptr<Session> session;
  bool loop_open = false;

  std::thread thread;
  // Set as the thread's last step. It allows waiting with a time limit, which std::thread::join
  // does not offer.
  std::promise<void> finished;
  std::shared_future<void> finished_future = finished.get_future().share();

  // The run's own copies, written before its thread starts and therefore read there without a
  // lock.
  std::string url, username, password;
  std::optional<std::string> refresh_token;
  std::optional<double> refresh_expires_at;
  SocketOpener opener;

  ~Run() { leave_thread_behind(); }

  // Hands a thread still going to the program's end, which joins it.
  void leave_thread_behind() {
    // Destroying a std::thread that is still joinable ends the program, so the thread is moved out
    // first. The callback holds the future and not the Run.
    threads::leave_behind(std::move(thread), [finished = finished_future](threads::Clock::time_point by) {
      return finished.wait_until(by) == std::future_status::ready;
    });
  }

  void report_lost(Shared& shared) {
    // exchange returns the old value: false for the first caller, who goes on to report, and true
    // for later ones.
    if (lost_reported.exchange(true)) return;
    shared.post_ui([](NetworkManager& m) { m.main_window_.on_connection_lost(); });
  }

  // Runs `task` on the connection loop. False when the loop has closed.
  bool post_to_loop(std::function<void(Session&)> task);

  // Sets the stop request and asks the loop to close the socket now rather
  // than at its next look at the request.
  void request_stop();
};

namespace {

using Shared = NetworkManager::Shared;
using Run = NetworkManager::Run;

// The open socket of a run and everything done with it on the connection
// thread: session start, the receive loop, the write queue and the close.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Shared> shared, Run& run, std::unique_ptr<WebSocketConnection> connection)
      : shared_(std::move(shared)),
        run_(run),
        connection_(std::move(connection)),
        tick_(run.ioc),
        refresh_timer_(run.ioc),
        close_timer_(run.ioc) {}

  void start() {
    // Armed before anything is sent, so a stop request is noticed even when the server stays
    // silent.
    arm_tick();
    if (refresh_valid()) {
      if (!send_session_packet(refresh_session_packet(),
                               "Client refused to send invalid refresh packet.")) {
        return;
      }
      awaiting_refresh_reply_ = true;
      refresh_timer_.expires_after(to_steady(Seconds(shared_->options.refresh_reply_timeout)));
      // The handler's shared pointer keeps the session alive while the wait is pending. A
      // cancelled wait arrives with an error and does nothing.
      refresh_timer_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->on_refresh_timeout();
      });
    } else if (!send_authorize()) {
      return;
    }
    read_next();
  }

  // Queues one serialised packet; one write is in flight at a time.
  void enqueue(std::string text) {
    // Once a close has been requested, new packets are dropped without a report.
    if (ended_ || closing_) return;
    queue_.push_back(std::move(text));
    // With A being written, B and C stay in the queue; the completion of A starts B through
    // on_written(). Beast does not allow overlapping writes on one stream.
    if (!writing_) write_next();
  }

  // The closing handshake, after the packets already queued have gone out.
  void request_close() {
    // A stop can arrive twice, by the posted task and by the tick; the flag makes the second call
    // harmless.
    if (ended_ || closing_) return;
    closing_ = true;
    awaiting_refresh_reply_ = false;
    refresh_timer_.cancel();
    // The grace period starts now, so it covers the packets still queued as well as the handshake
    // itself.
    close_timer_.expires_after(to_steady(kCloseGrace));
    close_timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->finish();
    });
    // If a write is in flight, on_written() starts the close once the queue is empty.
    if (!writing_) start_close();
  }

  void finish() {
    if (ended_) return;
    // Set before the aborts below, so that the handlers they complete see an ended session and
    // return at once. It also ends the loop in run_connection().
    ended_ = true;
    queue_.clear();
    tick_.cancel();
    refresh_timer_.cancel();
    close_timer_.cancel();
    connection_->abort();
  }

  bool ended() const { return ended_; }

 private:
  bool stopping() const { return run_.should_stop.load(); }

  void fail(const std::string& what) {
    if (ended_) return;
    // Errors are expected while a run is being stopped, so they go to the debug log. The player is
    // told of a loss by run_connection(), not here.
    if (stopping()) {
      logging::debug(what);
    } else {
      logging::error(what);
    }
    finish();
  }

  void arm_tick() {
    tick_.expires_after(to_steady(Seconds(shared_->options.stop_check_interval)));
    tick_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->ended_) return;
      if (self->stopping()) self->request_close();
      // Armed again even while closing; finish() cancels it.
      self->arm_tick();
    });
  }

  bool refresh_valid() const {
    if (!run_.refresh_token || run_.refresh_token->empty()) return false;
    if (!run_.refresh_expires_at) return true;
    // Five seconds are kept in hand so the token does not run out on the way: with an expiry of
    // 1000, it is used at 994.9 but not at 995. Without a known expiry the token is simply tried.
    return now_seconds() < *run_.refresh_expires_at - 5.0;
  }

  // Call only after refresh_valid() returned true, since the token is dereferenced unchecked.
  json refresh_session_packet() const {
    json packet = json::object();
    packet["type"] = "refresh_session";
    packet["refresh_token"] = *run_.refresh_token;
    packet["username"] = run_.username;
    packet["client_type"] = "Desktop";
    packet["platform"] = platform_description();
    return packet;
  }

  // Also the fallback on the same socket after a failed or unanswered refresh. False means that
  // the packet was refused and the session has ended.
  bool send_authorize() {
    json packet = json::object();
    packet["type"] = "authorize";
    packet["username"] = run_.username;
    packet["major"] = 11;
    packet["minor"] = 0;
    packet["patch"] = 0;
    packet["client_type"] = "Desktop";
    packet["platform"] = platform_description();
    packet["password"] = run_.password;
    return send_session_packet(packet, "Client refused to send invalid authorize packet.");
  }

  bool send_session_packet(const json& packet, const char* refusal) {
    // Session packets do not pass through send_packet(), so they are validated here.
    if (!shared_->check(true, packet)) {
      // The explanation is posted before fail() ends the session, and so ahead of the run's report
      // of a lost connection.
      if (!stopping()) shared_->queue_login_refused(login_refusal(packet));
      fail(refusal);
      return false;
    }
    enqueue(serialise(packet));
    return true;
  }

  void forget_tokens() {
    // A run that was told to stop leaves the manager's fields to the next run.
    if (!stopping()) shared_->forget_tokens();
  }

  void on_refresh_timeout() {
    // The timer may expire, with its handler already queued, just before the reply cancels it; the
    // flag then prevents a second login.
    if (ended_ || !awaiting_refresh_reply_) return;
    // Cleared first, so an answer that comes after all is passed on to _handle_packet() like other
    // messages.
    awaiting_refresh_reply_ = false;
    forget_tokens();
    send_authorize();
  }

  void read_next() {
    if (ended_) return;
    connection_->async_read([self = shared_from_this()](error_code ec, std::string text) {
      self->on_read(ec, std::move(text));
    });
  }

  void on_read(error_code ec, std::string text) {
    if (ended_) return;
    if (ec) {
      if (ec == boost::beast::websocket::error::closed || closing_) {
        finish();  // the peer closed, or our own close completed
      } else {
        fail("Connection to the server ended: " + ec.message());
      }
      return;
    }
    try {
      on_message(text);
    } catch (const std::exception& e) {
      fail(std::string("Failed to handle a server message: ") + e.what());
      return;
    }
    // One read is outstanding at a time, so messages are handled in order. If on_message() ended
    // the session, this call does nothing.
    read_next();
  }

  void on_message(const std::string& text) {
    ParsedMessage parsed = parse_server_message(text);
    if (!parsed.packet) {
      fail(parsed.error);
      return;
    }
    json packet = std::move(*parsed.packet);
    // The first message after refresh_session is taken as its answer, whatever its type, and stops
    // the timer. Anything but a failure then goes on to the UI thread.
    if (awaiting_refresh_reply_) {
      awaiting_refresh_reply_ = false;
      refresh_timer_.cancel();
      if (!packet.is_object()) {
        fail("The answer to refresh_session is not a JSON object.");
        return;
      }
      if (fields::get_string(packet, "type") == "refresh_session_failure") {
        // The server forgot the session: log in with the password on this
        // socket. The player need not hear about it.
        forget_tokens();
        send_authorize();
        return;
      }
    }
    // Messages that arrive after a stop request are dropped, so an old run does not feed the
    // window.
    if (stopping()) return;
    shared_->post_ui([packet = std::move(packet)](NetworkManager& m) { m._handle_packet(packet); });
  }

  // The queue must not be empty. writing_ stays true from one write to the next until on_written()
  // finds nothing left.
  void write_next() {
    writing_ = true;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    connection_->async_write(std::move(text), [self = shared_from_this()](error_code ec) {
      self->on_written(ec);
    });
  }

  void on_written(error_code ec) {
    if (ended_) return;
    if (ec) {
      if (closing_) {
        finish();
      } else {
        fail("Failed to send a packet: " + ec.message());
      }
      return;
    }
    if (!queue_.empty()) {
      write_next();
      return;
    }
    writing_ = false;
    // A close requested during a write was put off until this point.
    if (closing_) start_close();
  }

  void start_close() {
    connection_->async_close([self = shared_from_this()](error_code ec) {
      if (ec && !self->ended_) logging::debug("Failed to close websocket: " + ec.message());
      // Ends the session whether or not the handshake worked. If the grace timer came first, this
      // second finish() has no effect.
      self->finish();
    });
  }

  std::shared_ptr<Shared> shared_;
  Run& run_;  // outlives the session: the run's thread drops the session first
  std::unique_ptr<WebSocketConnection> connection_;
  asio::steady_timer tick_;
  asio::steady_timer refresh_timer_;
  asio::steady_timer close_timer_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool awaiting_refresh_reply_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

// Runs the handlers that are ready now (operations that a closed socket
// aborted), without waiting for timers.
void drain_aborted(asio::io_context& ioc) {
  try {
    // A stopped context runs nothing until it is restarted.
    ioc.restart();
    ioc.poll();
  } catch (const std::exception& e) {
    logging::debug(std::string("Failure while closing the connection loop: ") + e.what());
  }
}

// The body of a connection thread.
void run_connection(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run) {
  // Kept outside the try block so that the clean-up below can reach the session after an
  // exception.
  std::shared_ptr<Session> session;
  try {
    OpenContext context{run->ioc,
                        run->url,
                        parse_server_url(run->url),
                        ConnectionLimits{shared->options.handshake_timeout,
                                         shared->options.connection_attempt_delay,
                                         shared->options.idle_timeout,
                                         shared->options.max_message_size},
                        TlsSettings{true, shared->options.extra_root_certificates_pem},
                        [run] { return run->should_stop.load(); },
                        shared->options.host_lookup};
    std::unique_ptr<WebSocketConnection> connection =
        run->opener ? run->opener(context) : default_socket_opener(context);
    if (!connection) throw std::runtime_error("No socket was opened.");
    session = std::make_shared<Session>(shared, *run, std::move(connection));
    {
      std::lock_guard lock(run->mutex);
      run->session = session;
      // A stop requested before this point found no open loop and posted nothing; the session's
      // first tick picks it up.
      run->loop_open = true;
    }
    // Set after the session is published, so a send_packet() that sees it finds a loop to post to.
    run->connected = true;
    // Opening the socket may have run the context out of work, which leaves it stopped; run_one()
    // would then return at once.
    if (run->ioc.stopped()) run->ioc.restart();
    session->start();
    // Run until the session has ended, then let the operations it aborted
    // complete. Beast may keep a timer of its own armed after a failure; it
    // must not hold the run open, so we do not wait for the loop to empty.
    while (!session->ended()) {
      try {
        if (run->ioc.stopped()) run->ioc.restart();
        run->ioc.run_one();
      } catch (const std::exception& e) {
        logging::error(std::string("Connection loop failure: ") + e.what());
        // A handler that throws ends its session, not the thread.
        session->finish();
      }
    }
    drain_aborted(run->ioc);
  } catch (const TLSCertificateChangedError& e) {
    // This kind and the next are caught before std::exception, which would otherwise take them as
    // ordinary failures and tell the player nothing specific.
    logging::error(std::string("Connection to ") + run->url + " failed: " + e.what());
    if (!run->should_stop) {
      shared->report_certificate_changed();
    }
  } catch (const TLSUserDeclinedError& e) {
    logging::error(std::string("TLS certificate declined: ") + e.what());
    if (!run->should_stop) shared->queue_history(i18n::tr("TLS certificate was not trusted; connection aborted."));
  } catch (const std::exception& e) {
    std::string what = "Connection to " + run->url + " failed: " + e.what();
    if (run->should_stop) {
      logging::debug(what);
    } else {
      logging::error(what);
    }
  }
  run->connected = false;
  {
    // Uses the same mutex as post_to_loop(), so a task is either posted before the loop closes or
    // refused.
    std::lock_guard lock(run->mutex);
    run->loop_open = false;
    run->session.reset();
  }
  // True only when an exception left the block above while the session was still open.
  if (session && !session->ended()) {
    session->finish();
    drain_aborted(run->ioc);
  }
  // The session refers to the Run and its io_context, so it is released while the run is certain
  // to exist.
  session.reset();
  if (!run->should_stop) run->report_lost(*shared);
  // Must stay last: whoever waits on the future joins the thread next and expects no further
  // reports from it.
  run->finished.set_value();
}

}  // namespace

bool NetworkManager::Run::post_to_loop(std::function<void(Session&)> task) {
  // The lock is held across the post so the loop cannot be marked closed in between. True means
  // posted, not done: the task is skipped if the session is gone by then.
  std::lock_guard lock(mutex);
  if (!loop_open || !session) return false;
  asio::post(ioc, [weak = std::weak_ptr<Session>(session), task = std::move(task)] {
    if (auto s = weak.lock()) task(*s);
  });
  return true;
}

void NetworkManager::Run::request_stop() {
  // Set before the post, so that the session's tick still finds the request if posting fails.
  should_stop = true;
  connected = false;
  try {
    post_to_loop([](Session& s) { s.request_close(); });
  } catch (const std::exception& e) {
    logging::debug(std::string("Failed to schedule websocket close: ") + e.what());
  }
}

NetworkManager::NetworkManager(NetworkClient& main_window, std::shared_ptr<UiDispatcher> dispatcher,
                               std::shared_ptr<const PacketValidator> validator,
                               NetworkOptions options)
    : main_window_(main_window), shared_(std::make_shared<Shared>()), alive_(std::make_shared<int>(0)) {
  shared_->dispatcher = std::move(dispatcher);
  shared_->validator = std::move(validator);
  shared_->options = std::move(options);
  shared_->manager = this;
  shared_->alive = alive_;
  shared_->opener = default_socket_opener;
}

NetworkManager::~NetworkManager() {
  // Dropped first, so tasks already posted, and those the run posts during the wait below, no
  // longer touch the manager or its window.
  alive_.reset();
  stop_current_run(3.0);
}

void NetworkManager::set_socket_opener(SocketOpener opener) {
  // A run copies the opener in connect(), so a change applies from the next connection. An empty
  // opener restores the default.
  std::lock_guard lock(shared_->mutex);
  shared_->opener = opener ? std::move(opener) : SocketOpener(default_socket_opener);
}

void NetworkManager::stop_current_run(double wait_seconds) {
  if (!run_) return;
  // Moved out first, so the manager has no current run whichever way the wait ends.
  std::shared_ptr<Run> run = std::move(run_);
  run->request_stop();
  // disconnect() may already have joined this thread.
  if (!run->thread.joinable()) return;
  if (run->finished_future.wait_for(Seconds(wait_seconds)) == std::future_status::ready) {
    run->thread.join();
  } else {
    // It still ends at its next look at the stop request, and from then on
    // reports nothing: it holds only its own state. The program's end joins it.
    run->leave_thread_behind();
  }
}

// True means that the thread was started; whether the server can be reached shows later, through
// connected() or on_connection_lost. The call can block for up to two seconds while an earlier run
// stops.
bool NetworkManager::connect(const std::string& server_url, const std::string& username,
                             const std::string& password, std::optional<std::string> refresh_token,
                             std::optional<double> refresh_expires_at) {
  try {
    stop_current_run(2.0);
    auto run = std::make_shared<Run>();
    run->url = server_url;
    run->username = username;
    run->password = password;
    // An expiry is kept only along with a non-empty token.
    if (refresh_token && !refresh_token->empty()) {
      run->refresh_token = std::move(refresh_token);
      run->refresh_expires_at = refresh_expires_at;
    }
    {
      std::lock_guard lock(shared_->mutex);
      // Overwritten even when no token was given, so one from an earlier login is not carried
      // over.
      shared_->refresh_token = run->refresh_token;
      shared_->refresh_expires_at = run->refresh_expires_at;
      run->opener = shared_->opener;
    }
    // The thread holds its own references to both objects. If it cannot be started, run_ stays
    // empty.
    run->thread = std::thread(run_connection, shared_, run);
    run_ = std::move(run);
    return true;
  } catch (const std::exception& e) {
    logging::error(std::string("Failed to start the connection thread: ") + e.what());
    return false;
  }
}

void NetworkManager::disconnect(bool wait, double timeout) {
  if (!run_) return;
  run_->request_stop();
  // run_ is kept, so a thread not joined here is dealt with by the next connect() or by the
  // destructor.
  if (wait && run_->thread.joinable() &&
      run_->finished_future.wait_for(Seconds(timeout)) == std::future_status::ready) {
    run_->thread.join();
  }
}

bool NetworkManager::send_packet(const json& packet) {
  // Checked before validation, so a packet sent while offline is not counted as a validation
  // error.
  if (!run_ || !run_->connected) return false;
  if (!_validate_outgoing_packet(packet)) return false;
  std::string text;
  try {
    text = serialise(packet);
    // True tells the caller that the packet was handed to the loop, not that it was written to the
    // socket.
    if (run_->post_to_loop([text = std::move(text)](Session& s) mutable { s.enqueue(std::move(text)); })) {
      return true;
    }
    logging::error("Failed to send packet: the connection loop has closed.");
  } catch (const std::exception& e) {
    logging::error(std::string("Failed to send packet: ") + e.what());
  }
  // Reached when the loop has closed or something threw; an invalid packet returns earlier and
  // leaves the connection up.
  run_->connected = false;
  run_->report_lost(*shared_);
  return false;
}

bool NetworkManager::_validate_outgoing_packet(const json& packet) { return shared_->check(true, packet); }

bool NetworkManager::_validate_incoming_packet(const json& packet) {
  return shared_->check(false, packet);
}

void NetworkManager::_handle_packet(const json& packet) {
  if (!_validate_incoming_packet(packet)) {
    // Without its answer the login would only end in a time-out.
    if (is_session_reply(packet)) main_window_.on_login_refused(i18n::tr(kInvalidSessionReply));
    return;
  }
  // Without a validator, an array or a number can get this far.
  if (!packet.is_object()) {
    logging::debug("Dropped a server message that is not a JSON object.");
    return;
  }
  const std::string type = fields::get_string(packet, "type");
  // An exception from a window handler is logged here, and the connection goes on. A type with no
  // route is ignored.
  try {
    if (type == "authorize_success" || type == "refresh_session_success") {
      _handle_authorize_success(packet);
    } else if (type == "refresh_session_failure") {
      _handle_refresh_failure(packet);
    } else if (type == "speak") {
      main_window_.on_server_speak(packet);
    } else if (PacketHandler handler = find_packet_handler(type)) {
      (main_window_.*handler)(packet);
    }
  } catch (const std::exception& e) {
    logging::error("Error while handling a \"" + type + "\" packet: " + e.what());
  }
}

void NetworkManager::_handle_authorize_success(const json& packet) {
  std::optional<std::string> token = fields::get_optional_string(packet, "refresh_token");
  std::optional<double> expiry = fields::get_optional_number(packet, "refresh_expires_at");
  {
    std::lock_guard lock(shared_->mutex);
    // A reply without a token, or with an empty one, leaves the stored one in place; an expiry of
    // 0 is likewise skipped.
    if (token && !token->empty()) shared_->refresh_token = *token;
    if (expiry && *expiry != 0) shared_->refresh_expires_at = *expiry;
  }
  // Called after the tokens are stored and the lock released, so the window can call
  // refresh_token() from its handler; the mutex is not recursive.
  main_window_.on_authorize_success(packet);
}

void NetworkManager::_handle_refresh_failure(const json& packet) {
  // The session deals itself with a failure that answers its pending refresh_session; one that
  // arrives at another time ends up here.
  shared_->forget_tokens();
  std::string message = fields::get_string(packet, "message");
  shared_->queue_history(message.empty() ? std::string(i18n::tr(kSessionExpired)) : message);
}

// False while the socket is still being opened and again as soon as a stop is requested.
bool NetworkManager::connected() const { return run_ && run_->connected; }

std::optional<std::string> NetworkManager::refresh_token() const {
  // The lock is needed because a session can clear the tokens from the connection thread; the
  // caller gets a copy.
  std::lock_guard lock(shared_->mutex);
  return shared_->refresh_token;
}

std::optional<double> NetworkManager::refresh_expires_at() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->refresh_expires_at;
}

int NetworkManager::validation_errors() const { return shared_->validation_errors.load(); }

}  // namespace tarvoss::net
