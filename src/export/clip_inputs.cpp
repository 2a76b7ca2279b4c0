#include "export/clip_inputs.h"

#include <algorithm>
#include <cmath>

#include "export/cut_plan.h"

namespace morvane::commands::download {

namespace {

// Bounds a clip element can hold that no source has: clamped before any arithmetic turns them into frames.
double bounded(double seconds) {
    return std::clamp(seconds, 0.0, kLongestSource);
}

} // namespace

ClipValues read_clip(nlohmann::json const& element) {
    ClipValues v;
    if (!element.is_object()) {
        return v;
    }
    if (auto const s = element.find("start"); s != element.end() && s->is_number()) {
        v.start = s->get<double>();
    }
    v.end = v.start;
    if (auto const e = element.find("end"); e != element.end() && e->is_number()) {
        v.end = e->get<double>();
    }
    if (!std::isfinite(v.start) || !std::isfinite(v.end)) {
        // Not a range: end equal to start makes it "invalid_range".
        v.start = 0;
        v.end = 0;
    }
    v.start = bounded(v.start);
    v.end = bounded(v.end);
    if (auto const n = element.find("name"); n != element.end() && n->is_string()) {
        v.name = n->get<std::string>();
    }
    return v;
}

} // namespace morvane::commands::download
