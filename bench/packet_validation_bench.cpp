// Cost of checking received packets against the shipped packet_schema.json:
// every server packet goes through it on the UI thread before its handler.
// Goals: a 1,000-row menu under 1 ms, a typical speak under 20 us.
//
// Hostile schemas (what tarvoss-schema-check may be handed): each must end
// with its answer in well under 100 ms, also in the sanitizer build.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "core/net/json_schema.h"
#include "core/net/packet_validator.h"

namespace {

using tarvoss::json;

// Built on the first call and kept for the whole run, so the schema file is loaded once however
// many benchmarks use it.
const tarvoss::net::SchemaPacketValidator& validator() {
  static const tarvoss::net::SchemaPacketValidator instance{
      std::filesystem::path(TARVOSS_PACKET_SCHEMA)};
  return instance;
}

// Every fourth row is a bare string and the rest are objects, so both item forms are checked:
// 1,000 rows give 250 strings and 750 objects.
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
  // Asking here also builds the validator before the timed loop starts. No return is needed after
  // SkipWithError, since the library then runs the loop zero times.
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

using tarvoss::net::JsonSchema;

// Builds definitions d0 to d<levels>: make wraps a $ref to the next definition, last closes the
// chain, and the root refers to d0. With levels = 2 the path is d0, d1, d2, where d2 is last.
json chain(int levels, const std::function<json(const json&)>& make, const json& last) {
  json defs = json::object();
  for (int i = 0; i < levels; ++i) defs["d" + std::to_string(i)] = make({{"$ref", "#/$defs/d" + std::to_string(i + 1)}});
  defs["d" + std::to_string(levels)] = last;
  return {{"$defs", std::move(defs)}, {"$ref", "#/$defs/d0"}};
}

// Compiling and checking, as the checker tool does for each new schema.
void hostile(benchmark::State& state, const json& schema, const json& instance) {
  for (auto _ : state) {
    // Refusing a schema is an answer too, so a SchemaError ends the iteration normally and its
    // time counts.
    try {
      benchmark::DoNotOptimize(JsonSchema::compile(schema).first_error(instance));
    } catch (const tarvoss::net::SchemaError&) {
    }
  }
}

void BM_HostileAnyOfSelfReference(benchmark::State& state) {
  // Both branches lead back to the root with the same instance, so following the references alone
  // never gets any nearer to an end.
  hostile(state, {{"anyOf", {{{"$ref", "#"}}, {{"$ref", "#"}}}}}, 1);
}
BENCHMARK(BM_HostileAnyOfSelfReference)->Unit(benchmark::kMillisecond);

void BM_HostileAnyOfChain200(benchmark::State& state) {
  // Both branches of a level lead to the next, so following every path would reach d200 2^200
  // times. The last schema is false, so no branch succeeds and cuts the search short.
  hostile(state, chain(200, [](const json& next) { return json{{"anyOf", {next, next}}}; }, false), 1);
}
BENCHMARK(BM_HostileAnyOfChain200)->Unit(benchmark::kMillisecond);

void BM_HostileBacktrackingPattern(benchmark::State& state) {
  // The 29 letters can be split into non-empty groups in 2^28 ways, and the closing b makes each
  // of them fail.
  hostile(state, {{"pattern", "^(a+)+$"}}, std::string(29, 'a') + "b");
}
BENCHMARK(BM_HostileBacktrackingPattern)->Unit(benchmark::kMillisecond);

void BM_HostileNestedNot20000(benchmark::State& state) {
  json deep = true;
  // Nests the schema directly, without references. Moving deep in and out keeps each step cheap;
  // copying would repeat all the levels built so far.
  for (int i = 0; i < 20000; ++i) {
    json next = json::object();
    next["not"] = std::move(deep);
    deep = std::move(next);
  }
  hostile(state, deep, 1);
}
BENCHMARK(BM_HostileNestedNot20000)->Unit(benchmark::kMillisecond);

void BM_HostileNotChain2003(benchmark::State& state) {
  // An odd number of nots over true comes to false, so following the whole chain ends in a
  // mismatch.
  hostile(state, chain(2003, [](const json& next) { return json{{"not", next}}; }, true), 1);
}
BENCHMARK(BM_HostileNotChain2003)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
