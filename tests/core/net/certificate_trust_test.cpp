// Trust on first use for wss://: decoding what a certificate says, and the
// connection steps against a TLS test peer with a certificate made at run time.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "core/net/certificate_trust.h"
#include "net_test_support.h"
#include "support/error_capture.h"
#include "support/test_certificate.h"

namespace tarvoss::test {
namespace {

using net::CertificateInfo;

std::optional<CertificateInfo> decode(const TestCertificateOptions& options, const std::string& host = "localhost") {
  return net::decode_certificate(make_self_signed_certificate(options).der, host);
}

// Seconds since the epoch of a date as the prompt shows it ("2026-12-16
// 04:05:06 UTC"), or -1 when the text is not in that form.
long long shown_seconds(const std::string& text) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S UTC", &parts);
  if (!end || *end != '\0' || text.size() != 23) return -1;
  return static_cast<long long>(timegm(&parts));
}

long long now_seconds() { return static_cast<long long>(std::time(nullptr)); }

TEST(CertificateInfoTest, DecodedFromTheBytesThemselves) {
  TestCertificateOptions options;
  options.common_name = "Game.Example";
  options.dns_names = {"a.example", "*.example", "game.example"};
  options.ip_addresses = {"127.0.0.1"};
  options.subject_prefix = {{"C", "DE"}, {"O", "Tarvoss Test"}};
  TestCertificate cert = make_self_signed_certificate(options);
  std::optional<CertificateInfo> info = net::decode_certificate(cert.der, "GAME.example");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->host, "game.example");
  EXPECT_EQ(info->common_name, "Game.Example");
  EXPECT_EQ(info->sans, (std::vector<std::string>{"a.example", "*.example", "game.example"}));
  EXPECT_EQ(info->issuer, "DE, Tarvoss Test, Game.Example");
  EXPECT_EQ(info->fingerprint_hex, cert.fingerprint_hex);
  EXPECT_EQ(info->fingerprint.size(), 95u);
  EXPECT_EQ(info->fingerprint.substr(0, 6), cert.fingerprint_hex.substr(0, 2) + ":" + cert.fingerprint_hex.substr(2, 2) + ":");
  EXPECT_EQ(info->pem, cert.certificate_pem);
  EXPECT_TRUE(info->matches_host);
  EXPECT_FALSE(info->valid_from.empty());
  EXPECT_FALSE(info->valid_to.empty());
}

TEST(CertificateInfoTest, OddCertificatesStillDecode) {
  struct Case {
    const char* what;
    TestCertificateOptions options;
    std::function<void(const CertificateInfo&)> check;
  };
  TestCertificateOptions bare;
  bare.common_name = "";
  bare.dns_names = {};
  bare.ip_addresses = {};
  TestCertificateOptions huge;
  huge.dns_names.clear();
  for (int i = 0; i < 3000; ++i) huge.dns_names.push_back("host" + std::to_string(i) + ".example");
  TestCertificateOptions expired;
  expired.valid_from_seconds = -7200;
  expired.valid_to_seconds = -3600;
  TestCertificateOptions future;
  future.valid_from_seconds = 86400;
  future.valid_to_seconds = 2 * 86400;
  // The certificate's dates are now plus its offsets: the shown dates must
  // be those seconds, in UTC (between the clock before and after decoding).
  long long before = 0, after = 0;
  auto dates_are = [&](const CertificateInfo& i, const TestCertificateOptions& o) {
    EXPECT_GE(shown_seconds(i.valid_from), before + o.valid_from_seconds) << i.valid_from;
    EXPECT_LE(shown_seconds(i.valid_from), after + o.valid_from_seconds) << i.valid_from;
    EXPECT_GE(shown_seconds(i.valid_to), before + o.valid_to_seconds) << i.valid_to;
    EXPECT_LE(shown_seconds(i.valid_to), after + o.valid_to_seconds) << i.valid_to;
  };
  const Case cases[] = {
      {"no subject, no names", bare,
       [](const CertificateInfo& i) {
         EXPECT_EQ(i.common_name, "");
         EXPECT_TRUE(i.sans.empty());
         EXPECT_EQ(i.issuer, "(unknown)");
         EXPECT_FALSE(i.matches_host);
       }},
      {"3000 names", huge,
       [](const CertificateInfo& i) {
         EXPECT_EQ(i.sans.size(), 3000u);
         EXPECT_EQ(i.sans.back(), "host2999.example");
       }},
      {"expired", expired, [&](const CertificateInfo& i) { dates_are(i, expired); }},
      {"not yet valid", future, [&](const CertificateInfo& i) { dates_are(i, future); }},
      {"valid now", TestCertificateOptions{}, [&](const CertificateInfo& i) { dates_are(i, TestCertificateOptions{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    before = now_seconds();
    std::optional<CertificateInfo> info = decode(c.options);
    after = now_seconds();
    ASSERT_TRUE(info);
    c.check(*info);
  }
  // A common name whose UTF8String holds bytes that are not UTF-8 (patched
  // into the DER; the signature no longer matters for decoding).
  TestCertificateOptions marked;
  marked.common_name = "badQQname";
  std::vector<unsigned char> der = make_self_signed_certificate(marked).der;
  const std::string mark = "badQQname";
  int patches = 0;  // issuer and subject
  for (auto at = std::search(der.begin(), der.end(), mark.begin(), mark.end()); at != der.end();
       at = std::search(at + 1, der.end(), mark.begin(), mark.end()), ++patches) {
    at[3] = 0xff;
    at[4] = 0xfe;
  }
  ASSERT_EQ(patches, 2);
  // OpenSSL refuses to parse such a name, so the certificate decodes to
  // nothing (and the connection ends with the verification error) rather
  // than putting broken text in front of the player.
  EXPECT_FALSE(net::decode_certificate(der, "localhost"));

  EXPECT_FALSE(net::decode_certificate({}, "localhost"));
  EXPECT_FALSE(net::decode_certificate({0x30, 0x82, 0xff, 0xff, 0x01}, "localhost"));
}

TEST(CertificateInfoTest, HostMatchIsExactWithoutWildcards) {
  struct Case {
    std::string common_name;
    std::vector<std::string> sans;
    std::string host;
    bool matches;
  };
  const Case cases[] = {
      {"LocalHost", {}, "localhost", true},
      {"", {"other", "GAME.example"}, "game.example", true},
      {"*.example", {"*.example"}, "game.example", false},
      {"*.example", {}, "*.example", true},
      {"localhost", {"localhost"}, "", false},
      {"", {}, "localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(net::certificate_names_host(c.common_name, c.sans, c.host), c.matches) << c.host;
  }
}

// The stand-in for the store and the player.
struct TrustScript {
  std::mutex mutex;
  std::optional<json> entry;
  bool can_store = true;
  bool answer = true;
  std::vector<CertificateInfo> asked;

  net::CertificateTrust trust() {
    net::CertificateTrust t;
    t.load_entry = [this] {
      std::lock_guard lock(mutex);
      return entry;
    };
    t.store_entry = [this](const json& e) {
      std::lock_guard lock(mutex);
      if (can_store) entry = e;
    };
    t.ask = [this](const CertificateInfo& info, const std::function<bool()>&) {
      std::lock_guard lock(mutex);
      asked.push_back(info);
      return answer;
    };
    return t;
  }
  std::size_t asks() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
};

class CertificateTrustTest : public NetTest {
 protected:

  // Connects once with the trust steps; true when authorized, false when the
  // run ended as a lost connection.
  bool run(WsTestPeer& peer, TrustScript& script, net::NetworkOptions options = {}) {
    manager.reset();
    client = RecordingClient();
    make(std::move(options));
    manager->set_socket_opener(net::certificate_trust_opener(script.trust()));
    EXPECT_TRUE(manager->connect(peer.url(), "alice", "secret"));
    EXPECT_TRUE(ui_until([&] { return !client.authorized.empty() || client.lost > 0; }));
    return !client.authorized.empty();
  }
  bool logged(const std::string& text) const { return errors.has(text); }
  bool history_has(const std::string& text) const {
    for (const auto& [line, buffer] : client.history) {
      if (line == text && buffer == "activity") return true;
    }
    return false;
  }

  ErrorCapture errors;
};

WsTestPeerOptions tls_peer() {
  WsTestPeerOptions options;
  options.tls = true;
  return options;
}

TEST_F(CertificateTrustTest, FirstUseAsksStoresAndPinsAfterwards) {
  WsTestPeer peer(tls_peer());
  TrustScript script;
  ASSERT_TRUE(run(peer, script));
  ASSERT_EQ(script.asks(), 1u);
  EXPECT_EQ(script.asked[0].host, "127.0.0.1");
  EXPECT_EQ(script.asked[0].fingerprint_hex, peer.certificate().fingerprint_hex);
  ASSERT_TRUE(script.entry);
  EXPECT_EQ(keys_of(*script.entry), (std::vector<std::string>{"fingerprint", "pem", "host", "common_name"}));
  EXPECT_EQ((*script.entry)["fingerprint"], peer.certificate().fingerprint_hex);
  EXPECT_EQ((*script.entry)["common_name"], "localhost");
  // Verified attempt, fetch, pinned connection: only the last one upgrades.
  EXPECT_EQ(peer.connection_count(), 1);

  // Next time: pinned at once, nobody asked; a lower-case entry matches too.
  (*script.entry)["fingerprint"] = json(peer.certificate().fingerprint_hex);
  std::string lower = peer.certificate().fingerprint_hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  (*script.entry)["fingerprint"] = lower;
  EXPECT_TRUE(run(peer, script));
  EXPECT_EQ(script.asks(), 1u);
}

TEST_F(CertificateTrustTest, RefusalsEndTheRunAsTheyShould) {
  struct Case {
    const char* what;
    bool answer;
    bool can_store;
    std::optional<json> entry;
    bool verifiable;  // the peer's certificate is a trusted root
    bool connects;
    std::size_t asks;
    const char* history;  // expected activity line, or null
    const char* logged;   // expected diagnostic text, or null
  };
  const json wrong = {{"fingerprint", std::string(64, 'A')}, {"pem", ""}, {"host", "127.0.0.1"}, {"common_name", ""}};
  const Case cases[] = {
      {"declined", false, true, std::nullopt, false, false, 1, "TLS certificate was not trusted; connection aborted.",
       nullptr},
      {"cannot store", true, false, std::nullopt, false, false, 1,
       "TLS certificate was not trusted; connection aborted.", nullptr},
      {"new certificate, same server", true, true, wrong, false, false, 0, nullptr,
       "Trusted certificate fingerprint mismatch."},
      {"verifiable, nothing stored", true, true, std::nullopt, true, true, 0, nullptr, nullptr},
      {"verifiable, other certificate stored", true, true, wrong, true, false, 0, nullptr,
       "Trusted certificate fingerprint mismatch."},
  };
  WsTestPeer peer(tls_peer());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrustScript script;
    script.answer = c.answer;
    script.can_store = c.can_store;
    script.entry = c.entry;
    net::NetworkOptions options;
    if (c.verifiable) options.extra_root_certificates_pem = peer.certificate().certificate_pem;
    EXPECT_EQ(run(peer, script, options), c.connects);
    EXPECT_EQ(script.asks(), c.asks);
    EXPECT_EQ(client.lost, c.connects ? 0 : 1);
    if (c.history) {
      EXPECT_TRUE(history_has(c.history));
    } else {
      EXPECT_TRUE(client.history.empty());
    }
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged));
    }
    if (!c.can_store || !c.answer) {
      EXPECT_EQ(script.entry, c.entry);  // nothing stored
    }
  }
}

TEST_F(CertificateTrustTest, ExpiredCertificateIsAskedAboutLikeAnyUnverifiedOne) {
  WsTestPeerOptions options = tls_peer();
  options.certificate.valid_from_seconds = -7200;
  options.certificate.valid_to_seconds = -3600;
  WsTestPeer peer(options);
  TrustScript script;
  net::NetworkOptions trusted_root;
  trusted_root.extra_root_certificates_pem = peer.certificate().certificate_pem;
  EXPECT_TRUE(run(peer, script, trusted_root));
  EXPECT_EQ(script.asks(), 1u);
}

// A TLS server that presents its self-signed certificate on the first
// connection (the verified attempt fails on it) and closes every later one at
// once, like a server that goes away during the certificate fetch.
class ClosingAfterFirstServer {
 public:
  ClosingAfterFirstServer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain(boost::asio::buffer(certificate_.certificate_pem));
    tls_.use_private_key(boost::asio::buffer(certificate_.private_key_pem), boost::asio::ssl::context::pem);
    thread_ = std::thread([this] {
      for (int i = 0; !stop_; ++i) {
        boost::asio::ip::tcp::socket socket(ioc_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stop_) return;
        ++accepted_;
        if (i == 0) {
          boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), tls_);
          stream.handshake(boost::asio::ssl::stream_base::server, ec);  // the client gives up on it
          stream.lowest_layer().close(ec);
        } else {
          socket.close(ec);
        }
      }
    });
  }
  ~ClosingAfterFirstServer() {
    stop_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(ioc_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const { return "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
  int accepted() const { return accepted_; }

 private:
  TestCertificate certificate_ = make_self_signed_certificate();
  boost::asio::io_context ioc_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST_F(CertificateTrustTest, PeerClosingDuringTheFetchEndsWithTheVerificationError) {
  ClosingAfterFirstServer server;
  TrustScript script;
  make();
  manager->set_socket_opener(net::certificate_trust_opener(script.trust()));
  ASSERT_TRUE(manager->connect(server.url(), "alice", "secret"));
  EXPECT_TRUE(ui_until([&] { return client.lost > 0; }));
  EXPECT_EQ(script.asks(), 0u);
  EXPECT_EQ(server.accepted(), 2);  // verified attempt and fetch; no third
  EXPECT_TRUE(client.history.empty());
  EXPECT_TRUE(logged("certificate verify failed"));
}

TEST(AskOnUiThreadTest, TheConnectionThreadAlwaysGetsAnAnswer) {
  CertificateInfo info;
  info.host = "example";
  struct Case {
    const char* what;
    std::function<bool(const CertificateInfo&)> prompt;
    bool drop;  // the UI queue is thrown away instead of run
    bool stop;  // the run is told to stop while the task waits to run
    bool expected;
  };
  const Case cases[] = {
      {"trusted", [](const CertificateInfo& i) { return i.host == "example"; }, false, false, true},
      {"declined", [](const CertificateInfo&) { return false; }, false, false, false},
      {"prompt fails", [](const CertificateInfo&) -> bool { throw std::runtime_error("no display"); }, false, false,
       false},
      {"task never runs", [](const CertificateInfo&) { return true; }, true, false, false},
      {"run stopped while asked", [](const CertificateInfo&) { return true; }, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ui = std::make_shared<QueueDispatcher>();
    std::atomic<int> answer{-1};
    std::atomic<bool> stop{false};
    std::thread connection(
        [&] { answer = net::ask_on_ui_thread(*ui, info, c.prompt, [&] { return stop.load(); }) ? 1 : 0; });
    if (c.stop) {
      // The question is never answered; the stop request alone releases the run.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (ui->pending() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      stop = true;
      connection.join();
      EXPECT_EQ(answer, 0);
      continue;
    }
    if (c.drop) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (ui->pending() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ASSERT_EQ(ui->pending(), 1u);
      ui.reset();  // the queued task goes away unrun
    } else {
      ASSERT_TRUE(ui->wait_and_drain_until([&] { return answer >= 0; }));
    }
    connection.join();
    EXPECT_EQ(answer, c.expected ? 1 : 0);
  }
}

}  // namespace
}  // namespace tarvoss::test
