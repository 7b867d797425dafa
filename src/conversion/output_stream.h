// The WAV file's byte stream: few, large writes to the file, however small the pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zaz2ade {

struct output_stream {
    std::FILE* file; // unbuffered: this stream does the buffering
    const char* name;
    std::size_t buffered;
};

// Takes over file, which has seen no I/O yet. There is one buffer, so one stream at a time.
output_stream make_output_stream(std::FILE* file, const char* name);

// Both end the process with "cannot write" when the file refuses the bytes.
void stream_write(output_stream& stream, const std::uint8_t* bytes, std::size_t count);
void stream_flush(output_stream& stream);

} // namespace zaz2ade
