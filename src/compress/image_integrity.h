#pragma once
// Strict check that an image file is complete and decodes whole: a structural
// walk of the file for the formats whose decoders stop quietly at damage
// (JPEG, PNG, GIF), then a full decode of every frame with libvips set to fail
// on truncated or damaged data (see image_damage_fail_on). Safe on any thread.
#include <QString>
#include <vips/vips.h>

namespace tidyfold {

// Empty text when the image is complete and every frame decodes; otherwise a
// short description of what is wrong. A picture above MAX_IMAGE_PIXELS is not
// decoded and fails.
QString verify_image_strict(const QString &path);

// True when the image's header declares more pixels than MAX_IMAGE_PIXELS
// (app/constants.h); only the header is read.
bool image_exceeds_pixel_limit_at(const QString &path);

// How strictly every decode that judges whether an image is damaged fails
// (this check, compression, the quality measure, the similar scan's check).
// A JPEG decoder that had to fill in missing or undecodable data says so
// only as a warning ("premature end of data segment", "bad Huffman code"),
// so for a JPEG any warning of the pixel decode counts as damage. Other
// decoders fail on errors and truncation; their warnings are often about
// harmless metadata, and the structural walk covers their damage that
// decodes quietly (PNG checksums, cut chunks, GIF frames).
VipsFailOn image_damage_fail_on(bool jpeg);

// True when `head` (the first bytes of a file) starts as a JPEG does.
bool starts_as_jpeg(const QByteArray &head);

// The structural walk alone (JPEG, PNG, GIF; other formats pass): for callers
// that decode the image themselves with the library's fail-on-error setting,
// which together make the same check as verify_image_strict.
QString verify_image_structure(const QString &path);

}  // namespace tidyfold
