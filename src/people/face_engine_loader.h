#pragma once
// Turns a loaded vision plug-in into the factory of face engine pairs.
#include "people/face_engine.h"

#include <QString>

class QLibrary;

namespace tidyfold {

// The factory over the plug-in's entry points; throws std::runtime_error when
// the library lacks them or was built for another interface version. The
// library must stay loaded for as long as the factory and its engines live.
PeopleFaceEnginesFactory vision_engines_factory(QLibrary &library);
// The OpenCV version the plug-in reports, or empty.
QString vision_opencv_version(QLibrary &library);

}  // namespace tidyfold
