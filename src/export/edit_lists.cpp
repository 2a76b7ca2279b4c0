/*
 * Rewrites an MP4/MOV file in place so that it presents a given number of seconds. It walks the
 * top-level box headers to find moov, reads only that box into memory, and sets the new length in
 * the movie header, in each track header and in each track's first edit that shows media, all in
 * the movie timescale. It then writes the box back where it was read. Since no field changes
 * width, no other offset in the file moves. Any parse problem, or a track lacking tkhd or elst,
 * returns false before anything is written.
 */
#include "export/edit_lists.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::commands::download {

namespace {

using Bytes = std::vector<unsigned char>;

// Big-endian read of n bytes: 00 00 01 00 gives 256.
std::uint64_t read_be(unsigned char const* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}

void write_be(unsigned char* p, int n, std::uint64_t v) {
    // Fills from the last byte backwards; bits above n bytes are dropped.
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
}

// type views the buffer's bytes, so the buffer must outlive the Box; end is exclusive.
struct Box {
    std::string_view type;
    std::size_t body = 0; // offset of the content after the header
    std::size_t end = 0;
};

// The boxes directly inside [from, to) of the buffer; empty when one does not fit.
std::optional<std::vector<Box>> children(Bytes const& b, std::size_t from, std::size_t to) {
    std::vector<Box> out;
    while (from + 8 <= to) {
        std::uint64_t size = read_be(&b[from], 4);
        std::size_t header = 8;
        // A size of 1 means a 64-bit size follows the type, and a size of 0 means the box runs to
        // the end of the range.
        if (size == 1 && from + 16 <= to) {
            size = read_be(&b[from + 8], 8);
            header = 16;
        } else if (size == 0) {
            size = to - from;
        }
        // Rejecting sizes below the header also guarantees that from advances by at least 8, so
        // the loop ends. Fewer than 8 trailing bytes are ignored.
        if (size < header || size > to - from) {
            return std::nullopt;
        }
        out.push_back({std::string_view{reinterpret_cast<char const*>(&b[from + 4]), 4}, from + header,
                       from + static_cast<std::size_t>(size)});
        from += static_cast<std::size_t>(size);
    }
    return out;
}

Box const* find(std::vector<Box> const& boxes, std::string_view type) {
    for (auto const& box : boxes) {
        if (box.type == type) {
            return &box;
        }
    }
    return nullptr;
}

// A full box's duration field: its offset after version and flags (version 0, version 1) and width.
bool set_duration(Bytes& b, Box const& box, std::size_t v0_at, std::size_t v1_at, std::uint64_t value) {
    if (box.end - box.body < 4) {
        return false;
    }
    // Version 1 boxes carry 64-bit times: mvhd's duration sits at 24 instead of 16, and tkhd's at
    // 28 instead of 20.
    bool const wide = b[box.body] == 1;
    std::size_t const at = box.body + (wide ? v1_at : v0_at);
    int const width = wide ? 8 : 4;
    if (at + width > box.end) {
        return false;
    }
    write_be(&b[at], width, value);
    return true;
}

// The last edit of a list that shows media (an empty edit, media time -1, only delays), set to `length`.
bool shorten_edits(Bytes& b, Box const& elst, std::uint64_t length) {
    if (elst.end - elst.body < 8) {
        return false;
    }
    bool const wide = b[elst.body] == 1;
    auto const count = read_be(&b[elst.body + 4], 4);
    // Each entry is the segment duration, the media time and a 4-byte rate: 12 bytes in version 0,
    // 20 in version 1. The count sits after version and flags.
    std::size_t const entry = wide ? 20 : 12;
    int const width = wide ? 8 : 4;
    if (count == 0 || elst.body + 8 + count * entry > elst.end) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        auto* e = &b[elst.body + 8 + i * entry];
        // A media time of all ones (-1) marks an empty edit that only delays; the first edit that
        // is not empty gets the length.
        bool const empty = read_be(e + width, width) == (wide ? UINT64_MAX : UINT32_MAX);
        if (!empty) {
            write_be(e, width, length);
            return true;
        }
    }
    return false;
}

} // namespace

bool shorten_presentation(std::filesystem::path const& file, double seconds) {
    std::fstream io{file, std::ios::in | std::ios::out | std::ios::binary};
    // The negated test also rejects NaN.
    if (!io || !(seconds > 0)) {
        return false;
    }
    // The movie box, read alone: the media around it may be large.
    std::uint64_t at = 0;
    Bytes moov;
    for (;;) {
        unsigned char head[16];
        io.seekg(static_cast<std::streamoff>(at));
        if (!io.read(reinterpret_cast<char*>(head), 8)) {
            return false;
        }
        std::uint64_t size = read_be(head, 4);
        if (size == 1) {
            if (!io.read(reinterpret_cast<char*>(head + 8), 8)) {
                return false;
            }
            size = read_be(head + 8, 8);
        }
        if (size < 8) {
            return false;
        }
        if (std::string_view{reinterpret_cast<char const*>(head + 4), 4} == "moov") {
            // A movie box over 64 MiB is refused rather than read into memory.
            if (size > (64U << 20)) {
                return false;
            }
            moov.resize(static_cast<std::size_t>(size));
            io.seekg(static_cast<std::streamoff>(at));
            if (!io.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(size))) {
                return false;
            }
            break;
        }
        // A file without moov ends in a failed read, and so in false.
        at += size;
    }
    auto const top = children(moov, 0, moov.size());
    // The buffer holds the moov box alone, so exactly one top-level box is expected.
    if (!top || top->size() != 1) {
        return false;
    }
    auto const inside = children(moov, top->front().body, top->front().end);
    Box const* mvhd = inside ? find(*inside, "mvhd") : nullptr;
    if (mvhd == nullptr || mvhd->end - mvhd->body < 24) {
        return false;
    }
    bool const wide = moov[mvhd->body] == 1;
    // The timescale follows the creation and modification times, at 12 in version 0 and 20 in
    // version 1.
    auto const timescale = read_be(&moov[mvhd->body + (wide ? 20 : 12)], 4);
    if (timescale == 0) {
        return false;
    }
    // 2.5 s at a timescale of 90000 gives 225000.
    auto const length = static_cast<std::uint64_t>(std::llround(seconds * static_cast<double>(timescale)));
    bool any = false;
    for (auto const& trak : *inside) {
        if (trak.type != "trak") {
            continue;
        }
        auto const parts = children(moov, trak.body, trak.end);
        Box const* tkhd = parts ? find(*parts, "tkhd") : nullptr;
        Box const* edts = parts ? find(*parts, "edts") : nullptr;
        auto const edits = edts ? children(moov, edts->body, edts->end) : std::nullopt;
        Box const* elst = edits ? find(*edits, "elst") : nullptr;
        if (tkhd == nullptr || elst == nullptr || !shorten_edits(moov, *elst, length) ||
            !set_duration(moov, *tkhd, 20, 28, length)) {
            return false;
        }
        any = true;
    }
    // A movie with no track is refused; the movie header is set only after every track succeeded.
    if (!any || !set_duration(moov, *mvhd, 16, 24, length)) {
        return false;
    }
    // Written back at the same offset and with the same size, so the boxes around it stay
    // untouched.
    io.seekp(static_cast<std::streamoff>(at));
    io.write(reinterpret_cast<char const*>(moov.data()), static_cast<std::streamsize>(moov.size()));
    return static_cast<bool>(io.flush());
}

} // namespace morvane::commands::download
