#pragma once

// The EXIF orientation of a photo: how its stored pixels must be turned or
// mirrored to stand upright. Read from the bytes alone; damaged or foreign
// data gives none, never a read outside the buffer.

#include <cstdint>
#include <optional>
#include <span>

namespace corvanta {

// Orientation values 1 to 8 as EXIF defines them (tag 0x0112): 1 upright,
// 2 mirrored left to right, 3 turned half a turn, 4 mirrored top to bottom,
// 5 mirrored along the main diagonal, 6 to be turned a quarter turn
// clockwise, 7 mirrored along the other diagonal, 8 to be turned a quarter
// turn anticlockwise.
using Orientation = std::uint8_t;

// The orientation in the first image directory of a TIFF structure that
// starts at the first byte ("II" or "MM" byte order). The header's magic
// number may be 42 or one of the variants some RAW formats use. None when
// there is no such tag or its value is not 1 to 8.
std::optional<Orientation> tiff_orientation(std::span<const std::uint8_t> tiff);

// The orientation of a JPEG file from its first APP1 "Exif" block among the
// segments before its first scan.
std::optional<Orientation> jpeg_orientation(std::span<const std::uint8_t> jpeg);

// The orientation a RAW container records for its image: the first image
// directory of a TIFF-based container, or the first metadata block (CMT1) of
// an ISO media container.
std::optional<Orientation> raw_orientation(std::span<const std::uint8_t> raw);

}  // namespace corvanta
