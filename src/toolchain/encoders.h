// Video codec choice of an export and ffmpeg's output arguments for it.
//
// There is no hardware encoder here: H.264 is libx264, HEVC is libx265 (still tagged "hvc1" for players that need
// it) and ProRes is prores_ks profile 2 (ProRes 422). The rates of the ladder and the rest of each command line are
// those of the hardware encoders they replace. Up to four encodes run at once, so each gets a thread budget.
//
// Tool seam: functions that start ffmpeg take a paths::ToolResolver, paths::bundled_tools() by default; tests pass
// a resolver over a bundle of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolchain/paths.h"

namespace morvane::commands::media {

class ExportVideoCodec {
  public:
    enum Value : std::uint8_t { H264, Hevc, ProRes };

    constexpr ExportVideoCodec(Value value) noexcept : value_{value} {} // NOLINT: used like the enumeration
    constexpr operator Value() const noexcept { return value_; }        // NOLINT

    // Exactly "hevc" -> Hevc, exactly "prores" -> ProRes, anything else -> H264.
    [[nodiscard]] static ExportVideoCodec from_request(std::string_view requested) noexcept;

    // "H264", "Hevc" or "ProRes", for log lines.
    [[nodiscard]] std::string_view display() const noexcept;

    // Video and audio output arguments for a source of the given height. Runs the one-time option probe.
    [[nodiscard]] std::vector<std::string>
    encoder_args(std::int64_t source_height, paths::ToolResolver const& tools = paths::bundled_tools()) const;

    // The same with the speed options given (no probe).
    [[nodiscard]] std::vector<std::string> encoder_args_with(std::int64_t source_height,
                                                             std::vector<std::string> const& speed_args) const;

  private:
    Value value_;
};

// H.264 rate in Mbit/s by source height: 40 above 1440, 24 above 1080, 12 above 720, else 6.
[[nodiscard]] std::int64_t h264_rate_mbit(std::int64_t source_height) noexcept;
// Half the H.264 rate, at least 3.
[[nodiscard]] std::int64_t hevc_rate_mbit(std::int64_t source_height) noexcept;

// Threads one encode may use: a quarter of the processors, at least 1.
[[nodiscard]] unsigned encode_thread_budget() noexcept;

// Fixed-rate (6M) H.264 arguments without audio or container options. Runs the one-time option probe.
[[nodiscard]] std::vector<std::string> h264_encoder_args(paths::ToolResolver const& tools = paths::bundled_tools());

// What the H.264 encoder in use (libx264) offers of the speed options.
struct EncoderOptions {
    bool preset = false;
    bool operator==(EncoderOptions const&) const = default;
};

// From the encoder's help text: "-preset" offered when the text names it.
[[nodiscard]] EncoderOptions parse_encoder_options(std::string_view help_text) noexcept;

// (The videotoolbox_* names are the ones callers use for the hardware encoder's speed options; here they ask the
// software encoder that takes its place.)
// Asks ffmpeg "-hide_banner -h encoder=libx264" once per process (concurrent first callers wait for the one
// probe) and logs "[FFMPEG] libx264 options: preset=<bool>". A failed start counts as an empty help text.
[[nodiscard]] EncoderOptions videotoolbox_supported_options(paths::ToolResolver const& tools = paths::bundled_tools());

// "-preset" "veryfast" when offered, else nothing.
[[nodiscard]] std::vector<std::string> speed_args_for(EncoderOptions options);
[[nodiscard]] std::vector<std::string>
videotoolbox_speed_args(paths::ToolResolver const& tools = paths::bundled_tools());

// Whether the machine decodes AV1 in hardware: never on this platform.
[[nodiscard]] constexpr bool mac_has_av1_decoder() noexcept {
    return false;
}

} // namespace morvane::commands::media
