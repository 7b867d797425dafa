// SPDX-License-Identifier: ISC
#include "wav_file.h"

#include "../messages.h"

namespace zaz2ade {

namespace {

// The C library buffers the samples. A failure ends the process through exit, which writes
// out what the buffer holds, so every sample handed over before it reaches the file.
// Writes of 256 KiB take a little less time than writes of 64 KiB and about as long as larger
// ones, and keep the program's whole memory under 2 MiB.
constexpr std::size_t stream_buffer_size = 256 * 1024;
char stream_buffer[stream_buffer_size];

[[noreturn]] void fail_to_write(const wav_file& wav) {
    fail(exit_status::cannot_write, wav.name);
}

void write_bytes(wav_file& wav, const std::uint8_t* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, wav.file) != count)
        fail_to_write(wav);
}

} // namespace

wav_file open_wav_file(const char* name, const char* input_name) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr)
        fail(exit_status::cannot_open_output, name);
    wav_file wav{file, name, input_name, 0, {}};
    if (std::setvbuf(file, stream_buffer, _IOFBF, sizeof stream_buffer) != 0)
        fail_to_write(wav);
    // Failing now spares a whole conversion that could only fail at the end.
    if (std::fseek(file, 0, SEEK_SET) != 0)
        fail_to_write(wav);
    make_wav_template(wav.header);
    return wav;
}

void wav_reserve_header(wav_file& wav) {
    write_bytes(wav, wav.header, sizeof wav.header);
}

void wav_write_samples(wav_file& wav, const std::uint8_t* samples, std::size_t count) {
    if (count > max_wav_samples - wav.samples)
        fail(exit_status::too_long_for_wav, wav.input_name);
    write_bytes(wav, samples, count);
    wav.samples += count;
}

void wav_finish(wav_file& wav) {
    // The limit above keeps the count within 32 bits.
    set_wav_lengths(wav.header, static_cast<std::uint32_t>(wav.samples));
    if (std::fflush(wav.file) != 0 || std::fseek(wav.file, 0, SEEK_SET) != 0)
        fail_to_write(wav);
    write_bytes(wav, wav.header, sizeof wav.header);
    // Only a clean close means every byte reached the file. The stream is gone afterwards
    // whatever the result, so the exit that a failure brings cannot touch it again.
    std::FILE* file = wav.file;
    wav.file = nullptr;
    if (std::fclose(file) != 0)
        fail_to_write(wav);
}

} // namespace zaz2ade
