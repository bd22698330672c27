// The rescan tick's work on large folders, side by side with the least any rescan must
// do: one readdir pass that counts the matching names.
//
// Folders of 1,000 / 10,000 / 100,000 entries are generated under $TMPDIR (default
// /tmp) and removed at the end: 90% pictures whose .jpg extension comes in four letter
// cases, 10% other files, names longer than the short-string buffer as camera names are.
//
// BM_RescanTickMemory follows the heap in use and the resident set over 200 unchanged
// rescans of the largest folder.
//
// The tick hands its scan to the scan worker and waits for it, as SlideShow::Rescan does; CPU
// time is the whole process's in every row, so the worker's share is counted.
#include "FolderScan.h"
#include "FolderScanWorker.h"
#include "HeapSettings.h"
#include "IniFile.h"
#include "Settings.h"
#include "TextList.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace lumivane;

class GeneratedFolders {
public:
    GeneratedFolders()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumivane-bench.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        root_ = pattern;
    }
    ~GeneratedFolders()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The folder with `entries` entries, made on first use.
    const std::string& folder(int entries)
    {
        auto it = folders_.find(entries);
        if (it != folders_.end())
            return it->second;
        const fs::path dir = root_ / ("n" + std::to_string(entries));
        fs::create_directory(dir);
        static const char* const kExtensions[] = {".jpg", ".JPG", ".Jpg", ".jPg"};
        char name[64];
        for (int i = 0; i < entries; ++i) {
            if (i % 10 == 9)
                std::snprintf(name, sizeof name, "notes_2024-05-17_%06d.txt", i);
            else
                std::snprintf(name, sizeof name, "photo_2024-05-17_%06d%s", i, kExtensions[i % 4]);
            const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                throw std::runtime_error("cannot create a file");
            ::close(fd);
        }
        // The settings file the tick reads picpath from.
        IniFile ini((dir / "opt.ini").string());
        ini.WriteString(kSettingsSection, "picpath", dir.string());
        return folders_.emplace(entries, dir.string()).first->second;
    }

private:
    fs::path root_;
    std::map<int, std::string> folders_;
};

GeneratedFolders& Folders()
{
    static GeneratedFolders folders;
    return folders;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

long ResidentKb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The floor: open the folder, read every entry, count the names a rescan would list.
void BM_BareReaddir(benchmark::State& state)
{
    const std::string& dir = Folders().folder(static_cast<int>(state.range(0)));
    std::size_t matching = 0;
    for (auto _ : state) {
        DIR* d = ::opendir(dir.c_str());
        matching = 0;
        while (const dirent* e = ::readdir(d))
            matching += MatchesPicturePattern(e->d_name) ? 1 : 0;
        ::closedir(d);
        benchmark::DoNotOptimize(matching);
    }
    state.counters["pictures"] = static_cast<double>(matching);
}

// One rescan tick of an unchanged folder, as SlideShow::Rescan does it: a settings reader,
// picpath read afresh, the folder scanned on the worker into the rescan list, which is compared with the
// playlist.
void BM_RescanTick(benchmark::State& state)
{
    const std::string& dir = Folders().folder(static_cast<int>(state.range(0)));
    const std::string iniPath = dir + "/opt.ini";
    TextList playlist;  // the show's playlist, as its start built it
    ScanPictureFolder(dir, playlist);
    TextList rescan;    // rescanList
    std::size_t differences = 0;
    FolderScanWorker worker;
    for (auto _ : state) {
        IniFile ini(iniPath);
        worker.Start(ReadSetting(ini, "picpath"));
        worker.WaitUntilIdle(std::chrono::hours(1));
        worker.TakeResult(rescan);
        if (playlist != rescan)
            ++differences;
    }
    state.counters["pictures"] = static_cast<double>(rescan.size());
    state.counters["differences"] = static_cast<double>(differences);
}

// The same tick with the scan on the calling thread and nothing kept from the last scan,
// as it was before the scan worker: what the worker and its kept buffers change.
void BM_RescanTickOnCaller(benchmark::State& state)
{
    const std::string& dir = Folders().folder(static_cast<int>(state.range(0)));
    const std::string iniPath = dir + "/opt.ini";
    TextList playlist;
    ScanPictureFolder(dir, playlist);
    TextList rescan;
    std::size_t differences = 0;
    for (auto _ : state) {
        IniFile ini(iniPath);
        rescan.clear();
        ScanPictureFolder(ReadSetting(ini, "picpath"), rescan);
        if (playlist != rescan)
            ++differences;
    }
    state.counters["differences"] = static_cast<double>(differences);
}

// Memory over a long run of unchanged rescans: the heap in use and the resident set after
// tick 1, 10, 50 and 200. Growth from one tick to the next would show as a rise from 10
// to 200.
void BM_RescanTickMemory(benchmark::State& state)
{
    const std::string& dir = Folders().folder(static_cast<int>(state.range(0)));
    const std::string iniPath = dir + "/opt.ini";
    TextList playlist;
    ScanPictureFolder(dir, playlist);
    TextList rescan;
    constexpr int kAfterTick[] = {1, 10, 50, 200};
    std::size_t heap[4] = {};
    long rss[4] = {};
    int tick = 0;
    FolderScanWorker worker;
    for (auto _ : state) {
        IniFile ini(iniPath);
        worker.Start(ReadSetting(ini, "picpath"));
        worker.WaitUntilIdle(std::chrono::hours(1));
        worker.TakeResult(rescan);
        benchmark::DoNotOptimize(playlist != rescan);
        ++tick;
        for (int i = 0; i < 4; ++i) {
            if (tick == kAfterTick[i]) {
                heap[i] = HeapInUse();
                rss[i] = ResidentKb();
            }
        }
    }
    // Counters are set only now: adding one allocates.
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(kAfterTick[i]);
        state.counters["heap_B@" + n] = static_cast<double>(heap[i]);
        state.counters["rss_kB@" + n] = static_cast<double>(rss[i]);
    }
}

// The two rows of one size run next to each other, so each ratio compares like with like.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
}

BENCHMARK(BM_BareReaddir)->Apply(Sizes);
BENCHMARK(BM_RescanTick)->Apply(Sizes);
BENCHMARK(BM_RescanTickOnCaller)->Apply(Sizes);
BENCHMARK(BM_RescanTickMemory)->Arg(100000)->Iterations(200)->Repetitions(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    lumivane::SetUpHeap();  // the program's heap, which decides what the scans' buffers cost
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
