// The loader of each plug-in format behind openPlugin: one function per format, each taking
// the path (or identifier) openPlugin was given and answering one instance, or none with a
// one-line reason in error.
#pragma once

#include "host/Plugin.h"

#include <memory>
#include <string>

namespace halvo::host {

std::unique_ptr<Plugin> openVst2Plugin(const std::string& path, std::string& error);
std::unique_ptr<Plugin> openVst3Plugin(const std::string& path, std::string& error);
std::unique_ptr<Plugin> openClapPlugin(const std::string& path, std::string& error);
// A .lv2 bundle folder, or an LV2 plug-in URI looked up in LV2_PATH (builds with lilv).
std::unique_ptr<Plugin> openLv2Plugin(const std::string& path, std::string& error);
bool isLv2Path(const std::string& path);

} // namespace halvo::host
