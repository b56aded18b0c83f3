// State: chunks round-trip byte for byte and restore parameters exactly; the instance's own
// chunk buffer, chunks of every awkward size, foreign chunks, random blobs and mutations of
// valid chunks neither crash it nor leave it with unterminated names or values outside 0 to 1.
#include "Harness.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace halvo::validate {

namespace {

using Bytes = std::vector<unsigned char>;

void randomiseParameters(Context& ctx, Instance& instance) {
    for (int i = 0; i < ctx.info.numParams; ++i) {
        instance.setParameter(i, static_cast<float>(ctx.rng.uniform()));
    }
}

std::vector<std::uint32_t> parameterBits(Instance& instance, int numParams) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < numParams; ++i) {
        out.push_back(bitsOf(instance.getParameter(i)));
    }
    return out;
}

// Some plug-ins take a new state over on the audio thread: one block lets them.
void settle(Context& ctx, Instance& instance) {
    const std::string problem = checkStillProcesses(instance, ctx.info, 44100.0, 1);
    if (!problem.empty()) {
        fail("after setChunk: %s", problem.c_str());
    }
}

std::string firstDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) {
        return format("%zu bytes against %zu", b.size(), a.size());
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return format("byte %zu is 0x%02x against 0x%02x", i, b[i], a[i]);
        }
    }
    return {};
}

// After any setChunk: names, values and the audio still sound.
void checkInstance(Context& ctx, Instance& instance, const char* after, bool process) {
    std::string problem = checkProgramNames(instance, ctx.info.numPrograms);
    if (problem.empty()) {
        problem = checkParameters(instance, ctx.info.numParams);
    }
    if (problem.empty() && process) {
        problem = checkStillProcesses(instance, ctx.info, 44100.0, 2);
    }
    if (!problem.empty()) {
        fail("after %s: %s", after, problem.c_str());
    }
}

void roundTrip(Context& ctx) {
    Plugin plugin(ctx);
    const int rounds = ctx.scaled(20, 3);
    for (int round = 0; round < rounds; ++round) {
        for (bool preset : {true, false}) {
            const char* kind = preset ? "preset" : "bank";
            auto a = plugin.create();
            startInstance(*a, 44100.0, 512);
            if (round > 0) {
                randomiseParameters(ctx, *a);
                settle(ctx, *a);
            }
            ctx.where("round %d, %s: getChunk", round, kind);
            const Bytes chunk = getChunk(*a, preset);
            if (chunk.empty()) {
                if (preset) {
                    continue; // some plug-ins keep banks only
                }
                fail("getChunk (bank) answers no data although effFlagsProgramChunks is set");
            }
            auto b = plugin.create();
            startInstance(*b, 44100.0, 512);
            ctx.where("round %d, %s: setChunk into a new instance", round, kind);
            setChunk(*b, chunk.data(), chunk.size(), preset);
            settle(ctx, *b);
            const Bytes again = getChunk(*b, preset);
            const std::string diff = firstDifference(chunk, again);
            if (!diff.empty()) {
                fail("round %d: a %s chunk set into a new instance comes back different: %s", round,
                     kind, diff.c_str());
            }
            const auto pa = parameterBits(*a, ctx.info.numParams);
            const auto pb = parameterBits(*b, ctx.info.numParams);
            for (int i = 0; i < ctx.info.numParams; ++i) {
                if (pa[static_cast<size_t>(i)] != pb[static_cast<size_t>(i)]) {
                    fail("round %d: after the %s round trip parameter %d is %s, not %s", round,
                         kind, i, describeFloat(floatOf(pb[static_cast<size_t>(i)])).c_str(),
                         describeFloat(floatOf(pa[static_cast<size_t>(i)])).c_str());
                }
            }
        }
    }
    ctx.detail("%d rounds of preset and bank", rounds);
}

void randomParameterSets(Context& ctx) {
    Plugin plugin(ctx);
    auto a = plugin.create();
    auto b = plugin.create();
    startInstance(*a, 44100.0, 512);
    startInstance(*b, 44100.0, 512);
    const int sets = ctx.scaled(1000, 50);
    for (int n = 0; n < sets; ++n) {
        ctx.where("set %d", n);
        randomiseParameters(ctx, *a);
        settle(ctx, *a);
        const bool preset = ctx.rng.chance(0.5);
        const Bytes chunk = getChunk(*a, preset);
        if (chunk.empty()) {
            continue;
        }
        setChunk(*b, chunk.data(), chunk.size(), preset);
        settle(ctx, *b);
        const auto pa = parameterBits(*a, ctx.info.numParams);
        const auto pb = parameterBits(*b, ctx.info.numParams);
        for (int i = 0; i < ctx.info.numParams; ++i) {
            if (pa[static_cast<size_t>(i)] != pb[static_cast<size_t>(i)]) {
                fail("set %d (%s chunk): parameter %d restored as %s, set as %s", n,
                     preset ? "preset" : "bank", i,
                     describeFloat(floatOf(pb[static_cast<size_t>(i)])).c_str(),
                     describeFloat(floatOf(pa[static_cast<size_t>(i)])).c_str());
            }
        }
    }
    ctx.detail("%d parameter sets", sets);
}

void ownChunk(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    randomiseParameters(ctx, *instance);
    for (bool preset : {true, false}) {
        const char* kind = preset ? "preset" : "bank";
        void* data = nullptr;
        const VstIntPtr size = instance->dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
        if (size <= 0 || data == nullptr) {
            continue;
        }
        const Bytes copy(static_cast<unsigned char*>(data),
                         static_cast<unsigned char*>(data) + size);
        const auto params = parameterBits(*instance, ctx.info.numParams);
        ctx.where("setChunk (%s) of the instance's own getChunk buffer", kind);
        instance->dispatch(effSetChunk, preset ? 1 : 0, size, data);
        if (parameterBits(*instance, ctx.info.numParams) != params) {
            fail("setChunk of its own %s buffer changed the parameters", kind);
        }
        const std::string diff = firstDifference(copy, getChunk(*instance, preset));
        if (!diff.empty()) {
            fail("setChunk of its own %s buffer changed the state: the next chunk differs: %s",
                 kind, diff.c_str());
        }
    }
    checkInstance(ctx, *instance, "setChunk of its own buffer", true);
}

// The first `size` bytes of `source`, NUL-padded when it is shorter.
Bytes resized(const Bytes& source, size_t size) {
    Bytes out(size, 0);
    std::copy_n(source.begin(), std::min(size, source.size()), out.begin());
    return out;
}

void sizes(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    const Bytes preset = getChunk(*instance, true);
    const Bytes bank = getChunk(*instance, false);
    std::vector<size_t> lengths = {0,    1,    3,    4,    5,    1203, 1204,
                                   1205, 3507, 3508, 3509, 3603, 3604, 3605};
    for (const Bytes* own : {&preset, &bank}) {
        if (!own->empty()) {
            for (size_t d : {own->size() - 1, own->size(), own->size() + 1}) {
                lengths.push_back(d);
            }
        }
    }
    int calls = 0;
    for (size_t size : lengths) {
        for (bool asPreset : {true, false}) {
            Bytes randomBytes(size);
            for (auto& b : randomBytes) {
                b = static_cast<unsigned char>(ctx.rng.next());
            }
            Bytes headed = randomBytes;
            if (!bank.empty()) {
                std::copy_n(bank.begin(), std::min<size_t>(4, size), headed.begin());
            }
            const std::pair<const char*, Bytes> contents[] = {
                {"zeros", Bytes(size, 0)},
                {"0xff bytes", Bytes(size, 0xff)},
                {"the preset chunk cut or padded", resized(preset, size)},
                {"the bank chunk cut or padded", resized(bank, size)},
                {"random bytes", randomBytes},
                {"random bytes after the chunk's first four", headed},
            };
            for (const auto& [what, data] : contents) {
                const std::string after = format("setChunk (%s) of %zu bytes of %s",
                                                 asPreset ? "preset" : "bank", size, what);
                ctx.where("%s", after.c_str());
                setChunk(*instance, data.data(), data.size(), asPreset);
                checkInstance(ctx, *instance, after.c_str(), calls % 8 == 0);
                ++calls;
            }
        }
    }
    ctx.detail("%d chunks", calls);
}

Bytes mutate(Rng& rng, Bytes data) {
    const int edits = rng.range(1, 8);
    for (int e = 0; e < edits; ++e) {
        const size_t n = data.size();
        switch (rng.below(8)) {
        case 0: // flip a bit
            if (n > 0) {
                data[rng.below(static_cast<std::uint32_t>(n))] ^=
                    static_cast<unsigned char>(1u << rng.below(8));
            }
            break;
        case 1: { // a byte a reader cares about
            const unsigned char special[] = {0, '=', '_', 0xff, '0', 'f', 'x', '\n', 0x80};
            if (n > 0) {
                data[rng.below(static_cast<std::uint32_t>(n))] = special[rng.below(9)];
            }
            break;
        }
        case 2: // cut
            data.resize(rng.below(static_cast<std::uint32_t>(n + 1)));
            break;
        case 3: { // grow with random bytes
            const size_t more = rng.below(2048);
            for (size_t i = 0; i < more; ++i) {
                data.push_back(static_cast<unsigned char>(rng.next()));
            }
            break;
        }
        case 4: // join records: NUL bytes of a stretch become letters
            if (n > 0) {
                const size_t from = rng.below(static_cast<std::uint32_t>(n));
                const size_t len = rng.below(4096);
                for (size_t i = from; i < n && i < from + len; ++i) {
                    if (data[i] == 0) {
                        data[i] = 'A';
                    }
                }
            }
            break;
        case 5: { // repeat a stretch
            if (n > 0) {
                const size_t from = rng.below(static_cast<std::uint32_t>(n));
                const size_t len = std::min<size_t>(rng.below(512), n - from);
                Bytes part(data.begin() + static_cast<long>(from),
                           data.begin() + static_cast<long>(from + len));
                data.insert(data.begin() + static_cast<long>(from), part.begin(), part.end());
            }
            break;
        }
        case 6: // random bytes over a stretch
            if (n > 0) {
                const size_t from = rng.below(static_cast<std::uint32_t>(n));
                for (size_t i = from; i < n && i < from + 16; ++i) {
                    data[i] = static_cast<unsigned char>(rng.next());
                }
            }
            break;
        default: // a long run of hexadecimal digits
            if (n > 0) {
                const size_t from = rng.below(static_cast<std::uint32_t>(n));
                for (size_t i = from; i < n && i < from + 40; ++i) {
                    data[i] = static_cast<unsigned char>("0123456789abcdef"[rng.below(16)]);
                }
            }
            break;
        }
    }
    return data;
}

void fuzz(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    const Bytes valid[] = {getChunk(*instance, true), getChunk(*instance, false)};
    const int blobs = ctx.scaled(1000, 50);
    for (int n = 0; n < blobs; ++n) {
        // Random blobs, half of them behind a valid chunk's first bytes.
        Bytes blob(ctx.rng.below(ctx.rng.chance(0.5) ? 64 : 8192));
        for (auto& b : blob) {
            b = static_cast<unsigned char>(ctx.rng.next());
        }
        const Bytes& model = valid[ctx.rng.below(2)];
        if (ctx.rng.chance(0.5) && !model.empty()) {
            std::copy_n(model.begin(), std::min<size_t>(blob.size(), 4), blob.begin());
        }
        const bool preset = ctx.rng.chance(0.5);
        const std::string after =
            format("random blob %d (%zu bytes, as %s)", n, blob.size(), preset ? "preset" : "bank");
        ctx.where("%s", after.c_str());
        setChunk(*instance, blob.data(), blob.size(), preset);
        checkInstance(ctx, *instance, after.c_str(), n % 50 == 0);
    }
    for (int n = 0; n < blobs; ++n) {
        const int which = static_cast<int>(ctx.rng.below(2));
        if (valid[which].empty()) {
            continue;
        }
        const Bytes blob = mutate(ctx.rng, valid[which]);
        const bool preset = ctx.rng.chance(0.8) ? which == 0 : which != 0;
        const std::string after =
            format("mutation %d of the %s chunk (%zu bytes, as %s)", n,
                   which == 0 ? "preset" : "bank", blob.size(), preset ? "preset" : "bank");
        ctx.where("%s", after.c_str());
        setChunk(*instance, blob.data(), blob.size(), preset);
        checkInstance(ctx, *instance, after.c_str(), n % 50 == 0);
    }
    ctx.detail("%d blobs and %d mutations", blobs, blobs);
}

void foreign(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    const Bytes bank = getChunk(*instance, false);
    const Bytes preset = getChunk(*instance, true);
    auto text = [](const char* s, size_t size) {
        Bytes b(size, 0);
        std::memcpy(b.data(), s, std::min(size, std::strlen(s)));
        return b;
    };
    auto floats = [](size_t size, float fillValue) {
        Bytes b(size, 0);
        for (size_t i = 0; i + 4 <= size; i += 4) {
            std::memcpy(b.data() + i, &fillValue, 4);
        }
        return b;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A bank file image handed over as if it were the chunk, another plug-in's text chunk,
    // XML, and float chunks of the legacy sizes full of values no parameter takes.
    Bytes fxb(160, 0);
    auto bigEndian = [&](size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            fxb[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
        }
    };
    std::memcpy(fxb.data(), "CcnK", 4);
    bigEndian(4, static_cast<std::uint32_t>(152 + bank.size()));
    std::memcpy(fxb.data() + 8, "FBCh", 4);
    bigEndian(12, 1);
    bigEndian(16, static_cast<std::uint32_t>(ctx.info.uniqueId));
    bigEndian(20, 1);
    bigEndian(24, static_cast<std::uint32_t>(ctx.info.numPrograms));
    bigEndian(156, static_cast<std::uint32_t>(bank.size()));
    fxb.insert(fxb.end(), bank.begin(), bank.end());
    const std::pair<const char*, Bytes> chunks[] = {
        {"a bank file image", fxb},
        {"another plug-in's text chunk", text("dcbaVol=3f000000\0Pitch=3f800000", 1204)},
        {"XML",
         text("<?xml version=\"1.0\"?><state><param id=\"0\" value=\"0.5\"/></state>", 3508)},
        {"a float chunk of NaN", floats(1204, nan)},
        {"a float bank of infinities", floats(3604, inf)},
        {"a float chunk of -1e30", floats(1204, -1e30f)},
        {"a float bank of 2.0", floats(3604, 2.0f)},
        {"a float chunk of subnormals", floats(1204, 1e-40f)},
    };
    for (const auto& [what, data] : chunks) {
        for (bool asPreset : {true, false}) {
            const std::string after =
                format("setChunk (%s) of %s", asPreset ? "preset" : "bank", what);
            ctx.where("%s", after.c_str());
            setChunk(*instance, data.data(), data.size(), asPreset);
            checkInstance(ctx, *instance, after.c_str(), true);
        }
    }
    // The instance's own chunks still restore it exactly.
    if (!bank.empty()) {
        ctx.where("restoring the bank after the foreign chunks");
        setChunk(*instance, bank.data(), bank.size(), false);
        const std::string diff = firstDifference(bank, getChunk(*instance, false));
        if (!diff.empty()) {
            fail("after foreign chunks, the instance's own bank does not restore it: %s",
                 diff.c_str());
        }
    }
    if (!preset.empty()) {
        setChunk(*instance, preset.data(), preset.size(), true);
        const std::string diff = firstDifference(preset, getChunk(*instance, true));
        if (!diff.empty()) {
            fail("after foreign chunks, the instance's own preset does not restore it: %s",
                 diff.c_str());
        }
    }
}

} // namespace

void addStateTests(Registry& r) {
    r.add({"state.roundtrip", "preset and bank round trips byte for byte through a new instance", 1,
           0, needsChunks, roundTrip});
    r.add({"state.random-params", "1,000 random parameter sets restored exactly", 1, 0, needsChunks,
           randomParameterSets});
    r.add({"state.own-chunk", "setChunk of the instance's own getChunk buffer", 1, 0, needsChunks,
           ownChunk});
    r.add({"state.sizes",
           "chunks of 0, 1, 3 to 5, 1,203 to 1,205, 3,507 to 3,509, 3,603 to "
           "3,605 bytes and the plug-in's own sizes +-1",
           1, 0, needsChunks, sizes});
    r.add({"state.fuzz", "1,000 random blobs and 1,000 mutations of valid chunks", 1, 0,
           needsChunks, fuzz});
    r.add({"state.foreign", "foreign chunks, then the instance's own chunks restore it", 1, 0,
           needsChunks, foreign});
}

} // namespace halvo::validate
