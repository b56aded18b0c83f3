// A private X server for the editor tests when there is no display: Xvfb, started with
// -displayfd so that it picks a free display number itself, and ended with the validator.
#pragma once

#include <string>

namespace halvo::validate {

class PrivateDisplay {
public:
    // Starts Xvfb and sets DISPLAY; answers false with the reason when it cannot.
    bool start(std::string& reason);
    ~PrivateDisplay();
    const std::string& name() const { return display; }

private:
    int pid = -1;
    std::string display;
};

} // namespace halvo::validate
