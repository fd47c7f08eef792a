// Times the forgiving search's folding: the stored UTF-8 of every row, as a
// snapshot build folds it, and the shown text with its map back, as the
// bold parts of a painted row need it.
//
//   ./bench_fold [rows] [runs]
//
// Prints one line per case:
//   name=fold n=<rows> case=<case> median_ms=<x> p95_ms=<y> cpu_ms=<z> mb=<folded size>

#include "search/TextFolder.h"

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Directory-like display strings: name, e-mail address and grade. About one
// in eight first or last names carries a letter beyond ASCII.
std::vector<std::string> mostlyAscii(size_t rows, std::mt19937 &rng)
{
    static const char *firsts[] = {"James",  "Mary",    "John",   "Patricia", "Robert",  "Jennifer", "Michael",
                                   "Linda",  "William", "Sarah",  "Charles",  "Karen",   "Daniel",   "Lisa",
                                   "Andrew", "Donna",   "Joshua", "Michelle", "Mateo",   "Ava",      "Liam",
                                   "Emily",  "Paul",    "Ashley", "Zoë",      "José",    "Chloé",    "Björn"};
    static const char *lasts[] = {"Smith",  "Johnson", "Williams", "Brown", "Jones",  "Garcia",   "Miller",
                                  "Davis",  "Lopez",   "Wilson",   "Moore", "Taylor", "Anderson", "Thomas",
                                  "Lee",    "Perez",   "White",    "Clark", "Young",  "O'Brien",  "MacDonald",
                                  "Nguyen", "Hill",    "Scott",    "Ng",    "Müller", "Öberg",    "Łukasiewicz"};
    static const char *grades[] = {"Faculty", "Grade 3", "Grade 10", "K", "PK"};
    std::vector<std::string> out;
    out.reserve(rows);
    for (size_t i = 0; i < rows; ++i) {
        const std::string first = firsts[rng() % std::size(firsts)], last = lasts[rng() % std::size(lasts)];
        out.push_back(first + ' ' + last + " (" + "someone" + std::to_string(i) + "@school.org) (" +
                      grades[rng() % std::size(grades)] + ')');
    }
    return out;
}

// Names that all carry letters beyond ASCII: Vietnamese, Polish, Nordic,
// German, French and Turkish, a ligature and a typographic apostrophe.
std::vector<std::string> accented(size_t rows, std::mt19937 &rng)
{
    static const char *firsts[] = {"Văn An", "Thị Hồng", "Łukasz", "Søren", "Åsa",    "Jürgen",
                                   "Hélène", "Çağla",    "İlkay",  "Ðức",   "Œdipe", "D’Arcy"};
    static const char *lasts[] = {"Nguyễn",  "Trần",     "Wałęsa", "Ørsted", "Strauß", "Müller",
                                  "Lefèvre", "Yıldırım", "Đặng",   "Ærø",    "O’Neil", "Gruﬀydd"};
    std::vector<std::string> out;
    out.reserve(rows);
    for (size_t i = 0; i < rows; ++i)
        out.push_back(std::string(firsts[rng() % std::size(firsts)]) + ' ' + lasts[rng() % std::size(lasts)]);
    return out;
}

struct Stats {
    double median = 0, p95 = 0, cpuMedian = 0;
};

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Wall time, and the thread's CPU time beside it: on a shared machine the
// latter tells the cost when the former mostly tells the load.
Stats measure(int runs, const std::function<void()> &timed)
{
    std::vector<double> ms, cpu;
    timed(); // untimed: the arena's pages and the folder's first foldings
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        const double c0 = threadCpuMs();
        t.start();
        timed();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - c0);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95), cpu[cpu.size() / 2]};
}

void print(size_t rows, const char *name, Stats s, size_t bytes)
{
    std::printf("name=fold n=%zu case=%s median_ms=%.2f p95_ms=%.2f cpu_ms=%.2f mb=%.1f\n", rows, name, s.median,
                s.p95, s.cpuMedian, double(bytes) / 1048576.0);
    std::fflush(stdout);
}

// Every text folded into one arena by one folder, as the snapshot is built.
void foldStored(size_t rows, const char *name, const std::vector<std::string> &texts, int runs)
{
    size_t bytes = 0;
    // One arena for every run, so that the figures tell the folding rather
    // than the kernel handing out fresh pages.
    std::string arena;
    arena.reserve(rows * 48);
    const Stats s = measure(runs, [&] {
        dw::search::TextFolder folder;
        arena.clear();
        for (const std::string &t : texts) {
            folder.appendFolded(t, arena);
            arena.push_back('\0');
        }
        bytes = arena.size();
    });
    print(rows, name, s, bytes);
}

} // namespace

int main(int argc, char **argv)
{
    const size_t rows = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::mt19937 rng(424242);
    const std::vector<std::string> mixed = mostlyAscii(rows, rng), marked = accented(rows, rng);
    foldStored(rows, "mostly-ascii", mixed, runs);
    foldStored(rows, "accented", marked, runs);

    // The shown texts with the map back to them, as for the bold parts.
    std::vector<QString> shown;
    shown.reserve(rows);
    for (size_t i = 0; i < rows; ++i)
        shown.push_back(QString::fromStdString(i % 8 == 0 ? marked[i] : mixed[i]));
    size_t units = 0;
    const Stats s = measure(runs, [&] {
        std::vector<int> from, to;
        units = 0;
        for (const QString &t : shown)
            units += size_t(dw::search::TextFolder::fold(t, &from, &to).size());
    });
    print(rows, "shown-with-map", s, units * 2);
    return 0;
}
