// Cost of checking received packets against the shipped packet_schema.json:
// every server packet goes through it on the UI thread before its handler.
// Goals: a 1,000-row menu under 1 ms, a typical speak under 20 us.
#include <benchmark/benchmark.h>

#include <string>

#include "core/net/packet_validator.h"

namespace {

using tarvoss::json;

const tarvoss::net::SchemaPacketValidator& validator() {
  static const tarvoss::net::SchemaPacketValidator instance{
      std::filesystem::path(TARVOSS_PACKET_SCHEMA)};
  return instance;
}

json menu(int rows) {
  json items = json::array();
  for (int i = 0; i < rows; ++i) {
    if (i % 4 == 0) {
      items.push_back("Table " + std::to_string(i));
    } else {
      items.push_back({{"text", "Table " + std::to_string(i) + ", 3 players, waiting"},
                       {"id", "table-" + std::to_string(i)},
                       {"sound", "menuclick.ogg"}});
    }
  }
  return {{"type", "menu"}, {"menu_id", "tables"}, {"items", items}, {"position", 0},
          {"multiletter_enabled", true}, {"escape_behavior", "keybind"}, {"play_selection_sound", false}};
}

void BM_ValidateMenu1000(benchmark::State& state) {
  if (!validator().available()) state.SkipWithError("packet_schema.json did not load");
  json packet = menu(1000);
  for (auto _ : state) benchmark::DoNotOptimize(validator().validate_incoming(packet));
}
BENCHMARK(BM_ValidateMenu1000)->Unit(benchmark::kMicrosecond);

void BM_ValidateSpeak(benchmark::State& state) {
  if (!validator().available()) state.SkipWithError("packet_schema.json did not load");
  json packet = {{"type", "speak"}, {"text", "Alice joined the table."}, {"buffer", "table"}};
  for (auto _ : state) benchmark::DoNotOptimize(validator().validate_incoming(packet));
}
BENCHMARK(BM_ValidateSpeak)->Unit(benchmark::kMicrosecond);

void BM_ValidateOutgoingKeybind(benchmark::State& state) {
  json packet = {{"type", "keybind"}, {"key", "f1"}, {"control", false}, {"alt", false}, {"shift", false},
                 {"menu_id", "tables"}, {"menu_index", 3}, {"menu_item_id", "table-3"}};
  for (auto _ : state) benchmark::DoNotOptimize(validator().validate_outgoing(packet));
}
BENCHMARK(BM_ValidateOutgoingKeybind)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
