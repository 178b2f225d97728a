// The vision component of the optional runtime: the face plug-in over OpenCV.
#include "runtime/vision_api.h"

#include <opencv2/core/utility.hpp>
#include <string>

namespace {

const char *opencv_version()
{
    static const std::string version = cv::getVersionString();
    return version.c_str();
}

const TidyfoldVisionApi api = {TIDYFOLD_VISION_API_VERSION, &opencv_version};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TidyfoldVisionApi *tidyfold_vision_api() { return &api; }
