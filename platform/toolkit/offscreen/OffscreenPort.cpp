// The offscreen port: no window at all. The frame's image is the picture; the live input
// state is what the last event carried.
#include "platform/toolkit/Backend.h"

namespace halvo::toolkit {

namespace {

class OffscreenPort final : public WindowPort {
public:
    explicit OffscreenPort(EventSink& sink) : sink(sink) {}
    bool isNative() const override { return false; }
    void* nativeHandle() const override { return nullptr; }
    void present(const Image&, const CRect&) override {}
    void pumpEvents() override {}
    long inputState() override { return sink.lastInputState(); }
    CPoint pointer() override { return sink.lastPointer(); }
    void takeKeyboardFocus() override {}

private:
    EventSink& sink;
};

} // namespace

std::unique_ptr<WindowPort> createOffscreenPort(EventSink& sink) {
    return std::make_unique<OffscreenPort>(sink);
}

} // namespace halvo::toolkit
