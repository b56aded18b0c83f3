// The toolkit's controls driven through the frame's event entry points on the offscreen
// backend: knob drags, wheel, keys and default click, the on/off button, the text edit's
// field, and the frame's routing.
#include "EditorTestSupport.h"

#include "editor/CMyAnimKnob.h"
#include "platform/toolkit/Toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace halvo;

// An editor base that only records the gestures the frame forwards.
struct GestureLog : CEditListener {
    void beginEdit(long index) override { events.push_back("begin " + std::to_string(index)); }
    void endEdit(long index) override { events.push_back("end " + std::to_string(index)); }
    std::vector<std::string> events;
};

struct Listener : CControlListener {
    explicit Listener(GestureLog& log) : log(log) {}
    void valueChanged(CDrawContext*, CControl* control) override {
        values.push_back(control->getValue());
        if (auto* edit = dynamic_cast<CTextEdit*>(control)) {
            texts.emplace_back(edit->text());
        }
        log.events.push_back("changed " + std::to_string(control->getTag()));
    }
    GestureLog& log;
    std::vector<float> values;
    std::vector<std::string> texts;
};

// One frame offscreen with controls on it; the frame is drawn once before events arrive,
// as a window is before a user can touch it.
struct ToolkitTest : ::testing::Test {
    GestureLog editor;
    Listener listener{editor};
    CFrame* frame = new CFrame(CRect(0, 0, 200, 100), nullptr, &editor);

    ~ToolkitTest() override {
        frame->release();
        toolkit::setKnobMode(toolkit::kLinearMode);
    }
    void SetUp() override { toolkit::setKnobMode(toolkit::kLinearMode); }

    CMyAnimKnob* addKnob(float value, long tag = 5) {
        auto* knob = new CMyAnimKnob(CRect(10, 10, 70, 70), &listener, tag, nullptr, 101, 60);
        knob->setStartAngle(-135.0f * 0.0174532925f);
        knob->setRangeAngle(-270.0f * 0.0174532925f);
        knob->setWheelInc(0.05f);
        knob->setDefaultValue(0.25f);
        knob->setValue(value);
        frame->addView(knob, knob->getViewSize());
        frame->redrawDirty();
        return knob;
    }
    void drag(const CPoint& from, const CPoint& to, long buttons = kLButton) {
        frame->onMouseDown(from, buttons);
        frame->onMouseMoved(to, buttons);
        frame->onMouseUp(to, buttons & kModifierBits);
    }
};

TEST(CMyAnimKnobImage, EachImageCoversAnEqualShareAndTheLastTakesOne) {
    struct Case {
        float value;
        long image;
    };
    const Case cases[] = {{0.0f, 0},
                          {0.5f, 50},
                          {0.999f, 100},
                          {1.0f, 100},
                          {100.0f / 101.0f, 100},
                          {99.9f / 101.0f, 99},
                          {0.0099f, 0},
                          {0.01f, 1},
                          {-0.2f, 0},
                          {1.5f, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(CMyAnimKnob::imageIndex(c.value, 101), c.image) << c.value;
    }
    EXPECT_EQ(CMyAnimKnob::imageIndex(0.7f, 0), 0); // no strip: nothing to index
}

TEST_F(ToolkitTest, LinearDragCoversTheRangeIn300PixelsAndShiftSlowsItFiveTimes) {
    struct Case {
        CPoint to;
        long buttons;
        float expected;
    };
    const Case cases[] = {
        {CPoint(40, -110), kLButton, 0.5f},          // 150 up
        {CPoint(40, -110), kLButton | kShift, 0.1f}, // 150 up, fine
        {CPoint(190, 40), kLButton, 0.5f},           // 150 right counts the same
        {CPoint(115, -35), kLButton, 0.5f},          // 75 right and 75 up
        {CPoint(40, -400), kLButton, 1.0f},          // clamped
    };
    CMyAnimKnob* knob = addKnob(0.0f);
    for (const Case& c : cases) {
        knob->setValue(0.0f);
        frame->redrawDirty();
        editor.events.clear();
        drag(CPoint(40, 40), c.to, c.buttons);
        EXPECT_FLOAT_EQ(knob->getValue(), c.expected);
        ASSERT_GE(editor.events.size(), 3u);
        EXPECT_EQ(editor.events.front(), "begin 5");
        EXPECT_EQ(editor.events[1], "changed 5");
        EXPECT_EQ(editor.events.back(), "end 5");
    }
    // Going back down below the press undoes the drag; pressing Shift on the way changes
    // the rate from that point on without a jump.
    knob->setValue(0.0f);
    frame->redrawDirty();
    frame->onMouseDown(CPoint(40, 40), kLButton);
    frame->onMouseMoved(CPoint(40, -20), kLButton); // 60 up: 0.2
    EXPECT_FLOAT_EQ(knob->getValue(), 0.2f);
    frame->onMouseMoved(CPoint(40, -20), kLButton | kShift); // no move: no jump
    EXPECT_FLOAT_EQ(knob->getValue(), 0.2f);
    frame->onMouseMoved(CPoint(40, -95), kLButton | kShift); // 75 up, fine: +0.05
    EXPECT_FLOAT_EQ(knob->getValue(), 0.25f);
    frame->onMouseUp(CPoint(40, -95), 0);
    EXPECT_FALSE(knob->isTracking());
}

TEST_F(ToolkitTest, CircularDragFollowsTheDirectionAndAltSwapsTheMode) {
    CMyAnimKnob* knob = addKnob(0.0f);
    const CPoint centre(40, 40);
    struct Case {
        CPoint at;
        float expected;
    };
    const Case directions[] = {
        {CPoint(40, 10), 0.5f},        // straight up
        {CPoint(10, 40), 1.0f / 6.0f}, // left: 45 degrees into the sweep
        {CPoint(70, 40), 5.0f / 6.0f}, // right
        {CPoint(19, 61), 0.0f},        // lower left: the start
        {CPoint(61, 61), 1.0f},        // lower right: the end
        {CPoint(38, 70), 0.0f},        // in the gap, nearer the start
        {CPoint(42, 70), 1.0f},        // in the gap, nearer the end
    };
    toolkit::setKnobMode(toolkit::kCircularMode);
    for (const Case& c : directions) {
        EXPECT_NEAR(knob->valueFromPoint(c.at), c.expected, 0.01f) << c.at.h << "," << c.at.v;
    }
    // A press points the knob; a jump across the gap keeps the end reached.
    frame->onMouseDown(CPoint(61, 58), kLButton);
    EXPECT_GT(knob->getValue(), 0.95f);
    frame->onMouseMoved(CPoint(19, 58), kLButton);
    EXPECT_FLOAT_EQ(knob->getValue(), 1.0f);
    frame->onMouseMoved(CPoint(70, 40), kLButton);
    EXPECT_NEAR(knob->getValue(), 5.0f / 6.0f, 0.01f);
    frame->onMouseUp(CPoint(70, 40), 0);
    (void)centre;

    // Alt in the circular mode drags linearly, and in the linear mode circularly.
    knob->setValue(0.0f);
    frame->redrawDirty();
    drag(CPoint(40, 40), CPoint(40, -110), kLButton | kAlt);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.5f);
    toolkit::setKnobMode(toolkit::kLinearMode);
    drag(CPoint(40, 12), CPoint(40, 11), kLButton | kAlt);
    EXPECT_NEAR(knob->getValue(), 0.5f, 0.01f);
}

TEST_F(ToolkitTest, CtrlClickSetsTheDefaultInsideOneEditAndOtherButtonsDoNothing) {
    CMyAnimKnob* knob = addKnob(0.9f);
    frame->onMouseDown(CPoint(40, 40), kLButton | kControl);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.25f);
    EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 5", "changed 5", "end 5"}));
    EXPECT_FALSE(knob->isTracking());
    frame->onMouseUp(CPoint(40, 40), 0);

    editor.events.clear();
    frame->onMouseDown(CPoint(40, 40), kRButton);
    frame->onMouseMoved(CPoint(40, 0), kRButton);
    frame->onMouseUp(CPoint(40, 0), 0);
    frame->onMouseDown(CPoint(40, 40), kLButton | kControl | kShift); // not Ctrl alone
    frame->onMouseUp(CPoint(40, 40), 0);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.25f);
    EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 5", "end 5"}));
}

TEST_F(ToolkitTest, WheelAndArrowKeysStepByTheIncrementAndATenthWithShift) {
    CMyAnimKnob* knob = addKnob(0.5f);
    EXPECT_TRUE(frame->onWheel(CPoint(40, 40), 1.0f, 0));
    EXPECT_FLOAT_EQ(knob->getValue(), 0.55f);
    EXPECT_TRUE(frame->onWheel(CPoint(40, 40), -2.0f, kShift));
    EXPECT_FLOAT_EQ(knob->getValue(), 0.54f);
    EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 5", "changed 5", "end 5", "begin 5",
                                                       "changed 5", "end 5"}));
    EXPECT_FALSE(frame->onWheel(CPoint(150, 90), 1.0f, 0)); // over no control

    // Keys reach the knob once a click gave it the focus.
    CKeyCode up;
    up.virt = keys::kUp;
    EXPECT_LT(frame->onKeyDown(up), 0);
    frame->onMouseDown(CPoint(40, 40), kLButton);
    frame->onMouseUp(CPoint(40, 40), 0);
    knob->setValue(0.5f);
    struct Case {
        unsigned char virt;
        unsigned char modifier;
        float expected;
    };
    const Case cases[] = {{keys::kUp, 0, 0.55f},
                          {keys::kRight, 0, 0.6f},
                          {keys::kDown, keys::kModShift, 0.595f},
                          {keys::kLeft, 0, 0.545f}};
    for (const Case& c : cases) {
        CKeyCode key;
        key.virt = c.virt;
        key.modifier = c.modifier;
        EXPECT_GT(frame->onKeyDown(key), 0);
        EXPECT_NEAR(knob->getValue(), c.expected, 1e-6f);
    }
    CKeyCode other;
    other.character = 'a';
    EXPECT_LT(frame->onKeyDown(other), 0);
}

TEST_F(ToolkitTest, TheKnobReportsOnlyChangesThatMoveItsHandlePoint) {
    CMyAnimKnob* knob = addKnob(0.5f);
    // At the top a hundredth of a degree does not move the point at the knob's radius.
    knob->setValue(0.50001f);
    EXPECT_FALSE(knob->isDirty());
    knob->setValue(0.51f);
    EXPECT_TRUE(knob->isDirty());
    frame->redrawDirty();
    EXPECT_FALSE(knob->isDirty());
    // A slow drag reports in steps of the handle point, not on every pixel.
    frame->onMouseDown(CPoint(40, 40), kLButton);
    for (int y = 39; y >= 20; --y) {
        frame->onMouseMoved(CPoint(40, y), kLButton);
    }
    frame->onMouseUp(CPoint(40, 20), 0);
    EXPECT_GT(listener.values.size(), 3u);
    EXPECT_LT(listener.values.size(), 20u);
}

TEST_F(ToolkitTest, OnOffButtonTogglesAndReportsInsideOneEdit) {
    auto* button = new COnOffButton(CRect(100, 10, 116, 26), &listener, 7, nullptr);
    frame->addView(button, button->getViewSize());
    const float starts[] = {0.0f, 1.0f, 0.5f};
    const float ends[] = {1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        button->setValue(starts[i]);
        editor.events.clear();
        frame->onMouseDown(CPoint(108, 18), kLButton);
        frame->onMouseUp(CPoint(108, 18), 0);
        EXPECT_EQ(button->getValue(), ends[i]);
        EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 7", "changed 7", "end 7"}));
    }
    editor.events.clear();
    frame->onMouseDown(CPoint(108, 18), kRButton);
    EXPECT_TRUE(editor.events.empty());
}

float parseTenths(float value, char* text) {
    if (value == -999.0f) {
        float t = 0.0f;
        std::sscanf(text, "%f", &t);
        return t / 10.0f;
    }
    std::snprintf(text, 256, "%.0f", static_cast<double>(value) * 10.0);
    return value;
}

struct TextEditTest : ToolkitTest {
    CTextEdit* edit = nullptr;
    void SetUp() override {
        ToolkitTest::SetUp();
        edit = new CTextEdit(CRect(100, 50, 132, 64), &listener, 9, "");
        edit->setStringConvert(parseTenths);
        edit->setValue(0.5f);
        frame->addView(edit, edit->getViewSize());
        frame->redrawDirty();
    }
    void type(const char* text) {
        for (const char* p = text; *p != 0; ++p) {
            CKeyCode key;
            key.character = *p;
            frame->onKeyDown(key);
        }
    }
    void press(unsigned char virt) {
        CKeyCode key;
        key.virt = virt;
        frame->onKeyDown(key);
    }
    void click(const CPoint& at) {
        frame->onMouseDown(at, kLButton);
        frame->onMouseUp(at, 0);
    }
};

TEST_F(TextEditTest, AClickOpensTheShownTextSelectedAndEnterKeepsWhatWasTyped) {
    click(CPoint(110, 55));
    ASSERT_TRUE(edit->isEditing());
    EXPECT_STREQ(edit->editedText(), "5");
    EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 9"}));
    type("73");
    EXPECT_STREQ(edit->editedText(), "73"); // typing replaced the selection
    press(keys::kBack);
    type("2");
    press(keys::kReturn);
    EXPECT_FALSE(edit->isEditing());
    EXPECT_EQ(listener.texts, (std::vector<std::string>{"72"})); // what the listener read
    EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 9", "end 9", "changed 9"}));
    // With a converter the display then shows its value again.
    EXPECT_STREQ(edit->text(), "5");
}

TEST_F(TextEditTest, UnchangedTextEscapeAndFocusLossEachEndTheEditing) {
    click(CPoint(110, 55));
    press(keys::kEnter); // the text shown, unchanged: no report
    EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 9", "end 9"}));

    editor.events.clear();
    click(CPoint(110, 55));
    type("9");
    press(keys::kEscape);
    EXPECT_FALSE(edit->isEditing());
    EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 9", "end 9"}));

    editor.events.clear();
    click(CPoint(110, 55));
    type("8");
    click(CPoint(5, 5)); // elsewhere: the field loses the focus and keeps the text
    EXPECT_FALSE(edit->isEditing());
    EXPECT_EQ(listener.texts.back(), "8");
    EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 9", "end 9", "changed 9"}));

    editor.events.clear();
    click(CPoint(110, 55));
    type("1");
    frame->onFocusLost(); // the window loses the keyboard
    EXPECT_FALSE(edit->isEditing());
    EXPECT_EQ(editor.events.back(), "changed 9");
}

TEST_F(TextEditTest, TheFieldHoldsAtMost255CharactersAndEditsAtTheCaret) {
    click(CPoint(110, 55));
    const std::string many(300, '7');
    type(many.c_str());
    EXPECT_EQ(std::string(edit->editedText()).size(), CTextEdit::kMaxTyped);
    press(keys::kHome);
    press(keys::kDelete);
    type("1");
    press(keys::kEnd);
    press(keys::kBack);
    type("2");
    const std::string typed = edit->editedText();
    EXPECT_EQ(typed.front(), '1');
    EXPECT_EQ(typed.back(), '2');
    EXPECT_EQ(typed.size(), CTextEdit::kMaxTyped);
}

TEST_F(ToolkitTest, ControlsWithoutSizeNeverTakeTheMouse) {
    auto* hidden = new CMyAnimKnob(CRect(0, 0, 0, 0), &listener, 1, nullptr, 0, 60);
    frame->addView(hidden, hidden->getViewSize());
    frame->onMouseDown(CPoint(0, 0), kLButton);
    frame->onMouseUp(CPoint(0, 0), 0);
    EXPECT_TRUE(frame->onWheel(CPoint(0, 0), 1.0f, 0) == false);
    EXPECT_TRUE(editor.events.empty());
    hidden->setValue(0.3f); // still holds values
    frame->redrawDirty();
    EXPECT_FALSE(hidden->isDirty());
}

// A listener that destroys the frame from inside the event, as a host may close the
// window from its automation callback.
struct Closer : CControlListener {
    CFrame** frame;
    explicit Closer(CFrame** frame) : frame(frame) {}
    void valueChanged(CDrawContext*, CControl*) override {
        if (*frame != nullptr) {
            CFrame* gone = *frame;
            *frame = nullptr;
            gone->release();
        }
    }
};

TEST(ToolkitFrame, AFrameReleasedInsideItsOwnEventGoesWhenTheEventEnds) {
    toolkit::setKnobMode(toolkit::kLinearMode); // the press alone reports nothing
    GestureLog editor;
    CFrame* frame = new CFrame(CRect(0, 0, 100, 100), nullptr, &editor);
    Closer closer(&frame);
    auto* knob = new CMyAnimKnob(CRect(0, 0, 60, 60), &closer, 3, nullptr, 101, 60);
    frame->addView(knob, knob->getViewSize());
    frame->redrawDirty();
    CFrame* alias = frame;
    alias->onMouseDown(CPoint(30, 30), kLButton);
    ASSERT_NE(frame, nullptr);
    alias->onMouseMoved(CPoint(30, 0), kLButton); // changes, reports, frame released
    EXPECT_EQ(frame, nullptr);
    // The gesture that was under way is ended for the host.
    EXPECT_EQ(editor.events, (std::vector<std::string>{"begin 3", "end 3"}));
}

TEST(ToolkitBitmap, BitmapResourcesDecodeInEveryRowOrderAndDepthAndBadDataIsRefused) {
    // A 2 x 2 DIB: bottom-up rows, 24 bits, rows padded to four bytes.
    std::vector<unsigned char> dib(40, 0);
    const auto put = [&dib](size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            dib[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    put(0, 40, 4);
    put(4, 2, 4);
    put(8, 2, 4);
    put(12, 1, 2);
    put(14, 24, 2);
    const unsigned char rows[] = {0,   0, 255, 0,   255, 0,   0, 0,  // bottom: red, green
                                  255, 0, 0,   255, 255, 255, 0, 0}; // top: blue, white
    dib.insert(dib.end(), std::begin(rows), std::end(rows));
    toolkit::Image image;
    ASSERT_TRUE(toolkit::decodeDib(dib.data(), dib.size(), image));
    EXPECT_FALSE(image.blends);
    EXPECT_EQ(image.at(0, 0), 0xff0000ffu);
    EXPECT_EQ(image.at(1, 0), 0xffffffffu);
    EXPECT_EQ(image.at(0, 1), 0xffff0000u);
    EXPECT_EQ(image.at(1, 1), 0xff00ff00u);
    // Top-down (negative height) reads the rows the other way round.
    put(8, static_cast<std::uint32_t>(-2), 4);
    ASSERT_TRUE(toolkit::decodeDib(dib.data(), dib.size(), image));
    EXPECT_EQ(image.at(0, 0), 0xffff0000u);
    put(8, 2, 4);
    // Too short for its rows, a height of 0, an unknown depth: refused, empty.
    EXPECT_FALSE(toolkit::decodeDib(dib.data(), dib.size() - 1, image));
    EXPECT_EQ(image.width, 0);
    put(8, 0, 4);
    EXPECT_FALSE(toolkit::decodeDib(dib.data(), dib.size(), image));
    put(8, 2, 4);
    put(14, 16, 2);
    EXPECT_FALSE(toolkit::decodeDib(dib.data(), dib.size(), image));
    EXPECT_FALSE(toolkit::decodePng(dib.data(), dib.size(), image));
    EXPECT_FALSE(toolkit::decodeDib(nullptr, 0, image));
}

TEST(ToolkitBitmap, PngResourcesKeepTheirAlphaAndMissingIdsAreEmpty) {
    if (!test::registerPluginResources()) {
        GTEST_SKIP() << test::kNoResources;
    }
    CBitmap* strip = new CBitmap(265);
    EXPECT_EQ(strip->getWidth(), 60);
    ASSERT_EQ(strip->getHeight(), 6060);
    EXPECT_TRUE(strip->image().blends);
    // The corner of a knob image is clear; its centre opaque.
    EXPECT_EQ(strip->image().at(0, 0) >> 24, 0u);
    EXPECT_EQ(strip->image().at(30, 30) >> 24, 255u);
    strip->remember();
    EXPECT_EQ(strip->getNbReference(), 2);
    strip->forget();
    strip->forget();

    CBitmap* panel = new CBitmap(227);
    EXPECT_EQ(panel->getWidth(), 375);
    EXPECT_EQ(panel->getHeight(), 104);
    EXPECT_FALSE(panel->image().blends);
    panel->forget();

    CBitmap* none = new CBitmap(0);
    EXPECT_EQ(none->getWidth(), 0);
    EXPECT_EQ(none->getHeight(), 0);
    EXPECT_FALSE(none->isLoaded());
    none->forget();
}

} // namespace
