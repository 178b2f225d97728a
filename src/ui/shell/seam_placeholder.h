#pragma once
// The page a subsystem's tab shows until that subsystem is built in.
#include "ui/common/tab_description.h"

#include <QVBoxLayout>
#include <QWidget>

namespace tidyfold::seams {

inline void build_placeholder_page(QWidget *page, const QString &title)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    layout->addWidget(_make_tab_description(title + QStringLiteral(" is not available in this build yet.")));
    layout->addStretch(1);
}

}  // namespace tidyfold::seams
