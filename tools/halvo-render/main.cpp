// halvo-render: changes the voice in an audio file through the Halvo plug-in.
#include "RenderTool.h"

#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return halvo::render::runRenderTool(std::vector<std::string>(argv + 1, argv + argc),
                                        HALVO_DEFAULT_PLUGIN,
                                        ec ? std::string() : exe.parent_path().string());
}
