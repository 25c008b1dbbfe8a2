#pragma once
// Name lookup for a connection run. The system's lookup (getaddrinfo) cannot
// be interrupted, so it runs on a thread of its own: the run waits for it
// while looking at its stop request, and a stopped run stops waiting at once.
// The lookup then ends on its own time and its answer is dropped.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarvoss::net {

// Looks `host` up and answers its addresses as numeric text ("::1",
// "127.0.0.1") in the order the system prefers, or throws std::exception
// with the reason. Runs on a thread of its own and may block; `abandoned`
// answers true once no connection waits for the answer any more (a lookup
// that can end early should then end).
using HostLookup =
    std::function<std::vector<std::string>(const std::string& host, const std::function<bool()>& abandoned)>;

// getaddrinfo for stream sockets, any family; duplicates dropped.
std::vector<std::string> system_host_lookup(const std::string& host, const std::function<bool()>& abandoned);

// The lookups still running (abandoned ones included).
int host_lookups_running();
// Waits until no lookup runs or the time is up; true when none runs. For
// the program's exit and for tests whose lookups hold test state.
bool wait_for_host_lookups(std::chrono::milliseconds limit);

}  // namespace tarvoss::net
