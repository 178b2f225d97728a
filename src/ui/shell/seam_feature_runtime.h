#pragma once
// Stand-in for the optional feature runtime's window side until it lands: the
// install poll timer the window creates.
#include "ui/shell/seam_placeholder.h"

#include <QObject>
#include <QTimer>

namespace tidyfold::seams {

class FeatureRuntimeStandIn : public StandIn {
public:
    explicit FeatureRuntimeStandIn(FeatureContext context) : StandIn(std::move(context))
    {
        _additional_features_install_ui_timer = new QTimer(m_context.window);
        _additional_features_install_ui_timer->setInterval(250);
        QObject::connect(_additional_features_install_ui_timer, &QTimer::timeout, m_context.window,
                         [this] { _poll_additional_features_install_progress(); });
    }
    void _poll_additional_features_install_progress() {}

    QTimer *_additional_features_install_ui_timer = nullptr;
};

}  // namespace tidyfold::seams
