// The small interface the editor window works through: parameter values, edits and the
// window's registration. The processor implements it; the editor knows nothing else of it.
#pragma once

#include <cstdint>

namespace halvo {

// An open editor: shows a stored parameter value (any thread; dropped while no window is open).
class ParameterView {
public:
    virtual void parameterChanged(std::int32_t index, float value) = 0;

protected:
    ~ParameterView() = default;
};

class EditorController {
public:
    virtual float getParameter(std::int32_t index) = 0; // rows 0 to 10
    virtual void setParameterAutomated(std::int32_t index, float value) = 0;
    virtual void beginEdit(std::int32_t index) = 0;
    virtual void endEdit(std::int32_t index) = 0;
    virtual std::int32_t paramIndex(const char* name) const = 0;
    virtual void setView(ParameterView* view) = 0;

protected:
    ~EditorController() = default;
};

} // namespace halvo
