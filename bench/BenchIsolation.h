#pragma once

// What the benchmarks with peers share. Those whose peers need what the tests get from tests/isolate.sh
// (a private network namespace, the emulated USB bus) run themselves again through that script; their
// targets (kiro_add_benchmark ISOLATED) define KIRO_BENCH_SOURCE_DIR and KIRO_BENCH_BINARY_DIR. Their CPU
// figures read the process's CPU clock.

#include <QtGlobal>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

// True when the process already runs isolated. Otherwise the program runs again through the isolation
// script with the given options ("--netns", "--umockdev") in place of this process, and the call only
// returns (false) when that could not start.
inline bool runIsolated(int argc, char** argv, std::initializer_list<const char*> options)
{
    if (!qEnvironmentVariableIsEmpty("KIRO_BENCH_ISOLATED")) {
        return true;
    }
    setenv("KIRO_BENCH_ISOLATED", "1", 1);
    setenv("KIRO_SOURCE_DIR", KIRO_BENCH_SOURCE_DIR, 0);
    setenv("KIRO_BINARY_DIR", KIRO_BENCH_BINARY_DIR, 0);
    const std::string script = std::string(KIRO_BENCH_SOURCE_DIR) + "/tests/isolate.sh";
    std::vector<char*> args{const_cast<char*>(script.c_str())};
    for (const char* option : options) {
        args.push_back(const_cast<char*>(option));
    }
    args.push_back(const_cast<char*>("--"));
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execv(script.c_str(), args.data());
    return false;
}

// The CPU time of every thread of the process so far, in seconds.
inline double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The main of a benchmark with peers: runs itself again isolated (see runIsolated) with the given
// options, then the benchmarks named on the command line under an application object of type App;
// afterwards endPeers takes the peers down while the application still exists.
template <typename App, typename EndPeers>
int runIsolatedBenchmarks(int argc, char** argv, std::initializer_list<const char*> options, EndPeers endPeers)
{
    if (!runIsolated(argc, argv, options)) {
        return 1;
    }
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    endPeers();
    return 0;
}
