#pragma once
// Stand-in for the sort engine's window side (subsystem 8) until the window
// wires it: the Sort tab's two run buttons and the sort-done handler.
#include <QVariant>

namespace tidyfold::seams {

class SortEngine {
public:
    bool sort_folder_by_mode() { return false; }
    bool compress_folder_only() { return false; }
    void _on_sort_done(const QVariant &) {}
};

}  // namespace tidyfold::seams
