#include "Validator.h"

#include "platform/vst/VstDefs.h"

#include <algorithm>
#include <cstdio>

namespace halvo::validate {

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    return out;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

void fail(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = vformat(fmt, args);
    va_end(args);
    throw TestFailure(message);
}

void skip(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = vformat(fmt, args);
    va_end(args);
    throw TestSkip(message);
}

bool PluginInfo::hasEditor() const {
    return (flags & effFlagsHasEditor) != 0;
}
bool PluginInfo::hasChunks() const {
    return (flags & effFlagsProgramChunks) != 0;
}
bool PluginInfo::canReplacing() const {
    return (flags & effFlagsCanReplacing) != 0;
}

std::uint64_t Rng::next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

namespace {

std::uint64_t seedFor(std::uint64_t seed, const std::string& id) {
    std::uint64_t h = 0xcbf29ce484222325ull; // FNV-1a of the id
    for (unsigned char c : id) {
        h = (h ^ c) * 0x100000001b3ull;
    }
    Rng mix(seed ^ h);
    return mix.next();
}

} // namespace

Context::Context(const Options& options, const PluginInfo& info, const std::string& testId,
                 char* whereBuffer, size_t whereSize, char* detailBuffer, size_t detailSize)
    : options(options), info(info), rng(seedFor(options.seed, testId)),
      testSeed(seedFor(options.seed, testId)), whereBuffer(whereBuffer), whereSize(whereSize),
      detailBuffer(detailBuffer), detailSize(detailSize) {}

int Context::scaled(int full, int minimum) const {
    const int n = static_cast<int>(static_cast<long long>(full) * options.strictness / 10);
    return std::max(n, minimum);
}

void Context::where(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(whereBuffer, whereSize, fmt, args);
    va_end(args);
}

void Context::detail(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(detailBuffer, detailSize, fmt, args);
    va_end(args);
}

std::string needsEditor(const PluginInfo& info, const Options&) {
    return info.hasEditor() ? "" : "the plug-in has no editor (effFlagsHasEditor not set)";
}

std::string needsChunks(const PluginInfo& info, const Options&) {
    return info.hasChunks() ? "" : "the plug-in keeps no chunk (effFlagsProgramChunks not set)";
}

std::string needsParams(const PluginInfo& info, const Options&) {
    return info.numParams > 0 ? "" : "the plug-in has no parameters";
}

} // namespace halvo::validate
