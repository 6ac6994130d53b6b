// The record reader on one object of many members, as a hostile payload would
// send it (each member name distinct, short values), beside a realistic
// catalogue page of records read the same way: the wide object must be read
// in time linear in its size without slowing down the usual records.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/realistic_records.h"
#include "colliding_names.h"
#include "linkparse/py_literal.h"
#include "records/record_text.h"

namespace {

std::string wide_object(std::int64_t members) {
    std::string text = "{";
    for (std::int64_t i = 0; i < members; ++i) {
        if (i) text += ',';
        text += "\"member" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

void BM_WideObject(benchmark::State& state) {
    const std::string text = wide_object(state.range(0));
    for (auto _ : state) {
        auto value = record_text::parse(text);
        if (!value || value->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_WideObject)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The same width with names that all share one value of the standard string
// hash, as a reply could be made to send them.
void BM_CollidingNames(benchmark::State& state) {
    const auto names = colliding::names(static_cast<std::size_t>(state.range(0)));
    std::string text = "{";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ",\"" : "\"") + names[i] + "\":" + std::to_string(i);
    text += "}";
    for (auto _ : state) {
        auto value = record_text::parse(text);
        if (!value || value->size() != names.size()) state.SkipWithError("not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CollidingNames)->Arg(80000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The parse back end's literal notation, one object of many members.
void BM_LiteralWideObject(benchmark::State& state) {
    std::string text = "{";
    for (std::int64_t i = 0; i < state.range(0); ++i) text += "'member" + std::to_string(i) + "': " + std::to_string(i) + ", ";
    text += "}";
    for (auto _ : state) {
        auto value = py_literal::read(text);
        if (!value.ok() || value->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LiteralWideObject)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// 500 realistic records (3 to 30 KB of JSON, about 8 KB in the middle).
void BM_RealisticPage(benchmark::State& state) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (const auto& record : realistic::make_records(500, 20240501)) out.push_back(record.json);
        return out;
    }();
    for (auto _ : state) {
        std::size_t members = 0;
        for (const auto& text : texts) members += record_text::parse(text)->size();
        benchmark::DoNotOptimize(members);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_RealisticPage)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
