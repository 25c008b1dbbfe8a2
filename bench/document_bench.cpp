// Render and sanitise cost of a large server document (about 1 MB of mixed
// Markdown: headings, paragraphs with links and emphasis, lists, tables,
// fenced code and a little raw HTML for the sanitiser to strip).
#include <benchmark/benchmark.h>

#include <string>

#include "core/document/markdown.h"
#include "core/document/sanitizer.h"

namespace {

std::string mixed_markdown(std::size_t target_bytes) {
  std::string doc;
  for (int section = 0; doc.size() < target_bytes; ++section) {
    const std::string n = std::to_string(section);
    doc += "## Section " + n + "\n\n";
    doc += "Players take *turns* in order; the **dealer** shuffles. See [the rules](https://tarvoss.example/r/" + n +
           ") and `deal()`.\nA second line & <b>bold</b> <span onclick=\"x()\">text</span>.\n\n";
    doc += "- first point\n- second point with [a link](/help#" + n + ")\n  1. nested\n  2. items\n\n";
    doc += "| Card | Points | Note |\n|:--|--:|:-:|\n| Ace | 11 | high |\n| King | 10 | <em>face</em> |\n\n";
    doc += "```\nfor (int i = 0; i < " + n + "; ++i) play(i);\n```\n\n";
    doc += "> A quote with <script>alert(" + n + ")</script> and ![img](pic" + n + ".png)\n\n";
  }
  return doc;
}

void BM_RenderAndSanitize(benchmark::State& state) {
  const std::string doc = mixed_markdown(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tarvoss::document::markdown_to_safe_html(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_RenderAndSanitize)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_RenderOnly(benchmark::State& state) {
  const std::string doc = mixed_markdown(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tarvoss::document::render_markdown(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_RenderOnly)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A hostile document: elements nested thousands deep, the parser's worst case.
void BM_SanitizeDeeplyNested(benchmark::State& state) {
  std::string html;
  for (int64_t i = 0; i < state.range(0); ++i) html += "<div>";
  html += "deep";
  for (auto _ : state) benchmark::DoNotOptimize(tarvoss::document::sanitize_html(html));
}
BENCHMARK(BM_SanitizeDeeplyNested)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
