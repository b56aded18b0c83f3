// The batch form: the inputs gathered into jobs, each rendered by runOne with its own instance
// of the plug-in on one of N threads, one progress line for the whole batch, a line for every
// file that fails and a summary. A failing file never stops the others.
#include "RenderTool.h"

#include "SoundFile.h"
#include "host/Plugin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace halvo::render {

namespace {

namespace fs = std::filesystem;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 16;

struct Job {
    std::string input;
    fs::path output;
    double seconds = 0.0; // from the header; 0 when it cannot be read
    int sampleRate = 0;
    std::string failure; // set at gathering, or by the render
    bool kept = false;   // the output exists and --overwrite was not given
    std::atomic<std::int64_t> framesDone{0};
};

bool isSoundFile(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known : {".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga"}) {
        if (ext == known) {
            return true;
        }
    }
    return false;
}

// Every input's files with the path each output keeps: relative to the folder a file was found
// in, or its own name for a file named directly.
std::vector<std::unique_ptr<Job>> gather(const RenderOptions& o) {
    std::vector<std::unique_ptr<Job>> jobs;
    // Outputs of an earlier run inside a folder being searched are not inputs.
    std::error_code canonical;
    fs::path outDir = fs::weakly_canonical(o.outDir, canonical);
    if (outDir.filename().empty()) {
        outDir = outDir.parent_path(); // "out/"
    }
    const auto inOutDir = [&](const fs::path& file) {
        std::error_code ec;
        const fs::path f = fs::weakly_canonical(file, ec);
        const auto [end, at] = std::mismatch(outDir.begin(), outDir.end(), f.begin(), f.end());
        return !ec && !canonical && end == outDir.end();
    };
    const auto add = [&](const std::string& input, const fs::path& relative) {
        auto job = std::make_unique<Job>();
        job->input = input;
        job->output = fs::path(o.outDir) / relative;
        jobs.push_back(std::move(job));
    };
    for (const std::string& input : o.inputs) {
        std::error_code ec;
        if (!fs::is_directory(input, ec)) {
            add(input, fs::path(input).filename());
            continue;
        }
        std::vector<fs::path> found;
        const auto options = fs::directory_options::skip_permission_denied;
        if (o.recursive) {
            for (auto it = fs::recursive_directory_iterator(input, options, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file(ec) && isSoundFile(it->path()) && !inOutDir(it->path())) {
                    found.push_back(it->path());
                }
            }
        } else {
            for (auto it = fs::directory_iterator(input, options, ec);
                 !ec && it != fs::directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file(ec) && isSoundFile(it->path()) && !inOutDir(it->path())) {
                    found.push_back(it->path());
                }
            }
        }
        if (ec) {
            add(input, fs::path(input).filename());
            jobs.back()->failure = "cannot read the folder " + input + ": " + ec.message();
            continue;
        }
        if (found.empty()) {
            // A folder that gives nothing is a mistake worth a line, not a silent success.
            std::error_code bad;
            fs::path folder = fs::weakly_canonical(input, bad);
            if (folder.filename().empty()) {
                folder = folder.parent_path();
            }
            const auto within = [](const fs::path& inner, const fs::path& outer) {
                return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end())
                           .first == outer.end();
            };
            const bool holdsOutDir =
                !bad && !canonical && (within(folder, outDir) || within(outDir, folder));
            add(input, fs::path(input).filename());
            jobs.back()->failure =
                "no sound files found in " + input +
                (holdsOutDir ? "; files inside the output folder are skipped" : "");
            continue;
        }
        std::sort(found.begin(), found.end());
        for (const fs::path& file : found) {
            add(file.string(), file.lexically_relative(input));
        }
    }
    return jobs;
}

// Settles what is known before rendering: lengths for the progress line, outputs that exist,
// two inputs that would write the same output.
void prepare(std::vector<std::unique_ptr<Job>>& jobs, bool overwrite) {
    std::map<fs::path, const Job*> outputs;
    for (auto& job : jobs) {
        if (!job->failure.empty()) {
            continue;
        }
        const fs::path key = fs::weakly_canonical(job->output);
        const auto [at, fresh] = outputs.emplace(key, job.get());
        if (!fresh) {
            job->failure = "its output " + job->output.string() + " is also the output of " +
                           at->second->input + "; rename one";
            continue;
        }
        std::error_code ec;
        if (!overwrite && fs::exists(job->output, ec)) {
            job->kept = true;
            continue;
        }
        SoundFileReader reader;
        std::string error;
        if (!reader.open(job->input, error)) {
            job->failure = error;
            continue;
        }
        job->sampleRate = reader.format().sampleRate;
        job->seconds = static_cast<double>(reader.format().frames) / job->sampleRate;
    }
}

int availableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string clock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) {
        return "-:--";
    }
    const auto s = static_cast<long long>(std::llround(seconds));
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
}

// One line on stderr for the whole batch, and the failure lines printed above it.
class BatchProgress {
public:
    BatchProgress(bool shown, int files, double seconds)
        : shown(shown), files(files), totalSeconds(seconds),
          started(std::chrono::steady_clock::now()) {}

    void draw(int filesDone, double secondsDone) {
        std::lock_guard<std::mutex> hold(lock);
        if (!shown) {
            return;
        }
        const double elapsed = elapsedSeconds();
        const double fraction = totalSeconds > 0.0 ? std::min(1.0, secondsDone / totalSeconds)
                                                   : static_cast<double>(filesDone) / files;
        const int filled = static_cast<int>(fraction * kBarWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(kBarWidth, '.');
        // Short enough for an 80-column terminal, where a wrapped line would not redraw.
        const double speed = elapsed > 0.0 ? secondsDone / elapsed : 0.0;
        const double fileRate = elapsed > 0.0 ? filesDone / elapsed : 0.0;
        const double left = speed > 0.0 ? (totalSeconds - secondsDone) / speed : -1.0;
        std::fprintf(stderr, "\r[%s] %d/%d files, %.0f/%.0f s, %.1f files/s, %.0fx, %s left\033[K",
                     bar.c_str(), filesDone, files, secondsDone, totalSeconds, fileRate, speed,
                     clock(left).c_str());
        drawn = true;
    }

    void failed(const std::string& input, const std::string& message) {
        std::lock_guard<std::mutex> hold(lock);
        if (drawn) {
            std::fputs("\r\033[K", stderr);
            drawn = false;
        }
        // Most messages name the file already.
        if (message.find(input) != std::string::npos) {
            std::fprintf(stderr, "halvo-render: %s\n", message.c_str());
        } else {
            std::fprintf(stderr, "halvo-render: %s: %s\n", input.c_str(), message.c_str());
        }
    }

    void finish() {
        std::lock_guard<std::mutex> hold(lock);
        if (drawn) {
            std::fputs("\r\033[K", stderr);
            drawn = false;
        }
    }

    double elapsedSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

private:
    std::mutex lock;
    const bool shown;
    const int files;
    const double totalSeconds;
    const std::chrono::steady_clock::time_point started;
    bool drawn = false;
};

// Removes the folders made for an output that was not written, up to the output folder.
void removeEmptyFolders(fs::path folder, const fs::path& top) {
    std::error_code ec;
    const fs::path stop = fs::weakly_canonical(top, ec);
    while (!folder.empty() && fs::weakly_canonical(folder, ec) != stop &&
           fs::is_empty(folder, ec) && fs::remove(folder, ec)) {
        folder = folder.parent_path();
    }
}

} // namespace

int runBatch(const RenderOptions& o, const std::string& defaultPlugin, const std::string& exeDir) {
    RenderOptions each = o;
    each.plugin = o.plugin.empty() ? findDefaultPlugin(defaultPlugin, exeDir) : o.plugin;
    each.quiet = true;
    each.outDir.clear();
    each.inputs.clear();

    // One instance held for the whole batch keeps the plug-in's library loaded, so that the
    // workers' loads and unloads only count references: a library unloaded by one worker while
    // another loads it is torn down and rebuilt under the other's feet. A plug-in that cannot
    // be loaded fails the batch here, once.
    std::string error;
    const std::unique_ptr<host::Plugin> keepLoaded = host::openPlugin(each.plugin, error);
    if (!keepLoaded) {
        throw RenderFailure{error};
    }
    if (o.mode == "precise" && keepLoaded->findParameter("Mode") < 0) {
        throw RenderFailure{"--mode precise: the " + keepLoaded->formatName() +
                                " plug-in has no Mode parameter (it always runs Classic)",
                            kExitUsage};
    }

    std::error_code ec;
    fs::create_directories(o.outDir, ec);
    if (!fs::is_directory(o.outDir, ec)) {
        throw RenderFailure{"cannot make the output folder " + o.outDir +
                            (ec ? ": " + ec.message() : "")};
    }
    std::vector<std::unique_ptr<Job>> jobs = gather(o);
    prepare(jobs, o.overwrite);

    std::vector<Job*> work;
    double totalSeconds = 0.0;
    int failed = 0;
    int kept = 0;
    for (auto& job : jobs) {
        if (job->kept) {
            ++kept;
        } else if (job->failure.empty()) {
            work.push_back(job.get());
            totalSeconds += job->seconds;
        }
    }
    const int threads = std::clamp(o.jobs > 0 ? o.jobs : availableCores(), 1,
                                   std::max(1, static_cast<int>(work.size())));

    BatchProgress progress(!o.quiet && isatty(STDERR_FILENO), static_cast<int>(work.size()),
                           totalSeconds);
    for (auto& job : jobs) {
        if (!job->failure.empty()) {
            progress.failed(job->input, job->failure);
            ++failed;
        }
    }

    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    int running = threads; // under finishedLock
    std::mutex finishedLock;
    std::condition_variable finished;
    std::atomic<int> workFailed{0};
    const auto worker = [&] {
        for (size_t k; (k = next.fetch_add(1)) < work.size();) {
            Job& job = *work[k];
            RenderOptions one = each;
            one.input = job.input;
            one.output = job.output.string();
            const fs::path folder = job.output.parent_path();
            std::string failure;
            try {
                std::error_code made;
                fs::create_directories(folder, made);
                runOne(one, "", "", [&job](std::int64_t frames) { job.framesDone = frames; });
            } catch (const RenderFailure& f) {
                failure = f.message;
            } catch (const std::exception& e) {
                failure = std::string("internal error: ") + e.what();
            }
            if (!failure.empty()) {
                removeEmptyFolders(folder, o.outDir);
                job.failure = failure;
                progress.failed(job.input, failure);
                ++workFailed;
            } else if (job.sampleRate > 0) {
                job.framesDone = std::llround(job.seconds * job.sampleRate);
            }
            ++done;
        }
        const std::lock_guard<std::mutex> hold(finishedLock);
        if (--running == 0) {
            finished.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    const auto secondsDone = [&] {
        double sum = 0.0;
        for (const Job* job : work) {
            if (job->sampleRate > 0) {
                sum += static_cast<double>(job->framesDone.load()) / job->sampleRate;
            }
        }
        return std::min(sum, totalSeconds);
    };
    for (;;) {
        progress.draw(done.load(), secondsDone());
        std::unique_lock<std::mutex> wait(finishedLock);
        if (finished.wait_for(wait, kRedrawInterval, [&] { return running == 0; })) {
            break;
        }
    }
    for (std::thread& t : pool) {
        t.join();
    }
    progress.finish();
    failed += workFailed.load();

    if (!o.quiet) {
        const double wall = progress.elapsedSeconds();
        const int rendered = static_cast<int>(work.size()) - workFailed.load();
        std::printf("%d file%s: %d rendered, %d failed", static_cast<int>(jobs.size()),
                    jobs.size() == 1 ? "" : "s", rendered, failed);
        if (kept > 0) {
            std::printf(", %d kept (the output exists; --overwrite replaces it)", kept);
        }
        if (rendered > 0 && wall > 0.0) {
            std::printf("; %.1f s of audio in %.2f s on %d thread%s (%.1f files/s, %.1fx real "
                        "time)",
                        secondsDone(), wall, threads, threads == 1 ? "" : "s", rendered / wall,
                        secondsDone() / wall);
        }
        std::printf("\n");
    }
    return failed > 0 ? kExitFailed : kExitDone;
}

} // namespace halvo::render
