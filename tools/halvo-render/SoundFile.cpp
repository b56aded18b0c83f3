// libsndfile readers and writers, the choice of output format and the temporary-file dance.
#include "SoundFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace halvo::render {

namespace {

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

int containerOfExtension(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == ".wav") {
        return SF_FORMAT_WAV;
    }
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") {
        return SF_FORMAT_AIFF;
    }
    if (ext == ".flac") {
        return SF_FORMAT_FLAC;
    }
    if (ext == ".ogg" || ext == ".oga") {
        return SF_FORMAT_OGG;
    }
    return 0;
}

const char* formatName(SampleFormat f) {
    switch (f) {
    case SampleFormat::Pcm16:
        return "pcm16";
    case SampleFormat::Pcm24:
        return "pcm24";
    case SampleFormat::Pcm32:
        return "pcm32";
    case SampleFormat::Float32:
        return "float32";
    case SampleFormat::Float64:
        return "float64";
    case SampleFormat::Vorbis:
        return "vorbis";
    case SampleFormat::Same:
        break;
    }
    return "same";
}

int encodingOf(SampleFormat f) {
    switch (f) {
    case SampleFormat::Pcm16:
        return SF_FORMAT_PCM_16;
    case SampleFormat::Pcm24:
        return SF_FORMAT_PCM_24;
    case SampleFormat::Pcm32:
        return SF_FORMAT_PCM_32;
    case SampleFormat::Float32:
        return SF_FORMAT_FLOAT;
    case SampleFormat::Float64:
        return SF_FORMAT_DOUBLE;
    case SampleFormat::Vorbis:
        return SF_FORMAT_VORBIS;
    case SampleFormat::Same:
        break;
    }
    return 0;
}

// The Vorbis encoder takes no higher rate, though the format check lets one pass.
constexpr int kVorbisMaxRate = 192000;

bool writable(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) != 0;
}

std::string containerName(int format) {
    SF_FORMAT_INFO f{};
    f.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &f, sizeof f) == 0 && f.name != nullptr) {
        return f.name;
    }
    return "this kind of";
}

} // namespace

std::string describeFormat(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO minor{};
    minor.format = format & SF_FORMAT_SUBMASK;
    std::string text;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) {
        text = major.name;
    }
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &minor, sizeof minor) == 0 && minor.name) {
        text += std::string(text.empty() ? "" : ", ") + minor.name;
    }
    return text;
}

SoundFileReader::~SoundFileReader() {
    if (file != nullptr) {
        sf_close(file);
    }
}

bool SoundFileReader::open(const std::string& p, std::string& error) {
    path = p;
    std::error_code ec;
    const auto status = std::filesystem::status(p, ec);
    if (!std::filesystem::exists(status)) {
        error = "input " + p + " does not exist";
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        error = "input " + p + " is a folder, not a sound file";
        return false;
    }
    if (access(p.c_str(), R_OK) != 0) {
        error = "cannot read input " + p + ": " + std::strerror(errno);
        return false;
    }
    SF_INFO sf{};
    file = sf_open(p.c_str(), SFM_READ, &sf);
    if (file == nullptr) {
        error = "cannot read input " + p +
                ": not a sound file in a format libsndfile reads (WAV, AIFF, FLAC, Ogg): " +
                sf_strerror(nullptr);
        return false;
    }
    info.format = sf.format;
    info.channels = sf.channels;
    info.sampleRate = sf.samplerate;
    info.frames = sf.frames;
    if (sf.channels < 1 || sf.channels > 2) {
        error = "input " + p + " has " + std::to_string(sf.channels) +
                " channels; only mono and stereo are supported";
        return false;
    }
    if (sf.samplerate < kMinSampleRate || sf.samplerate > kMaxSampleRate) {
        error = "input " + p + " has a sample rate of " + std::to_string(sf.samplerate) +
                " Hz; supported are 1000 to 768000 Hz";
        return false;
    }
    return true;
}

std::int64_t SoundFileReader::read(float* interleaved, std::int64_t frames, std::string& error) {
    const sf_count_t n = sf_readf_float(file, interleaved, frames);
    if (n < 0 || (n < frames && sf_error(file) != SF_ERR_NO_ERROR)) {
        error = "error reading " + path + ": " + sf_strerror(file);
        return -1;
    }
    return n;
}

SoundFileWriter::~SoundFileWriter() {
    discard();
}

void SoundFileWriter::discard() {
    if (file != nullptr) {
        sf_close(file);
        file = nullptr;
    }
    output.discard();
}

bool SoundFileWriter::open(const std::string& p, const SoundFormat& format, std::string& error) {
    path = p;
    if (!output.open(p, error)) {
        return false;
    }
    SF_INFO sf{};
    sf.format = format.format;
    sf.channels = format.channels;
    sf.samplerate = format.sampleRate;
    file = sf_open_fd(output.fd(), SFM_WRITE, &sf, SF_FALSE);
    if (file == nullptr && output.isFifo()) {
        error = "cannot write " + p + ": a FIFO cannot take a " + containerName(format.format) +
                " file, whose header is written last; FLAC or Ogg can stream into one";
        discard();
        return false;
    }
    if (file == nullptr) {
        error = "cannot write " + p + ": " + sf_strerror(nullptr);
        discard();
        return false;
    }
    // Out-of-range samples are clipped rather than wrapped in integer encodings.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk in float files: it holds the time of writing, and the same input and
    // settings must give the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

bool SoundFileWriter::write(const float* interleaved, std::int64_t frames, std::string& error) {
    if (frames == 0) {
        return true;
    }
    if (sf_writef_float(file, interleaved, frames) != frames) {
        error = "cannot write " + path + ": " + sf_strerror(file);
        return false;
    }
    return true;
}

bool SoundFileWriter::commit(std::string& error) {
    if (file == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    sf_write_sync(file);
    const int err = sf_error(file);
    const int closed = sf_close(file);
    file = nullptr;
    if (err != SF_ERR_NO_ERROR || closed != 0) {
        error = "cannot write " + path + ": " + sf_error_number(err != 0 ? err : closed);
        discard();
        return false;
    }
    if (!output.commit(error)) {
        discard();
        return false;
    }
    return true;
}

int chooseOutputFormat(int inputFormat, const std::string& outputPath, SampleFormat requested,
                       int channels, int sampleRate, std::string& error) {
    int container = containerOfExtension(outputPath);
    std::error_code ec;
    const auto kind = std::filesystem::status(outputPath, ec).type();
    if (container == 0 && kind != std::filesystem::file_type::not_found &&
        kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::none) {
        // A device or a pipe named without an extension takes the input's container.
        container = inputFormat & SF_FORMAT_TYPEMASK;
    }
    if (container == 0) {
        error = "cannot tell what to write from the name " + outputPath +
                ": end it in .wav, .aif/.aiff, .flac or .ogg/.oga";
        return 0;
    }
    if (container == SF_FORMAT_OGG && sampleRate > kVorbisMaxRate &&
        (requested == SampleFormat::Same || requested == SampleFormat::Vorbis)) {
        error = "cannot write " + outputPath + ": Ogg Vorbis holds at most " +
                std::to_string(kVorbisMaxRate) + " Hz and this is " + std::to_string(sampleRate) +
                " Hz; write .flac or .wav instead";
        return 0;
    }
    if (requested != SampleFormat::Same) {
        const int format = container | encodingOf(requested);
        if (!writable(format, channels, sampleRate)) {
            error = std::string("--format ") + formatName(requested) + " cannot be written into " +
                    containerName(container) + " file " + outputPath;
            return 0;
        }
        return format;
    }
    const int same = container | (inputFormat & SF_FORMAT_SUBMASK);
    if (writable(same, channels, sampleRate)) {
        return same;
    }
    const int inputEncoding = inputFormat & SF_FORMAT_SUBMASK;
    const bool inputFloat = inputEncoding == SF_FORMAT_FLOAT || inputEncoding == SF_FORMAT_DOUBLE;
    const bool inputWide =
        inputFloat || inputEncoding == SF_FORMAT_PCM_24 || inputEncoding == SF_FORMAT_PCM_32;
    int fallbacks[3] = {inputFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16,
                        inputWide ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};
    for (int encoding : fallbacks) {
        if (writable(container | encoding, channels, sampleRate)) {
            return container | encoding;
        }
    }
    error = "cannot write " + containerName(container) + " file " + outputPath + " with " +
            std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz";
    return 0;
}

} // namespace halvo::render
