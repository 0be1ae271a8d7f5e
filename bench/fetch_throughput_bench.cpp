// Throughput of launcher::fetch reading one large body. The URL comes from
// $ULMOR_BENCH_URL; bench/fetch_throughput.py serves a 1 GiB file from nginx
// on loopback, runs this and `curl -s -o /dev/null` on the same URL in
// turns, and prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/ulmor-launcher/fetch.h"

namespace {

void BM_FetchBody(benchmark::State& state) {
    const char* url = std::getenv("ULMOR_BENCH_URL");
    if (url == nullptr) {
        state.SkipWithError("set ULMOR_BENCH_URL (bench/fetch_throughput.py does)");
        return;
    }
    std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
    std::int64_t total = 0;
    for (auto _ : state) {
        auto body = ulmor::launcher::fetch(url);
        if (!body) {
            state.SkipWithError(body.error().text().c_str());
            return;
        }
        for (;;) {
            auto n = (*body)->read(buffer.data(), buffer.size());
            if (!n) {
                state.SkipWithError(n.error().text().c_str());
                return;
            }
            if (*n == 0) break;
            total += static_cast<std::int64_t>(*n);
        }
        (void)(*body)->close();
    }
    state.SetBytesProcessed(total);
}

// Reads the size the installer's integrity check takes, and a large one.
BENCHMARK(BM_FetchBody)->Arg(64 << 10)->Arg(1 << 20)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
