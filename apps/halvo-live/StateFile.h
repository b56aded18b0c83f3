// Where halvo-live keeps its state, and reading and writing it whole.
#pragma once

#include <string>
#include <vector>

namespace halvo::live {

// $XDG_CONFIG_HOME/halvo/live.state (an absolute XDG_CONFIG_HOME), else
// $HOME/.config/halvo/live.state; empty when neither is set.
std::string defaultStatePath();

// The controller map's settings file beside a state file: its name ending in .ini.
std::string settingsPathFor(const std::string& statePath);

// False with a one-line reason; a missing file is absent, not an error.
bool readStateFile(const std::string& path, std::vector<unsigned char>& bytes, bool& absent,
                   std::string& error);
// Writes through a temporary file in the same folder and renames it over path, so that a
// crash leaves the old state or the new one; creates the folder.
bool writeStateFile(const std::string& path, const unsigned char* bytes, std::size_t size,
                    std::string& error);

} // namespace halvo::live
