/*
 * Resolves the vision plug-in's entry points by symbol name and wraps them as an engine factory
 * and a version query. The factory is handed out only after both of its symbols resolved and the
 * interface version matched, and a failed creation comes back as text in a buffer and leaves as an
 * exception.
 */
#include "people/face_engine_loader.h"

#include "vision/vision_plugin.h"

#include <QLibrary>
#include <array>
#include <stdexcept>

namespace tidyfold {

PeopleFaceEnginesFactory vision_engines_factory(QLibrary &library)
{
    const auto version = reinterpret_cast<tidyfold_vision_interface_version_fn>(
        library.resolve(VISION_INTERFACE_VERSION_SYMBOL));
    const auto create = reinterpret_cast<tidyfold_vision_create_face_engines_fn>(
        library.resolve(VISION_CREATE_ENGINES_SYMBOL));
    if (!version || !create)
        throw std::runtime_error(("The vision component has no face engines: " + library.fileName()).toStdString());
    if (version() != TIDYFOLD_VISION_INTERFACE_VERSION)
        throw std::runtime_error(
            ("The vision component was built for another program version: " + library.fileName()).toStdString());
    return [create](const QString &detector_model, const QString &recognizer_model) {
        // Zero-filled, so error[0] stays 0 when the plug-in writes no text and the general message
        // is used.
        std::array<char, 1024> error{};
        PeopleFaceEngines *engines = create(detector_model.toUtf8().constData(),
                                            recognizer_model.toUtf8().constData(), error.data(), int(error.size()));
        if (!engines)
            throw std::runtime_error(error[0] ? error.data() : "The face engines could not be created.");
        // From here the caller owns the engines.
        return std::unique_ptr<PeopleFaceEngines>(engines);
    };
}

QString vision_opencv_version(QLibrary &library)
{
    const auto version =
        reinterpret_cast<tidyfold_vision_opencv_version_fn>(library.resolve(VISION_OPENCV_VERSION_SYMBOL));
    return version ? QString::fromUtf8(version()) : QString();
}

}  // namespace tidyfold
