// Not yet available in this build: each road refuses plainly, so no request of its kind is reported as done.
#include "export/other_roads.h"

#include "toolchain/log.h"

namespace morvane::commands::download {

std::string run_quality_export(AppHandlePtr /*app*/, ExportRequest const& /*request*/, JobPlace const& /*place*/,
                               ExportSetup const& /*setup*/) {
    log_to_file("[EXPORT] quality mode is not available in this build");
    return R"({"error":"quality_mode_unavailable"})";
}

std::string run_local_export(AppHandlePtr /*app*/, std::filesystem::path const& /*local_path*/,
                             nlohmann::json const& /*clips*/, std::string const& /*codec*/,
                             std::optional<AudioChoice> const& /*audio*/,
                             std::optional<std::string> const& /*export_id*/, JobPlace const& /*place*/,
                             ExportSetup const& /*setup*/) {
    log_to_file("[EXPORT] local-file export is not available in this build");
    return R"({"error":"local_export_unavailable"})";
}

bool save_full_video(AppHandlePtr /*app*/, std::string const& /*url*/, JobPlace const& /*place*/,
                     std::optional<std::string> const& /*export_id*/, ExportSetup const& /*setup*/) {
    log_to_file("[EXPORT] whole-video save is not available in this build; no full video saved");
    return false;
}

} // namespace morvane::commands::download
