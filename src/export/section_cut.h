// The program's own ffmpeg taking part of a page's streams (exact_cut.h's page_source): the audio, stream-copy
// and section roads read the addresses yt-dlp prints, never a section yt-dlp downloads, so every fetch goes
// through the tool proxy, every credential through a relay (no command line carries one), and what ffmpeg writes
// and why it failed are its own.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/exact_cut.h"
#include "export/export_setup.h"
#include "toolchain/export_control.h"
#include "toolchain/process.h"

namespace morvane::commands::download {

// The inputs of every stream of the source, each read from `from` (source time) for `length` seconds. Within the
// first 50 ms of a source the input is read from its start (cut_plan.h's input_seek), for from + length seconds.
[[nodiscard]] std::vector<std::string> source_inputs(PageSource const& source, double from, double length,
                                                     ExportSetup const& setup);

// "-map" options for the inputs of source_inputs: the video stream when `video` and the source has one, the sound
// stream when `audio` and the source has one.
[[nodiscard]] std::vector<std::string> source_maps(PageSource const& source, bool video, bool audio);

// Runs an ffmpeg of source_inputs (with "-progress pipe:2") under the clip, through the tool proxy; each rise of
// the share of `length` written goes to progress (0..1). Nothing when it exited 0 with all of its input; else the
// details: "ffmpeg failed (<status>): <its own error line>", the input it lost, or why it could not start. said,
// when given, receives ffmpeg's error line even after a run that exited 0 (a write that failed unnoticed).
[[nodiscard]] std::optional<std::string> run_section_tool(proc::Command cmd, ClipRef const& clip, double length,
                                                          std::function<void(double)> const& progress,
                                                          std::string* said = nullptr);

} // namespace morvane::commands::download
