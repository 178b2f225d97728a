#pragma once
// Stand-in for the optional feature runtime's window-side state (subsystem 12)
// until it lands: the install poll timer the window creates.
#include <QObject>
#include <QTimer>

namespace tidyfold::seams {

class FeatureRuntime {
public:
    explicit FeatureRuntime(QObject *window)
    {
        _additional_features_install_ui_timer = new QTimer(window);
        _additional_features_install_ui_timer->setInterval(250);
        QObject::connect(_additional_features_install_ui_timer, &QTimer::timeout, window,
                         [this] { _poll_additional_features_install_progress(); });
    }
    void _poll_additional_features_install_progress() {}

    QTimer *_additional_features_install_ui_timer = nullptr;
};

}  // namespace tidyfold::seams
