/*
 * Drives the advanced cleanup tab against a small library in a temporary home folder. init() wires
 * the tab to a media browser, an operations runner and a log box in place of the main window, and
 * cleanup() takes them apart again. Most checks start a scan through run(), which waits until no
 * operation is left, and then compare the tab's result data with its list widgets, the browser's
 * paths, the dashboard and the log. Others change files on disk, send them to the trash or give an
 * unusable root folder.
 */
#include "app/settings.h"
#include "catalog/scan_catalog.h"
#include "platform/trash.h"
#include "support/modal_responder.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "ui/browser/media_browser.h"
#include "ui/cleanup/advanced_cleanup_tab.h"
#include "ui/cleanup/junk_cleanup.h"
#include "ui/cleanup/junk_options_dialog.h"
#include "ui/ops/operations.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <random>

using namespace tidyfold;
using namespace tidyfold::testing;

namespace {

// Creates the parent folders and returns whether the save worked. The fixed seed gives equal
// pixels for equal arguments, so sharp.jpg and the two screenshot files in init() hold the same
// picture and differ by path alone. Without noise each pixel is lo, black by default.
bool write_grey_image(const QString &path, int w, int h, bool noisy, int lo = 0, int hi = 255)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage img(w, h, QImage::Format_Grayscale8);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> dist(lo, hi);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.scanLine(y)[x] = uchar(noisy ? dist(rng) : lo);
    return img.save(path, "JPEG", 92);
}

QStringList rows(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

QPushButton *button(QWidget *page, const QString &text)
{
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Has to be called before the scan that opens the dialog: a modal dialog blocks its caller in a
// nested event loop, where a timer still fires. A tick that finds no visible JunkOptionsDialog
// does nothing, and the next one looks again 10 ms later.
void accept_junk_dialog_when_shown()
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto *dialog = qobject_cast<JunkOptionsDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the click, so that no further tick can press the button again while the
        // dialog closes. The timer has no parent and therefore deletes itself.
        timer->stop();
        timer->deleteLater();
        dialog->find_button()->click();
    });
    timer->start(10);
}

}  // namespace

class AdvancedCleanupTabTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TempHome> m_home;
    QString m_lib;
    QString m_root;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<Operations> m_ops;
    std::unique_ptr<QTextEdit> m_log;
    std::unique_ptr<QTabWidget> m_tabs;
    std::unique_ptr<MediaBrowser> m_browser;
    std::unique_ptr<AdvancedCleanupTab> m_tab;
    // Owned by m_tabs once addTab() has taken it, so it dies with the tab widget in cleanup().
    QWidget *m_page = nullptr;
    std::unique_ptr<QWidget> m_dashboard;

    QString lib(const QString &name) const { return m_lib + "/" + name; }
    QStringList browser_paths() const { return m_browser->_browser_tab_states.value("advanced").paths; }
    // Runs one scan to its end through the tab's button or command.
    void run(const std::function<void()> &start)
    {
        // A scan goes on after start() returns, so the wait keeps the event loop turning until
        // nothing is active. Callers compare results straight afterwards, which relies on their
        // delivery before that point.
        start();
        QTRY_VERIFY_WITH_TIMEOUT(!m_ops->any_operation(), 20000);
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_lib = m_home->filePath(QStringLiteral("Lib"));
        // The expected counts in the tests depend on this set. Noise at 1200 x 900 passes as a
        // good photo, flat black at 800 x 600 is blurry, dark and low in resolution, and
        // broken.jpg has a photo's name but no picture in it. The last two files are junk, one by
        // extension and one by name.
        QVERIFY(write_grey_image(lib("2021/sharp.jpg"), 1200, 900, true));
        QVERIFY(write_grey_image(lib("2021/black.jpg"), 800, 600, false));
        QVERIFY(write_grey_image(lib("2021/Screenshot 2021-01-02.jpg"), 1200, 900, true));
        QVERIFY(write_grey_image(lib("shots/IMG_SNIP_4.jpg"), 1200, 900, true));
        QVERIFY(write_file(lib("2021/broken.jpg"), "not a picture"));
        QVERIFY(write_file(lib("clips/big.mp4"), QByteArray(3 << 20, 'v')));
        QVERIFY(write_file(lib("leftover.tmp"), "x"));
        QVERIFY(write_file(lib("misc/.recycled.txt"), "x"));
        m_root = m_lib;

        m_settings = std::make_unique<SettingsStore>();
        m_ops = std::make_unique<Operations>();
        m_log = std::make_unique<QTextEdit>();
        m_ops->set_status_widgets(m_log.get(), nullptr, nullptr, nullptr);
        FeatureContext context;
        context.settings = m_settings.get();
        context.signals = m_ops->signals();
        context.ops = m_ops.get();
        // Reads m_root at each call, so a test can change the folder after the tab has been built.
        context.library_root = [this] { return m_root; };
        context.catalog = std::make_shared<ScanCatalog>();
        m_tabs = std::make_unique<QTabWidget>();
        m_browser = std::make_unique<MediaBrowser>(context);
        m_browser->test_seams.ask_confirmation = [](const QString &, const QString &) { return true; };
        m_browser->test_seams.show_info = [](const QString &, const QString &) {};
        context.media_browser = m_browser.get();
        m_tab = std::make_unique<AdvancedCleanupTab>(context);
        m_page = new QWidget;
        m_tabs->addTab(m_page, QStringLiteral("Advanced Cleanup"));
        m_browser->register_tab_page(m_page, QStringLiteral("advanced"));
        m_browser->set_tabs(m_tabs.get());
        m_tab->build_tab(m_page);
        m_dashboard = std::make_unique<QWidget>();
        m_tab->_build_dashboard_tab(m_dashboard.get());
        m_tab->connect_signals();
        // As the window registers every tab's feature with the browser.
        QObject::connect(m_browser.get(), &MediaBrowser::tabResultsReset, m_tab.get(), [this](const QString &key) {
            if (key == QLatin1String("advanced"))
                m_tab->reset_tab_results();
        });
        m_browser->set_delete_refresh(QStringLiteral("advanced"), [this](const QStringList &deleted, const QString &current) {
            if (!m_tab->refresh_after_delete(deleted, current))
                m_browser->keep_existing_browser_paths();
        });
        // The page became current when it was added, before the browser was given m_tabs, and a
        // single page brings no later change. So the browser is told by hand which tab is shown.
        m_browser->_on_tab_changed_browser(m_page);
    }
    void cleanup()
    {
        // Users go before what they use: the tab was given pointers to the browser, operations and
        // settings, and the operations write to m_log. The temporary home goes last.
        m_tab.reset();
        m_browser.reset();
        m_tabs.reset();
        m_dashboard.reset();
        m_ops.reset();
        m_log.reset();
        m_settings.reset();
        m_home.reset();
    }

    void tab_layout()
    {
        QStringList texts;
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            texts << b->text();
        QCOMPARE(texts, (QStringList{"Find Screenshots", "Top 50 Largest", "Find Blurry/Dark/Low-res", "Find Junk Files"}));
        // isVisible() would be false here in any case, because the page is never on screen;
        // isHidden() shows that the lists themselves were hidden.
        for (QListWidget *list : {m_tab->ss_list, m_tab->large_list, m_tab->quality_list, m_tab->junk_list})
            QVERIFY(list && list->isHidden());
        QVERIFY(m_tab->advanced_preview->isHidden());
        QCOMPARE(m_tab->dashboard_results_line->text(), QStringLiteral("Results: 0"));
        QCOMPARE(m_dashboard->findChildren<QPushButton *>().size(), 7);  // five scans, Previous, Next
    }

    void each_scan_lists_its_files()
    {
        run([&] { button(m_page, "Find Screenshots")->click(); });
        const QStringList shots = {lib("2021/Screenshot 2021-01-02.jpg"), lib("shots/IMG_SNIP_4.jpg")};
        QCOMPARE(m_tab->results.screenshot_hits, shots);
        QCOMPARE(rows(m_tab->ss_list), shots);
        QCOMPARE(browser_paths(), shots);
        QCOMPARE(m_tab->dashboard_results_line->text(), QStringLiteral("Results: 2 screenshot(s)"));
        QCOMPARE(m_tab->dashboard_preview_paths, shots);
        QVERIFY(m_log->toPlainText().contains("Screenshot detector: 2 found."));

        run([&] { button(m_page, "Top 50 Largest")->click(); });
        // Six of the eight files count: the five .jpg files, broken.jpg included, and the video.
        // The .tmp and .txt files do not, and six is below the limit of 50.
        QCOMPARE(m_tab->results.large_hits.size(), 6);
        QCOMPARE(m_tab->results.large_hits.first().path, lib("clips/big.mp4"));
        // init() wrote 3 << 20 = 3145728 bytes, which at 1048576 bytes to the MB is 3.0.
        QCOMPARE(rows(m_tab->large_list).first(), QStringLiteral("3.0 MB | ") + lib("clips/big.mp4"));
        QCOMPARE(browser_paths().first(), lib("clips/big.mp4"));
        QCOMPARE(m_tab->results.advanced_active_result_kind, RESULT_KIND_LARGE);
        QVERIFY(m_tab->dashboard_results_line->text().startsWith("Results: top 6 large file(s), total "));

        run([&] { button(m_page, "Find Blurry/Dark/Low-res")->click(); });
        // The row names three flags for black.jpg, while the results line and the log leave out
        // low resolution. One file can add to several counts, so two issues give three counts of
        // 1.
        QCOMPARE(rows(m_tab->quality_list),
                 (QStringList{"[blurry,dark,low-res] " + lib("2021/black.jpg"), "[corrupted] " + lib("2021/broken.jpg")}));
        QCOMPARE(m_tab->dashboard_results_line->text(),
                 QStringLiteral("Results: 2 issue(s) | blurry: 1 | dark: 1 | corrupted: 1"));
        QVERIFY(m_log->toPlainText().contains("Quality scan: 2 issues found (blurry=1, dark=1, corrupted=1)."));
        // The dashboard's entry runs the same scan without the low-resolution test.
        run([&] { button(m_dashboard.get(), "Scan Blur/Dark/Corrupted")->click(); });
        QCOMPARE(m_tab->results.quality_hits.first().flags, QStringLiteral("blurry,dark"));

        const QStringList quality_preview = m_tab->dashboard_preview_paths;
        accept_junk_dialog_when_shown();
        run([&] { button(m_page, "Find Junk Files")->click(); });
        // One hit by the .tmp extension and one by the .recycled* pattern, with the dialog's rules
        // left as they were at opening.
        const QStringList junk = {lib("leftover.tmp"), lib("misc/.recycled.txt")};
        QCOMPARE(m_tab->results.junk_hits, junk);
        QCOMPARE(m_tab->junk_cleanup()->junk_hits(), junk);
        QCOMPARE(rows(m_tab->junk_list), junk);
        QCOMPARE(m_tab->advanced_preview_paths, junk);
        QCOMPARE(browser_paths(), junk);
        // The junk result gives the dashboard's preview nothing.
        QCOMPARE(m_tab->dashboard_preview_paths, quality_preview);
        QCOMPARE(m_tab->results.advanced_active_result_kind, RESULT_KIND_JUNK);
        QCOMPARE(m_tab->dashboard_results_line->text(), QStringLiteral("Results: 2 probable junk file(s)"));
        QVERIFY(m_log->toPlainText().contains("Junk finder: 2 probable junk files."));
        // Earlier results stay beside the one shown.
        QCOMPARE(m_tab->results.screenshot_hits, shots);
    }

    void refresh_follows_the_disk()
    {
        run([&] { m_tab->scan_screenshots(); });
        run([&] { m_tab->scan_large_files(); });
        const QString log_line = QStringLiteral("Advanced Cleanup results refreshed after file changes.");
        QVERIFY(!m_tab->_refresh_advanced_results_from_disk());
        QVERIFY(!m_log->toPlainText().contains(log_line));

        // A file replaced by a folder of its name stays listed: nothing changed.
        QVERIFY(QFile::remove(lib("clips/big.mp4")));
        QVERIFY(QDir().mkpath(lib("clips/big.mp4")));
        QVERIFY(!m_tab->_refresh_advanced_results_from_disk());
        QVERIFY(!m_log->toPlainText().contains(log_line));

        // A screenshot removed while the largest files are shown.
        QVERIFY(QFile::remove(lib("2021/Screenshot 2021-01-02.jpg")));
        QVERIFY(m_tab->_refresh_advanced_results_from_disk());
        QCOMPARE(m_tab->results.screenshot_hits, QStringList{lib("shots/IMG_SNIP_4.jpg")});
        QCOMPARE(rows(m_tab->ss_list), QStringList{lib("shots/IMG_SNIP_4.jpg")});
        QCOMPARE(m_tab->results.large_hits.size(), 5);  // only the screenshot gone
        QVERIFY(large_paths(m_tab->results.large_hits).contains(lib("clips/big.mp4")));
        // The browser stays on the active kind, the large files, although the screenshot result
        // changed as well.
        QCOMPARE(browser_paths(), large_paths(m_tab->results.large_hits));
        QVERIFY(m_tab->dashboard_results_line->text().startsWith("Results: top 5 large file(s), total "));
        // Listed, the folder is still never sent to the trash.
        QVERIFY(write_file(lib("clips/big.mp4/inside.jpg"), "kept"));
        // The confirmation seam answers yes, so this false comes from the path being a folder and
        // not from the question.
        QVERIFY(!m_browser->_delete_paths_to_recycle({lib("clips/big.mp4")}, QStringLiteral("Send 1 file(s) to Recycle Bin?"),
                                                    QString(), false, QStringLiteral("file(s)")));
        QVERIFY(QFileInfo::exists(lib("clips/big.mp4/inside.jpg")));
        QVERIFY(m_log->toPlainText().contains(log_line));
    }

    // Follows a delete through the parts: the browser moves the file, the callback set in init()
    // hands the deleted paths to the tab, and the tab brings its results, the browser's paths and
    // the results line up to date.
    void cleaning_sends_files_to_the_trash()
    {
        accept_junk_dialog_when_shown();
        run([&] { m_tab->scan_junk_files(); });
        const QString target = lib("leftover.tmp");
        QVERIFY(m_browser->_delete_paths_to_recycle({target}, QStringLiteral("Send 1 file(s) to Recycle Bin?"),
                                                   QString(), false, QStringLiteral("file(s)")));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(QFileInfo::exists(home_trash_dir() + "/files/leftover.tmp"));
        QCOMPARE(m_tab->results.junk_hits, QStringList{lib("misc/.recycled.txt")});
        QCOMPARE(m_tab->junk_cleanup()->junk_hits(), m_tab->results.junk_hits);
        QCOMPARE(browser_paths(), QStringList{lib("misc/.recycled.txt")});
        QCOMPARE(m_tab->dashboard_results_line->text(), QStringLiteral("Results: 1 probable junk file(s)"));

        // The browser's reset of the tab empties every result.
        m_browser->browser_reset_current_results();
        // The reset reaches the tab through tabResultsReset and the key check in init(). Comparing
        // with a default-built value covers the whole result state, not the junk hits alone.
        QCOMPARE(m_tab->results, AdvancedResults{});
        QVERIFY(m_tab->junk_cleanup()->junk_hits().isEmpty());
        QCOMPARE(m_tab->junk_list->count(), 0);
    }

    void invalid_folder_starts_nothing_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString() << "Choose a valid scan root first.";
        QTest::newRow("missing") << QStringLiteral("/no/such/folder")
                                 << "The library folder no longer exists:\n/no/such/folder\n\nChoose a valid scan root first.";
    }
    void invalid_folder_starts_nothing()
    {
        QFETCH(QString, root);
        QFETCH(QString, text);
        m_root = root;
        ModalResponder responder;
        m_tab->scan_screenshots();
        m_tab->scan_large_files();
        m_tab->scan_quality_issues();
        m_tab->scan_junk_files();
        // One box from each of the four scans; the junk scan has to stop before its options
        // dialog, which nothing here would accept.
        QCOMPARE(responder.titles, QStringList(4, "Invalid folder"));
        QCOMPARE(responder.texts, QStringList(4, text));
        QVERIFY(!m_ops->any_operation());
    }

    void dashboard_preview_wraps()
    {
        const QString a = lib("2021/sharp.jpg"), b = lib("2021/black.jpg"), c = lib("shots/IMG_SNIP_4.jpg");
        // Five paths go in and three stay, in order of first appearance: the second a is a repeat
        // and missing.jpg is not on disk.
        m_tab->_set_dashboard_preview_paths({a, b, a, lib("missing.jpg"), c});
        QCOMPARE(m_tab->dashboard_preview_paths, (QStringList{a, b, c}));
        QCOMPARE(m_tab->dashboard_counter->text(), QStringLiteral("1 / 3"));
        m_tab->dashboard_prev_image();
        // One step back from index 0 wraps to the last of three, 2, and one step on from there
        // wraps to 0.
        QCOMPARE(m_tab->dashboard_preview_index, 2);
        m_tab->dashboard_next_image();
        QCOMPARE(m_tab->dashboard_preview_index, 0);
        m_tab->_set_dashboard_preview_paths({});
        QCOMPARE(m_tab->dashboard_counter->text(), QStringLiteral("0 / 0"));
        // With no paths there is no length to wrap by, so the index has to stay at 0.
        m_tab->dashboard_next_image();
        QCOMPARE(m_tab->dashboard_preview_index, 0);
    }
};

TIDYFOLD_TEST_CLASS(AdvancedCleanupTabTest);
#include "test_advanced_cleanup_tab.moc"
