#pragma once
// Splitters whose collapsed panes take no height of the page they sit in.
#include <QList>

class QSplitter;

namespace tidyfold {

// Sets the sizes of a horizontal splitter's panes. A collapsed pane is not on
// screen, yet its minimum height would still count for the splitter and so
// for the tab page, which would then scroll although everything shown fits.
// While a pane is collapsed the splitter asks only for the height of the
// panes that show; once the user drags every pane open it asks again for what
// all of them need.
void _set_splitter_sizes_counting_open_panes(QSplitter *splitter, const QList<int> &sizes);

}  // namespace tidyfold
