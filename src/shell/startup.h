// The first steps of every launch, before the window exists: the banner, the log folder, the rotation of an
// oversized log, the start marker and the proof file. Every file error is ignored: start-up always goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace morvane::shell::startup {

inline constexpr std::string_view kBanner = "Velomarin started.\n";
inline constexpr std::string_view kLogFileName = "velomarin.log";
inline constexpr std::string_view kPreviousLogFileName = "velomarin.1.log";
// A log larger than this is moved aside at start; one of exactly this size stays.
inline constexpr std::uintmax_t kRotationThreshold = 5'242'880;
inline constexpr std::string_view kStartMarker = "\n--- Velomarin Started ---\n";
inline constexpr std::string_view kProofFileName = "velomarin_proof.txt";
inline constexpr std::string_view kProofContent = "MAIN EXECUTED\n";

// Writes the banner to standard output and flushes it.
void print_banner();

// Creates the log folder with its missing parents (0700), moves a "velomarin.log" larger than the threshold to
// "velomarin.1.log" (replacing an older one), then appends the start marker in one write. The log folder and both
// logs (also those an earlier version left open to others) are the owner's alone afterwards.
void prepare_log(std::filesystem::path const& log_folder);

// The same for a log folder below a root that others may write in ("/tmp" when there is no home folder): every
// folder on the way is made and opened without following a link, and neither is the log file nor the one it is
// rotated over; a link planted anywhere leaves the start without a log.
void prepare_log_below_shared_root(std::filesystem::path const& root, std::filesystem::path const& relative_folder);

// Writes the proof file into the given folder, creating or truncating it; a link in its place is not followed
// (the open fails and nothing is written).
void write_proof_file(std::filesystem::path const& folder);

} // namespace morvane::shell::startup
