// SPDX-License-Identifier: ISC
// A WAV file into an output that cannot seek, as into a player: the BIX file is read twice,
// once to count, and the header goes first. What cannot be streamed is refused before
// anything is written.
#include "support/bix_builder.h"
#include "support/fifo.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test::make_bix;
using test::render_block;

const std::string data = std::string(5'000, '\x5A') + std::string(3, '\xC3');
const std::string bix = make_bix({{40, data, {}}, {0, "\xFF", {}}, {255, "\x81", {}}});
const std::string wav =
    test::make_wav(render_block(data, 40) + test::gap() + test::gap() + render_block("\x81", 255));

std::string read_to_end(int fd) {
    std::string bytes;
    char chunk[64 * 1024];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    return bytes;
}

// Runs under wine too: wine's C library sees a FIFO as the pipe it is.
TEST(streaming, into_a_fifo_with_a_reader) {
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), bix);
    ASSERT_EQ(mkfifo(dir.path("player").c_str(), 0600), 0);
    test::running_program run = test::start_zaz2ade({"in.bix", "player"}, {dir.root, ""});
    const int player = test::open_fifo_to_read(dir.path("player"));
    ASSERT_GE(player, 0);
    const std::string heard = read_to_end(player);
    close(player);
    const auto result = test::finish(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(test::same_bytes(heard, wav));
}

// A player's pipe is widened to 1 MiB, so that the two wait for each other less often; the
// bytes stay those of the file.
TEST(streaming, pipe_is_widened) {
    if (test::under_launcher())
        GTEST_SKIP() << "a Linux pipe's size is the native program's to ask";
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), bix);
    test::running_program run =
        test::start_zaz2ade({"in.bix", "/dev/stdout"}, test::into_pipe(dir.root));
    // The program asks before its first write, which cannot have been read yet.
    int size = 0;
    for (int i = 0; i < 500 && size < (1 << 20); ++i) {
        size = fcntl(run.stdout_pipe, F_GETPIPE_SZ);
        if (size < (1 << 20))
            usleep(10'000);
    }
    EXPECT_EQ(size, 1 << 20);
    const auto result = test::finish(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(test::same_bytes(result.out, wav));
}

// Refused before the first byte reaches the pipe: a BIX file that cannot be read twice (a
// FIFO, fed a whole tape once the run has opened it), one without blocks, and one whose WAV
// file would pass the 4 GiB that its header can state: two blocks at 13 samples a bit, of
// 20,000,000 and 21,297,800 bytes, holes in the file that read as zeros, which the first
// reading counts to 4,294,971,200 samples.
TEST(streaming, refused_before_writing) {
    if (test::windows_program())
        GTEST_SKIP() << "no /dev/stdout for the Windows program";
    const struct {
        const char* bix;
        bool fifo;
        std::string tape;
        int status;
        std::string err;
        std::vector<test::long_block> long_tape = {}; // in place of tape
    } cases[] = {
        {"feed", true, make_bix({{40, "\xA5", {}}}), 11,
         "feed must be a file that can be read twice when the WAV file is a pipe\n"},
        {"one.bix", false, make_bix(1, {}), 4, "one.bix is empty\n"},
        {"long.bix",
         false,
         "",
         13,
         "long.bix is too long for a WAV file\n",
         {{255, "", 20'000'000}, {255, "", 21'297'800}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bix);
        test::scratch_directory dir;
        if (c.fifo)
            ASSERT_EQ(mkfifo(dir.path(c.bix).c_str(), 0600), 0);
        else if (!c.long_tape.empty())
            test::write_long_bix(dir.path(c.bix), c.long_tape);
        else
            test::write_file(dir.path(c.bix), c.tape);
        test::running_program run =
            test::start_zaz2ade({c.bix, "/dev/stdout"}, test::into_pipe(dir.root));
        if (c.fifo) {
            const int feed = test::open_fifo_to_write(dir.path(c.bix));
            ASSERT_GE(feed, 0);
            EXPECT_EQ(write(feed, c.tape.data(), c.tape.size()),
                      static_cast<ssize_t>(c.tape.size()));
            close(feed);
        }
        const auto result = test::finish(run);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

// Players take the WAV file from the pipe: soxi finds the length in the header, and ffmpeg
// decodes that many samples.
TEST(streaming, players_read_the_length_from_the_pipe) {
    if (test::windows_program())
        GTEST_SKIP() << "no /dev/stdout for the Windows program";
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), bix);
    const std::string samples = std::to_string(wav.size() - 44);
    const struct {
        const char* tool;
        const char* pipeline;
        std::string expected;
    } players[] = {
        {"soxi", "\"$0\" in.bix /dev/stdout | soxi -s -", samples + "\n"},
        {"ffmpeg", "\"$0\" in.bix /dev/stdout | ffmpeg -v error -f wav -i pipe:0 -f u8 - | wc -c",
         samples + "\n"},
    };
    int ran = 0;
    for (const auto& player : players) {
        if (test::find_program(player.tool).empty()) {
            std::printf("player %s: skipped, not installed\n", player.tool);
            continue;
        }
        test::run_settings settings{dir.root, ""};
        settings.wrapper = {"sh", "-c", player.pipeline};
        const auto result = test::run_zaz2ade({}, settings);
        EXPECT_EQ(result.status, 0) << player.tool << ": " << result.err;
        EXPECT_EQ(result.out, player.expected) << player.tool;
        ++ran;
    }
    if (ran == 0)
        GTEST_SKIP() << "neither sox nor ffmpeg is installed";
}

} // namespace
