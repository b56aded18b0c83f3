// Instances: many alive at once, each sounding as it does alone; and the library exports only
// its entry.
#include "Harness.h"

#include <cstring>
#include <fstream>
#include <set>

#include <elf.h>

namespace halvo::validate {

namespace {

constexpr int kBlock = 256;

void manyInstances(Context& ctx) {
    Plugin plugin(ctx);
    const int count = ctx.strictness() >= 8 ? 100 : ctx.scaled(100, 10);
    const int blocks = 40;
    // The solo run, twice: a plug-in whose instances differ from each other cannot be held to
    // a solo run.
    auto soloRun = [&] {
        auto solo = plugin.create();
        startInstance(*solo, 44100.0, kBlock);
        AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, kBlock);
        SignalSource source(Signal::Speech, 44100.0, ctx.testSeed);
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            source.fill(buffers.inputPointers(), ctx.info.numInputs, kBlock);
            processBlock(*solo, buffers.inputPointers(), buffers.outputPointers(), kBlock);
            for (int ch = 0; ch < ctx.info.numOutputs; ++ch) {
                out.insert(out.end(), buffers.output(ch), buffers.output(ch) + kBlock);
            }
        }
        return out;
    };
    ctx.where("solo runs");
    const std::vector<float> reference = soloRun();
    if (reference != soloRun()) {
        skip("two identical instances give different output (the plug-in is not deterministic)");
    }
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < count; ++i) {
        ctx.where("creating instance %d of %d", i + 1, count);
        instances.push_back(plugin.create());
        startInstance(*instances.back(), 44100.0, kBlock);
    }
    AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, kBlock);
    SignalSource source(Signal::Speech, 44100.0, ctx.testSeed);
    const size_t perBlock = static_cast<size_t>(kBlock) * static_cast<size_t>(ctx.info.numOutputs);
    std::vector<float> input(static_cast<size_t>(kBlock) * static_cast<size_t>(ctx.info.numInputs));
    for (int b = 0; b < blocks; ++b) {
        source.fill(buffers.inputPointers(), ctx.info.numInputs, kBlock);
        for (int ch = 0; ch < ctx.info.numInputs; ++ch) {
            std::memcpy(input.data() + static_cast<size_t>(ch) * kBlock, buffers.input(ch),
                        kBlock * sizeof(float));
        }
        // Round robin, block by block, as a host runs its inserts.
        for (int i = 0; i < count; ++i) {
            ctx.where("instance %d, block %d", i, b);
            for (int ch = 0; ch < ctx.info.numInputs; ++ch) {
                std::memcpy(buffers.input(ch), input.data() + static_cast<size_t>(ch) * kBlock,
                            kBlock * sizeof(float));
            }
            processBlock(*instances[static_cast<size_t>(i)], buffers.inputPointers(),
                         buffers.outputPointers(), kBlock);
            for (int ch = 0; ch < ctx.info.numOutputs; ++ch) {
                const float* expected = reference.data() + static_cast<size_t>(b) * perBlock +
                                        static_cast<size_t>(ch) * kBlock;
                for (int f = 0; f < kBlock; ++f) {
                    if (bitsOf(buffers.output(ch)[f]) != bitsOf(expected[f])) {
                        fail("with %d instances alive, instance %d block %d output %d frame %d is "
                             "%s; alone it is %s",
                             count, i, b, ch, f, describeFloat(buffers.output(ch)[f]).c_str(),
                             describeFloat(expected[f]).c_str());
                    }
                }
            }
        }
    }
    ctx.detail("%d instances", count);
}

// The defined, exported symbols of an ELF shared object's dynamic symbol table.
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> elfExports(const std::vector<char>& file) {
    std::set<std::string> out;
    if (file.size() < sizeof(Ehdr)) {
        return out;
    }
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (eh.e_shoff == 0 ||
        eh.e_shoff + static_cast<size_t>(eh.e_shnum) * sizeof(Shdr) > file.size()) {
        return out;
    }
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Shdr));
    for (const Shdr& s : sections) {
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size()) {
            continue;
        }
        const Shdr& strings = sections[s.sh_link];
        if (s.sh_offset + s.sh_size > file.size() ||
            strings.sh_offset + strings.sh_size > file.size()) {
            continue;
        }
        for (size_t off = 0; off + sizeof(Sym) <= s.sh_size; off += sizeof(Sym)) {
            Sym sym;
            std::memcpy(&sym, file.data() + s.sh_offset + off, sizeof sym);
            const int bind = sym.st_info >> 4;
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0 || sym.st_name >= strings.sh_size ||
                (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)) {
                continue;
            }
            const char* name = file.data() + strings.sh_offset + sym.st_name;
            out.insert(std::string(name, strnlen(name, strings.sh_size - sym.st_name)));
        }
    }
    return out;
}

void exportsOnlyEntry(Context& ctx) {
    std::ifstream in(ctx.pluginPath(), std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        skip("the plug-in is not an ELF file; its exports are not read here");
    }
    const std::set<std::string> symbols = file[EI_CLASS] == ELFCLASS64
                                              ? elfExports<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file)
                                              : elfExports<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file);
    std::string extra;
    for (const std::string& s : symbols) {
        if (s != "VSTPluginMain" && s != "main") {
            extra += (extra.empty() ? "" : ", ") + s;
        }
    }
    if (!extra.empty()) {
        fail("the library exports %zu symbols besides VSTPluginMain and main: %.300s%s",
             symbols.size() - (symbols.count("main") + symbols.count("VSTPluginMain")),
             extra.c_str(), extra.size() > 300 ? "..." : "");
    }
    if (symbols.count("VSTPluginMain") == 0) {
        fail("the library does not export VSTPluginMain");
    }
    ctx.detail("%s", symbols.count("main") != 0 ? "VSTPluginMain and main" : "VSTPluginMain");
}

} // namespace

void addInstanceTests(Registry& r) {
    r.add({"instances.many",
           "100 instances alive at once, each output identical to a solo run",
           1,
           0,
           {},
           manyInstances});
    r.add(
        {"instances.exports", "only VSTPluginMain and main exported", 9, 0, {}, exportsOnlyEntry});
}

} // namespace halvo::validate
