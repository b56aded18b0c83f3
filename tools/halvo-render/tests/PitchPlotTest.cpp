// The pitch picture: the tracker follows a render's change of pitch, the intended pitch
// follows the settings, and --plot writes a PNG and an SVG with the tracks drawn in them.
#include "PitchPlot.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace halvo::render;
using namespace halvo::render::test;

namespace {

constexpr int kRate = 22050;
constexpr double kVoiceHz = 110.0; // A2, note 45

float median(std::vector<float> v) {
    if (v.empty()) {
        return 0.0f;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The time axis reads true at any length, an empty file's and a fraction of a second's too:
// labels distinct, each the tick's own time.
TEST(PitchPlot, TimeTicksAreDistinctAndTrueForShortAndLongPlots) {
    for (const double seconds : {0.0, 0.03, 0.1, 0.5, 3.0, 250.0}) {
        SCOPED_TRACE(seconds);
        const auto ticks = halvo::render::timeTicks(seconds);
        ASSERT_GE(ticks.size(), 2u);
        const double step = ticks[1].first - ticks[0].first;
        for (std::size_t k = 0; k < ticks.size(); ++k) {
            EXPECT_NEAR(std::strtod(ticks[k].second.c_str(), nullptr), ticks[k].first, step / 4)
                << ticks[k].second;
            if (k > 0) {
                EXPECT_NE(ticks[k].second, ticks[k - 1].second);
            }
        }
        EXPECT_LE(ticks.back().first, std::max(seconds, 0.1) + 1e-9);
    }
}

TEST(PitchPlot, IntendedPitchFollowsTranspositionRobotAndHeldKeys) {
    PitchTrack input;
    for (int i = 0; i < 4; ++i) {
        input.seconds.push_back(0.5f * static_cast<float>(i)); // 0, 0.5, 1, 1.5 s
        input.notes.push_back(45.0f + static_cast<float>(i));
    }
    // C4 held from 0.4 s to 1.2 s: frames at 1000 Hz.
    const std::vector<TimedEvent> keys = {{400, {0x90, 60, 100}, 3}, {1200, {0x80, 60, 0}, 3}};
    struct Case {
        double semitones;
        bool robot;
        const std::vector<TimedEvent>* timeline;
        std::vector<float> expected;
    } cases[] = {
        {0.0, false, nullptr, {}}, // nothing asked: no line
        {7.0, false, nullptr, {52.0f, 53.0f, 54.0f, 55.0f}},
        {-2.0, true, nullptr, {46.0f, 46.0f, 46.0f, 46.0f}},
        {3.0, true, &keys, {51.0f, 60.0f, 60.0f, 51.0f}},
    };
    for (const Case& c : cases) {
        PitchIntent intent;
        intent.semitones = c.semitones;
        intent.robot = c.robot;
        intent.timeline = c.timeline;
        intent.rate = 1000.0;
        EXPECT_EQ(intendedPitch(input, intent), c.expected) << c.semitones << " " << c.robot;
    }
}

struct Plot : ::testing::Test {
    ScratchDir dir;
    void SetUp() override {
        Sound s;
        s.sampleRate = kRate;
        s.samples = syntheticVoice(kRate, 2.0, kVoiceHz);
        writeSound(dir.path("voice.wav"), s);
    }
};

TEST_F(Plot, TheTrackerHearsTheRendersTransposition) {
    const ToolRun run = runTool(
        {"-q", "--pitch", "7", "--formant", "0", dir.path("voice.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const double a2 = 69.0 + 12.0 * std::log2(kVoiceHz / 440.0);
    for (const PitchTracker tracker : {PitchTracker::Classic, PitchTracker::Precise}) {
        SCOPED_TRACE(tracker == PitchTracker::Classic ? "classic" : "precise");
        PitchTrack in;
        PitchTrack out;
        std::string error;
        ASSERT_TRUE(trackPitchOfFile(dir.path("voice.wav"), in, error, tracker)) << error;
        ASSERT_TRUE(trackPitchOfFile(dir.path("out.wav"), out, error, tracker)) << error;
        ASSERT_GT(in.notes.size(), 1000u) << "most of two seconds voiced, an estimate a ms";
        ASSERT_GT(out.notes.size(), 1000u);
        EXPECT_NEAR(median(in.notes), a2, 0.5);
        EXPECT_NEAR(median(out.notes), a2 + 7.0, 0.5);
        EXPECT_NEAR(in.length, 2.0, 0.01);
    }
}

// Pixels of the picture near a colour.
int pixelsNear(cairo_surface_t* image, int r, int g, int b) {
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    int count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto* p = data + y * stride + 4 * x; // B, G, R, A in memory
            if (std::abs(p[2] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[0] - b) < 40) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(Plot, PlotWritesAPngAndAnSvgWithBothTracksAndTheIntendedPitch) {
    const ToolRun png = runTool({"-q", "--program", "MaleToFemale", "--plot", dir.path("pitch.png"),
                                 dir.path("voice.wav"), dir.path("out.wav")});
    ASSERT_EQ(png.exitCode, 0) << png.err;
    cairo_surface_t* image = cairo_image_surface_create_from_png(dir.path("pitch.png").c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_GE(cairo_image_surface_get_width(image), 800);
    // The input's blue, the output's orange and the intended green (mostly under the output),
    // well beyond what the legend holds.
    EXPECT_GT(pixelsNear(image, 31, 102, 191), 1000);
    EXPECT_GT(pixelsNear(image, 230, 115, 13), 1000);
    EXPECT_GT(pixelsNear(image, 38, 153, 64), 150);
    cairo_surface_destroy(image);

    const ToolRun svg =
        runTool({"-q", "--robot", "--plot", "svg", dir.path("voice.wav"), dir.path("robot.wav")});
    ASSERT_EQ(svg.exitCode, 0) << svg.err;
    std::ifstream in(dir.path("robot.svg"));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_GT(text.size(), 20000u) << "the tracks are drawn";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.wav", "pitch.png", "robot.svg",
                                                       "robot.wav", "voice.wav"}));
}

TEST_F(Plot, APictureOverTheRendersOwnFilesOrOfAnOutputThatCannotBeReadBackIsRefused) {
    const std::string voice = dir.path("voice.wav");
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--plot", dir.path("o.png"), voice, dir.path("o.png")}, "is the output file"},
        {{"--plot", "svg", voice, dir.path("o.svg")}, "is the output file"},
        {{"--plot", dir.path("p.png"), voice, "/dev/null"}, "/dev/null is not a file"},
    };
    for (const auto& [args, message] : cases) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 1) << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"voice.wav"});
}

} // namespace
