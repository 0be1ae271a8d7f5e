// Package extraction against Info-ZIP's unzip on the same archive: a client
// package of about 1 GiB in a few thousand files (text and binaries
// deflated, pre-compressed assets stored), made at run time by Info-ZIP zip
// in a temporary folder and removed afterwards.
//
// Each run is a child process timed from the outside, so both tools pay the
// same start-up cost and each one's peak RSS is its own (GNU time's %M).
// Run: <build>/bin/unpack_bench [--keep] [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "package/unpack.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;

struct Package {
    fs::path root;
    fs::path archive;
    std::uint64_t bytes = 0;
    std::size_t files = 0;
};

Package& package() {
    static Package instance;
    return instance;
}

std::map<std::string, double> seconds;  // median time per tool, for the summary

// A fast, fixed pseudo-random sequence: the package is the same every run.
class Random {
public:
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

std::string randomBytes(Random& random, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = random.next();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}

// Machine code and tables compress to about half: runs copied from earlier
// in the file between runs of fresh bytes.
std::string binaryLike(Random& random, std::size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        const std::size_t run = 16 + random.below(112);
        if (out.size() > 4096 && random.below(2) == 0) {
            const std::size_t from = out.size() - 1 - random.below(std::min<std::size_t>(out.size() - 1, 30000));
            for (std::size_t k = 0; k < run; ++k) out += out[from + k];
        } else {
            out += randomBytes(random, run);
        }
    }
    out.resize(size);
    return out;
}

std::string textLike(Random& random, std::size_t size) {
    static const char* const kWords[] = {"player", "quest", "inventory", "shader", "texture", "{",    "}",  "=", "true",
                                         "false",  "local", "function",  "return", "damage",  "0.25", "\n", "  "};
    std::string out;
    while (out.size() < size) {
        out += kWords[random.below(std::size(kWords))];
        out += ' ';
    }
    out.resize(size);
    return out;
}

void writeTree(Package& p) {
    Random random;
    auto put = [&](const std::string& name, const std::string& data) {
        const fs::path path = p.root / "tree" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        p.bytes += data.size();
        ++p.files;
    };
    for (int i = 0; i < 2400; ++i) {
        put("scripts/s" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".lua",
            textLike(random, 1024 + random.below(24 * 1024)));
    }
    for (int i = 0; i < 600; ++i) {
        put("bin/m" + std::to_string(i % 12) + "/lib" + std::to_string(i) + ".dll",
            binaryLike(random, 256 * 1024 + random.below(768 * 1024)));
    }
    for (int i = 0; i < 110; ++i) {
        put("pellix/assets/a" + std::to_string(i) + ".pak",
            randomBytes(random, 4 * 1024 * 1024 + random.below(4 << 20)));
    }
}

bool makePackage() {
    Package& p = package();
    p.root = fs::temp_directory_path() /
             ("ulmor-unpack-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(p.root);
    std::cerr << "writing the package tree in " << p.root << " ...\n";
    writeTree(p);
    p.archive = p.root / "package.zip";
    std::cerr << "packing " << p.files << " files, " << p.bytes / (1024 * 1024) << " MiB with zip ...\n";
    // -D: files only, no folder entries; -n .pak: stored, as assets are.
    const std::string zip =
        "cd '" + (p.root / "tree").string() + "' && zip -q -r -D -n .pak '" + p.archive.string() + "' .";
    if (std::system(zip.c_str()) != 0) {
        std::cerr << "zip failed\n";
        return false;
    }
    fs::remove_all(p.root / "tree");
    return true;
}

// Runs the command under GNU time; returns wall seconds and peak RSS in KiB.
std::pair<double, long> timed(const std::string& command) {
    const fs::path report = package().root / "time.txt";
    const std::string line = "/usr/bin/time -f %M -o '" + report.string() + "' " + command;
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(line.c_str());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) return {-1, 0};
    long kib = 0;
    std::ifstream(report) >> kib;
    return {elapsed, kib};
}

void runTool(benchmark::State& state, const std::string& name, const std::string& command, const fs::path& out) {
    std::vector<double> runs;
    long peak = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        // Start every run with no dirty pages of the one before.
        (void)std::system("sync");
        const auto [elapsed, kib] = timed(command);
        if (elapsed < 0) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        state.SetIterationTime(elapsed);
        runs.push_back(elapsed);
        peak = std::max(peak, kib);
    }
    fs::remove_all(out);
    std::sort(runs.begin(), runs.end());
    seconds[name] = runs[runs.size() / 2];
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["MiB/s"] = static_cast<double>(package().bytes) / (1024.0 * 1024.0) / runs[runs.size() / 2];
    state.SetLabel(std::to_string(package().files) + " files, " + std::to_string(package().bytes >> 20) + " MiB");
}

std::string self;

void BM_Unpack(benchmark::State& state) {
    const fs::path out = package().root / "out-unpack";
    runTool(state, "unpack",
            "'" + self + "' --unpack-child '" + package().archive.string() + "' '" + out.string() + "'", out);
}

void BM_Unzip(benchmark::State& state) {
    const fs::path out = package().root / "out-unzip";
    runTool(state, "unzip", "unzip -q '" + package().archive.string() + "' -d '" + out.string() + "'", out);
}

BENCHMARK(BM_Unpack)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unzip)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--unpack-child") {
        const ulmor::Status status = ulmor::package::unpack(argv[2], argv[3]);
        if (!status) std::cerr << status.error().text() << "\n";
        return status ? 0 : 1;
    }
    self = fs::read_symlink("/proc/self/exe").string();
    bool keep = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--keep") {
            keep = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (!makePackage()) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (seconds.count("unpack") && seconds.count("unzip")) {
        std::printf("unpack / unzip time (medians): %.2f\n", seconds["unpack"] / seconds["unzip"]);
    }
    if (!keep) fs::remove_all(package().root);
    return 0;
}
