// The About window, the How-to-use box and the shipped documents.
#include "ui/update/updates_feature.h"

#include "app/constants.h"
#include "ui/common/app_icon.h"
#include "ui/ops/message_boxes.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace tidyfold {

namespace {

// A scroll area that asks for the whole height of its word-wrapped contents
// at the width it is given, where a plain one asks for at most 24 lines.
class DetailsScrollArea : public QScrollArea {
public:
    // The height comes from the contents' heightForWidth(), since a word-wrapped label has no
    // single height: the narrower the column, the taller the text. Without contents the base class
    // answers. The width asked for stays the contents' own hint in both cases; just the height
    // follows the width on screen.
    QSize sizeHint() const override
    {
        const QWidget *contents = widget();
        if (!contents)
            return QScrollArea::sizeHint();
        const QSize hint = contents->sizeHint();
        // The frame is drawn on both sides, so its width counts twice in each direction. A frame
        // of 1 pixel adds 2 to the width and 2 to the height; with no frame it adds nothing.
        const int frame = 2 * frameWidth();
        // Once on screen, the height the text takes at the width it has.
        const int width = isVisible() ? viewport()->width() : hint.width();
        const int height = contents->hasHeightForWidth() ? contents->heightForWidth(width) : hint.height();
        return {hint.width() + frame, height + frame};
    }
    QSize minimumSizeHint() const override
    {
        // A few lines, so the dialog can shrink to a short screen.
        return {QScrollArea::minimumSizeHint().width(), 6 * fontMetrics().height()};
    }
};

}  // namespace

// Looks beside the program first and then in a Tidyfold folder below it, so with /opt/app and
// EULA.txt it tries /opt/app/EULA.txt and then /opt/app/Tidyfold/EULA.txt. When neither is a
// regular file the first path is returned all the same, so the caller has a path to name in its
// "File not found" warning.
QString _app_document_path(const QString &program_folder, const QString &file_name)
{
    const QString beside = QDir(program_folder).filePath(file_name);
    if (QFileInfo(beside).isFile())
        return beside;
    const QString below = QDir(program_folder).filePath(QStringLiteral("Tidyfold/") + file_name);
    if (QFileInfo(below).isFile())
        return below;
    return beside;
}

// The step numbers are part of the strings, so a step put in the middle means renumbering the ones
// after it by hand.
QString how_to_use_text()
{
    return QStringList{
        QStringLiteral("1) Drag and drop a folder, or click the drop area to choose one"),
        QStringLiteral("2) Scan Duplicates = exact same photo or video file content"),
        QStringLiteral("3) Scan Similar = visually similar photos (perceptual hash)"),
        QStringLiteral("4) People Finder = match people from your reference face photos"),
        QStringLiteral("5) Scan Screenshots = filename pattern detector (screenshot/snip)"),
        QStringLiteral("6) Use Media Browser grid to review and recycle selected files"),
        QStringLiteral("7) Sorting reorganizes image and video files into cleaner folders and runs an exact "
                       "duplicate pre-pass before sorting"),
        QStringLiteral("8) Use Recurrences at the top right to review, edit, reactivate, or disable the saved "
                       "recurring operation"),
        QStringLiteral("9) Optional video compression needs FFmpeg/FFprobe to be installed (the ffmpeg package) "
                       "or available in PATH"),
        QStringLiteral("10) About includes EULA, Privacy, Open Source Licenses, and Third-Party Notices"),
    }
        .join(u'\n');
}

QString about_details_html(const QString &additional_features_status)
{
    // Each line is preceded by a break, so the heading needs none of its own and an empty list
    // gives the heading alone. Lines are inserted as they are, and escaping is up to whoever
    // builds the list.
    auto section = [](const QString &heading, const QStringList &lines) {
        QString out = QStringLiteral("<b>") + heading + QStringLiteral("</b>");
        for (const QString &line : lines)
            out += QStringLiteral("<br>") + line;
        return out;
    };
    const QStringList sections{
        section(QStringLiteral("Version + Build"),
                {QStringLiteral("- Version: ") + APP_VERSION, QStringLiteral("- Build: Desktop (Linux)")}),
        section(QStringLiteral("Privacy + Local Processing"),
                {QStringLiteral("- Scanning, grouping, sorting, exact duplicate checks, and cleanup actions run "
                                "locally on your computer."),
                 QStringLiteral("- The internet is used only to check for updates and to send messages from the "
                                "Contact form."),
                 QStringLiteral("- Video compression is optional and only becomes available after you install "
                                "FFmpeg / FFprobe yourself (the ffmpeg package) or make them available in PATH."),
                 QStringLiteral("- When you use the Contact form, your email ID, your message and an identifier made "
                                "on this computer may be sent to the maker's support endpoint.")}),
        section(QStringLiteral("Tool Status"),
                {QStringLiteral("- Additional Features: ") + additional_features_status.toHtmlEscaped(),
                 QStringLiteral("- Optional Additional Features for People Finder."),
                 QStringLiteral("- Optional FFmpeg / FFprobe for video compression when installed separately by the "
                                "user.")}),
        section(QStringLiteral("Open-Source / Compliance"),
                {QStringLiteral("- Tidyfold uses the Qt runtime libraries as dynamically linked components; the LGPL "
                                "compliance notes and the Qt source offer are included with the program."),
                 QStringLiteral("- The buttons below open the shipped legal and compliance documents.")}),
        section(QStringLiteral("Credits + Support"),
                {QStringLiteral("- Author: ") + AUTHOR_NAME,
                 QStringLiteral("- Built with the Qt runtime, libvips and Exiv2 for images, optional external "
                                "FFmpeg / FFprobe, and the optional People Finder components."),
                 QStringLiteral("- Support: ") + SUPPORT_EMAIL}),
    };
    // Two breaks between sections leave one blank line, and none follows the last section.
    return sections.join(QStringLiteral("<br><br>"));
}

void UpdatesFeature::show_how_to_use()
{
    _show_info(m_context.window, QStringLiteral("How to Use"), how_to_use_text());
}

void UpdatesFeature::_open_local_file(const QString &path, const QString &title)
{
    // Made absolute so that the warning shows the full place that was searched and the file URL
    // does not depend on the working directory.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Tested at the click, not when the window opens, because the path was chosen when the feature
    // was built and the file may have gone since.
    if (!QFileInfo(absolute).isFile()) {
        _show_warning(m_context.window, title, QStringLiteral("File not found:\n") + absolute);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(absolute));
}

// The dialog sits on the stack and exec() blocks until it is closed. The widgets are created
// without a parent and get the dialog as theirs through the layouts, so they are destroyed with
// it. The object names are what the style sheet selects by, so the two must be changed together.
void UpdatesFeature::show_about()
{
    QDialog dialog(m_context.window);
    dialog.setWindowIcon(app_icon());
    dialog.setWindowTitle(QStringLiteral("About"));
    dialog.setModal(true);
    dialog.setMinimumWidth(460);
    auto *layout = new QVBoxLayout(&dialog);

    auto *header = new QHBoxLayout();
    auto *titles = new QVBoxLayout();
    auto *title = new QLabel(APP_NAME + QStringLiteral("  (Version ") + APP_VERSION + u')');
    title->setObjectName(QStringLiteral("aboutTitle"));
    auto *subtitle = new QLabel(
        QStringLiteral("Version, tool status, privacy notes and support information for this copy of Tidyfold."));
    subtitle->setObjectName(QStringLiteral("aboutSubtitle"));
    subtitle->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    // The subtitle wraps at the dialog's width, not at half of it beside a
    // stretch.
    header->addLayout(titles, 1);
    layout->addLayout(header);

    // The hook is asked each time the window opens, so the status is current; a hook that was not
    // set gives the fixed text.
    const QString status = m_hooks.additional_features_status_text
                               ? m_hooks.additional_features_status_text()
                               : QStringLiteral("Not part of this build");
    auto *details = new QLabel(about_details_html(status));
    details->setObjectName(QStringLiteral("aboutDetails"));
    details->setTextFormat(Qt::RichText);
    details->setWordWrap(true);
    // On a short screen the summary scrolls; everywhere else it shows whole.
    auto *details_scroll = new DetailsScrollArea;
    details_scroll->setObjectName(QStringLiteral("aboutDetailsScroll"));
    details_scroll->setFrameShape(QFrame::NoFrame);
    // Nothing is lost without this bar: the resizable label below takes the viewport's width and
    // wraps its text, so just the height can overflow.
    details_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    details_scroll->setWidgetResizable(true);
    details_scroll->setWidget(details);
    // The viewport would otherwise paint its own background over the dialog's panel colour.
    details_scroll->viewport()->setAutoFillBackground(false);
    // The summary is the one stretching row, so it takes up spare height and gives way first when
    // the window is short.
    layout->addWidget(details_scroll, 1);

    // Just the host is shown as the link's text, while the href keeps the whole address. Both are
    // escaped, as they end up inside markup and, for the address, inside a quoted attribute.
    const QString domain = QUrl(WEBSITE_URL).host();
    auto *link = new QLabel(QStringLiteral("Website: <a href=\"%1\">%2</a>")
                                .arg(WEBSITE_URL.toHtmlEscaped(), domain.toHtmlEscaped()));
    link->setObjectName(QStringLiteral("aboutLink"));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Makes the label open the link through the desktop itself; otherwise it would emit
    // linkActivated, to which nothing is connected here.
    link->setOpenExternalLinks(true);
    layout->addWidget(link);

    auto *buttons = new QHBoxLayout();
    // The order here is the order of the buttons. The first string serves twice, as the button's
    // text and as the title of the warning when the document is not found.
    const std::pair<QString, QString> docs[] = {
        {QStringLiteral("EULA"), m_documents.eula},
        {QStringLiteral("Privacy"), m_documents.privacy},
        {QStringLiteral("Third-Party Notices"), m_documents.third_party_notices},
        {QStringLiteral("Open Source Licenses"), m_documents.open_source_licenses},
    };
    for (const auto &[text, path] : docs) {
        auto *button = new QPushButton(text);
        // The path and the text are copied into the lambda, since the click comes long after the
        // loop's references have moved on. They are named again in the capture because a C++17
        // lambda cannot capture a structured binding directly.
        QObject::connect(button, &QPushButton::clicked, &dialog,
                         [this, path = path, text = text] { _open_local_file(path, text); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"));
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // The four colours fill %1 to %4 in order: the dialog's panel, the title, the summary's
    // background and the summary's border.
    dialog.setStyleSheet(
        QStringLiteral("QDialog { background: %1; }"
                       "QLabel#aboutTitle { font-size: 16pt; font-weight: bold; color: %2; margin: 0px; padding: 0px; }"
                       "QLabel#aboutSubtitle { color: #5D4037; margin: 0px; padding: 0px; }"
                       "QLabel#aboutDetails { background: %3; border: 1px solid %4; border-radius: 6px; "
                       "padding: 8px; color: #4E342E; }"
                       "QLabel#aboutLink { color: #4E342E; margin-top: 2px; }"
                       "QScrollArea#aboutDetailsScroll { background: transparent; border: none; }")
            .arg(PANEL_COLOR, ACCENT_DARK, BG_COLOR, ACCENT_LIGHT));
    // Once on screen (where the text is measured in the font it is drawn
    // with): the height of its whole text when the screen has room for it,
    // else the screen's free height with the summary scrolling, and placed
    // on the window inside the screen's free area.
    QPointer<QDialog> shown(&dialog);
    // Both are guarded pointers, as the lambda runs later from the event loop. The dialog is also
    // the timer's context, so the call is dropped if the dialog is destroyed first.
    QPointer<QWidget> owner(m_context.window);
    // A zero timer fires once exec() below runs its event loop. Called directly here, the lambda
    // would measure a dialog that is not on screen yet, and the summary would answer with its hint
    // width instead of the real one.
    QTimer::singleShot(0, &dialog, [shown, owner] {
        QLayout *box = shown ? shown->layout() : nullptr;
        if (!box)
            return;
        // Settles the layout now, so the viewport has its real width before the summary is asked
        // for its height.
        box->activate();
        // The wrapped labels make the whole layout's height depend on its width, so it is asked
        // for the height at the width the dialog has now.
        const int needed = box->hasHeightForWidth() ? box->totalHeightForWidth(shown->width())
                                                    : box->totalSizeHint().height();
        // The width stays and just the height changes, never below the dialog's minimum hint:
        // needed 700 with a minimum of 300 gives 700, needed 250 gives 300.
        shown->resize(shown->width(), std::max(needed, shown->minimumSizeHint().height()));
        _center_popup(shown, owner);
    });
    dialog.exec();
}

}  // namespace tidyfold
