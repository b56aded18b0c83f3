// halvo-render as a function: the whole run from the arguments to the exit status, so that the
// executable's main only hands over argv.
#pragma once

#include "RenderOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvo::host {
class Plugin;
}

namespace halvo::render {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// defaultPlugin: the plug-in used without --plugin; exeDir: where to look for Halvo.so when
// that path does not exist (an installed or moved build).
// Why a run failed, in one line.
struct RenderFailure {
    std::string message;
    int exitCode = kExitFailed;
};

// Hears the input frames rendered so far, after every block.
using RenderProgress = std::function<void(std::int64_t frames)>;
// Makes the plug-in of a run in place of loading options.plugin (the Python module runs a
// processor in its own process); answers it, or throws RenderFailure.
using PluginFactory = std::function<std::unique_ptr<host::Plugin>()>;

// One run of the single-file form (a render, --list or --snapshot) without the argument
// parsing; throws RenderFailure. The batch form calls it for each of its files.
int runOne(const RenderOptions& options, const std::string& defaultPlugin,
           const std::string& exeDir, const RenderProgress& progress = {},
           const PluginFactory& makePlugin = {});

// Renders the batch form's inputs into options.outDir (RenderBatch.cpp).
int runBatch(const RenderOptions& options, const std::string& defaultPlugin,
             const std::string& exeDir);

// The plug-in used without --plugin: defaultPlugin, else Halvo.so beside the executable.
std::string findDefaultPlugin(const std::string& defaultPlugin, const std::string& exeDir);

int runRenderTool(const std::vector<std::string>& args, const std::string& defaultPlugin,
                  const std::string& exeDir);

} // namespace halvo::render
