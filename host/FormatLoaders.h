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

} // namespace halvo::host
