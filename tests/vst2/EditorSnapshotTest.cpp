// The window rendered offscreen to PNG: its size, each knob showing the strip image its value
// selects, the switch its state and the displays their texts.
#include "EditorTestSupport.h"

#include "core/ProcessorImpl.h"
#include "editor/BitmapCache.h"
#include "editor/CMyAnimKnob.h"
#include "editor/GUIEditor.h"
#include "formats/vst2/Halvo.h"
#include "formats/vst2/VstEditor.h"
#include "platform/toolkit/Toolkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace {

using namespace halvo;
using halvo::test::crop;

std::uint32_t bigEndian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// What the window must show, composed independently of the frame: the background, each
// knob's strip image, the switch image and each display's text, in the table's order.
struct Expected {
    toolkit::Image image;
    std::unique_ptr<toolkit::Painter> painter;

    explicit Expected(const CBitmap& background) {
        image = background.image();
        painter = toolkit::createPainter(image);
        painter->setClip(CRect(0, 0, image.width, image.height));
    }
    void strip(const CRect& r, std::int32_t id, int index, int height) {
        painter->image(findBitmap(id, nullptr)->image(), r, CPoint(0, index * height));
    }
    void text(const CRect& r, const char* text) {
        painter->text(text, r, kNormalFontSmall, CColor{200, 180, 180, 255}, kCenterText);
    }
};

CRect rectOf(const ParamSpec& p) {
    return CRect(p.x, p.y, p.x + p.width, p.y + p.height);
}

TEST(EditorSnapshot, WindowShowsEveryControlAtItsValueAndWritesAPng) {
    if (!test::registerPluginResources()) {
        GTEST_SKIP() << test::kNoResources;
    }
    auto plugin = std::make_unique<Halvo>(test::recordingHost);
    auto* editor = &plugin->vstEditor()->gui();
    plugin->setParameter(6, 0.3f);  // Formant: image 30, text "-40"
    plugin->setParameter(5, 0.75f); // Pitch: image 75, text "6"
    plugin->setParameter(4, 0.81f); // Mix: image 81, text "81"
    plugin->setParameter(7, 1.0f);  // Robot on
    ASSERT_TRUE(editor->open(nullptr));

    const char* path = "editor-snapshot.png";
    ASSERT_TRUE(editor->renderToPng(path));
    std::ifstream file(path, std::ios::binary);
    unsigned char header[24] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    ASSERT_TRUE(file.good());
    EXPECT_EQ(bigEndian(header + 16), 375u);
    EXPECT_EQ(bigEndian(header + 20), 104u);

    const toolkit::Image& shown = editor->getFrame()->image();
    ASSERT_EQ(shown.width, 375);
    ASSERT_EQ(shown.height, 104);

    Expected expected(*editor->getBackground());
    struct KnobCase {
        int row;
        int image;
    };
    const KnobCase knobs[] = {{4, 81}, {5, 75}, {6, 30}};
    for (const KnobCase& k : knobs) {
        expected.strip(rectOf(kParamSpecs[static_cast<size_t>(k.row)]), kKnobStripId, k.image, 60);
    }
    expected.strip(rectOf(kParamSpecs[7]), kSwitchStripId, 1, 16);
    expected.text(rectOf(kParamSpecs[8]), "81");
    expected.text(rectOf(kParamSpecs[9]), "6");
    expected.text(rectOf(kParamSpecs[10]), "-40");
    EXPECT_EQ(shown.pixels, expected.image.pixels);

    // The comparison can tell neighbouring strip images and other texts apart.
    for (const KnobCase& k : knobs) {
        const ParamSpec& p = kParamSpecs[static_cast<size_t>(k.row)];
        Expected neighbour(*editor->getBackground());
        neighbour.strip(rectOf(p), kKnobStripId, k.image + 1, 60);
        EXPECT_NE(crop(shown, p.x, p.y, 60, 44), crop(neighbour.image, p.x, p.y, 60, 44))
            << "row " << k.row;
    }
    Expected otherText(*editor->getBackground());
    otherText.strip(rectOf(kParamSpecs[5]), kKnobStripId, 75, 60);
    otherText.strip(rectOf(kParamSpecs[7]), kSwitchStripId, 1, 16);
    otherText.text(rectOf(kParamSpecs[9]), "5");
    const ParamSpec& pitchDisplay = kParamSpecs[9];
    EXPECT_NE(crop(shown, pitchDisplay.x, pitchDisplay.y, 32, 14),
              crop(otherText.image, pitchDisplay.x, pitchDisplay.y, 32, 14));
    editor->close();
}

} // namespace
