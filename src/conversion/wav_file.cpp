// SPDX-License-Identifier: ISC
#include "wav_file.h"

#include "../messages.h"

namespace zaz2ade {

namespace {

[[noreturn]] void fail_to_write(const wav_file& wav) {
    fail(failure::cannot_write, wav.name);
}

void write_bytes(wav_file& wav, const std::uint8_t* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, wav.stream) != count)
        fail_to_write(wav);
}

wav_file begin(std::FILE* stream, const char* name, bool streamed, std::uint64_t promised) {
    wav_file wav{stream, name, streamed, promised, 0, {}};
    make_wav_template(wav.header);
    if (streamed)
        set_wav_lengths(wav.header, static_cast<std::uint32_t>(promised));
    write_bytes(wav, wav.header, sizeof wav.header);
    return wav;
}

// Only a clean close means every byte reached the file. The stream is gone afterwards
// whatever the result, so the exit that a failure brings cannot touch it again.
void close_stream(wav_file& wav) {
    std::FILE* stream = wav.stream;
    wav.stream = nullptr;
    if (std::fclose(stream) != 0)
        fail_to_write(wav);
}

} // namespace

wav_file begin_seekable_wav(std::FILE* stream, const char* name) {
    return begin(stream, name, false, 0);
}

wav_file begin_streamed_wav(std::FILE* stream, const char* name, std::uint64_t sample_count) {
    return begin(stream, name, true, sample_count);
}

void write_wav_samples(wav_file& wav, const std::uint8_t* samples, std::size_t count) {
    wav.samples += count;
    write_bytes(wav, samples, count);
}

bool finish_wav_file(wav_file& wav) {
    if (wav.streamed) {
        if (wav.samples != wav.promised)
            return false;
        close_stream(wav);
        return true;
    }
    set_wav_lengths(wav.header, static_cast<std::uint32_t>(wav.samples));
    if (std::fflush(wav.stream) != 0 || std::fseek(wav.stream, 0, SEEK_SET) != 0)
        fail_to_write(wav);
    write_bytes(wav, wav.header, sizeof wav.header);
    close_stream(wav);
    return true;
}

} // namespace zaz2ade
