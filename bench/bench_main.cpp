// Runs every case, then prints each case's ratio to the limits measured in the
// same run, the peers against the module, and the per-call figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// What one case has reported so far, filled by ReportRuns. A negative medianSeconds means that no
// median aggregate arrived, and seconds() and rate() then work the median out from the
// per-repetition vectors.
struct Figures {
    std::vector<double> seconds;  // one per repetition
    std::vector<double> rates;
    double medianSeconds = -1;  // from the aggregate, when there is one
    double medianRate = 0;
    std::string error;
};

// Takes a copy, so sorting leaves the caller's repetitions in their order. An empty vector gives
// -1, which the tables read as "no time". An even count averages the middle two: {4, 1, 3, 2}
// gives 2.5.
double median(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Passes each report on to the console and keeps its figures. The tables wait for Finalize,
// because one row needs several cases and random interleaving may finish those in any order.
class RatioReporter : public benchmark::ConsoleReporter {
   public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // The key is the function name alone, so a case's repetitions and its aggregates meet
            // in one entry. The rows from bench::ratios(), peers() and perCalls() are looked up by
            // this exact string.
            Figures& f = figures_[run.run_name.function_name];
            // One failed repetition reported here is enough to make seconds() return -1 for the
            // case, even if others gave a time.
            if (run.error_occurred) {
                f.error = run.error_message;
                continue;
            }
            // The adjusted time is per iteration in the case's own unit, so dividing by the
            // multiplier makes cases with different units comparable: 2.5 ms becomes 2.5 / 1000 =
            // 0.0025 s.
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto rate = run.counters.find("bytes_per_second");
            const double bytesPerSecond = rate == run.counters.end() ? 0 : rate->second.value;
            if (run.run_type == Run::RT_Aggregate) {
                // Other aggregates, such as the mean and the deviation, are dropped here and never
                // reach the per-repetition vectors, where they would distort the median.
                if (run.aggregate_name == "median") {
                    f.medianSeconds = seconds;
                    f.medianRate = bytesPerSecond;
                }
            } else {
                f.seconds.push_back(seconds);
                f.rates.push_back(bytesPerSecond);
            }
        }
    }

    // The three print functions also do the judging, so they have to run before the totals are
    // printed.
    void Finalize() override {
        ConsoleReporter::Finalize();
        printRatios();
        printPeers();
        printPerCall();
        std::printf("\nTargets: %d met, %d missed%s\n", met_, missed_, missed_ == 0 ? "" : ":");
        for (const std::string& m : misses_) {
            std::printf("  missed: %s\n", m.c_str());
        }
        std::fflush(stdout);
    }

   private:
    // Median seconds per iteration; negative when the case did not run.
    double seconds(const std::string& name) const {
        const auto found = figures_.find(name);
        if (found == figures_.end() || !found->second.error.empty()) {
            return -1;
        }
        return found->second.medianSeconds >= 0 ? found->second.medianSeconds
                                                : median(found->second.seconds);
    }
    // Tests medianSeconds rather than medianRate, because a rate of 0 is a normal value for a case
    // that sets no byte counter.
    double rate(const std::string& name) const {
        const auto found = figures_.find(name);
        if (found == figures_.end()) {
            return 0;
        }
        return found->second.medianSeconds >= 0 ? found->second.medianRate
                                                : median(found->second.rates);
    }
    // Fills a table cell for a case whose seconds() came back negative: its error text if there is
    // one.
    std::string status(const std::string& name) const {
        const auto found = figures_.find(name);
        if (found == figures_.end()) {
            return "not run";
        }
        return found->second.error.empty() ? "not run" : found->second.error;
    }

    void judge(bool ok, const std::string& what) {
        if (ok) {
            ++met_;
        } else {
            ++missed_;
            misses_.push_back(what);
        }
    }

    void printRatios() {
        std::printf("\n## Module against the limits (median of the repetitions)\n\n");
        std::printf("| case | ms | MB/s | limit | limit ms | ratio | target | |\n");
        std::printf("|---|---:|---:|---|---:|---:|---:|---|\n");
        for (const bench::RatioRow& row : bench::ratios()) {
            const double t = seconds(row.subject);
            double limit = 0;
            bool limitsRan = true;
            // Limits add up, as for work done in stages: a subject of 12 ms against limits of 4 ms
            // and 6 ms has a ratio of 12 / 10 = 1.20.
            for (const std::string& l : row.limits) {
                const double s = seconds(l);
                // A limit without a time returns -1 and spoils the sum, so the flag keeps such a
                // row from reaching the division. Requiring more than zero also rules out dividing
                // by zero.
                limitsRan = limitsRan && s > 0;
                limit += s;
            }
            if (t < 0 || !limitsRan) {
                // A subject left out of the run, by a filter for instance, has no entry and is
                // passed over without counting as a miss.
                if (figures_.count(row.subject) != 0) {
                    std::printf("| %s | %s | | %s | %s | | | |\n", row.subject.c_str(),
                                t < 0 ? status(row.subject).c_str() : "", row.limitLabel.c_str(),
                                limitsRan ? "" : "not run");
                    if (row.target > 0) {
                        judge(false, row.subject + " did not run");
                    }
                }
                continue;
            }
            const double ratio = t / limit;
            std::string verdict;
            // Stays empty, like the verdict, for a row without a positive target. Such a row is
            // printed for information and is not judged.
            char target[16] = "";
            if (row.target > 0) {
                std::snprintf(target, sizeof target, "%g", row.target);
                const bool ok = ratio <= row.target;
                verdict = ok ? "met" : "MISSED";
                char what[160];
                std::snprintf(what, sizeof what, "%s: %.2f x %s, target %g", row.subject.c_str(),
                              ratio, row.limitLabel.c_str(), row.target);
                judge(ok, what);
            }
            std::printf("| %s | %.3f | %.0f | %s | %.3f | %.2f | %s | %s |\n", row.subject.c_str(),
                        1e3 * t, rate(row.subject) / 1e6, row.limitLabel.c_str(), 1e3 * limit,
                        ratio, target, verdict.c_str());
        }
    }

    void printPeers() {
        if (bench::peers().empty()) {
            return;
        }
        std::printf("\n## Peers against the module (same image, same run)\n\n");
        std::printf("| peer | peer ms | module case | module ms | peer / module | |\n");
        std::printf("|---|---:|---|---:|---:|---|\n");
        for (const bench::PeerRow& row : bench::peers()) {
            const double p = seconds(row.peer);
            const double m = seconds(row.module);
            // Without the module's time there is nothing to compare with. A peer without a time
            // still gets a row showing its status, but is not judged.
            if (m < 0) {
                continue;
            }
            if (p < 0) {
                std::printf("| %s | %s | %s | %.3f | | |\n", row.peer.c_str(),
                            status(row.peer).c_str(), row.module.c_str(), 1e3 * m);
                continue;
            }
            const bool ok = p > m;
            char what[160];
            std::snprintf(what, sizeof what, "%s is faster than %s", row.peer.c_str(),
                          row.module.c_str());
            judge(ok, what);
            std::printf("| %s | %.3f | %s | %.3f | %.1f | %s |\n", row.peer.c_str(), 1e3 * p,
                        row.module.c_str(), 1e3 * m, p / m, ok ? "module faster" : "PEER FASTER");
        }
    }

    void printPerCall() {
        std::printf(
            "\n## Cost of one call\n\n| case | ns per call | target | |\n|---|---:|---:|---|\n");
        for (const bench::PerCallRow& row : bench::perCalls()) {
            const double t = seconds(row.subject);
            if (t < 0) {
                if (figures_.count(row.subject) != 0) {
                    std::printf("| %s | %s | | |\n", row.subject.c_str(),
                                status(row.subject).c_str());
                    judge(false, row.subject + " did not run");
                }
                continue;
            }
            // The bound is exclusive here, whereas a ratio equal to its target counts as met.
            // Seconds become nanoseconds first: 4.2e-8 s is 42 ns.
            const bool ok = 1e9 * t < row.maxNanoseconds;
            char what[160];
            std::snprintf(what, sizeof what, "%s: %.1f ns per call, target %.0f",
                          row.subject.c_str(), 1e9 * t, row.maxNanoseconds);
            judge(ok, what);
            std::printf("| %s | %.1f | < %.0f | %s |\n", row.subject.c_str(), 1e9 * t,
                        row.maxNanoseconds, ok ? "met" : "MISSED");
        }
    }

    std::map<std::string, Figures> figures_;
    int met_ = 0;
    int missed_ = 0;
    std::vector<std::string> misses_;
};

// Compares only the leading characters, so "--benchmark_repetitions" also finds
// "--benchmark_repetitions=3" and the caller's value replaces the default.
bool given(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions in random order, so a busy moment on the machine falls on
    // several cases rather than on one case's every run.
    std::vector<char*> args(argv, argv + argc);
    // Writable arrays rather than literals, since the library takes char** arguments.
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    static char minTime[] = "--benchmark_min_time=0.1";  // many short runs beat few long ones here
    if (!given(argc, argv, "--benchmark_repetitions")) {
        args.push_back(repetitions);
    }
    if (!given(argc, argv, "--benchmark_enable_random_interleaving")) {
        args.push_back(interleave);
    }
    if (!given(argc, argv, "--benchmark_display_aggregates_only")) {
        args.push_back(aggregates);
    }
    if (!given(argc, argv, "--benchmark_min_time")) {
        args.push_back(minTime);
    }
    // Counted before the terminating null is added, as argc does not include it either.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    // Initialize removes the flags it recognises and lowers count, so whatever remains after the
    // program name is unknown and ends the run.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    // Registration has to precede RunSpecifiedBenchmarks, which runs only what is registered by
    // then.
    bench::registerReadBenchmarks();
    bench::registerWriteBenchmarks();
    bench::registerLoaderBenchmarks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
