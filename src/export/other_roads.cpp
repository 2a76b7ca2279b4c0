// The job's entry points into the quality, local-file and whole-video roads.
#include "export/other_roads.h"

#include "export/full_video.h"
#include "export/local_export.h"
#include "export/quality_export.h"

namespace morvane::commands::download {

// Hands the app handle over by move, so this wrapper holds no reference of its own; the quality
// road's answer, a refusal or a cancel included, is returned as it came.
JobAnswer run_quality_export(AppHandlePtr app, ExportRequest const& request, JobPlace const& place,
                             ExportSetup const& setup) {
    return export_quality(std::move(app), request, place, setup);
}

// Every argument goes on to export_local_file in the same order; the codec text and the audio
// choice are read there, not here.
JobAnswer run_local_export(AppHandlePtr app, std::filesystem::path const& local_path, nlohmann::json const& clips,
                           std::string const& codec, std::optional<AudioChoice> const& audio,
                           std::optional<std::string> const& export_id, JobPlace const& place,
                           ExportSetup const& setup) {
    return export_local_file(std::move(app), local_path, clips, codec, audio, export_id, place, setup);
}

// The result is returned unchanged; export_id follows place here, as save_whole_video takes them.
FullVideoResult save_full_video(AppHandlePtr app, std::string const& url, JobPlace const& place,
                                std::optional<std::string> const& export_id, ExportSetup const& setup) {
    return save_whole_video(std::move(app), url, place, export_id, setup);
}

} // namespace morvane::commands::download
