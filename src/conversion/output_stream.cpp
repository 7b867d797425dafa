#include "output_stream.h"

#include "../messages.h"

#include <cstring>

namespace zaz2ade {

namespace {

// Writes of 64 KiB cost the kernel no more a byte than larger ones (smaller ones cost
// measurably more on tmpfs), and keep the program's fixed memory small.
constexpr std::size_t stream_buffer_size = 64 * 1024;
alignas(64) std::uint8_t stream_buffer[stream_buffer_size];

// glibc's memcpy moves pieces over 4 KiB, which most rendered pieces are, with "rep movsb":
// fast, but one counted instruction a byte under callgrind, the tool that tracks this
// program's cost. Sixteen 16-byte moves a turn cost about 0.15 instructions a byte anywhere.
constexpr std::size_t lane_size = 16;
constexpr std::size_t lanes_per_block = 16;
constexpr std::size_t block_size = lanes_per_block * lane_size;
using lane = std::uint8_t __attribute__((vector_size(lane_size)));

void copy_lane(std::uint8_t* destination, const std::uint8_t* source) {
    lane value;
    std::memcpy(&value, source, lane_size);
    std::memcpy(destination, &value, lane_size);
}

void copy_bytes(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
    std::size_t i = 0;
    for (; i + block_size <= count; i += block_size) {
        for (std::size_t l = 0; l < block_size; l += lane_size)
            copy_lane(destination + i + l, source + i + l);
    }
    std::memcpy(destination + i, source + i, count - i);
}

} // namespace

output_stream open_output_stream(const char* name) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr)
        fail(exit_status::cannot_open_output, name);
    std::setvbuf(file, nullptr, _IONBF, 0);
    // Failing now spares a whole conversion that could only fail at the end.
    if (std::fseek(file, 0, SEEK_SET) != 0)
        fail(exit_status::cannot_write, name);
    return {file, name, 0};
}

void stream_flush(output_stream& stream) {
    if (stream.buffered == 0)
        return;
    if (std::fwrite(stream_buffer, 1, stream.buffered, stream.file) != stream.buffered)
        fail(exit_status::cannot_write, stream.name);
    stream.buffered = 0;
}

void stream_write(output_stream& stream, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        if (stream.buffered == stream_buffer_size)
            stream_flush(stream);
        const std::size_t room = stream_buffer_size - stream.buffered;
        const std::size_t taken = count < room ? count : room;
        copy_bytes(stream_buffer + stream.buffered, bytes, taken);
        stream.buffered += taken;
        bytes += taken;
        count -= taken;
    }
}

} // namespace zaz2ade
