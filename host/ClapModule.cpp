// Loading a .clap module: the library, its clap_entry record, init with the module's path,
// and the plug-in factory.
#include "ClapHost.h"

#include "SharedLibrary.h"

namespace halvo::host {

std::shared_ptr<ClapModule> ClapModule::load(const std::string& path, std::string& error) {
    std::shared_ptr<ClapModule> module(new ClapModule());
    module->filePath = path;
    module->handle = openLibrary(path, error);
    if (module->handle == nullptr) {
        return nullptr;
    }
    void* symbol = librarySymbol(module->handle, clap::kEntrySymbol);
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
    closeLibrary(handle);
}

std::uint32_t ClapModule::pluginCount() const {
    return pluginFactory != nullptr ? pluginFactory->getPluginCount(pluginFactory) : 0;
}

const clap::PluginDescriptor* ClapModule::descriptor(std::uint32_t index) const {
    return index < pluginCount() ? pluginFactory->getPluginDescriptor(pluginFactory, index)
                                 : nullptr;
}

} // namespace halvo::host
