#pragma once
// Settings folders that fail the way a real disk does, for root as for anyone
// (root ignores file modes, so a folder without write permission is no test
// when the suite runs as root): a read-only bind mount or a small, full tmpfs,
// made in a mount namespace of a child process so that nothing outside it
// sees them.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace tarvoss::test {

// How a folder is made to refuse writes.
enum class BrokenDisk {
  kReadOnly,  // a read-only bind mount of the folder over itself
  kFull,      // a small tmpfs over the folder, filled up; what was in it is copied in first
};

const char* describe(BrokenDisk kind);

// Runs `body` in a forked child and answers its exit status (124 when it
// did not end within `deadline`: it is killed). For a body that must start
// from a fresh process state (its own bus connection, its own mounts).
int run_in_child(const std::function<int()>& body, std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Runs `body` in a forked child with its own mount namespace and answers its
// exit status: 0 when the body returned 0, the body's code otherwise, 124 when
// it did not end within `deadline` (it is killed), and kNoMountNamespace when
// the child could not get a namespace of its own (not root, or the sandbox
// forbids it; the caller skips). The body may mount freely; every mount ends
// with the child. Keep the body to files and this process: it runs after a
// fork.
inline constexpr int kNoMountNamespace = 77;
int run_with_private_mounts(const std::function<int()>& body,
                            std::chrono::milliseconds deadline = std::chrono::seconds(60));

// In a private mount namespace only (the body above, or a process started
// by private_mounts.sh): makes `dir`, which must exist, refuse writes as
// `kind` says. Throws std::runtime_error with the reason on failure.
void break_disk(const std::filesystem::path& dir, BrokenDisk kind);

// Fills the file system under `dir` until a write is refused for lack of
// room (for a small tmpfs). Throws when the disk does not end up full.
void fill_up(const std::filesystem::path& dir);

}  // namespace tarvoss::test
