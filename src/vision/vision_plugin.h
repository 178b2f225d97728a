#pragma once
// The entry points of the vision plug-in, resolved by name after the library
// is loaded. The plug-in creates engine pairs that the caller owns and deletes.
#include "people/face_engine.h"

#define TIDYFOLD_VISION_EXPORT __attribute__((visibility("default")))
#define TIDYFOLD_VISION_INTERFACE_VERSION 1

extern "C" {
// The interface version the plug-in was built for; a loader refuses others.
using tidyfold_vision_interface_version_fn = int (*)();
// Creates an engine pair from the two model files (UTF-8 paths); null on
// failure, with the reason written into error (at most error_size bytes).
using tidyfold_vision_create_face_engines_fn = tidyfold::PeopleFaceEngines *(*)(const char *detector_model_utf8,
                                                                                const char *recognizer_model_utf8,
                                                                                char *error, int error_size);
// The OpenCV version the plug-in runs on, for the diagnostic report.
using tidyfold_vision_opencv_version_fn = const char *(*)();
}

namespace tidyfold {
inline constexpr const char *VISION_INTERFACE_VERSION_SYMBOL = "tidyfold_vision_interface_version";
inline constexpr const char *VISION_CREATE_ENGINES_SYMBOL = "tidyfold_vision_create_face_engines";
inline constexpr const char *VISION_OPENCV_VERSION_SYMBOL = "tidyfold_vision_opencv_version";
}  // namespace tidyfold
