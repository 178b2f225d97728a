#pragma once
// The description label at the top of every tab page; the theme styles every
// "tabDescription" label alike.
#include <QLabel>
#include <QString>

namespace tidyfold {

inline QLabel *_make_tab_description(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("tabDescription"));
    label->setWordWrap(true);
    return label;
}

}  // namespace tidyfold
