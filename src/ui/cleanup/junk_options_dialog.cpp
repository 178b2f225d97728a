/*
 * Builds the junk options dialog and turns its widgets into a JunkScanOptions. Each edit of the
 * custom field weighs the typed items again, updates the notice and, when the notice changes,
 * refits the open dialog. Accepting gathers the options once and puts them through two checks; a
 * refusal leaves the dialog open with nothing saved. Options that pass are saved and kept in the
 * dialog before it closes, and the free function at the end copies them out after exec() returns.
 */
#include "ui/cleanup/junk_options_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace tidyfold {

JunkOptionsDialog::JunkOptionsDialog(const JunkScanOptions &loaded, Services services, QWidget *parent)
    : QDialog(parent), m_services(std::move(services))
{
    setWindowTitle(QStringLiteral("Find Junk Files"));
    setWindowIcon(parent ? parent->window()->windowIcon() : QApplication::windowIcon());
    setModal(true);
    setMinimumWidth(520);

    auto *layout = new QVBoxLayout(this);

    auto *title = new QLabel(QStringLiteral("Find Junk Files"), this);
    title->setObjectName(QStringLiteral("contactTitle"));
    layout->addWidget(title);

    auto *subtitle =
        new QLabel(QStringLiteral("Choose which file types or wildcard names should be treated as junk."), this);
    subtitle->setWordWrap(true);
    subtitle->setObjectName(QStringLiteral("contactSubtitle"));
    layout->addWidget(subtitle);

    for (const JunkRuleRow &row : JUNK_SCAN_DEFAULT_RULES()) {
        auto *box = new QCheckBox(row.label, this);
        // A rule without a stored value takes the table's default, so options saved without that
        // key still load.
        box->setChecked(loaded.checked_value(row.key).value_or(row.default_on));
        layout->addWidget(box);
        m_boxes.append({row.key, box});
    }

    layout->addWidget(new QLabel(QStringLiteral("Others"), this));
    m_custom = new QLineEdit(loaded.custom, this);
    m_custom->setPlaceholderText(QStringLiteral(".log, *.bak, temp*"));
    layout->addWidget(m_custom);

    auto *hint = new QLabel(
        QStringLiteral("Enter extra extensions or wildcard names separated by commas, for example .log, *.bak, temp*."),
        this);
    hint->setWordWrap(true);
    hint->setObjectName(QStringLiteral("contactSubtitle"));
    layout->addWidget(hint);

    m_media_notice = new QLabel(this);
    m_media_notice->setWordWrap(true);
    m_media_notice->setObjectName(QStringLiteral("contactSubtitle"));
    layout->addWidget(m_media_notice);
    connect(m_custom, &QLineEdit::textChanged, this, &JunkOptionsDialog::update_media_notice);
    // The field got its text before the signal was connected, so loaded text needs this first call
    // to get its notice.
    update_media_notice();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_find = new QPushButton(QStringLiteral("Find Junk"), this);
    m_find->setProperty("buttonTier", QStringLiteral("highlight"));
    // Enter in the custom field presses the default button, so it passes the same checks as a
    // click.
    m_find->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_find);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_find, &QPushButton::clicked, this, &JunkOptionsDialog::accept_options);
}

QCheckBox *JunkOptionsDialog::rule_checkbox(const QString &key) const
{
    for (const auto &[k, box] : m_boxes) {
        if (k == key)
            return box;
    }
    return nullptr;
}

// Splits at commas, trims, skips empty pieces and keeps the items judged media-only. The memo is
// keyed by the exact spelling while the result ignores case: if .jpg and .JPG both qualify, each
// gets its own memo entry but only the first typed is returned.
QStringList _typed_media_only_patterns(const QString &custom_text, QHash<QString, bool> *memo)
{
    QStringList typed;
    for (const QString &piece : custom_text.split(QLatin1Char(','))) {
        const QString item = piece.trimmed();
        if (item.isEmpty())
            continue;
        // Without a memo this is a placeholder iterator that is not read. With one, the answer is
        // copied to a bool before the insert below, which may invalidate the iterator.
        const auto known_answer = memo ? memo->constFind(item) : QHash<QString, bool>::const_iterator();
        const bool media_only = memo && known_answer != memo->constEnd()
                                    ? known_answer.value()
                                    : !_media_only_custom_junk_patterns(item).isEmpty();
        // Half-typed items are kept too: typing .log one character at a time leaves entries for
        // ".", ".l", ".lo" and ".log", which last as long as the memo.
        if (memo)
            memo->insert(item, media_only);
        if (!media_only)
            continue;
        const bool known = std::any_of(typed.cbegin(), typed.cend(), [&item](const QString &seen) {
            return seen.compare(item, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            typed.append(item);
    }
    return typed;
}

// With seven names the text lists the first five and ends in " and 2 more"; with five or fewer
// there is no such ending.
QString _media_notice_names(const QStringList &names, const QFontMetrics &metrics)
{
    QStringList shown;
    for (const QString &name : names.mid(0, MEDIA_NOTICE_NAMES))
        shown.append(metrics.elidedText(name, Qt::ElideMiddle, MEDIA_NOTICE_NAME_WIDTH));
    QString text = shown.join(QStringLiteral(", "));
    if (names.size() > MEDIA_NOTICE_NAMES)
        text += QStringLiteral(" and %1 more").arg(names.size() - MEDIA_NOTICE_NAMES);
    return text;
}

void JunkOptionsDialog::update_media_notice()
{
    const QStringList media_only = _typed_media_only_patterns(m_custom->text(), &m_media_only_memo);
    const QString notice = media_only.isEmpty()
                               ? QString()
                               : QStringLiteral("Photos and videos are never treated as junk by extra extensions or "
                                                "wildcard names, so %1 will find nothing.")
                                     .arg(_media_notice_names(media_only, m_media_notice->fontMetrics()));
    // The hidden flag is compared as well as the text. On the first call with nothing to report
    // both texts are empty, but the new label is not yet marked hidden, so the code must still go
    // on to hide it. isHidden() reads the label's own flag, which works before the dialog is on
    // screen, where isVisible() would be false either way.
    if (notice == m_media_notice->text() && media_only.isEmpty() == m_media_notice->isHidden())
        return;
    m_media_notice->setText(notice);
    m_media_notice->setHidden(media_only.isEmpty());
    // Comes last because it measures the label with its new text and visibility.
    fit_to_contents();
}

void JunkOptionsDialog::fit_to_contents()
{
    // Before the first showing the dialog takes its size from its contents
    // anyway. Once open, the layout's minimum size does not follow the wrapped
    // lines of the notice, so the dialog would clip it: it takes the height
    // its contents need at its present width, growing with the notice and
    // shrinking back when it goes.
    if (!isVisible())
        return;
    // Changing the label only schedules a new layout; activating it now lets the measurements
    // below take in the change.
    layout()->activate();
    const int needed = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    resize(width(), qMax(needed, minimumSizeHint().height()));
    // Grown downwards past the screen's edge, it moves up to keep its
    // buttons on the screen.
    if (const QScreen *shown_on = screen()) {
        const QRect room = shown_on->availableGeometry();
        // Both bottoms are the last pixel row inside their rectangles, so the difference is the
        // exact overhang. With the room ending at 1079 and the frame at 1100, the dialog moves up
        // 21 pixels, but not above the top of the room, even if its lower edge then stays outside.
        const int over = frameGeometry().bottom() - room.bottom();
        if (over > 0)
            move(pos().x(), qMax(room.top(), pos().y() - over));
    }
}

JunkScanOptions JunkOptionsDialog::gathered_options() const
{
    JunkScanOptions options;
    // Unticked rules are stored as false, not left out: the constructor would read a missing key
    // as the table's default and tick a default-on rule again.
    for (const auto &[key, box] : m_boxes)
        options.checked.append({key, box->isChecked()});
    options.custom = m_custom->text().trimmed();
    return options;
}

void JunkOptionsDialog::accept_options()
{
    const JunkScanOptions options = gathered_options();
    // A pattern every file fits would make the whole library junk.
    const QStringList catch_all = _catch_all_custom_junk_patterns(options.custom);
    if (!catch_all.isEmpty()) {
        if (m_services.show_info)
            m_services.show_info(QStringLiteral("Find Junk Files"),
                                 QStringLiteral("The pattern \"%1\" matches every file, so every file other than "
                                                "photos and videos would count as junk. Enter a narrower pattern, "
                                                "for example temp* or *.bak.")
                                     .arg(catch_all.first()));
        return;
    }
    // Judged by the rules built from the options, not by the boxes, so a custom pattern alone is
    // enough.
    if (_junk_scan_rules_from_options(options).is_empty()) {
        if (m_services.show_info)
            m_services.show_info(QStringLiteral("Find Junk Files"),
                                 QStringLiteral("Select at least one junk rule or enter a custom extension or wildcard."));
        return;
    }
    if (m_services.save)
        m_services.save(options);
    // Set before accept(), since the caller reads both once exec() has returned.
    m_accepted = true;
    m_options = options;
    accept();
}

std::optional<JunkScanOptions> _show_junk_scan_options_dialog(QWidget *window, const JunkScanOptions &loaded,
                                                              JunkOptionsDialog::Services services)
{
    JunkOptionsDialog dialog(loaded, std::move(services), window);
    // Escape and the window's close button end in a rejected result. The second test covers an
    // accept() that did not come through accept_options(), where the confirmed options would still
    // be the default ones.
    if (dialog.exec() != QDialog::Accepted || !dialog.accepted_options())
        return std::nullopt;
    return dialog.confirmed_options();
}

}  // namespace tidyfold
