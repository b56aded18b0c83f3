// The editor window of a Halvo instance, driven through the toolkit's event entry points on
// the offscreen backend: the layout built from the table, every source of change reaching
// the controls, user changes leaving through setParameterAutomated, the shared bitmap cache
// and host calls that do not pair.
#include "EditorTestSupport.h"

#include "core/ProcessorImpl.h"
#include "editor/BitmapCache.h"
#include "editor/CMyAnimKnob.h"
#include "editor/GUIEditor.h"
#include "formats/vst2/Halvo.h"
#include "formats/vst2/VstEditor.h"
#include "platform/toolkit/Toolkit.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace halvo;
using Call = test::EditorHostLog::Call;

struct EditorTest : ::testing::Test {
    std::unique_ptr<Halvo> plugin;
    VstEditor* vstEditor = nullptr;
    GUIEditor* editor = nullptr;

    void SetUp() override {
        if (!test::registerPluginResources()) {
            GTEST_SKIP() << test::kNoResources;
        }
        plugin = std::make_unique<Halvo>(test::recordingHost);
        vstEditor = plugin->vstEditor();
        editor = &vstEditor->gui();
        log().clear();
    }
    void TearDown() override {
        if (editor == nullptr) {
            return;
        }
        editor->close();
        toolkit::setKnobMode(toolkit::kLinearMode);
    }
    static test::EditorHostLog& log() { return test::editorHostLog(); }

    void openWindow() {
        ASSERT_TRUE(editor->open(nullptr));
        editor->idle();
    }
    CFrame* frame() { return editor->getFrame(); }
    CControl* control(int row) { return editor->control(row); }
    CTextEdit* display(int row) { return static_cast<CTextEdit*>(control(row)); }
    CPoint centreOf(int row) {
        const CRect& r = control(row)->getViewSize();
        return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    void click(const CPoint& at, long buttons = kLButton) {
        frame()->onMouseDown(at, buttons);
        frame()->onMouseUp(at, 0);
    }
    void typeIntoDisplay(int row, const char* text) {
        click(centreOf(row));
        for (const char* p = text; *p != 0; ++p) {
            CKeyCode key;
            key.character = *p;
            frame()->onKeyDown(key);
        }
        CKeyCode enter;
        enter.virt = keys::kReturn;
        frame()->onKeyDown(enter);
        editor->idle();
    }
    std::vector<Call> automation() { return log().of(audioMasterAutomate); }
};

TEST_F(EditorTest, TheRectangleIsThePanelsBeforeTheFirstOpenAndTheInstanceHasAnEditor) {
    ERect* rect = nullptr;
    ASSERT_TRUE(vstEditor->getRect(&rect));
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 104);
    EXPECT_EQ(rect->right, 375);
    EXPECT_EQ(plugin->getAeffect()->flags, 0x31);
    EXPECT_FALSE(editor->isWindowOpen());
    EXPECT_EQ(toolkit::knobMode(), toolkit::kLinearMode);
}

TEST_F(EditorTest, OpenBuildsOneControlPerRecordFromTheTable) {
    openWindow();
    ASSERT_NE(frame(), nullptr);
    EXPECT_EQ(frame()->getNbViews(), 11);
    EXPECT_FALSE(frame()->isNativeWindow());
    struct Row {
        int row;
        CRect rect;
        long images; // knobs: sub-images of the strip
        float wheel; // knobs: wheel increment
    };
    const Row knobs[] = {{0, CRect(), 101, 0.05f},
                         {1, CRect(), 101, 0.05f},
                         {3, CRect(), 0, 1.0f / 12.0f},
                         {4, CRect(198, 2, 258, 62), 101, 0.05f},
                         {5, CRect(102, 2, 162, 62), 101, 1.0f / 24.0f},
                         {6, CRect(34, 2, 94, 62), 101, 0.05f}};
    for (const Row& k : knobs) {
        auto* knob = dynamic_cast<CMyAnimKnob*>(control(k.row));
        ASSERT_NE(knob, nullptr) << k.row;
        EXPECT_EQ(knob->getViewSize(), k.rect);
        EXPECT_EQ(knob->getTag(), k.row);
        EXPECT_EQ(knob->getNumSubPixmaps(), k.images);
        EXPECT_EQ(knob->getHeightOfOneImage(), 60);
        EXPECT_FLOAT_EQ(knob->getWheelInc(), k.wheel);
        EXPECT_FLOAT_EQ(knob->getZoomFactor(), 5.0f);
        EXPECT_NEAR(knob->getStartAngle(), -2.35619f, 1e-5f);
        EXPECT_NEAR(knob->getRangeAngle(), -4.71239f, 1e-5f);
        EXPECT_TRUE(knob->getTransparency());
        EXPECT_EQ(knob->getValue(), plugin->getParameter(k.row));
        EXPECT_EQ(knob->getDefaultValue(), kParamSpecs[static_cast<size_t>(k.row)].defaultValue);
    }
    auto* slider = dynamic_cast<CVerticalSlider*>(control(2));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->getViewSize(), CRect());
    EXPECT_EQ(slider->getBackground(), editor->getBackground());
    EXPECT_EQ(slider->getHandle()->getNbReference(), 1); // the editor gave its own back
    auto* robot = dynamic_cast<COnOffButton*>(control(7));
    ASSERT_NE(robot, nullptr);
    EXPECT_EQ(robot->getViewSize(), CRect(160, 52, 176, 68));
    EXPECT_EQ(robot->getBackground(), findBitmap(kSwitchStripId, nullptr));

    const std::array<CRect, 3> displayRects = {CRect(196, 48, 228, 62), CRect(100, 48, 132, 62),
                                               CRect(32, 48, 64, 62)};
    const std::array<const char*, 3> texts = {"100", "0", "0"}; // program 0's Mix, Pitch, Formant
    for (int i = 0; i < 3; ++i) {
        CTextEdit* d = display(8 + i);
        ASSERT_NE(dynamic_cast<CTextEdit*>(control(8 + i)), nullptr);
        EXPECT_EQ(d->getViewSize(), displayRects[static_cast<size_t>(i)]);
        EXPECT_EQ(d->getFont(), kNormalFontSmall);
        EXPECT_EQ(d->getFontColor().red, 200);
        EXPECT_EQ(d->getFontColor().green, 180);
        EXPECT_EQ(d->getStringConvert(), kParamSpecs[static_cast<size_t>(8 + i)].converter);
        EXPECT_EQ(d->getValue(), plugin->getParameter(4 + i)); // shown at once
        (void)texts;
    }

    editor->close();
    EXPECT_EQ(frame(), nullptr);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(control(i), nullptr);
    }
}

TEST_F(EditorTest, ARecordWithNegativeSizeGetsTheSameRectangleFromTheOtherCorner) {
    ParamSpec& formant = editor->layout[6];
    formant.x += formant.width;
    formant.y += formant.height;
    formant.width = -formant.width;
    formant.height = -formant.height;
    openWindow();
    EXPECT_EQ(control(6)->getViewSize(), CRect(34, 2, 94, 62));
}

TEST_F(EditorTest, AWheelNotchOnPitchMovesOneSemitoneAndShiftATenthThatSnapsBack) {
    plugin->setParameter(5, 0.5f);
    openWindow();
    EXPECT_TRUE(frame()->onWheel(centreOf(5), 1.0f, 0));
    ASSERT_EQ(automation().size(), 1u);
    EXPECT_EQ(automation()[0].index, 5);
    EXPECT_FLOAT_EQ(automation()[0].value, 0.5f + 1.0f / 24.0f);
    EXPECT_FLOAT_EQ(plugin->getParameter(5), 13.0f / 24.0f);
    EXPECT_FLOAT_EQ(control(5)->getValue(), 13.0f / 24.0f);
    EXPECT_FLOAT_EQ(control(9)->getValue(), 13.0f / 24.0f);
    editor->idle();
    EXPECT_STREQ(display(9)->text(), "1");

    plugin->setParameter(5, 0.5f);
    editor->idle();
    log().clear();
    EXPECT_TRUE(frame()->onWheel(centreOf(5), 1.0f, kShift));
    const std::vector<Call> calls = log().snapshot();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].opcode, audioMasterBeginEdit);
    EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[2].opcode, audioMasterEndEdit);
    EXPECT_NEAR(calls[1].value, 0.5f + 1.0f / 240.0f, 1e-6f); // the host gets the control's value
    EXPECT_EQ(plugin->getParameter(5), 0.5f);                 // the parameter its step
    EXPECT_EQ(control(5)->getValue(), 0.5f);                  // and the knob snaps to it
}

TEST_F(EditorTest, DraggingAKnobAutomatesItsParameterInsideOneGesture) {
    struct Case {
        int row;
        long buttons;
        float expected;
    };
    const Case cases[] = {{6, kLButton, 0.5f}, {6, kLButton | kShift, 0.1f}, {4, kLButton, 0.5f}};
    for (const Case& c : cases) {
        plugin->setParameter(c.row, 0.0f);
        openWindow();
        log().clear();
        const CPoint from = centreOf(c.row);
        frame()->onMouseDown(from, c.buttons);
        for (int step = 1; step <= 150; step += 7) {
            frame()->onMouseMoved(CPoint(from.h, from.v - step), c.buttons);
        }
        frame()->onMouseMoved(CPoint(from.h, from.v - 150), c.buttons);
        frame()->onMouseUp(CPoint(from.h, from.v - 150), c.buttons & kModifierBits);
        EXPECT_FLOAT_EQ(plugin->getParameter(c.row), c.expected) << c.row;
        const std::vector<Call> calls = log().snapshot();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls.front().opcode, audioMasterBeginEdit);
        EXPECT_EQ(calls.front().index, c.row);
        EXPECT_EQ(calls.back().opcode, audioMasterEndEdit);
        EXPECT_FLOAT_EQ(automation().back().value, c.expected);
        editor->close();
    }
}

TEST_F(EditorTest, DraggingPitchShowsOnlyWholeSemitones) {
    plugin->setParameter(5, 0.5f);
    openWindow();
    const CPoint from = centreOf(5);
    frame()->onMouseDown(from, kLButton);
    for (int step = 1; step <= 80; ++step) {
        frame()->onMouseMoved(CPoint(from.h, from.v - step), kLButton);
        const float shown = control(5)->getValue() * 24.0f;
        ASSERT_FLOAT_EQ(shown, std::round(shown)) << step;
        ASSERT_EQ(control(9)->getValue(), control(5)->getValue());
    }
    frame()->onMouseUp(CPoint(from.h, from.v - 80), 0);
    editor->idle();
    EXPECT_STREQ(display(9)->text(), "6"); // 80 pixels: 0.5 + 0.2667, six semitones
    // The host saw the unrounded values on the way.
    bool unrounded = false;
    for (const Call& c : automation()) {
        unrounded = unrounded || std::fabs(c.value * 24.0f - std::round(c.value * 24.0f)) > 1e-3f;
    }
    EXPECT_TRUE(unrounded);
}

TEST_F(EditorTest, CtrlClickAndArrowKeysReachTheParameter) {
    plugin->setParameter(4, 0.2f);
    openWindow();
    click(centreOf(4), kLButton | kControl);
    EXPECT_EQ(plugin->getParameter(4), 1.0f); // Mix's default
    plugin->setParameter(4, 0.5f);
    click(centreOf(4)); // takes the keyboard focus
    EXPECT_TRUE(editor->onKeyDown(0, keys::kUp, 0));
    EXPECT_FLOAT_EQ(plugin->getParameter(4), 0.55f);
    EXPECT_TRUE(editor->onKeyDown(0, keys::kDown, keys::kModShift));
    EXPECT_FLOAT_EQ(plugin->getParameter(4), 0.545f);
    EXPECT_FALSE(editor->onKeyDown('a', 0, 0));
}

TEST_F(EditorTest, TypingIntoADisplaySetsItsParameterThroughItsConverter) {
    struct Case {
        int displayRow;
        const char* typed;
        int parameter;
        float value;
        const char* shown;
    };
    const Case cases[] = {
        {8, "50", 4, 0.5f, "50"},        {8, "250", 4, 1.0f, "100"},
        {9, "7", 5, 19.0f / 24.0f, "7"}, {9, "3.4", 5, 15.0f / 24.0f, "3"},
        {9, "x", 5, 0.0f, "-12"},        {10, "-150", 6, 0.0f, "-100"},
        {10, "50", 6, 0.75f, "50"},      {10, "nan", 6, 0.0f, "-100"},
    };
    openWindow();
    for (const Case& c : cases) {
        plugin->setParameter(c.parameter, 0.3f);
        editor->idle();
        log().clear();
        typeIntoDisplay(c.displayRow, c.typed);
        EXPECT_FLOAT_EQ(plugin->getParameter(c.parameter), c.value) << c.typed;
        ASSERT_EQ(automation().size(), 1u) << c.typed;
        EXPECT_EQ(automation()[0].index, c.parameter);
        EXPECT_FALSE(std::isnan(automation()[0].value));
        EXPECT_FLOAT_EQ(control(c.parameter)->getValue(), c.value);
        EXPECT_STREQ(display(c.displayRow)->text(), c.shown) << c.typed;
        // A display's own row is no host parameter: no gesture is announced for it.
        EXPECT_TRUE(log().of(audioMasterBeginEdit).empty());
    }
    // The Mix knob turned with "50" shows the middle image.
    plugin->setParameter(4, 0.0f);
    typeIntoDisplay(8, "50");
    EXPECT_EQ(CMyAnimKnob::imageIndex(control(4)->getValue(), 101), 50);
    // The text already shown changes nothing and reports nothing.
    log().clear();
    typeIntoDisplay(10, display(10)->text());
    EXPECT_TRUE(automation().empty());
}

TEST_F(EditorTest, ClickingTheRobotSwitchTogglesItInsideOneGesture) {
    openWindow();
    ASSERT_EQ(plugin->getParameter(7), 0.0f);
    for (const float expected : {1.0f, 0.0f}) {
        log().clear();
        click(centreOf(7));
        EXPECT_EQ(plugin->getParameter(7), expected);
        const std::vector<Call> calls = log().snapshot();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].opcode, audioMasterBeginEdit);
        EXPECT_EQ(calls[0].index, 7);
        EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
        EXPECT_EQ(calls[1].value, expected);
        EXPECT_EQ(calls[2].opcode, audioMasterEndEdit);
        EXPECT_EQ(calls[2].index, 7);
        EXPECT_EQ(control(7)->getValue(), expected);
    }
}

TEST_F(EditorTest, HostAutomationProgramsAndChunksReachTheOpenWindowAndTheNextOpen) {
    openWindow();
    plugin->setParameter(4, 0.25f);
    plugin->setParameter(7, 0.5f);
    EXPECT_EQ(control(4)->getValue(), 0.25f);
    EXPECT_EQ(control(8)->getValue(), 0.25f);
    EXPECT_EQ(control(7)->getValue(), 0.5f);
    EXPECT_TRUE(control(4)->isDirty());
    editor->idle();
    EXPECT_FALSE(control(4)->isDirty());
    EXPECT_STREQ(display(8)->text(), "25");

    const auto allShowTheirParameters = [this] {
        for (int i = 0; i < kHostParamCount; ++i) {
            EXPECT_EQ(control(i)->getValue(), plugin->getParameter(i)) << i;
        }
        for (int i = 8; i < 11; ++i) {
            EXPECT_EQ(control(i)->getValue(), plugin->getParameter(i - 4)) << i;
        }
    };
    for (int program = 1; program < 5; ++program) {
        plugin->setProgram(program);
        allShowTheirParameters();
    }
    // A preset chunk made elsewhere and loaded into the open window.
    plugin->setProgram(0);
    plugin->setParameter(0, 0.125f);
    plugin->setParameter(3, 0.25f);
    void* data = nullptr;
    const VstInt32 size = plugin->getChunk(&data, true);
    std::vector<unsigned char> chunk(static_cast<unsigned char*>(data),
                                     static_cast<unsigned char*>(data) + size);
    plugin->setParameter(0, 0.9f);
    plugin->setParameter(3, 0.75f);
    plugin->setChunk(chunk.data(), size, true);
    EXPECT_EQ(control(0)->getValue(), 0.125f);
    EXPECT_EQ(control(3)->getValue(), 0.25f);
    allShowTheirParameters();

    editor->close();
    plugin->setParameter(6, 0.875f);
    plugin->setParameter(2, 0.5f);
    openWindow();
    EXPECT_EQ(control(6)->getValue(), 0.875f);
    EXPECT_EQ(control(10)->getValue(), 0.875f);
    EXPECT_STREQ(display(10)->text(), "75");
    EXPECT_EQ(control(2)->getValue(), 0.5f);
}

TEST_F(EditorTest, AMidiControllerTurnsTheKnobAndItsDisplayAtTheNextIdle) {
    openWindow();
    plugin->setParameter(5, 0.5f);
    editor->idle();
    // Controller 26 is Pitch's by default; the audio thread delivers it.
    std::thread audio([this] {
        VstMidiEvent cc{};
        cc.type = kVstMidiType;
        cc.byteSize = sizeof cc;
        cc.midiData[0] = static_cast<char>(0xB0);
        cc.midiData[1] = 26;
        cc.midiData[2] = 127;
        VstEvents events{};
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<VstEvent*>(&cc);
        plugin->processEvents(&events);
        std::vector<float> in(64, 0.0f);
        std::vector<float> out0(64), out1(64);
        float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {out0.data(), out1.data()};
        plugin->processReplacing(inputs, outputs, 64);
    });
    audio.join();
    EXPECT_EQ(plugin->getParameter(5), 1.0f);
    EXPECT_TRUE(control(5)->isDirty());
    editor->idle();
    EXPECT_STREQ(display(9)->text(), "12");
    EXPECT_FALSE(control(5)->isDirty());
}

TEST_F(EditorTest, ReopeningAndASecondInstanceDecodeNoCachedImageAgain) {
    openWindow();
    editor->close();
    const long decoded = toolkit::decodedImageCount();
    EXPECT_EQ(cachedBitmapCount(), 2); // the knob strip and the switch
    CBitmap* strip = findBitmap(kKnobStripId, nullptr);
    for (int i = 0; i < 3; ++i) {
        openWindow();
        EXPECT_EQ(static_cast<CMyAnimKnob*>(control(4))->getBackground(), strip);
        editor->close();
    }
    EXPECT_EQ(toolkit::decodedImageCount(), decoded);

    auto second = std::make_unique<Halvo>(test::recordingHost);
    EXPECT_EQ(toolkit::decodedImageCount(), decoded + 1); // its own background only
    auto* other = &second->vstEditor()->gui();
    ASSERT_TRUE(other->open(nullptr));
    openWindow();
    EXPECT_EQ(other->control(4)->getBackground(), strip);
    EXPECT_EQ(toolkit::decodedImageCount(), decoded + 1);
    EXPECT_EQ(cachedBitmapCount(), 2);
    std::int32_t height = -1;
    EXPECT_EQ(findBitmap(0, &height), nullptr);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(findBitmap(999, &height), nullptr);
    other->close();
}

TEST_F(EditorTest, UnpairedHostCallsNeitherCrashNorLeak) {
    AEffect* effect = plugin->getAeffect();
    const auto call = [effect](VstInt32 opcode, void* ptr = nullptr) {
        return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f);
    };
    call(effEditIdle);  // no window yet
    call(effEditClose); // close before open
    call(effEditClose);
    EXPECT_EQ(call(effEditOpen), 1);
    CFrame* first = frame();
    EXPECT_EQ(call(effEditOpen), 1); // a second open closes the first window first
    EXPECT_NE(frame(), nullptr);
    EXPECT_EQ(frame()->getNbViews(), 11);
    (void)first;
    call(effEditIdle);
    plugin->setParameter(4, 0.5f);
    EXPECT_EQ(control(4)->getValue(), 0.5f);
    call(effEditClose);
    call(effEditClose); // twice
    call(effEditIdle);
    plugin->setParameter(4, 0.75f); // dropped while closed, read afresh at the next open
    EXPECT_EQ(call(effEditKeyDown), 0);
    EXPECT_EQ(call(effSetEditKnobMode), 1);
    EXPECT_EQ(toolkit::knobMode(), 0);
    EXPECT_EQ(call(effEditOpen), 1);
    EXPECT_EQ(control(4)->getValue(), 0.75f);
    // The instance goes with its window still open: the editor closes it.
}

// A host that closes the editor from inside its automation callback.
std::atomic<AEffect*> closingEffect{nullptr};
VstIntPtr VSTCALLBACK closingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterVersion) {
        return 2400;
    }
    if (opcode == audioMasterAutomate) {
        if (AEffect* e = closingEffect.exchange(nullptr)) {
            e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
        }
    }
    return 0;
}

TEST_F(EditorTest, AHostThatClosesTheWindowInsideAUserChangeIsFollowedSafely) {
    auto closing = std::make_unique<Halvo>(closingHost);
    auto* e = &closing->vstEditor()->gui();
    ASSERT_TRUE(e->open(nullptr));
    e->idle();
    CFrame* window = e->getFrame();
    closingEffect = closing->getAeffect();
    window->onWheel(CPoint(228, 32), 1.0f, 0); // Mix: automates, and the host closes
    EXPECT_EQ(e->getFrame(), nullptr);
    EXPECT_FALSE(e->isWindowOpen());
    ASSERT_TRUE(e->open(nullptr));
    e->idle();
    e->close();
}

TEST_F(EditorTest, OpenAndCloseRaceNoSetParameterFromAnotherThread) {
    std::atomic<bool> done{false};
    std::thread automation([this, &done] {
        float v = 0.0f;
        while (!done.load()) {
            for (VstInt32 i = 0; i < kHostParamCount; ++i) {
                plugin->setParameter(i, v);
            }
            v = v >= 1.0f ? 0.0f : v + 0.01f;
        }
    });
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_TRUE(editor->open(nullptr));
        if (cycle % 50 == 0) {
            editor->idle();
        }
        editor->close();
    }
    done = true;
    automation.join();
    EXPECT_EQ(frame(), nullptr);
}

} // namespace
