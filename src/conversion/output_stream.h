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

// Creates or empties the file. Ends the process with "cannot open to write" when it cannot
// be opened, and with "cannot write" when it cannot seek back to its start (a pipe), since
// the WAV header is completed last. There is one buffer, so one stream at a time.
output_stream open_output_stream(const char* name);

// Both end the process with "cannot write" when the file refuses the bytes.
void stream_write(output_stream& stream, const std::uint8_t* bytes, std::size_t count);
void stream_flush(output_stream& stream);

} // namespace zaz2ade
