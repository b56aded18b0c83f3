// Audio files through libsndfile: a reader for the input, and a writer that writes into a
// temporary file beside the output and puts it in place only when everything has succeeded
// (or straight into a device or FIFO).
#pragma once

#include "OutputFile.h"
#include "RenderOptions.h"

#include <cstdint>
#include <string>

struct sf_private_tag;

namespace halvo::render {

struct SoundFormat {
    int format = 0; // libsndfile's container | encoding
    int channels = 0;
    int sampleRate = 0;
    std::int64_t frames = 0; // as the header says; reading goes on to the real end
};

class SoundFileReader {
public:
    SoundFileReader() = default;
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    bool open(const std::string& path, std::string& error);
    const SoundFormat& format() const { return info; }
    // Reads up to frames interleaved frames; answers how many, 0 at the end, -1 on an error.
    std::int64_t read(float* interleaved, std::int64_t frames, std::string& error);

private:
    sf_private_tag* file = nullptr;
    SoundFormat info;
    std::string path;
};

class SoundFileWriter {
public:
    SoundFileWriter() = default;
    ~SoundFileWriter(); // removes the temporary file unless commit succeeded
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    bool open(const std::string& path, const SoundFormat& format, std::string& error);
    bool write(const float* interleaved, std::int64_t frames, std::string& error);
    // Closes the file and puts it in place of the output.
    bool commit(std::string& error);
    void discard();

private:
    sf_private_tag* file = nullptr;
    std::string path;
    OutputFile output;
};

// The output's format: the container from the output's extension (.wav .aif .aiff .flac .ogg
// .oga; another or none is refused, but for a device or pipe, which takes the input's); the
// encoding as asked, else the input's when the container can hold it, else the container's
// usual one. Answers 0 with a reason when it cannot be written.
int chooseOutputFormat(int inputFormat, const std::string& outputPath, SampleFormat requested,
                       int channels, int sampleRate, std::string& error);

std::string describeFormat(int format);

} // namespace halvo::render
