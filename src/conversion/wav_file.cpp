// SPDX-License-Identifier: ISC
#include "wav_file.h"

#include "../messages.h"

#include <cstdio>

namespace zaz2ade {

namespace {

[[noreturn]] void fail_to_write(const wav_file& wav) {
    fail(failure::cannot_write, wav.out.name);
}

void write_bytes(wav_file& wav, const std::uint8_t* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, wav.out.stream) != count)
        fail_to_write(wav);
}

wav_file begin(const output_file& out, std::uint64_t limit) {
    wav_file wav{out, limit, 0, {}};
    make_wav_template(wav.header);
    // A streamed header cannot be revisited, so its lengths are set before it goes out. The cast
    // keeps the whole count only when limit fits in 32 bits.
    if (!out.seekable)
        set_wav_lengths(wav.header, static_cast<std::uint32_t>(limit));
    write_bytes(wav, wav.header, sizeof wav.header);
    return wav;
}

// Only a clean close means every byte reached the file. The stream is gone afterwards
// whatever the result, so the exit that a failure brings cannot touch it again.
void close_stream(wav_file& wav) {
    std::FILE* stream = wav.out.stream;
    wav.out.stream = nullptr;
    if (std::fclose(stream) != 0)
        fail_to_write(wav);
}

} // namespace

wav_file begin_seekable_wav(const output_file& out) {
    return begin(out, max_wav_samples);
}

wav_file begin_streamed_wav(const output_file& out, std::uint64_t sample_count) {
    return begin(out, sample_count);
}

wav_write write_wav_samples(wav_file& wav, const std::uint8_t* samples, std::size_t count) {
    // Comparing with the room left avoids a sum that could wrap, and samples never passes limit,
    // so the subtraction cannot either. With a limit of 1,000 and 900 written, a piece of 100 is
    // taken and one of 101 refused.
    if (count > wav.limit - wav.samples)
        return wav.out.seekable ? wav_write::past_wav_limit : wav_write::past_promise;
    wav.samples += count;
    write_bytes(wav, samples, count);
    return wav_write::written;
}

bool finish_wav_file(wav_file& wav) {
    if (!wav.out.seekable) {
        // The header already sent states limit samples, so a shorter stream would contradict it.
        // Nothing is closed here, and the caller can still write the rest.
        if (wav.samples != wav.limit)
            return false;
        close_stream(wav);
        return true;
    }
    set_wav_lengths(wav.header, static_cast<std::uint32_t>(wav.samples));
    // The last buffered samples go out before the header is completed, so if they fail, the file
    // keeps its zero lengths.
    if (std::fflush(wav.out.stream) != 0 || std::fseek(wav.out.stream, 0, SEEK_SET) != 0)
        fail_to_write(wav);
    write_bytes(wav, wav.header, sizeof wav.header);
    close_stream(wav);
    return true;
}

} // namespace zaz2ade
