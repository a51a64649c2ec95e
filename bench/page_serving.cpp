// Serving one page asset as a window asks for it: lookup, Brotli
// decompression, content type and, for a page, fresh nonces and the policy.
// Measured for the largest asset and the largest page of each table (the
// program's own front end when the build has one, and a synthetic front end
// of the same size class), each beside the bare decompression of the same
// stream in the same run. The goal is under 2 ms per request.
//
//   build-bench/page_serving [--benchmark_filter=...]
#include <brotli/decode.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "context/csp.h"
#include "context/page_assets.h"

namespace zelmapp::bench {
const AssetTable& synthetic_asset_table();
}

namespace {

using namespace zelmapp;

const AssetEntry* largest(const AssetTable& table, bool pages_only) {
    const AssetEntry* best = nullptr;
    for (const auto& e : table.entries) {
        if (pages_only && !e.key.ends_with(".html")) continue;
        if (!best || e.size > best->size) best = &e;
    }
    return best;
}

void serve(benchmark::State& state, const AssetTable* table, const AssetEntry* entry) {
    const PageAssets assets(*table);
    for (auto _ : state) {
        auto served = serve_asset(assets, CONTENT_SECURITY_POLICY, entry->key);
        if (!served) {
            state.SkipWithError("serving failed");
            return;
        }
        benchmark::DoNotOptimize(served->body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry->size));
    state.counters["bytes"] = static_cast<double>(entry->size);
    state.counters["stored"] = static_cast<double>(entry->stored.size());
}

// The reference: the decoder alone, into a buffer of the right size.
void decode_only(benchmark::State& state, const AssetEntry* entry) {
    std::string out(entry->size, '\0');
    for (auto _ : state) {
        size_t size = out.size();
        BrotliDecoderDecompress(entry->stored.size(), reinterpret_cast<const uint8_t*>(entry->stored.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry->size));
}

void register_table(const std::string& name, const AssetTable& table) {
    for (bool pages : {false, true}) {
        const AssetEntry* entry = largest(table, pages);
        if (!entry) continue;
        const std::string what = name + (pages ? "/largest_page" : "/largest_asset") + std::string(entry->key);
        benchmark::RegisterBenchmark(("serve/" + what).c_str(), serve, &table, entry)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("decode_only/" + what).c_str(), decode_only, entry)
            ->Unit(benchmark::kMicrosecond);
    }
}

[[maybe_unused]] const int registered = [] {
    register_table("embedded", embedded_asset_table());
    register_table("synthetic", bench::synthetic_asset_table());
    return 0;
}();

}  // namespace
