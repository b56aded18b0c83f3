// openPlugin: the format is read from the path's extension, one line per format; a path no
// format claims is tried as a VST 2.4 binary, as a workstation loads any shared object.
#include "host/FormatLoaders.h"
#include "host/Plugin.h"

#include <algorithm>
#include <cctype>

namespace halvo::host {

namespace {

// The path's last component ends with extension (any case); a bundle's trailing slashes are
// ignored.
bool hasExtension(const std::string& path, std::string_view extension) {
    std::string_view p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) {
        p.remove_suffix(1);
    }
    return p.size() > extension.size() &&
           std::equal(extension.rbegin(), extension.rend(), p.rbegin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

struct Loader {
    bool (*claims)(const std::string& path);
    std::unique_ptr<Plugin> (*open)(const std::string& path, std::string& error);
};

const Loader kLoaders[] = {
    {[](const std::string& p) { return hasExtension(p, ".so") || hasExtension(p, ".dll"); },
     openVst2Plugin},
    {[](const std::string& p) { return hasExtension(p, ".vst3"); }, openVst3Plugin},
    {[](const std::string& p) { return hasExtension(p, ".clap"); }, openClapPlugin},
#if HALVO_HAVE_LV2
    {isLv2Path, openLv2Plugin},
#endif
};

} // namespace

std::unique_ptr<Plugin> openPlugin(const std::string& path, std::string& error) {
    for (const Loader& loader : kLoaders) {
        if (loader.claims(path)) {
            return loader.open(path, error);
        }
    }
    return openVst2Plugin(path, error);
}

} // namespace halvo::host
