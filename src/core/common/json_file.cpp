#include "core/common/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tarvoss {
namespace fs = std::filesystem;

std::string dump_settings_json(const json& value) {
  // nlohmann writes "key": value with a two-space indent and, with
  // ensure_ascii, lower-case \uXXXX escapes and surrogate pairs, which is the
  // file format. Invalid UTF-8 inside strings is replaced rather than thrown on,
  // so a hostile name from the server can never make a save fail.
  return value.dump(2, ' ', true, json::error_handler_t::replace);
}

namespace {

// Reads errno, so it has to run before any cleanup call that could change it; the callers build
// the message before close or unlink.
std::string errno_text(const std::string& what, const fs::path& p) {
  return what + " '" + p.string() + "': " + std::strerror(errno);
}

void make_dirs(const fs::path& dir, bool private_dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  // Missing parents are created first and with 0755; only the last folder gets 0700. A folder that
  // already exists keeps its mode.
  make_dirs(dir.parent_path(), false);
  // EEXIST is accepted because another process may create the folder between the test above and
  // this call.
  if (::mkdir(dir.c_str(), private_dir ? 0700 : 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error(errno_text("cannot create folder", dir));
  }
}

// Where a save of `path` writes before the rename: ".name.tmp" and a number.
std::string temporary_prefix(const fs::path& path) { return "." + path.filename().string() + ".tmp"; }

}  // namespace

void write_file_atomic(const fs::path& path, const std::string& text, const WriteOptions& options) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  make_dirs(dir, options.private_dir);

  std::random_device rd;
  const fs::path tmp = dir / (temporary_prefix(path) + std::to_string(rd()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
  if (fd < 0) throw std::runtime_error(errno_text("cannot create", tmp));
  // open() applies the umask; the owner-only files must be exactly as asked.
  ::fchmod(fd, options.mode);
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = errno_text("cannot write", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error(err);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // The handle is closed whether or not the data reached the disk.
  std::string err;
  if (::fsync(fd) != 0) err = errno_text("cannot finish writing", tmp);
  if (::close(fd) != 0 && err.empty()) err = errno_text("cannot finish writing", tmp);
  if (!err.empty()) {
    ::unlink(tmp.c_str());
    throw std::runtime_error(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno_text("cannot replace", path);
    ::unlink(tmp.c_str());
    throw std::runtime_error(err);
  }
  // The rename lives in the folder: sync it too, so a power cut cannot bring
  // the old file back. The new file is in place by now, so a folder that
  // cannot be synced is no failure of the save.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

int remove_interrupted_writes(const fs::path& path) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string prefix = temporary_prefix(path);
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    std::error_code remove_error;
    if (it->is_regular_file(remove_error) && fs::remove(it->path(), remove_error)) ++removed;
  }
  return removed;
}

void save_settings_json(const fs::path& path, const json& value, const WriteOptions& options) {
  write_file_atomic(path, dump_settings_json(value), options);
}

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(errno_text("cannot open", path));
  std::ostringstream ss;
  // An empty file sets the fail bit on ss, not on in, so it yields an empty string and no error.
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error(errno_text("cannot read", path));
  return ss.str();
}

// Counts open brackets outside strings without parsing: "[[1]]" passes with a limit of 2 and fails
// with 1. It does not check that the text is valid, which is left to the parser.
bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

json parse_settings_json(const std::string& text, std::size_t max_depth) {
  if (holds_nul(text)) throw std::runtime_error("holds a NUL byte, which JSON text never does");
  if (!json_nesting_within(text, max_depth)) {
    throw std::runtime_error("nested deeper than " + std::to_string(max_depth) + " levels");
  }
  return json::parse(text);
}

std::optional<fs::path> keep_aside(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path target = path;
  target += std::string(".bad-") + stamp;
  // rename would replace an existing file, so a second bad file within the same second gets "-1",
  // then "-2".
  for (int i = 1; fs::exists(target, ec); ++i) {
    target = path;
    target += std::string(".bad-") + stamp + "-" + std::to_string(i);
  }
  fs::rename(path, target, ec);
  // After a failed rename the file is still at its original path, and the caller gets the same
  // absent result as for a missing file.
  if (ec) return std::nullopt;
  return target;
}

}  // namespace tarvoss
