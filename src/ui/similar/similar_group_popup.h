#pragma once
// The "Similar Group Viewer": a modal window over the similar groups that shows
// one image at a time, zoomable, steps through a group and on into its
// neighbours, and marks images for deletion straight into the results' marks.
// It deletes nothing. GUI thread only.
#include "dupsim/similar_viewer_model.h"

#include <QDialog>
#include <QPixmap>
#include <functional>

class QCheckBox;
class QGraphicsScene;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QShortcut;
class QVBoxLayout;

namespace tidyfold {

class SortGraphicsView;

class SimilarGroupPopup : public QDialog {
    Q_OBJECT
public:
    using PreviewFn = std::function<QPixmap(const QString &path, int width, int height)>;

    // state: the live results; group_idx: the group to open on.
    SimilarGroupPopup(SimilarState &state, int group_idx, PreviewFn preview_fn, QWidget *parent = nullptr);

Q_SIGNALS:
    // The viewer marked or unmarked a file of the group, or kept only the one on show.
    void marksChanged();

public:

    void render_current();
    void sync_checkbox();
    void on_toggle_selected(bool checked);
    void on_keep_only_current();
    void on_prev();
    void on_next();
    void on_prev_group();
    void on_next_group();
    void fit_preview(bool reset_zoom = true);
    void toggle_preview_zoom();
    void on_preview_wheel_zoom(double steps);

    SimilarViewerModel model;  // group_idx, item_idx, path
    bool zoomed = false;
    bool has_image = false;

    QLabel *header = nullptr;
    QGraphicsScene *preview_scene = nullptr;
    SortGraphicsView *preview = nullptr;
    QLabel *name_lbl = nullptr;
    QPushButton *prev_group_btn = nullptr;
    QPushButton *next_group_btn = nullptr;
    QPushButton *prev_btn = nullptr;
    QPushButton *next_btn = nullptr;
    QLabel *counter = nullptr;
    QCheckBox *pick_check = nullptr;
    QLabel *controls_sep_1 = nullptr;
    QPushButton *keep_only_btn = nullptr;
    QPushButton *close_btn = nullptr;
    QWidget *close_spacer = nullptr;
    QShortcut *shortcut_prev = nullptr;
    QShortcut *shortcut_next = nullptr;

    // Bounds the window by `room`, the free area of the screen it opens on
    // less its frame (the constructor passes the owner's).
    void fit_to_screen(const QRect &room);

private:
    void show_text(const QString &text);

    SimilarState &m_state;
    PreviewFn m_preview;
};

}  // namespace tidyfold
