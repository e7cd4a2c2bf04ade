// The benchmark program's entry: Google Benchmark's own flags, plus --record, which
// writes the stored update streams (bench/data) anew from the test encoders and exits.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/BenchStreams.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--record") == 0) {
            const std::string directory = i + 1 < argc ? argv[i + 1] : qvbench::DataDirectory();
            return qvbench::RecordAll(directory) ? 0 : 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
