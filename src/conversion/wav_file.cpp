// SPDX-License-Identifier: ISC
#include "wav_file.h"

#include "../messages.h"
#include "output_open.h"

#include <cerrno>

namespace zaz2ade {

namespace {

// The C library buffers the samples. A failure ends the process through exit, which writes
// out what the buffer holds, so every sample handed over before it reaches the file.
constexpr std::size_t stream_buffer_size = 256 * 1024;
char stream_buffer[stream_buffer_size];

[[noreturn]] void fail_to_write(const wav_file& wav) {
    fail(exit_status::cannot_write, wav.name);
}

void write_bytes(wav_file& wav, const std::uint8_t* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, wav.file) != count)
        fail_to_write(wav);
}

void add_samples(wav_file& wav, std::size_t count) {
    if (count > max_wav_samples - wav.samples)
        fail(exit_status::too_long_for_wav, wav.input_name);
    wav.samples += count;
}

// Only a clean close means every byte reached the file. The stream is gone afterwards
// whatever the result, so the exit that a failure brings cannot touch it again.
void close_file(wav_file& wav) {
    std::FILE* file = wav.file;
    wav.file = nullptr;
    if (std::fclose(file) != 0)
        fail_to_write(wav);
}

// A pipe, a FIFO, a socket or a terminal, as opposed to a file that failed to seek. Windows'
// C runtimes do not say which error a pipe gives, so there any failure counts as that.
bool cannot_seek(int error) {
#ifdef _WIN32
    static_cast<void>(error);
    return true;
#else
    return error == ESPIPE;
#endif
}

} // namespace

wav_file open_wav_file(const char* name, const char* input_name) {
    std::FILE* file = open_output_alone(name);
    if (file == nullptr)
        fail(exit_status::cannot_open_output, name);
    wav_file wav{file, name, input_name, 0, false, 0, {}};
    if (std::setvbuf(file, stream_buffer, _IOFBF, sizeof stream_buffer) != 0)
        fail_to_write(wav);
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        if (!cannot_seek(errno))
            fail_to_write(wav);
        wav.streamed = true;
    }
    make_wav_template(wav.header);
    return wav;
}

bool wav_is_streamed(const wav_file& wav) {
    return wav.streamed;
}

void wav_reserve_header(wav_file& wav) {
    write_bytes(wav, wav.header, sizeof wav.header);
}

void wav_count_samples(wav_file& wav, std::size_t count) {
    add_samples(wav, count);
}

void wav_write_counted_header(wav_file& wav) {
    // The limit keeps the count within 32 bits.
    set_wav_lengths(wav.header, static_cast<std::uint32_t>(wav.samples));
    write_bytes(wav, wav.header, sizeof wav.header);
    wav.promised = wav.samples;
    wav.samples = 0;
}

void wav_write_samples(wav_file& wav, const std::uint8_t* samples, std::size_t count) {
    if (wav.streamed && count > wav.promised - wav.samples)
        fail(exit_status::cannot_read, wav.input_name);
    add_samples(wav, count);
    write_bytes(wav, samples, count);
}

void wav_finish(wav_file& wav) {
    if (wav.streamed) {
        if (wav.samples != wav.promised)
            fail(exit_status::cannot_read, wav.input_name);
        close_file(wav);
        return;
    }
    set_wav_lengths(wav.header, static_cast<std::uint32_t>(wav.samples));
    if (std::fflush(wav.file) != 0 || std::fseek(wav.file, 0, SEEK_SET) != 0)
        fail_to_write(wav);
    write_bytes(wav, wav.header, sizeof wav.header);
    close_file(wav);
}

} // namespace zaz2ade
