// The processor's setState takes whatever bytes a host hands over. The first input byte chooses
// preset or bank, whether the ID goes in front (so that most inputs reach the text reader) and
// whether the rest is cut or padded to an old float chunk's size; the rest is the chunk. The
// sanitizers catch any read or write outside the data and the instance; the checks below catch
// answers and states that must not happen.
#include "core/Processor.h"
#include "core/ProcessorImpl.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // Kept for the whole run: state carries over.
    static halvo::Processor* plugin = new halvo::Processor(halvo::ProcessorSetup{});
    if (size == 0) {
        return 0;
    }
    const unsigned mode = data[0];
    const bool isPreset = (mode & 1) != 0;
    const bool withId = (mode & 2) != 0;
    std::size_t bodySize = size - 1;
    switch ((mode >> 2) & 3) {
    case 1:
        bodySize = halvo::kPresetChunkSize;
        break;
    case 2:
        bodySize = halvo::kLegacyBankChunkSize;
        break;
    default:
        break;
    }
    const std::size_t total = bodySize + (withId ? 4 : 0);
    // Exactly as many bytes as the chunk says it holds, on the heap, so that one byte more
    // read is seen.
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[total == 0 ? 1 : total]);
    std::size_t at = 0;
    if (withId) {
        std::memcpy(chunk.get(), &halvo::kUniqueId, 4);
        at = 4;
    }
    const std::size_t copied = bodySize < size - 1 ? bodySize : size - 1;
    std::memcpy(chunk.get() + at, data + 1, copied);
    std::memset(chunk.get() + at + copied, 0, bodySize - copied);

    const int answer =
        plugin->setState(total == 0 ? nullptr : chunk.get(), static_cast<std::int32_t>(total),
                         isPreset, (mode & 16) != 0)
            ? 1
            : 0;
    std::int32_t id = 0;
    if (total >= 4) {
        std::memcpy(&id, chunk.get(), 4);
    }
    if (total >= 4 && id == halvo::kUniqueId) {
        // The text reader takes every text chunk; read whole, as the front ends other than
        // VST 2.4 read it, one cut short of its closing empty record is refused.
        bool closed = false;
        for (std::size_t i = 5; i < total && !closed; ++i) {
            closed = chunk[i] == 0 && chunk[i - 1] == 0;
        }
        check(answer == ((mode & 16) == 0 || closed ? 1 : 0));
    } else {
        const bool legacy = isPreset
                                ? total == static_cast<std::size_t>(halvo::kPresetChunkSize)
                                : total == static_cast<std::size_t>(halvo::kLegacyBankChunkSize);
        check(answer == (legacy && total >= 4 ? 1 : 0));
    }
    for (const halvo::Program& program : plugin->impl().programs) {
        check(std::memchr(program.name, 0, sizeof program.name) != nullptr);
    }
    for (std::int32_t i = 0; i < halvo::kHostParamCount; ++i) {
        const float v = plugin->getParameter(i);
        check(v >= 0.0f && v <= 1.0f);
    }
    const unsigned char* out = nullptr;
    check(plugin->getState(&out, true) == halvo::kPresetChunkSize);
    check(plugin->getState(&out, false, true) == halvo::kBankChunkSize);
    // What getState writes is a text chunk that reads back to the same bytes.
    unsigned char copy[halvo::kBankChunkSize];
    std::memcpy(copy, out, sizeof copy);
    check(plugin->setState(copy, sizeof copy, false, true));
    plugin->getState(&out, false, true);
    check(std::memcmp(copy, out, sizeof copy) == 0);
    return 0;
}
