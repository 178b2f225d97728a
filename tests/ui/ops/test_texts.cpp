/*
 * Pins down the exact texts and numbers the user sees: sizes, error summaries, progress
 * percentages, status line and bar, stop messages and log lines. Most tests are tables, with a
 * _data method supplying rows to the test of the same name. The formatting functions are called
 * directly. The others give an Operations object real widgets, register an operation without
 * starting a thread, and read the widgets back, so everything runs on one thread and needs no
 * waiting. Many rows sit on a boundary, such as a rounding tie or a length limit.
 */
#include "ops/format.h"
#include "ui/ops/operations.h"
#include "support/test_main.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>

using namespace tidyfold;

class TextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void format_size_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.0 B";
        QTest::newRow("below KB") << 1023.0 << "1023.0 B";
        QTest::newRow("one KB") << 1024.0 << "1.0 KB";
        // 1280 / 1024 is exactly 1.25, and a tie goes to the even last digit, giving 1.2. In the
        // next row 1792 / 1024 is 1.75, which becomes 1.8.
        QTest::newRow("tie goes to even") << 1280.0 << "1.2 KB";
        QTest::newRow("tie goes to even, upward") << 1792.0 << "1.8 KB";
        QTest::newRow("MB") << 5.0 * 1024 * 1024 << "5.0 MB";
        // The units end at TB, so the number simply grows: 1024 to the fifth power bytes is 1024
        // TB.
        QTest::newRow("no unit above TB") << 1024.0 * 1024 * 1024 * 1024 * 1024 << "1024.0 TB";
    }
    void format_size()
    {
        QFETCH(double, size);
        QFETCH(QString, text);
        QCOMPARE(_format_size(size), text);
    }

    void error_summary_line_data()
    {
        QTest::addColumn<qint64>("errors");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("line");
        const QString head = "Error note: Some files could not be processed. First error: ";
        // The count decides: at zero or below the line is empty, even though an error text is
        // given.
        QTest::newRow("no errors") << qint64(0) << "boom" << "";
        QTest::newRow("negative") << qint64(-2) << "boom" << "";
        QTest::newRow("generic") << qint64(3) << "  "
                                 << "Error note: Some files could not be processed, usually because they were "
                                    "locked, missing, inaccessible, or blocked by an existing destination.";
        // The ends are trimmed, then each \r and each \n becomes a space of its own, which is why
        // two spaces stand between a and b.
        QTest::newRow("line breaks") << qint64(1) << " a\r\nb\nc " << head + "a  b c";
        QTest::newRow("exactly 120") << qint64(1) << QString(120, 'x') << head + QString(120, 'x');
        // The limit of 120 includes the dots: 117 characters are kept and "..." makes up the rest.
        // Exactly 120, as in the row above, is left whole.
        QTest::newRow("cut") << qint64(1) << QString(200, 'y') << head + QString(117, 'y') + "...";
        // Code points, not UTF-16 units: 119 emoji are 238 units but stay whole.
        const QString emoji = QString::fromUcs4(U"\U0001F4F7");
        QTest::newRow("code points") << qint64(1) << emoji.repeated(119) << head + emoji.repeated(119);
        QTest::newRow("code points cut") << qint64(1) << emoji.repeated(121) << head + emoji.repeated(117) + "...";
    }
    void error_summary_line()
    {
        QFETCH(qint64, errors);
        QFETCH(QString, first);
        QFETCH(QString, line);
        QCOMPARE(_error_summary_line(errors, first), line);
    }

    void progress_percent_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("pct");  // -1: nothing emitted
        // 1/4 of the 90 points between 5 and 95 is 22.5, which rounds to the even 22, and 5 + 22 =
        // 27. The rounding comes before the start is added; rounding 27.5 instead would give 28.
        QTest::newRow("1 of 4, half to even") << qint64(1) << qint64(4) << 5 << 95 << 27;
        // 3/4 of 90 is 67.5, which rounds to the even 68, and 5 + 68 = 73.
        QTest::newRow("3 of 4") << qint64(3) << qint64(4) << 5 << 95 << 73;
        QTest::newRow("beyond total") << qint64(9) << qint64(4) << 5 << 95 << 95;
        QTest::newRow("below zero") << qint64(-3) << qint64(4) << 5 << 95 << 5;
        // Without a total there is no fraction to show, so the signal is not sent at all.
        QTest::newRow("total 0") << qint64(0) << qint64(0) << 5 << 95 << -1;
        // An end below the start counts as a band of no width, so the result stays at 70. Plain
        // arithmetic would run backwards to 45.
        QTest::newRow("reversed band") << qint64(2) << qint64(4) << 70 << 20 << 70;
        QTest::newRow("band 35-95") << qint64(1) << qint64(8) << 35 << 95 << 43;  // 7.5 -> 8
    }
    void progress_percent()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, total);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, pct);
        UISignals hub;
        QStringList seen;
        // Sender and receiver are on the same thread, so the slot runs inside the emit and seen is
        // filled when the call returns.
        connect(&hub, &UISignals::status, this,
                [&](const QString &text, int value) { seen << text + "|" + QString::number(value); });
        Operations::_emit_operation_progress(hub, "Hashing", current, total, start, end);
        if (pct < 0)
            QVERIFY(seen.isEmpty());
        else
            QCOMPARE(seen, QStringList{QString("Hashing %1%|%1").arg(pct)});
    }

    void status_bar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pct");
        QTest::addColumn<bool>("stop_pending");
        QTest::addColumn<int>("bar_before");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("value");
        const QString stop = "Stop requested. Duplicate scan will stop after the current work finishes.";
        // Strictly between 0 and 100 the percentage is added to the bar's text; %p is
        // QProgressBar's own placeholder. The next two rows show both ends without it.
        QTest::newRow("progress") << "Hashing files" << 37 << false << 0 << "Hashing files"
                                  << "Hashing files (%p%)" << 37;
        QTest::newRow("at 0") << "Hashing files" << 0 << false << 0 << "Hashing files" << "Hashing files" << 0;
        QTest::newRow("at 100") << "Scan complete" << 100 << false << 0 << "Scan complete" << "Scan complete" << 100;
        // A text that already carries a percent sign gets no second one.
        QTest::newRow("own percent sign") << "Hashing 40%" << 40 << false << 0 << "Hashing 40%" << "Hashing 40%" << 40;
        QTest::newRow("ready") << "  Ready " << 0 << false << 50 << "Ready" << "%p%" << 0;
        QTest::newRow("empty") << "" << 12 << false << 0 << "" << "%p%" << 12;
        // 250 is cut to 100 and then treated like any finished status, so no percentage is added.
        QTest::newRow("clamped") << "Working" << 250 << false << 0 << "Working" << "Working" << 100;
        // Sorting lines already show their count, so they stay as they are even at 30.
        QTest::newRow("sorting file") << "Sorting file 3/9 | a.jpg" << 30 << false << 0 << "Sorting file 3/9 | a.jpg"
                                      << "Sorting file 3/9 | a.jpg" << 30;
        // While a stop is pending, progress texts give way to the stop message and the bar never
        // moves back: 40 against 55 keeps 55, while 70 in the next row moves it on.
        QTest::newRow("stop pending keeps the bar") << "Hashing files" << 40 << true << 55 << stop << stop << 55;
        QTest::newRow("stop pending, bar lower") << "Hashing files" << 70 << true << 55 << stop << stop << 70;
        // Closing texts have to get through a pending stop, or the message would stay up after the
        // work has ended. They also bring the bar back to 0.
        QTest::newRow("cancelled passes") << "Cancelled" << 0 << true << 55 << "Cancelled" << "Cancelled" << 0;
        QTest::newRow("stopped passes") << "Duplicate scan stopped" << 0 << true << 55 << "Duplicate scan stopped"
                                        << "Duplicate scan stopped" << 0;
        QTest::newRow("ready passes") << "Ready" << 0 << true << 55 << "Ready" << "%p%" << 0;
    }
    void status_bar()
    {
        QFETCH(QString, text);
        QFETCH(int, pct);
        QFETCH(bool, stop_pending);
        QFETCH(int, bar_before);
        QFETCH(QString, shown);
        QFETCH(QString, format);
        QFETCH(int, value);
        Operations ops;
        QLabel status_text;
        QProgressBar bar;
        bar.setRange(0, 100);
        ops.set_status_widgets(nullptr, &status_text, &bar, nullptr);
        ops._start_operation("duplicates", "Duplicate scan");
        if (stop_pending)
            ops.stop_operation("duplicates");
        // Set after the stop request, because that writes to the status widgets too and could
        // change the starting value.
        bar.setValue(bar_before);
        ops._set_status(text, pct);
        QCOMPARE(status_text.text(), shown);
        QCOMPARE(bar.format(), format);
        QCOMPARE(bar.value(), value);
    }

    void stop_messages_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("last_status");
        QTest::addColumn<QString>("message");
        const QString sort = "Stop requested. Sorting will stop after the current file finishes.";
        QTest::newRow("scan") << "duplicates" << "Duplicate scan" << ""
                              << "Stop requested. Duplicate scan will stop after the current work finishes.";
        // An empty label is replaced by the word "Operation".
        QTest::newRow("no label") << "advanced" << "" << ""
                                  << "Stop requested. Operation will stop after the current work finishes.";
        // What follows the first bar is trimmed and added as the current file; the second bar
        // belongs to the name and stays.
        QTest::newRow("sort with file") << "sorting" << "Sorting" << "Sorting file 4/10 |  IMG 1.jpg | x"
                                        << sort + " IMG 1.jpg | x";
        // With no bar the whole status is added. The lower-case "sorting" shows that the match on
        // the start of the text ignores case.
        QTest::newRow("sort without bar") << "sorting" << "Sorting" << "sorting file 4/10" << sort + " sorting file 4/10";
        QTest::newRow("sort before first file") << "sorting" << "Sorting" << "" << sort;
        // The wording follows the key and not the label, so this still says "Sorting". A status
        // about compressing is not a sorting line, so no file name is added.
        QTest::newRow("compress only") << "sorting" << "Compress Only" << "Compressing file 2/5 | b.png" << sort;
    }
    void stop_messages()
    {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QFETCH(QString, last_status);
        QFETCH(QString, message);
        Operations ops;
        QLabel status_text;
        QProgressBar bar;
        QTextEdit log;
        ops.set_status_widgets(&log, &status_text, &bar, nullptr);
        ops._start_operation(key, label);
        if (!last_status.isEmpty())
            ops._set_status(last_status, 20);
        ops.stop_operation(key);
        QCOMPARE(status_text.text(), message);
        // Only the end is compared, because a log line begins with the time.
        QVERIFY(log.toPlainText().endsWith(message));
        QCOMPARE(ops._active_stop_requested_status_message(), message);
    }

    void first_pending_stop_wins()
    {
        Operations ops;
        QLabel status_text;
        QProgressBar bar;
        ops.set_status_widgets(nullptr, &status_text, &bar, nullptr);
        ops._start_operation("similar", "Similar scan");
        ops._start_operation("duplicates", "Duplicate scan");
        ops._start_operation("people", "People scan");
        // Stopped in the opposite order to registration. The message still names the similar scan,
        // so registration order decides; the duplicate scan, which has no stop pending, is passed
        // over.
        ops.stop_operation("people");
        ops.stop_operation("similar");
        // The running duplicate scan's progress is replaced by the first registered stop.
        ops._set_status("Hashing 10 of 50", 20);
        QCOMPARE(status_text.text(),
                 QString("Stop requested. Similar scan will stop after the current work finishes."));
    }

    void log_lines()
    {
        Operations ops;
        QTextEdit log;
        ops.set_status_widgets(&log, nullptr, nullptr, nullptr);
        // Markup in a file name must appear as typed, and the line break must survive. The second
        // line gets no time of its own.
        ops._log("Moved <b>x</b> & \"y\".jpg\nsecond line");
        ops._log("Done", "#2E7D32");
        // This is not a valid color and contains a quote that would close an attribute in the
        // HTML, so it has to be replaced and not inserted.
        ops._log("Odd color", "red' onmouseover='x");
        const QString html = log.toHtml();
        const QStringList lines = log.toPlainText().split('\n');
        // Three calls give four lines, as the first message contains a line break.
        QCOMPARE(lines.size(), 4);
        QVERIFY(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] Moved <b>x</b> & \"y\".jpg$").match(lines[0]).hasMatch());
        QCOMPARE(lines[1], QString("second line"));
        QVERIFY(lines[2].endsWith("] Done"));
        // Qt may write colors back in lower case, so the comparison ignores case.
        QVERIFY(html.contains("#2e7d32", Qt::CaseInsensitive));
        QVERIFY(!html.contains("onmouseover"));
        QVERIFY(html.contains("#3a2a21", Qt::CaseInsensitive));  // default color used instead
    }
};

TIDYFOLD_TEST_CLASS(TextsTest);
#include "test_texts.moc"
