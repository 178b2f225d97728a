#include "ui/common/splitter_panes.h"

#include <QLayoutItem>
#include <QSplitter>
#include <QWidget>

namespace tidyfold {

namespace {

void fit_height_to_open_panes(QSplitter *splitter, const QList<int> &sizes)
{
    int needed = 0;
    bool collapsed = false;
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget *pane = splitter->widget(i);
        if (pane->isHidden())
            continue;
        if (sizes.value(i) <= 0) {
            collapsed = true;
            continue;
        }
        needed = qMax(needed, QWidgetItem(pane).minimumSize().height());
    }
    // A minimum height of 0 hands the splitter back its own, every pane counted.
    splitter->setMinimumHeight(collapsed ? qMax(needed, 1) : 0);
}

}  // namespace

void _set_splitter_sizes_counting_open_panes(QSplitter *splitter, const QList<int> &sizes)
{
    if (!splitter)
        return;
    splitter->setSizes(sizes);
    // Before the splitter is laid out its own sizes read as zero: the sizes
    // just set say which panes start collapsed.
    fit_height_to_open_panes(splitter, sizes);
    QObject::connect(splitter, &QSplitter::splitterMoved, splitter,
                     [splitter] { fit_height_to_open_panes(splitter, splitter->sizes()); });
}

}  // namespace tidyfold
