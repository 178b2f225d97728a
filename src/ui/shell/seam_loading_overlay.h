#pragma once
// Stand-in for the window-wide loading overlay of the background operations
// (subsystem 3) until it lands: a hidden overlay over the central widget with
// its block, sized to its parent and raised.
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

namespace tidyfold::seams {

inline std::pair<QWidget *, QWidget *> _build_global_loading_overlay(QWidget *parent)
{
    auto *overlay = new QWidget(parent);
    overlay->setObjectName(QStringLiteral("globalLoadingOverlay"));
    overlay->setAttribute(Qt::WA_StyledBackground, true);
    overlay->hide();
    auto *layout = new QVBoxLayout(overlay);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *block = new QWidget(overlay);
    block->setObjectName(QStringLiteral("globalLoadingBlock"));
    block->setMaximumWidth(380);
    auto *block_layout = new QVBoxLayout(block);
    auto *label = new QLabel(QStringLiteral("Loading sorted results... Please wait."), block);
    label->setObjectName(QStringLiteral("loadingBlockLabel"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    block_layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(block, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return {overlay, block};
}

inline void _update_global_loading_overlay_geometry(QWidget *overlay)
{
    if (overlay && overlay->parentWidget()) {
        overlay->setGeometry(overlay->parentWidget()->rect());
        overlay->raise();
    }
}

inline void _set_global_loading_overlay_off(QWidget *overlay)
{
    if (overlay)
        overlay->hide();
}

}  // namespace tidyfold::seams
