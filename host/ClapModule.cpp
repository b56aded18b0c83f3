// Loading a .clap module: the library, its clap_entry record, init with the module's path,
// and the plug-in factory.
#include "ClapHost.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace halvo::host {

std::shared_ptr<ClapModule> ClapModule::load(const std::string& path, std::string& error) {
    std::shared_ptr<ClapModule> module(new ClapModule());
    module->filePath = path;
#if defined(_WIN32)
    module->handle = LoadLibraryA(path.c_str());
    if (module->handle == nullptr) {
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    auto* symbol = reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(module->handle), clap::kEntrySymbol));
#else
    module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return nullptr;
    }
    void* symbol = dlsym(module->handle, clap::kEntrySymbol);
#endif
    if (symbol == nullptr) {
        error = path + " is not a CLAP plug-in: it exports no clap_entry";
        return nullptr;
    }
    const auto* entry = static_cast<const clap::PluginEntry*>(symbol);
    if (!clap::isCompatible(entry->clapVersion) || entry->init == nullptr ||
        entry->deinit == nullptr || entry->getFactory == nullptr) {
        error = path + ": its CLAP entry is of an incompatible version";
        return nullptr;
    }
    if (!entry->init(path.c_str())) {
        error = path + ": the CLAP entry refused to initialise";
        return nullptr;
    }
    module->entryRecord = entry;
    module->pluginFactory =
        static_cast<const clap::PluginFactory*>(entry->getFactory(clap::kPluginFactoryId));
    if (module->pluginFactory == nullptr || module->pluginCount() == 0) {
        error = path + ": the CLAP module offers no plug-in";
        return nullptr;
    }
    return module;
}

ClapModule::~ClapModule() {
    if (entryRecord != nullptr) {
        entryRecord->deinit();
    }
    // HALVO_HOST_KEEP_LOADED keeps libraries mapped until exit, so that leak reports can still
    // name the plug-in's code.
    if (handle != nullptr && std::getenv("HALVO_HOST_KEEP_LOADED") == nullptr) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle));
#else
        dlclose(handle);
#endif
    }
}

std::uint32_t ClapModule::pluginCount() const {
    return pluginFactory != nullptr ? pluginFactory->getPluginCount(pluginFactory) : 0;
}

const clap::PluginDescriptor* ClapModule::descriptor(std::uint32_t index) const {
    return index < pluginCount() ? pluginFactory->getPluginDescriptor(pluginFactory, index)
                                 : nullptr;
}

} // namespace halvo::host
