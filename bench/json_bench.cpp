// How long the one-time catalogue parse and a request-sized record read take.

#include <benchmark/benchmark.h>

#include "tt/tweaks/catalogue.hpp"

extern const std::string_view tt_embedded_tweaks_json;

namespace {

void ParseCatalogue(benchmark::State& state) {
  for (auto _ : state) {
    auto spec = tt::tweaks::parse_catalogue(tt_embedded_tweaks_json);
    benchmark::DoNotOptimize(spec);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tt_embedded_tweaks_json.size()));
}
BENCHMARK(ParseCatalogue);

void ReadOneOp(benchmark::State& state) {
  const std::string_view text =
      R"({"kind":"reg","hive":"HKLM","path":"SYSTEM\\CurrentControlSet\\Services\\DiagTrack","name":"Start",)"
      R"("value":{"type":"dword","data":4}})";
  for (auto _ : state) {
    auto op = tt::json::from_text<tt::tweaks::Op>(text);
    benchmark::DoNotOptimize(op);
  }
}
BENCHMARK(ReadOneOp);

}  // namespace
