#pragma once

#include <benchmark/benchmark.h>

// Google Benchmark's own main, for benchmark programs that set up an
// application object (or their own options) before running.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
