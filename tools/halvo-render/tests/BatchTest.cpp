// Black box: the batch form renders folders and files into an output folder under their
// relative paths, gives each file the single-file form's bytes whatever the number of jobs,
// reports a broken file without stopping the others or leaving anything of it behind, and
// keeps existing outputs unless told to replace them.
#include "TestSignals.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

using namespace halvo::render::test;

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under root, relative to it, sorted.
std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            names.push_back(e.path().lexically_relative(root).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Batch : ::testing::Test {
    ScratchDir dir;
    fs::path in = dir.path("in");
    fs::path out = dir.path("out");

    // Voices at different pitches in in/ and in/take2/, a broken file among them, and one
    // voice outside the folder.
    void SetUp() override {
        fs::create_directories(in / "take2");
        const std::pair<const char*, double> voices[] = {
            {"a.wav", 110.0}, {"b.flac", 150.0}, {"take2/c.wav", 95.0}, {"take2/d.wav", 130.0}};
        for (const auto& [name, hz] : voices) {
            Sound s;
            s.sampleRate = 22050;
            s.samples = syntheticVoice(s.sampleRate, 1.5, hz);
            if (fs::path(name).extension() == ".flac") {
                s.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
            }
            writeSound((in / name).string(), s);
        }
        std::ofstream(in / "take2" / "broken.wav") << "RIFF....WAVEnot a sound file at all";
        std::ofstream(in / "notes.txt") << "not a sound file, not looked at";
        Sound loose;
        loose.samples = syntheticVoice(loose.sampleRate, 1.0, 120.0);
        writeSound(dir.path("loose.wav"), loose);
    }

    ToolRun batch(std::vector<std::string> options) {
        std::vector<std::string> args = {"--program", "FemaleToMale", "--out-dir", out.string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in.string());
        args.push_back(dir.path("loose.wav"));
        return runTool(args);
    }
};

TEST_F(Batch, ABrokenFileFailsAloneAndTheOthersGetTheSingleFormsBytesOnAnyNumberOfJobs) {
    const ToolRun one = batch({"--recursive", "--jobs", "1"});
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_NE(one.err.find("take2/broken.wav"), std::string::npos) << one.err;
    EXPECT_NE(one.out.find("6 files: 5 rendered, 1 failed"), std::string::npos) << one.out;
    const std::vector<std::string> expected = {"a.wav", "b.flac", "loose.wav", "take2/c.wav",
                                               "take2/d.wav"};
    ASSERT_EQ(filesUnder(out), expected) << "nothing of the broken file, no temporary left";

    for (const std::string& name : {std::string("take2/c.wav"), std::string("b.flac")}) {
        const ToolRun single = runTool({"-q", "--program", "FemaleToMale", (in / name).string(),
                                        dir.path("single" + fs::path(name).extension().string())});
        ASSERT_EQ(single.exitCode, 0) << single.err;
        EXPECT_EQ(contents(out / name),
                  contents(dir.path("single" + fs::path(name).extension().string())))
            << name;
    }

    std::map<std::string, std::string> first;
    for (const std::string& name : expected) {
        first[name] = contents(out / name);
    }
    fs::remove_all(out);
    const ToolRun many = batch({"--recursive", "--jobs", "4", "-q"});
    EXPECT_EQ(many.exitCode, 1);
    EXPECT_TRUE(many.out.empty()) << many.out;
    ASSERT_EQ(filesUnder(out), expected);
    for (const std::string& name : expected) {
        EXPECT_EQ(contents(out / name), first[name]) << name;
    }
}

TEST_F(Batch, FoldersAreRecursedOnlyWhenAskedAndExistingOutputsAreKeptUnlessOverwritten) {
    fs::remove(in / "take2" / "broken.wav");
    const ToolRun flat = batch({});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_EQ(filesUnder(out), (std::vector<std::string>{"a.wav", "b.flac", "loose.wav"}));

    std::ofstream(out / "a.wav") << "made by hand";
    const ToolRun kept = batch({"--recursive"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_NE(kept.out.find("3 kept"), std::string::npos) << kept.out;
    EXPECT_EQ(contents(out / "a.wav"), "made by hand");
    EXPECT_EQ(filesUnder(out).size(), 5u);

    const ToolRun replaced = batch({"--recursive", "--overwrite"});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_GE(readSound((out / "a.wav").string()).frames(),
              readSound((in / "a.wav").string()).frames());
}

TEST_F(Batch, TwoInputsWithOneOutputNameAndBadCommandLinesAreRefused) {
    const ToolRun clash = runTool({"--out-dir", out.string(), (in / "a.wav").string(),
                                   (in / "take2" / ".." / "a.wav").string()});
    EXPECT_EQ(clash.exitCode, 1);
    EXPECT_NE(clash.err.find("is also the output of"), std::string::npos) << clash.err;

    const std::pair<std::vector<std::string>, const char*> usage[] = {
        {{"--out-dir", out.string()}, "expected input files or folders"},
        {{"--recursive", "a.wav", "b.wav"}, "needs --out-dir"},
        {{"--jobs", "0", "--out-dir", out.string(), "a.wav"}, "out of range 1..256"},
        {{"--plot", "pitch.png", "--out-dir", out.string(), "a.wav"}, "give png or svg"},
        {{"--plot", "pitch.jpg", "a.wav", "b.wav"}, "FILE.png or FILE.svg"},
    };
    for (const auto& [args, message] : usage) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 2) << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

// A folder that gives no sound file is an error naming it, whether it is empty or holds only
// the outputs of an earlier run.
TEST_F(Batch, AFolderWithNoSoundFilesFails) {
    const fs::path empty = dir.path("empty");
    fs::create_directories(empty);
    ASSERT_EQ(batch({"-q"}).exitCode, 0); // out/ now holds outputs only
    const std::pair<fs::path, std::string> cases[] = {
        {empty, "no sound files found in " + empty.string() + "\n"},
        {out, "no sound files found in " + out.string() +
                  "; files inside the output folder are skipped\n"},
    };
    for (const auto& [folder, message] : cases) {
        const ToolRun run = runTool({"--out-dir", out.string(), folder.string()});
        EXPECT_NE(run.exitCode, 0) << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

TEST(BatchInterrupt, AnInterruptLeavesNoTemporaryOutputOfAnyJob) {
    ScratchDir dir;
    fs::create_directories(dir.path("in"));
    Sound s;
    s.sampleRate = 22050;
    s.samples = syntheticVoice(s.sampleRate, 60.0, 110.0);
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
        writeSound(dir.path("in/") + name, s);
    }
    const fs::path out = dir.path("out");
    std::vector<std::string> args = {HALVO_RENDER_PATH, "-q",         "--jobs",      "4",
                                     "--out-dir",       out.string(), dir.path("in")};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    // Interrupted once several files are being written.
    const auto temporaries = [&] {
        int n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(out, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            n += it->path().filename().string()[0] == '.'; // the writers' temporaries
        }
        return n;
    };
    bool seen = false;
    for (int i = 0; i < 5000 && !seen; ++i) {
        seen = temporaries() >= 2;
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(seen) << "the renders finished before two were seen at work";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(temporaries(), 0);
}

} // namespace
