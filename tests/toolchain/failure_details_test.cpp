#include "toolchain/failure_details.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace morvane::commands::download {
namespace {

proc::ExitStatus exited(int code) {
    return proc::ExitStatus{.code = code};
}

TEST(FailureDetails, TheLineThatSaysWhyIsChosenFromWhatTheToolPrinted) {
    struct Case {
        char const* name;
        std::string err;
        std::string details;
    };
    Case const cases[] = {
        // ffmpeg into a full folder: the reason comes before closing lines that say nothing.
        {"ffmpeg, full folder",
         "Stream mapping:\n  Stream #0:1 -> #0:1 (aac (native) -> aac (native))\n"
         "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
         "Error initializing output stream 0:0 -- \n[aac @ 0x55738e8d1b00] Qavg: 101.549\n"
         "[aac @ 0x55738e8d1b00] 2 frames left in the queue on closing\nConversion failed!\nprogress=end\n",
         "ffmpeg failed (exit status: 1): Could not write header for output file #0 (incorrect codec parameters ?): "
         "No space left on device"},
        // yt-dlp's section download: its own error line only names the ffmpeg it ran, whose line names the reason.
        {"yt-dlp section, full folder",
         "[mp4 @ 0x1] track 1: codec frame size is not set\n"
         "/tmp/x/morvane_section_1.mp4: No space left on device\n  Stream #0:0 -> #0:0 (copy)\n"
         "ERROR: ffmpeg exited with code 1\n",
         "ffmpeg failed (exit status: 1): /tmp/x/morvane_section_1.mp4: No space left on device"},
        {"python's errno form", "ERROR: unable to write data: [Errno 28] No space left on device\n",
         "ffmpeg failed (exit status: 1): ERROR: unable to write data: [Errno 28] No space left on device"},
        {"an error line without a system reason",
         "[generic] Extracting URL\nERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found\n",
         "ffmpeg failed (exit status: 1): ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found"},
        // yt-dlp out of retries at a host that stopped sending: its closing error line has no text.
        {"a bare error line",
         "[download] Got error: HTTPConnectionPool(host='100.64.0.1', port=80): Read timed out. Retrying (10/10)...\n"
         "ERROR: \n",
         "ffmpeg failed (exit status: 1): [download] Got error: HTTPConnectionPool(host='100.64.0.1', port=80): Read "
         "timed out. Retrying (10/10)..."},
        {"ffmpeg's own error words", "Input #0, mov\n[h264 @ 0x1] Invalid NAL unit size\nConversion failed!\n",
         "ffmpeg failed (exit status: 1): [h264 @ 0x1] Invalid NAL unit size"},
        {"nothing that reads as an error", "frame=10 fps=0.0\nprogress=end\nConversion failed!\n",
         "ffmpeg failed (exit status: 1)"},
        // Addresses keep their host only: a page's query or a proxy's credentials are the user's own.
        {"addresses",
         "https://user:secret@proxy.example:8080/a?token=abc: Connection refused\n"
         "ERROR: unable to open http://100.64.0.1:8000/v.mp4?sig=private (HTTP Error 403: Forbidden)\n",
         "ffmpeg failed (exit status: 1): https://proxy.example:8080: Connection refused"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_failure_details("ffmpeg", exited(1), c.err), c.details);
    }
}

TEST(FailureDetails, BoundsAddressesAndStartFailures) {
    EXPECT_EQ(without_address_parts("ERROR: unable to open http://100.64.0.1:8000/v.mp4?sig=private (HTTP 403)"),
              "ERROR: unable to open http://100.64.0.1:8000 (HTTP 403)");
    EXPECT_EQ(without_address_parts("file:///home/me/x.mp4 and no scheme ://x"), "file:// and no scheme ://x");

    auto const details =
        run_failure_details("yt-dlp", proc::ExitStatus{.code = -1, .signal = 9}, std::string(1000, 'e') + "rror");
    EXPECT_EQ(details.size(), std::string{"yt-dlp failed (signal: 9 (SIGKILL)): "}.size() + kDetailsChars);

    std::system_error const exhausted{EMFILE, std::generic_category(), "pipe2"};
    EXPECT_EQ(start_failure_details("ffmpeg", exhausted), "could not start ffmpeg: pipe2: Too many open files");
}

} // namespace
} // namespace morvane::commands::download
