#pragma once
// Strict check that an image file is complete and decodes whole: a structural
// walk of the file for the formats whose decoders stop quietly at damage
// (JPEG, PNG, GIF), then a full decode of every frame with libvips set to fail
// on truncated or damaged data. Qt Core only; safe on any thread.
#include <QString>

namespace tidyfold {

// Empty text when the image is complete and every frame decodes; otherwise a
// short description of what is wrong. A picture above MAX_IMAGE_PIXELS is not
// decoded and fails.
QString verify_image_strict(const QString &path);

// True when the image's header declares more pixels than MAX_IMAGE_PIXELS
// (app/constants.h); only the header is read.
bool image_exceeds_pixel_limit_at(const QString &path);

// The structural walk alone (JPEG, PNG, GIF; other formats pass): for callers
// that decode the image themselves with the library's fail-on-error setting,
// which together make the same check as verify_image_strict.
QString verify_image_structure(const QString &path);

}  // namespace tidyfold
