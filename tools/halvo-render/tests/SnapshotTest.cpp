// Black box: --snapshot shows the editor in an X11 window as a Linux host does (on a virtual
// display from xvfb-run) and writes what the window shows, after the options are applied.
#include "TestSignals.h"

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <filesystem>

using namespace halvo::render::test;

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    bool sameIn(const Picture& o, int x0, int y0, int x1, int y1) const {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const size_t i = (static_cast<size_t>(y) * width + x) * 3 + c;
                    if (rgb[i] != o.rgb[i]) {
                        return false;
                    }
                }
            }
        }
        return true;
    }
};

Picture load(const std::string& path) {
    Picture p;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    if (data != nullptr) {
        p.rgb.assign(data, data + static_cast<size_t>(p.width) * p.height * 3);
        stbi_image_free(data);
    }
    return p;
}

ToolRun onVirtualDisplay(std::vector<std::string> args) {
    args.insert(args.begin(), {"xvfb-run", "-a", HALVO_RENDER_PATH});
    return runCommand(args);
}

TEST(Snapshot, ShowsTheEditorWithTheOptionsApplied) {
    ScratchDir dir;
    const ToolRun plain = onVirtualDisplay({"--pitch", "0", "--snapshot", dir.path("a.png")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const ToolRun changed =
        onVirtualDisplay({"--pitch", "-5", "--robot", "--snapshot", dir.path("b.png")});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    const Picture a = load(dir.path("a.png"));
    const Picture b = load(dir.path("b.png"));
    ASSERT_EQ(a.width, 375);
    ASSERT_EQ(a.height, 104);
    ASSERT_EQ(b.width, 375);
    ASSERT_EQ(b.height, 104);
    // The Pitch knob and display (x 100 to 162) and the robot switch (160 to 176, y 52 to 68)
    // change; the Formant column and the Mix column stay as they were.
    EXPECT_FALSE(a.sameIn(b, 100, 0, 162, 64));
    EXPECT_FALSE(a.sameIn(b, 160, 52, 176, 68));
    EXPECT_TRUE(a.sameIn(b, 0, 0, 96, 104));
    EXPECT_TRUE(a.sameIn(b, 190, 0, 375, 104));
    // Not one flat colour: the window was drawn before it was read.
    EXPECT_FALSE(a.sameIn(Picture{a.width, a.height, std::vector<unsigned char>(a.rgb.size())}, 0,
                          0, a.width, a.height));
}

TEST(Snapshot, WithoutADisplayItFailsClearlyAndWritesNothing) {
    ScratchDir dir;
    const ToolRun run = runCommand({HALVO_RENDER_PATH, "--snapshot", dir.path("a.png")}, true);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("needs an X display"), std::string::npos) << run.err;
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Snapshot, AlongsideARender) {
    ScratchDir dir;
    Sound s;
    s.sampleRate = 16000;
    s.samples = sine(16000, 0.5, 220.0, 0.3f);
    writeSound(dir.path("in.wav"), s);
    const ToolRun run = onVirtualDisplay({"--program", "Toys", "--snapshot", dir.path("ed.png"),
                                          dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(load(dir.path("ed.png")).width, 375);
    // The input's 8000 frames and the changed voice's tail, at most two seconds.
    EXPECT_GE(readSound(dir.path("out.wav")).frames(), 8000);
    EXPECT_LE(readSound(dir.path("out.wav")).frames(), 8000 + 2 * 16000);
}

} // namespace
