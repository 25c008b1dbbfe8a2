// Menu diff cost: time and memory must follow the changed region of a menu,
// not its length. Peak RSS of the process is reported as "max_rss_MiB".
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/shell/menu_diff.h"
#include "core/shell/server_menu.h"

namespace {

using tarvoss::shell::apply_menu_diff;
using tarvoss::shell::compute_menu_diff;
using tarvoss::shell::MenuIds;
using tarvoss::shell::VectorListModel;
using Rows = std::vector<std::string>;

Rows rows(int count, const std::string& prefix = "Table ") {
  Rows out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i) + ", 3 players, waiting");
  return out;
}

MenuIds as_ids(const Rows& texts) { return MenuIds(texts.begin(), texts.end()); }

void report(benchmark::State& state, std::size_t ops) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["ops"] = static_cast<double>(ops);
  state.counters["max_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run(benchmark::State& state, const Rows& old_rows, const Rows& new_rows, const MenuIds& old_ids,
         const MenuIds& new_ids) {
  std::size_t ops = 0;
  for (auto _ : state) {
    const auto diff = compute_menu_diff(old_rows, new_rows, old_ids, new_ids);
    state.PauseTiming();
    VectorListModel list(old_rows);
    state.ResumeTiming();
    benchmark::DoNotOptimize(apply_menu_diff(list, diff, 42));
    ops = diff.size();
  }
  report(state, ops);
}

void BM_TenThousandRowsGainOne(benchmark::State& state) {
  const Rows old_rows = rows(10000);
  Rows new_rows = old_rows;
  new_rows.insert(new_rows.begin() + 5000, "A new table");
  const bool with_ids = state.range(0) != 0;
  run(state, old_rows, new_rows, with_ids ? as_ids(old_rows) : MenuIds{},
      with_ids ? as_ids(new_rows) : MenuIds{});
}
BENCHMARK(BM_TenThousandRowsGainOne)->Arg(0)->Arg(1)->ArgNames({"ids"})->Unit(benchmark::kMicrosecond);

// Every row replaced: same length (row updates), one row more with new texts,
// and the same rows reshuffled plus one (the length table is built).
void BM_FullRewriteThousandRows(benchmark::State& state) {
  const Rows old_rows = rows(1000);
  Rows new_rows;
  switch (state.range(0)) {
    case 0: new_rows = rows(1000, "Game "); break;
    case 1: new_rows = rows(1001, "Game "); break;
    default: {
      new_rows = old_rows;
      std::shuffle(new_rows.begin(), new_rows.end(), std::mt19937(1));
      new_rows.push_back("One more");
    }
  }
  run(state, old_rows, new_rows, {}, {});
}
BENCHMARK(BM_FullRewriteThousandRows)
    ->Arg(0)->Arg(1)->Arg(2)->ArgNames({"kind"})->Unit(benchmark::kMillisecond);

// A changed region too large for the length table: the linear-memory method.
void BM_ReversedFiveThousandRows(benchmark::State& state) {
  const Rows old_rows = rows(5000);
  Rows new_rows(old_rows.rbegin(), old_rows.rend());
  new_rows.push_back("One more");
  run(state, old_rows, new_rows, {}, {});
}
BENCHMARK(BM_ReversedFiveThousandRows)->Unit(benchmark::kMillisecond);

// With ids: a thousand rows that all change place, plus one new row.
void BM_ThousandIdsReordered(benchmark::State& state) {
  const Rows old_rows = rows(1000);
  Rows new_rows = old_rows;
  std::shuffle(new_rows.begin(), new_rows.end(), std::mt19937(2));
  new_rows.push_back("One more");
  run(state, old_rows, new_rows, as_ids(old_rows), as_ids(new_rows));
}
BENCHMARK(BM_ThousandIdsReordered)->Unit(benchmark::kMillisecond);

// The headless part of a resent 1,000-row menu with ids, as the window runs
// it: parse the packet, compare with the stored state, and when a row changed
// (range 1) store the new state and diff the rows.
void BM_ResentThousandRowMenu(benchmark::State& state) {
  using tarvoss::json;
  auto packet = [](const std::string& changed) {
    json items = json::array();
    for (int i = 0; i < 1000; ++i) {
      items.push_back({{"text", i == 500 && !changed.empty() ? changed : "Table " + std::to_string(i)},
                       {"id", "t" + std::to_string(i)}});
    }
    return json{{"type", "menu"}, {"menu_id", "tables"}, {"items", std::move(items)}};
  };
  const json first = packet("");
  const json resent = state.range(0) ? packet("Table 500, now full") : first;
  const auto shown = tarvoss::shell::parse_menu_packet(first, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    json stored = tarvoss::shell::menu_state(shown);
    state.ResumeTiming();
    const auto menu = tarvoss::shell::parse_menu_packet(resent, stored);
    if (!tarvoss::shell::matches_menu_state(stored, menu)) {
      tarvoss::shell::assign_menu_state(stored, menu);
      benchmark::DoNotOptimize(compute_menu_diff(shown.items, menu.items, shown.item_ids, menu.item_ids));
    }
    benchmark::DoNotOptimize(stored);
  }
}
BENCHMARK(BM_ResentThousandRowMenu)->Arg(0)->Arg(1)->ArgNames({"changed"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
