// A catalog of 3000 photos, each with 2 subjects whose embedding and face
// embedding hold 128 floats, written in the stored (pretty) form; then our
// catalog parse and pretty write against nlohmann::json's parse and dump(2)
// of the same bytes. Bytes per second are those of the catalog text.
//
//   json_bench [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "records/json.hpp"
#include "records/records.hpp"

namespace {

using corvanta::Catalog;

// The fixed seed builds the same catalog every run. There are 152 folders (Unsorted, Rejected, 1
// to 150) and a roster of 1 to 150. Photo i gets number 1 + i % 150; for i = 151 that is "2", and
// its second suggestion is 1 + 158 % 150 = "9".
Catalog make_catalog() {
    std::mt19937 random(20260301);
    std::uniform_real_distribution<float> component(-0.25f, 0.25f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto vector = [&] {
        std::vector<float> v(128);
        for (float& x : v) x = component(random);
        return v;
    };
    Catalog catalog;
    catalog.folders = {"Unsorted", "Rejected"};
    for (int n = 1; n <= 150; ++n) {
        catalog.folders.push_back(std::to_string(n));
        catalog.roster.push_back(std::to_string(n));
    }
    catalog.recent = {"12", "7", "101"};
    catalog.watch_path = "/media/ann/CARD/DCIM";
    char buffer[128];
    for (int i = 0; i < 3000; ++i) {
        corvanta::Photo photo;
        // The last group is i itself, so every id is distinct.
        std::snprintf(buffer, sizeof buffer, "%08x-2f6d-4c1a-9d3e-%012x", i * 7919, i);
        photo.id = buffer;
        std::snprintf(buffer, sizeof buffer, "IMG_%04d.JPG", i);
        photo.file_name = buffer;
        photo.source_path = "/media/ann/CARD/DCIM/100CANON/" + photo.file_name;
        const std::string number = std::to_string(1 + i % 150);
        photo.copies = {{"Unsorted", photo.file_name}, {number, photo.file_name}};
        // Every third photo is "auto" and has an empty hold reason; the others are "unsorted" and
        // carry one.
        photo.placement = i % 3 == 0 ? "auto" : "unsorted";
        photo.suggestions = {{number, unit(random)}, {std::to_string(1 + (i + 7) % 150), unit(random)}};
        for (int s = 0; s < 2; ++s) {
            corvanta::Subject subject;
            subject.embedding = vector();
            subject.face_embedding = vector();
            subject.number = number;
            subject.number_confidence = unit(random);
            subject.area = 1000.0f + 50000.0f * unit(random);
            photo.subjects.push_back(std::move(subject));
        }
        photo.imported_at = "2026-03-01T10:00:00.123456+00:00";
        // Capture time from the index: minute i / 60 % 60 and second i % 60, so i = 125 gives
        // 09:02:05.
        std::snprintf(buffer, sizeof buffer, "2026:03:01 09:%02d:%02d", i / 60 % 60, i % 60);
        photo.captured_at = buffer;
        photo.hold_reason = i % 3 == 0 ? "" : "Close call between 12 and 7.";
        photo.crops = {{number, unit(random)}};
        photo.sharpness = 100.0f * unit(random);
        photo.mean_luma = 255.0f * unit(random);
        photo.highlight_clip = unit(random) / 10.0f;
        catalog.photos.push_back(std::move(photo));
    }
    return catalog;
}

// Built once, on first use, through a function-local static, and shared by every benchmark, so
// building and writing the catalog is never timed. Aborts if the pretty write fails.
const std::string& catalog_text() {
    static const std::string text = [] {
        auto written = corvanta::to_pretty_json(make_catalog());
        if (!written) std::abort();
        return std::move(*written);
    }();
    return text;
}

void BM_OursParseCatalog(benchmark::State& state) {
    const std::string& text = catalog_text();
    for (auto _ : state) {
        auto catalog = corvanta::parse_json<Catalog>(text);
        // A failed parse marks the benchmark as errored instead of timing nothing.
        if (!catalog) state.SkipWithError(catalog.error().c_str());
        benchmark::DoNotOptimize(catalog);
    }
    // Throughput counts the catalog text's size per iteration, the same measure for every
    // benchmark.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_OursPrettyWriteCatalog(benchmark::State& state) {
    const std::string& text = catalog_text();
    // The catalog is the one parsed back from the stored text, so the write starts from the same
    // data the parse benchmarks read. It assumes the parse succeeds.
    const Catalog catalog = *corvanta::parse_json<Catalog>(text);
    for (auto _ : state) {
        auto written = corvanta::to_pretty_json(catalog);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parses into the generic value tree instead of the typed catalog, to separate tree building from
// mapping onto records.
void BM_OursParseDocumentModel(benchmark::State& state) {
    const std::string& text = catalog_text();
    for (auto _ : state) {
        auto value = corvanta::parse_json_value(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = catalog_text();
    for (auto _ : state) {
        auto json = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDump2(benchmark::State& state) {
    const std::string& text = catalog_text();
    // Parsed once outside the loop, so only dump(2) is timed.
    const nlohmann::json json = nlohmann::json::parse(text);
    for (auto _ : state) {
        auto written = json.dump(2);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Registered in pairs, our parse beside nlohmann's and our write beside dump(2), with the
// document-model parse last; all report milliseconds.
BENCHMARK(BM_OursParseCatalog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursPrettyWriteCatalog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursParseDocumentModel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
