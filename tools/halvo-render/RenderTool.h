// halvo-render as a function: the whole run from the arguments to the exit status, so that the
// executable's main only hands over argv.
#pragma once

#include <string>
#include <vector>

namespace halvo::render {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// defaultPlugin: the plug-in used without --plugin; exeDir: where to look for Halvo.so when
// that path does not exist (an installed or moved build).
int runRenderTool(const std::vector<std::string>& args, const std::string& defaultPlugin,
                  const std::string& exeDir);

} // namespace halvo::render
