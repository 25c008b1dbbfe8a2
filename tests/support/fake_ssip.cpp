/*
 * Listens on a Unix socket and answers the line-based SSIP protocol with canned replies. One
 * thread accepts connections and starts a reader thread for each, which parses lines and records
 * texts and cancels. The event list and the connection count are shared under one mutex. A pipe
 * that each thread polls next to its socket tells them all to stop.
 */
#include "support/fake_ssip.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tarvoss::test {

FakeSsipServer::FakeSsipServer(std::filesystem::path socket_path,
                               std::function<void(const std::string&)> on_event)
    : path_(std::move(socket_path)), on_event_(std::move(on_event)) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than the size leaves the last byte zero, so the path stays terminated.
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  ::unlink(path_.c_str());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
    throw std::runtime_error("fake SSIP server cannot listen on " + path_.string());
  }
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { serve(); });
}

FakeSsipServer::~FakeSsipServer() {
  (void)!::write(wake_[1], "x", 1);
  // The byte in the wake pipe is never read, so it stays visible to every polling thread. The
  // accept thread is joined first, because it alone adds to `clients_`; the list can no longer
  // change when the loop runs.
  thread_.join();
  for (auto& t : clients_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
}

void FakeSsipServer::record(std::string event) {
  // Called before the lock is taken, so the callback may call events() without a deadlock; it does
  // not find this event there yet.
  if (on_event_) on_event_(event);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<std::string> FakeSsipServer::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int FakeSsipServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FakeSsipServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listening socket, so stopping wins over a waiting connection.
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    clients_.emplace_back([this, fd] { handle(fd); });
  }
}

void FakeSsipServer::handle(int fd) {
  std::string buffer;
  bool in_data = false;
  std::string data;
  int message_id = 0;
  bool report_ends = false;
  auto reply = [&](const std::string& text) { (void)!::write(fd, text.data(), text.size()); };
  char chunk[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t pos;
    // A read may end in the middle of a line or carry several; the rest stays in `buffer` for the
    // next read.
    while ((pos = buffer.find("\r\n")) != std::string::npos) {
      std::string line = buffer.substr(0, pos);
      buffer.erase(0, pos + 2);
      if (in_data) {
        if (line == ".") {
          in_data = false;
          record("say:" + data);
          // Message numbers count from 1 on each connection. A hyphen after the code means that
          // more lines follow, a space marks the last one.
          reply("225-" + std::to_string(++message_id) + "\r\n225 OK MESSAGE QUEUED\r\n");
          // Nothing is really said, so each text ends as soon as it is queued.
          if (report_ends) reply("702-" + std::to_string(message_id) + "\r\n702-1\r\n702 END\r\n");
        } else {
          // The client doubles a leading dot so that a text line is not taken for the end: "hi",
          // "..x", "." is recorded as "say:hi\n.x".
          if (line.rfind("..", 0) == 0) line.erase(0, 1);
          if (!data.empty()) data += "\n";
          data += line;
        }
        continue;
      }
      std::string upper = line;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == "SPEAK") {
        in_data = true;
        data.clear();
        reply("230 OK RECEIVING DATA\r\n");
      } else if (upper.rfind("CANCEL", 0) == 0) {
        record("cancel");
        reply("210 OK CANCELED\r\n");
      } else if (upper.rfind("HISTORY GET CLIENT_ID", 0) == 0) {
        reply("245-1\r\n245 OK CLIENT ID SENT\r\n");
      } else if (upper == "SET SELF NOTIFICATION END ON") {
        report_ends = true;
        reply("261 OK NOTIFICATION SET\r\n");
      } else if (upper == "QUIT") {
        reply("231 HAPPY HACKING\r\n");
        ::close(fd);
        // Returns at once, since the close after the loop would close the descriptor a second
        // time.
        return;
      } else {
        // Any other command succeeds, so the client's settings go through without being recorded.
        reply("208 OK\r\n");
      }
    }
  }
  ::close(fd);
}

}  // namespace tarvoss::test
