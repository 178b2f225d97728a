#pragma once
// The small modal dialog shown before every junk scan: the eight junk rules as
// checkboxes and a field for extra extensions or wildcard names. Confirming
// saves the choice and returns it; cancelling changes nothing.
#include "cleanup/junk_rules.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QFontMetrics;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tidyfold {

class JunkOptionsDialog : public QDialog {
    Q_OBJECT
public:
    struct Services {
        // Stores the confirmed options and writes the settings file.
        std::function<void(const JunkScanOptions &)> save;
        // Shows an information box (title, text) over the main window.
        std::function<void(const QString &, const QString &)> show_info;
    };

    JunkOptionsDialog(const JunkScanOptions &loaded, Services services, QWidget *parent = nullptr);

    QCheckBox *rule_checkbox(const QString &key) const;
    QLineEdit *custom_edit() const { return m_custom; }
    // Shown under the field while a typed item can only name photos or videos.
    QLabel *media_notice() const { return m_media_notice; }
    QPushButton *find_button() const { return m_find; }
    QPushButton *cancel_button() const { return m_cancel; }

    // The options the widgets show now: every rule in table order, and the
    // custom text trimmed (case and inner spacing as typed).
    JunkScanOptions gathered_options() const;

    // Set once "Find Junk" was accepted.
    bool accepted_options() const { return m_accepted; }
    const JunkScanOptions &confirmed_options() const { return m_options; }

public Q_SLOTS:
    void accept_options();

private:
    void update_media_notice();
    void fit_to_contents();

    Services m_services;
    QList<std::pair<QString, QCheckBox *>> m_boxes;
    QLineEdit *m_custom = nullptr;
    QLabel *m_media_notice = nullptr;
    QPushButton *m_find = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_accepted = false;
    JunkScanOptions m_options;
    QHash<QString, bool> m_media_only_memo;
};

// The typed items of `custom_text` that can only name photos or videos, as
// typed (case kept), each once whatever its case, in typed order. `memo`
// keeps the answer for each item, so that typing one more character does not
// weigh every item typed before it again.
QStringList _typed_media_only_patterns(const QString &custom_text, QHash<QString, bool> *memo = nullptr);

// The notice names at most this many items, each cut in its middle to at most
// this many pixels, then says how many more there are.
inline constexpr int MEDIA_NOTICE_NAMES = 5;
inline constexpr int MEDIA_NOTICE_NAME_WIDTH = 220;
QString _media_notice_names(const QStringList &names, const QFontMetrics &metrics);

// Shows the dialog modally over `window` with `loaded` options; returns the
// confirmed options (already saved through services.save), or nothing when the
// user cancelled or closed it.
std::optional<JunkScanOptions> _show_junk_scan_options_dialog(QWidget *window, const JunkScanOptions &loaded,
                                                              JunkOptionsDialog::Services services);

}  // namespace tidyfold
