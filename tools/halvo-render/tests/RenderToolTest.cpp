// Black box: the built halvo-render run as a user runs it, on small generated files, with the
// probe plug-in (known latency, MIDI written into its output) and with Halvo.
#include "MidiBytes.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace halvo::render::test;

namespace {

constexpr int kProbeDelay = 300;
constexpr int kRate = 8000;

std::vector<float> ramp(std::int64_t frames, int channels) {
    std::vector<float> x(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < x.size(); ++i) {
        // Distinct values that 16-bit PCM holds exactly, different per channel.
        x[i] = static_cast<float>(static_cast<int>(i % 2000) - 1000) / 2048.0f;
    }
    return x;
}

struct Tool : ::testing::Test {
    ScratchDir dir;
    std::string in(const std::string& name, int channels, int format, std::int64_t frames = 2000,
                   int rate = kRate) {
        Sound s;
        s.sampleRate = rate;
        s.channels = channels;
        s.format = format;
        s.samples = ramp(frames, channels);
        writeSound(dir.path(name), s);
        return dir.path(name);
    }
    std::vector<std::string> probe(std::vector<std::string> args) {
        args.insert(args.begin(), {"--plugin", HALVO_PROBE_PATH});
        return args;
    }
};

TEST_F(Tool, KeepsTheInputsLayoutAndLinesUpWithIt) {
    // input channels and format, output name, options -> channels and format written
    struct Case {
        int channels;
        int format;
        const char* output;
        std::vector<std::string> options;
        int outChannels;
        int outFormat;
    };
    const Case cases[] = {
        {1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a.wav", {}, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "b.wav", {}, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {1,
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         "c.wav",
         {"--format", "float32", "--channels", "2"},
         2,
         SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {2, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "d.flac", {}, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {2,
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         "e.aiff",
         {"--channels", "1"},
         1,
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "f.flac", {}, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "g.ogg", {}, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {1,
         SF_FORMAT_OGG | SF_FORMAT_VORBIS,
         "h.wav",
         {"--block", "37"},
         1,
         SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string input = in(std::string("in-") + c.output + ".src", c.channels, c.format);
        std::vector<std::string> args = probe(c.options);
        args.push_back(input);
        args.push_back(dir.path(c.output));
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("2000 frames, 0.25 s at 8000 Hz"), std::string::npos) << run.out;
        const Sound inSound = readSound(input);
        const Sound out = readSound(dir.path(c.output));
        EXPECT_EQ(out.channels, c.outChannels);
        EXPECT_EQ(out.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.outFormat);
        EXPECT_EQ(out.sampleRate, kRate);
        ASSERT_EQ(out.frames(), 2000);
        // The probe passes the audio through behind its latency: aligned, it is the input.
        const bool lossy = (c.outFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS ||
                           (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
        const double tolerance = lossy ? 0.05 : 1.0 / 32768.0;
        for (std::int64_t i = 0; i < 2000; ++i) {
            for (int ch = 0; ch < c.outChannels; ++ch) {
                float expected = 0.0f;
                if (c.channels == c.outChannels) {
                    expected = inSound.samples[static_cast<size_t>(i * c.channels + ch)];
                } else if (c.channels == 1) {
                    expected = inSound.samples[static_cast<size_t>(i)];
                } else {
                    expected = 0.5f * (inSound.samples[static_cast<size_t>(2 * i)] +
                                       inSound.samples[static_cast<size_t>(2 * i + 1)]);
                }
                const float got = out.samples[static_cast<size_t>(i * c.outChannels + ch)];
                if (std::abs(got - expected) > tolerance) {
                    ADD_FAILURE() << "frame " << i << " channel " << ch << ": " << got
                                  << " instead of " << expected;
                    i = 2000;
                    break;
                }
            }
        }
    }
}

TEST_F(Tool, AlignmentTrimsTheLatencyAndRendersARealTail) {
    const std::string input = in("ramp.wav", 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000);
    const std::vector<float> x = readSound(input).samples;
    for (const char* block : {"1", "64", "4096"}) {
        SCOPED_TRACE(block);
        ASSERT_EQ(runTool(probe({"--block", block, input, dir.path("aligned.wav")})).exitCode, 0);
        ASSERT_EQ(
            runTool(probe({"--block", block, "--no-align", input, dir.path("raw.wav")})).exitCode,
            0);
        const std::vector<float> aligned = readSound(dir.path("aligned.wav")).samples;
        const std::vector<float> raw = readSound(dir.path("raw.wav")).samples;
        // Aligned: sample for sample the input, its last 300 frames from the run on silence.
        EXPECT_EQ(aligned, x);
        // Raw: the stream as it comes, 300 frames late, on until the input's last frame.
        ASSERT_EQ(raw.size(), x.size() + kProbeDelay);
        for (size_t i = 0; i < raw.size(); ++i) {
            const float expected = i < kProbeDelay ? 0.0f : x[i - kProbeDelay];
            ASSERT_EQ(raw[i], expected) << i;
        }
    }
}

TEST_F(Tool, ProgramsAndParametersByNameOrNumber) {
    const std::string input = in("in.wav", 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 800);
    const std::vector<float> x = readSound(input).samples;
    // The probe's programs: Unity, Half, None (0.25), None (0.125).
    const std::pair<std::vector<std::string>, float> cases[] = {
        {{}, 1.0f},
        {{"--program", "Half"}, 0.5f},
        {{"--program", "half"}, 0.5f},
        {{"--program", "1"}, 0.5f},
        {{"--program", "None"}, 0.25f}, // the first of two
        {{"--program", "3"}, 0.125f},
        {{"--set", "gain=0.75"}, 0.75f},
        {{"--set", "Gain=0.75", "--program", "Half"}, 0.75f}, // parameters after the program
        {{"--set", "Gain=0.2", "--set", "GAIN=0.4"}, 0.4f},
    };
    for (const auto& [options, gain] : cases) {
        std::vector<std::string> args = probe(options);
        args.push_back(input);
        args.push_back(dir.path("out.wav"));
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<float> y = readSound(dir.path("out.wav")).samples;
        ASSERT_EQ(y.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_FLOAT_EQ(y[i], x[i] * gain) << options.size() << " at " << i;
        }
    }
}

struct Marker {
    std::int64_t frame;
    float value;
};

std::vector<Marker> markers(const Sound& s) {
    std::vector<Marker> m;
    const std::vector<float> right = s.channel(1);
    for (size_t i = 0; i < right.size(); ++i) {
        if (right[i] != 0.0f) {
            m.push_back({static_cast<std::int64_t>(i), right[i]});
        }
    }
    return m;
}

std::string broken(int kind) {
    return std::string(HALVO_BROKEN_PLUGIN_DIR) + "/RenderBroken" + std::to_string(kind) + ".so";
}

float noteOn(int key) {
    return 0.5f + key / 256.0f;
}

TEST_F(Tool, MidiReachesThePluginOnItsFrameWhateverTheBlock) {
    const std::string input = in("silence.wav", 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000);
    {
        Sound s = readSound(input);
        std::fill(s.samples.begin(), s.samples.end(), 0.0f);
        writeSound(input, s);
    }
    // A type-1 file at 960 ticks per quarter: 120 bpm, 60 bpm from tick 480 (0.25 s).
    const Bytes file =
        midiFile(1, 960,
                 {midiTrack({tempo(0, 500000), tempo(480, 1000000), endOfTrack()}),
                  midiTrack({{240, {0xB0, 1, 64}},   // 0.125 s: frame 1000
                             {240, {0xE0, 0, 0x50}}, // 0.25 s: frame 2000
                             {240, {0x90, 64, 90}},  // 0.25 s + 0.25 s: frame 4000
                             {960, {0x90, 64, 0}},   // 1.5 s: beyond the input, not sent
                             endOfTrack()})});
    const std::string mid = dir.path("song.mid");
    std::ofstream(mid, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    const std::vector<Marker> expected = {{400, noteOn(60)},
                                          {1000, 0.25f + 1 / 1024.0f},
                                          {2000, 0.125f},
                                          {3200, -noteOn(60)},
                                          {4000, noteOn(64)}};
    for (const char* block : {"1", "37", "512", "16384"}) {
        SCOPED_TRACE(block);
        const ToolRun run =
            runTool(probe({"--set", "Markers=1", "--block", block, "--midi", mid, "--note",
                           "C4@0.05-0.4", "--channels", "2", input, dir.path("m.wav")}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Marker> got = markers(readSound(dir.path("m.wav")));
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, expected[i].frame) << i;
            EXPECT_FLOAT_EQ(got[i].value, expected[i].value) << i;
        }
    }
}

TEST_F(Tool, ListShowsWhatThePluginReports) {
    const ToolRun run = runTool(probe({"--list", "--program", "Half", "--rate", "12345"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* text :
         {"RenderProbe by halvo tests", "initial delay 300 samples", "    1  Half   (current)",
          "    2  None", "Gain         0.500000", "Markers", "@12345"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
    }
    const ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: halvo-render", 0), 0u) << help.out;
    // --plugin names every format it takes.
    for (const char* format :
         {"VST 2.4", ".so, .dll", ".vst3", ".clap", ".lv2", "LV2 plug-in URI"}) {
        EXPECT_NE(help.out.find(format), std::string::npos) << format;
    }
    const ToolRun halvo = runTool({"--list"});
    ASSERT_EQ(halvo.exitCode, 0) << halvo.err;
    for (const char* text : {"Halvo", "initial delay 675", "MaleToFemale", "FemaleToMale", "Toys",
                             "Bass", "Robotic", "Formant", "BndRng"}) {
        EXPECT_NE(halvo.out.find(text), std::string::npos) << text << " in\n" << halvo.out;
    }
}

TEST_F(Tool, BadInputFailsWithOneLineAndLeavesNoFile) {
    const std::string good = in("good.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string high = in("high.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2000, 384000);
    std::ofstream(dir.path("notes.txt")) << "not audio\n";
    std::ofstream(dir.path("bad.mid")) << "MThd but not really";
    {
        Sound s;
        s.sampleRate = kRate;
        s.channels = 3;
        s.samples.assign(300, 0.1f);
        writeSound(dir.path("three.wav"), s);
    }
    std::filesystem::create_directory(dir.path("sub"));
    const std::string out = dir.path("out.wav");
    const std::string text = dir.path("notes.txt");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* reason;
    };
    const Case cases[] = {
        {{dir.path("missing.wav"), out}, 1, "does not exist"},
        {{text, out}, 1, "not a sound file"},
        {{dir.path("sub"), out}, 1, "is a folder"},
        {{dir.path("three.wav"), out}, 1, "has 3 channels"},
        {{"--program", "Nope", good, out}, 1, "unknown program \"Nope\""},
        {{"--program", "16", good, out}, 1, "out of range 0..15"},
        {{"--set", "Wobble=0.5", good, out}, 1, "no parameter named \"Wobble\""},
        {{"--pitch", "13", good, out}, 2, "out of range -12..12"},
        {{"--set", "Mix=2", good, out}, 2, "out of range 0..1"},
        {{good, good}, 1, "is the input file"},
        {{good, dir.path("sub/../good.wav")}, 1, "is the input file"},
        {{good, dir.path("sub")}, 1, "is a folder"},
        {{good, dir.path("nowhere/out.wav")}, 1, "does not exist"},
        {{"--plugin", "/bin/ls", good, out}, 1, "not a VST 2.4 plug-in"},
        {{"--plugin", text, good, out}, 1, "not a VST 2.4 plug-in"},
        {{"--plugin", dir.path("none.so"), good, out}, 1, "does not exist"},
        {{"--plugin", broken(0), good, out}, 1, "exports neither VSTPluginMain nor main"},
        {{"--plugin", broken(1), good, out}, 1, "created no instance"},
        {{"--plugin", broken(2), good, out}, 1, "bad magic"},
        {{"--plugin", broken(3), good, out}, 1, "it is an instrument"},
        {{"--midi", dir.path("bad.mid"), good, out}, 1, "bad.mid"},
        {{"--midi", dir.path("gone.mid"), good, out}, 1, "does not exist"},
        {{"--format", "vorbis", good, out}, 1, "cannot be written into"},
        {{"--format", "pcm32", good, dir.path("x.flac")}, 1, "cannot be written into"},
        {{good, dir.path("x.mp3")}, 1, ".wav, .aif/.aiff, .flac or .ogg/.oga"},
        {{good, dir.path("x")}, 1, ".wav, .aif/.aiff, .flac or .ogg/.oga"},
        {{high, dir.path("x.ogg")}, 1, "at most 192000 Hz and this is 384000 Hz; write .flac"},
        {{"--format", "vorbis", high, dir.path("x.oga")}, 1, "at most 192000 Hz"},
        {{"--plugin", HALVO_PROBE_PATH, "--snapshot", dir.path("ed.png"), good, out},
         1,
         "has no editor"},
        {{"--plugin", HALVO_PROBE_PATH, "--pitch", "3", good, out}, 1, "no parameter named"},
        {{"--snapshot", good, good, out}, 1, "is the input file"},
        {{"--snapshot", dir.path("sub/../out.wav"), good, out}, 1, "is the output file"},
        {{"--snapshot", dir.path("sub"), good, out}, 1, "is a folder"},
        {{"--snapshot", dir.path("nowhere/ed.png"), good, out}, 1, "does not exist"},
        {{"--note", "C4@0.1-0.10001", good, out}, 2, "less than one frame"}, // at 8000 Hz
        {{"--note", "C4@1e300-1e301", good, out}, 2, "out of range"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("halvo-render: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
        // No output and no temporary file beside it.
        const std::vector<std::string> names = dir.entries();
        const std::vector<std::string> expected = {"bad.mid",   "good.wav", "high.wav",
                                                   "notes.txt", "sub",      "three.wav"};
        EXPECT_EQ(names, expected);
    }
    EXPECT_EQ(readSound(good).frames(), 2000); // the input is untouched
}

// An existing output the user may not write is refused, not replaced by a new file.
TEST_F(Tool, AReadOnlyOutputIsKept) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write any file";
    }
    const std::string good = in("good.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string out = dir.path("kept.wav");
    std::ofstream(out) << "keep me";
    std::filesystem::permissions(out, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
    const ToolRun run = runTool({good, out});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot replace " + out), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    std::ifstream kept(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                  std::filesystem::perms::others_read);
}

TEST_F(Tool, TheOutputLandsWhereItsNameLeads) {
    // The output path is made first as kind says; the sound must reach `reaches`, and the
    // folder must hold exactly `left` afterwards (no temporary, links still links).
    const std::string input = in("in.wav", 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 800);
    const std::string longName = std::string(246, 'n') + ".flac"; // 251 of 255 characters
    struct Case {
        const char* kind;
        std::string output;
        std::string reaches; // "" when nothing is read back
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"file", longName, longName, {longName}},
        {"link", "link.flac", "real/out.flac", {"link.flac", "real"}},
        {"dangling link", "link.flac", "real/out.flac", {"link.flac", "real"}},
        {"fifo", "pipe.flac", "", {"copy.flac", "pipe.flac"}}, // a stream of unknown length
        {"null device", "null.flac", "", {"null.flac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchDir out;
        const std::string kind = c.kind;
        std::thread reader;
        if (kind == "link" || kind == "dangling link") {
            std::filesystem::create_directory(out.path("real"));
            if (kind == "link") {
                std::ofstream(out.path("real/out.flac")) << "old";
            }
            std::filesystem::create_symlink(out.path("real/out.flac"), out.path(c.output));
        } else if (kind == "fifo") {
            ASSERT_EQ(mkfifo(out.path(c.output).c_str(), 0644), 0);
            reader = std::thread([&] {
                std::ifstream from(out.path(c.output), std::ios::binary);
                std::ofstream(out.path("copy.flac"), std::ios::binary) << from.rdbuf();
            });
        } else if (kind == "null device" &&
                   mknod(out.path(c.output).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            continue; // making a device needs root
        }
        const ToolRun run = runTool(probe({input, out.path(c.output)}));
        if (reader.joinable()) {
            reader.join();
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (!c.reaches.empty()) {
            EXPECT_EQ(readSound(out.path(c.reaches)).frames(), 800);
        }
        EXPECT_EQ(out.entries(), c.left);
        if (kind == "link" || kind == "dangling link") {
            EXPECT_TRUE(std::filesystem::is_symlink(out.path(c.output)));
        } else if (kind == "fifo") {
            EXPECT_TRUE(std::filesystem::is_fifo(out.path(c.output)));
            std::ifstream copy(out.path("copy.flac"), std::ios::binary);
            char magic[5] = {};
            copy.read(magic, 4);
            EXPECT_STREQ(magic, "fLaC");
        } else if (kind == "null device") {
            EXPECT_TRUE(std::filesystem::is_character_file(out.path(c.output)));
        }
    }
}

} // namespace
