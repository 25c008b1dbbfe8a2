// The demo server as its players and its operator meet it: the real program
// on 127.0.0.1, driven by raw WebSocket clients, its standard input and
// signals. Every packet it sends is checked against the packet schema with
// the client's own validator.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "core/net/packet_validator.h"
#include "support/temp_dir.h"

namespace tarvoss::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const net::SchemaPacketValidator& schema() {
  // Built at the first call and shared by all clients, so the schema is not loaded again for each
  // connection.
  static const net::SchemaPacketValidator validator{std::filesystem::path(TARVOSS_PACKET_SCHEMA)};
  return validator;
}

// tarvoss-demo-server as a child process: orders on its standard input, its
// log collected from its error output.
class ServerProcess {
 public:
  // Passes port 0 and learns the real port from the child's first output line, so no fixed port
  // has to be free. The constructor returns only after that line has come. A max_files of 0 leaves
  // the inherited descriptor limit alone.
  explicit ServerProcess(std::vector<std::string> args = {}, rlim_t max_files = 0) {
    // An order written to a server that has ended must fail the test with its
    // log, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words{TARVOSS_DEMO_SERVER, "--port", "0"};
    words.insert(words.end(), args.begin(), args.end());
    // execv wants a null-terminated array of mutable pointers. They point into words, which must
    // not change from here on.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      if (max_files) {
        // Set between fork and exec, so the limit binds the server alone and the test program
        // keeps its own.
        const rlimit limit{max_files, max_files};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 survive the exec.
      // close_range then drops everything from 3 up, such as sockets the test program has open.
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close_range(3, ~0U, 0);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test program.
      _exit(127);
    }
    // The parent must drop the child's ends: while it held a write end of out or err, reading
    // would never meet the end of file and the log thread could not finish.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    // Drains the error output all the time, because a full pipe would block the server in the
    // middle of a log line.
    log_reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(stderr_, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        log_.append(buffer, static_cast<std::size_t>(n));
      }
    });
    port_ = read_port();
  }
  // The order matters. The child must be dead before the join, since the log thread stops only
  // when the error pipe's write end closes, and stderr_ may be closed only after the join because
  // that thread still reads it.
  ~ServerProcess() {
    if (running()) kill(pid_, SIGKILL);
    // With an exit code stored, running() has already reaped the child and there is nothing left
    // to wait for.
    if (!exit_code_) waitpid(pid_, nullptr, 0);
    close(stdin_);
    close(stdout_);
    log_reader_.join();
    close(stderr_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short port() const { return port_; }
  void order(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void signal(int number) { kill(pid_, number); }
  // Reaps the child at the first call after its end and stores the result, so later calls answer
  // without waitpid. Death by a signal is stored as 128 plus its number, as shells do: SIGKILL (9)
  // gives 137.
  bool running() {
    if (exit_code_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit code, once the process has ended within the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline = 10s) {
    wait_until([this] { return !running(); }, deadline);
    // Still empty when the process outlived the deadline; the tests turn that into -1 with
    // value_or.
    return exit_code_;
  }
  std::string log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  int log_count(const std::string& needle) const {
    const std::string all = log();
    int n = 0;
    // Moves on by one character after each match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }
  // The most memory the process has held (VmHWM), in kB.
  long peak_memory_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
      if (key == "VmHWM:" && status >> value) return value;
    }
    // The line was not there, as when the process has ended.
    return -1;
  }

 private:
  // Collects output until a newline or ten seconds; polling for 100 ms at a time keeps the
  // deadline checked while nothing arrives. From "listening 40123" the 10 characters of the prefix
  // are skipped, and stoi stops at the newline, giving 40123.
  unsigned short read_port() {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c[256];
      const ssize_t n = read(stdout_, c, sizeof c);
      // End of file before a full line, for example because the exec failed; the check below then
      // throws with the log.
      if (n <= 0) break;
      text.append(c, static_cast<std::size_t>(n));
    }
    if (!text.starts_with("listening ")) throw std::runtime_error("the demo server did not start: " + log());
    return static_cast<unsigned short>(std::stoi(text.substr(10)));
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  unsigned short port_ = 0;
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  std::string log_;
  std::thread log_reader_;
};

// A player's connection, written by hand: every packet received is checked
// against the schema.
class RawClient {
 public:
  explicit RawClient(unsigned short port, int receive_buffer = 0) {
    error_code ec;
    auto& stream = beast::get_lowest_layer(ws_);
    // The buffer size has to be set before connecting to shape the TCP window, so the socket is
    // opened by hand in this case.
    if (receive_buffer) {
      stream.socket().open(tcp::v4());
      stream.socket().set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    }
    // One limit of five seconds covers both the connection and the handshake, and ec keeps the
    // error of whichever step failed.
    stream.expires_after(5s);
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](error_code e) {
      if (e) return void(ec = e);
      ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/", [&](error_code h) { ec = h; });
    });
    run();
    stream.expires_never();
    ok_ = !ec;
  }

  bool ok() const { return ok_; }
  bool send(const json& packet) {
    error_code ec;
    ws_.text(true);
    // A synchronous write, which the stream's expiry time does not cover; a failure comes back as
    // false instead of an exception.
    ws_.write(asio::buffer(packet.dump()), ec);
    return !ec;
  }
  // The next packet; nothing when the connection has ended (closed_by_server()
  // tells whether with a close frame) or nothing came within the deadline.
  std::optional<json> next(std::chrono::milliseconds deadline = 10s) {
    // The buffer keeps the last message until it is consumed; without this the next one would be
    // appended and the two would not parse as one JSON text.
    buffer_.consume(buffer_.size());
    error_code ec;
    beast::get_lowest_layer(ws_).expires_after(deadline);
    ws_.async_read(buffer_, [&](error_code e, std::size_t) { ec = e; });
    run();
    if (ec) {
      // Both flags describe the latest failed read. A timeout also closes the socket in Beast, so
      // the client cannot read on after it.
      close_frame_ = ec == websocket::error::closed;
      timed_out_ = ec == beast::error::timeout;
      return std::nullopt;
    }
    // The final false makes bad input yield a discarded value rather than an exception, so it
    // shows up as a test failure.
    json packet = json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
    EXPECT_FALSE(packet.is_discarded()) << "a message that is not JSON in UTF-8";
    // A packet that breaks the schema fails the test but is still returned, so the caller's own
    // checks go on.
    if (const auto error = schema().validate_incoming(packet)) ADD_FAILURE() << *error << " in " << packet.dump();
    received.push_back(packet);
    return packet;
  }
  // Reads up to the first packet for which `match` holds.
  std::optional<json> until(const std::function<bool(const json&)>& match, std::chrono::milliseconds deadline = 10s) {
    // The deadline starts afresh with each packet, so the whole search may last longer than it.
    while (auto packet = next(deadline)) {
      if (match(*packet)) return packet;
    }
    return std::nullopt;
  }
  std::optional<json> until_type(const std::string& type) {
    return until([&](const json& p) { return p["type"] == type; });
  }
  std::optional<json> authorize(const std::string& name = "Ann") {
    send(json{{"type", "authorize"}, {"username", name}, {"password", "x"}, {"major", 11}, {"minor", 0},
              {"patch", 0}, {"client_type", "Desktop"}, {"platform", "Linux 6 x86_64"}});
    // A "disconnect" counts as an answer too, so a non-empty result alone does not say that the
    // player was let in.
    return until([](const json& p) { return p["type"] == "authorize_success" || p["type"] == "disconnect"; });
  }
  // Reads everything until the server ends the connection.
  bool drain_until_closed(std::chrono::milliseconds deadline) {
    // One fixed end for the whole drain, unlike until(). Packets are thrown away without parsing
    // or schema checks.
    const auto end = std::chrono::steady_clock::now() + deadline;
    error_code ec;
    while (!ec && std::chrono::steady_clock::now() < end) {
      buffer_.consume(buffer_.size());
      beast::get_lowest_layer(ws_).expires_at(end);
      ws_.async_read(buffer_, [&](error_code e, std::size_t) { ec = e; });
      run();
    }
    // True for a close frame and also for a connection cut without one; only running out of time
    // is false.
    return ec && ec != beast::error::timeout;
  }
  bool closed_by_server() const { return close_frame_; }
  bool timed_out() const { return timed_out_; }

  std::vector<json> received;

 private:
  using error_code = boost::system::error_code;
  // An io_context that has run out of work stays stopped until restart(); without it every run()
  // after the first would return at once, with its operation still pending.
  void run() {
    ioc_.restart();
    ioc_.run();
  }

  // Declared before the stream, which is built on it and must be destroyed first.
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
  beast::flat_buffer buffer_;
  bool ok_ = false;
  bool close_frame_ = false;
  bool timed_out_ = false;
};

json chat(const std::string& message) {
  return json{{"type", "chat"}, {"convo", "local"}, {"message", message}, {"language", "English"}};
}
json choose(const std::string& menu, const std::string& id) {
  return json{{"type", "menu"}, {"selection", 1}, {"menu_id", menu}, {"selection_id", id}};
}
bool text_has(const json& packet, const std::string& part) {
  for (const char* field : {"text", "message", "username"}) {
    // contains() comes first because a const json must not be indexed with a key it lacks.
    if (packet.contains(field) && packet[field].is_string() &&
        packet[field].get<std::string>().find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A two-byte character at the place where a byte count would cut.
const std::string kE = "\xC3\xA9";

TEST(DemoServerProgram, NothingAPlayerOrTheOperatorSendsStopsIt) {
  ServerProcess server;
  struct Case {
    std::string what;
    std::string name;                     // authorize as
    std::optional<json> packet;           // then send
    std::string order;                    // or give the operator's order
    std::string expect;                   // a text that must come back whole
  };
  // The two-byte é is character 30 of the name but bytes 30 and 31, so a cut after 30 bytes would
  // leave half of it. In the chat it is character 1000, in the command character 64, where the
  // full stop expected right after it also shows that the x was dropped.
  const Case cases[] = {
      {"a name cut", std::string(29, 'a') + kE, std::nullopt, "", std::string(29, 'a') + kE},
      {"a chat cut", "Ann", chat(std::string(999, 'c') + kE + "zz"), "", std::string(999, 'c') + kE},
      {"a command cut", "Ann", json{{"type", "slash_command"}, {"command", std::string(63, 's') + kE + "x"},
                                   {"args", ""}},
       "", "/" + std::string(63, 's') + kE + "."},
      {"a byte that is not UTF-8 in say", "Ann", std::nullopt, "say caf\xE9 open", "caf\xEF\xBF\xBD open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient player(server.port());
    ASSERT_TRUE(player.ok());
    const auto welcome = player.authorize(c.name);
    ASSERT_TRUE(welcome && (*welcome)["type"] == "authorize_success");
    if (c.packet) player.send(*c.packet);
    if (!c.order.empty()) server.order(c.order);
    // With neither a packet nor an order, the name itself is under test and has to be in the
    // welcome already read.
    const bool whole = c.packet || !c.order.empty()
                           ? player.until([&](const json& p) { return text_has(p, c.expect); }).has_value()
                           : text_has(*welcome, c.expect);
    EXPECT_TRUE(whole) << server.log();
    // Still up for the next player.
    RawClient next(server.port());
    ASSERT_TRUE(next.ok()) << server.log();
    EXPECT_TRUE(next.authorize());
    EXPECT_TRUE(server.running());
  }
}

TEST(DemoServerProgram, StoppingTellsEveryPlayerFirst) {
  struct Case {
    std::string how;
    std::function<void(ServerProcess&)> stop;
  };
  const Case cases[] = {
      {"SIGTERM", [](ServerProcess& s) { s.signal(SIGTERM); }},
      {"SIGINT", [](ServerProcess& s) { s.signal(SIGINT); }},
      {"quit", [](ServerProcess& s) { s.order("quit"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ServerProcess server;
    // Both connect before the stop but only one logs in, so the server holds a connection of each
    // kind.
    RawClient player(server.port()), newcomer(server.port());
    ASSERT_TRUE(player.ok() && newcomer.ok());
    ASSERT_TRUE(player.authorize());
    c.stop(server);
    const auto bye = player.until_type("disconnect");
    ASSERT_TRUE(bye) << server.log();
    EXPECT_EQ((*bye)["show_message"], true);
    EXPECT_EQ((*bye)["return_to_login"], true);
    // value() reads a missing field as false, so leaving "reconnect" out is as good as sending
    // false.
    EXPECT_FALSE(bye->value("reconnect", false));
    // Nothing may follow the farewell. This read must come before closed_by_server(), whose flag
    // it sets.
    EXPECT_FALSE(player.next());
    EXPECT_TRUE(player.closed_by_server());
    // One who has not logged in yet gets the close frame alone.
    EXPECT_FALSE(newcomer.next());
    EXPECT_TRUE(newcomer.closed_by_server());
    // Dying of SIGTERM itself would read 128 + 15 = 143, so 0 shows an orderly exit.
    EXPECT_EQ(server.wait_exit().value_or(-1), 0) << server.log();
  }
}

TEST(DemoServerProgram, ARestartAsksPlayersToComeBackAndKeepsServing) {
  ServerProcess server;
  // The expected wait stays within 1 to 3600 seconds: 5 passes through, inf becomes 3600, 0.2
  // becomes 1, and a missing or nan value gives 1. One server takes all the orders, so each round
  // also shows that it outlived the one before.
  const std::pair<std::string, double> cases[] = {{"restart 5", 5}, {"restart inf", 3600}, {"restart", 1},
                                                  {"restart nan", 1}, {"restart 0.2", 1}};
  for (const auto& [order, seconds] : cases) {
    SCOPED_TRACE(order);
    RawClient player(server.port());
    ASSERT_TRUE(player.ok() && player.authorize());
    server.order(order);
    const auto bye = player.until_type("disconnect");
    ASSERT_TRUE(bye) << server.log();
    EXPECT_EQ((*bye)["reconnect"], true);
    ASSERT_TRUE((*bye)["retry_after"].is_number());
    EXPECT_EQ((*bye)["retry_after"].get<double>(), seconds);
    EXPECT_FALSE(player.next());
    EXPECT_TRUE(player.closed_by_server());
  }
  EXPECT_TRUE(server.running());
}

TEST(DemoServerProgram, AReaderThatNeverReadsIsClosedBeforeTheServerGrows) {
  ServerProcess server;
  RawClient slow(server.port(), 4096);
  ASSERT_TRUE(slow.ok() && slow.authorize());
  slow.send(json{{"type", "document_editor"}, {"dialog_id", "table_notes"}, {"action", "save"},
                 {"content", std::string(10000, 'n')}});
  ASSERT_TRUE(slow.until([](const json& p) { return text_has(p, "Notes saved."); }));
  // Measured once the notes are stored, so that the growth comes from the requests below.
  const long before = server.peak_memory_kb();
  // Each request asks for more than 10 kB; together far more than any bound.
  int sent = 0;
  while (sent < 6000 && slow.send(choose("main_menu", "notes"))) ++sent;
  EXPECT_TRUE(slow.drain_until_closed(20s)) << "the server kept the reader that never reads";
  const long grown_kb = server.peak_memory_kb() - before;
  // If every answer were held, 6000 requests at 10 kB would need about 60 MB, well over the 24 MB
  // allowed.
  EXPECT_LT(grown_kb, 24 * 1024) << sent << " requests";
  RawClient next(server.port());
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next.authorize());
}

TEST(DemoServerProgram, ConnectionsBeyondTheCapAreRefusedWithOneLogLine) {
  ServerProcess server;
  std::vector<std::unique_ptr<RawClient>> players;
  // None of these log in, so the cap must count connections and not players.
  for (int i = 0; i < 64; ++i) {
    players.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(players.back()->ok()) << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(RawClient(server.port()).ok());
  // The server's output reaches us on its own time: wait for the line, then count.
  EXPECT_TRUE(wait_until([&] { return server.log_count("refusing connections") >= 1; })) << server.log();
  EXPECT_EQ(server.log_count("refusing connections"), 1) << server.log();
  players.pop_back();  // one leaves: a place is free again
  // The server notices the departure in its own time, so new clients are tried until one gets in.
  EXPECT_TRUE(wait_until([&] { return RawClient(server.port()).ok(); }));
}

TEST(DemoServerProgram, OutOfDescriptorsItPausesQuietlyAndRecovers) {
  ServerProcess server({}, 32);
  std::vector<std::unique_ptr<tcp::socket>> crowd;
  asio::io_context ioc;
  // Plain sockets are enough: the kernel completes connections waiting in the listen queue, so
  // connect() succeeds even for those the server has no descriptor left to accept.
  for (int i = 0; i < 40; ++i) {
    crowd.push_back(std::make_unique<tcp::socket>(ioc));
    crowd.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  }
  ASSERT_TRUE(wait_until([&] { return server.log_count("accept failed") > 0; })) << server.log();
  crowd.clear();
  // The server takes the next player at its next attempt (a second apart at
  // most); under the sanitizers each attempt is much slower.
  EXPECT_TRUE(wait_until(
      [&] {
        RawClient player(server.port());
        return player.ok() && player.authorize();
      },
      60s))
      << server.log();
  server.order("quit");
  EXPECT_EQ(server.wait_exit().value_or(-1), 0) << server.log();
  // Retrying without a pause would have logged far more lines than this.
  EXPECT_LE(server.log_count("accept failed"), 2) << server.log().substr(0, 2000);
}

TEST(DemoServerProgram, AWholeGameOverTheNetworkEndsWithTheLobbyMusic) {
  ServerProcess server({"--seed", "5", "--target", "20", "--bot-pace", "1"});
  RawClient player(server.port());
  ASSERT_TRUE(player.ok() && player.authorize());
  player.send(choose("main_menu", "play"));
  ASSERT_TRUE(player.until([](const json& p) { return p["type"] == "menu" && p["menu_id"] == "pig_table"; }));
  std::optional<json> result;
  // Rolls and holds in turn, beginning with a roll. The bound of 200 moves turns a game that never
  // ends into a failure.
  for (int move = 0; move < 200 && !result; ++move) {
    player.send(choose("pig_table", move % 2 ? "hold" : "roll"));
    // Packets matching neither text are read past, so the next move is sent only after a line
    // about this one or the bot's win.
    const auto answer = player.until([](const json& p) {
      return p["type"] == "speak" && (text_has(p, "You ") || text_has(p, "Dice Bot wins"));
    });
    ASSERT_TRUE(answer) << server.log();
    if (text_has(*answer, "You win") || text_has(*answer, "Dice Bot wins")) result = answer;
  }
  ASSERT_TRUE(result) << "the game never ended";
  // until() drops whatever it passes, so clear_ui has to come after the result and the music after
  // clear_ui.
  ASSERT_TRUE(player.until_type("clear_ui"));
  const auto music = player.until_type("play_music");
  ASSERT_TRUE(music);
  EXPECT_EQ((*music)["name"], "demo/music_lobby.ogg");
}

}  // namespace
}  // namespace tarvoss::test
