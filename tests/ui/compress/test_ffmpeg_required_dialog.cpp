/*
 * Drives the modal dialog shown when FFmpeg tools are missing, with hooks that fake the tool
 * lookup and record the dialog's effects. The call under test blocks in the dialog's event loop,
 * so the tests queue a zero-delay timer first and do their clicking from inside that loop. A check
 * started by the button runs only after FFMPEG_CHECK_DELAY_MS, which lets the tests look at the
 * state in between and change the lookup's answer before it is read.
 */
#include "ui/compress/ffmpeg_required_dialog.h"
#include "support/test_main.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tidyfold;

namespace {

// Starts with ffmpeg present and ffprobe missing: one missing tool is enough to keep the dialog
// open, and setting ffprobe makes the next check succeed.
struct Recorder {
    bool ffmpeg = true;
    bool ffprobe = false;
    int syncs = 0;
    QStringList messages;
    // The hooks hold a pointer to this Recorder, so it must outlive the dialog and its pending
    // check. The flags are read at each lookup, so a change takes effect at the next check.
    // Messages are stored as text@milliseconds.
    FfmpegRequiredHooks hooks()
    {
        return {[this] {
                    return QPair<std::optional<QString>, std::optional<QString>>{
                        ffmpeg ? std::optional<QString>(QStringLiteral("/x/ffmpeg")) : std::nullopt,
                        ffprobe ? std::optional<QString>(QStringLiteral("/x/ffprobe")) : std::nullopt};
                },
                [this] { ++syncs; },
                [this](const QString &text, int ms) { messages.append(text + QLatin1Char('@') + QString::number(ms)); }};
    }
};

// Gives null when no modal window is open or when it is of another type, which the callers verify
// before use.
FfmpegRequiredDialog *open_dialog()
{
    return qobject_cast<FfmpegRequiredDialog *>(QApplication::activeModalWidget());
}

}  // namespace

class FfmpegRequiredDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void found_tools_show_no_dialog()
    {
        Recorder r;
        r.ffprobe = true;
        // A modal dialog would block here; the call returns at once instead.
        _on_sort_ffmpeg_check_clicked(nullptr, r.hooks());
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<FfmpegRequiredDialog *>(w) || !w->isVisible());
        QCOMPARE(r.messages, QStringList{FFMPEG_DETECTED_MESSAGE + QStringLiteral("@5000")});
        QCOMPARE(r.syncs, 1);
    }

    void check_until_found()
    {
        Recorder r;
        QString warning_text;
        int width = 0;
        int missing_height = 0;
        bool reenabled = false;
        // Capturing locals by reference works because the call that shows the dialog does not
        // return until the dialog is closed.
        QTimer::singleShot(0, [&] {
            FfmpegRequiredDialog *dlg = open_dialog();
            QVERIFY(dlg);
            QCOMPARE(dlg->windowTitle(), QStringLiteral("FFmpeg Required"));
            warning_text = dlg->body->text();
            width = dlg->width();
            missing_height = dlg->height();
            // The click only starts the delay, so the button can still be seen in its disabled
            // "Checking..." state on the next lines.
            QTest::mouseClick(dlg->btn_check, Qt::LeftButton);
            QCOMPARE(dlg->btn_check->text(), QStringLiteral("Checking..."));
            QVERIFY(!dlg->btn_check->isEnabled());
            QVERIFY(dlg->height() < missing_height);  // one-line status
            // Still missing after the delay: back to the warning.
            QTimer::singleShot(FFMPEG_CHECK_DELAY_MS + 150, [&, dlg] {
                // Kept in a variable and verified after the dialog closes. The second click finds
                // both tools, which ends the dialog with a true result.
                reenabled = dlg->btn_check->isEnabled() && dlg->btn_check->text() == QStringLiteral("Check");
                r.ffprobe = true;
                QTest::mouseClick(dlg->btn_check, Qt::LeftButton);
            });
        });
        QVERIFY(_show_sort_ffmpeg_required_dialog(nullptr, r.hooks()));
        QVERIFY(warning_text.contains(QStringLiteral("font-weight:600")));
        QVERIFY(warning_text.contains(QStringLiteral("FFmpeg not found in")));
        QVERIFY(!warning_text.contains(QStringLiteral("C:\\ffmpeg")));
        QVERIFY(warning_text.contains(QStringLiteral("official FFmpeg download page")));
        QVERIFY(warning_text.contains(QStringLiteral("sudo apt install ffmpeg")));
        QVERIFY(!warning_text.contains(QStringLiteral("ZIP")));
        QCOMPARE(width, FFMPEG_DIALOG_WIDTH);
        QVERIFY(reenabled);
        // The failed first check synchronizes but reports nothing, so two checks leave one message
        // and two syncs.
        QCOMPARE(r.messages.size(), 1);  // from the check that found the tools
        QCOMPARE(r.syncs, 2);            // after each check
    }

    void close_during_a_pending_check()
    {
        Recorder r;
        // Becomes null when the dialog is deleted, which the last check waits for.
        QPointer<FfmpegRequiredDialog> dialog;
        QTimer::singleShot(0, [&] {
            dialog = open_dialog();
            QVERIFY(dialog);
            QTest::mouseClick(dialog->btn_check, Qt::LeftButton);
            // Set after the click but before the delay ends, so the pending check will find both
            // tools even though the dialog is being closed.
            r.ffprobe = true;
            QTest::mouseClick(dialog->btn_close, Qt::LeftButton);
        });
        // Closing before the check has run counts as not found, and no message has been recorded
        // yet.
        QVERIFY(!_show_sort_ffmpeg_required_dialog(nullptr, r.hooks()));
        QVERIFY(r.messages.isEmpty());
        // The pending check still runs, then the dialog goes away.
        QTRY_COMPARE(r.messages.size(), 1);
        QCOMPARE(r.syncs, 1);
        QTRY_VERIFY(dialog.isNull());
    }
};

TIDYFOLD_TEST_CLASS(FfmpegRequiredDialogTest);
#include "test_ffmpeg_required_dialog.moc"
