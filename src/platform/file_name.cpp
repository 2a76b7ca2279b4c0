#include "platform/file_name.h"

namespace morvane::file_name {

std::string fit(std::string_view stem, std::string_view suffix) {
    std::size_t const room = kNameMax > suffix.size() ? kNameMax - suffix.size() : 0;
    if (stem.size() > room) {
        std::size_t end = room;
        while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) {
            --end;
        }
        stem = stem.substr(0, end);
    }
    return std::string{stem} + std::string{suffix};
}

} // namespace morvane::file_name
