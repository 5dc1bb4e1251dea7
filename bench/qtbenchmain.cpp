// The main of benchmarks that need a Qt application object (event loops,
// queued signals, sockets): Google Benchmark's main with one around it.
#include <QCoreApplication>

#include "runbenchmarks.h"

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
