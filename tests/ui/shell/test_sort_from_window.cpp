// The Sort button of the main window, end to end: the window's own catalog,
// services and sort-done handling on a small library.
#include "shell_fixtures.h"
#include "support/media_fixtures.h"
#include "support/modal_responder.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include "app/settings.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTextEdit>
#include <QDirIterator>
#include <QPushButton>
#include <QTest>

using namespace tidyfold;
using namespace tidyfold::testing;

class SortFromWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sort_button_sorts_the_library()
    {
        TempHome home;
        QTemporaryDir lib;
        const QString root = lib.path();
        QVERIFY(write_image(root + "/inbox/a.jpg", 24, 16, ExifFields{"Cam", "X", "", "2019:04:02 09:00:00", ""}));
        QVERIFY(write_image(root + "/inbox/b.jpg", 24, 16, ExifFields{"Cam", "X", "", "2021:12:24 18:30:00", ""}));
        SettingsStore store;
        store.settings()["last_scan_root"] = root.toStdString();
        QVERIFY(store._save_settings());

        ShellRig rig;
        TidyfoldWindow w(rig.options());
        QCOMPARE(w.root_edit->text(), root);
        w.sort_tab->image_compression_check->setChecked(false);
        w.sort_tab->video_compression_check->setChecked(false);

        ModalResponder modal(QMessageBox::Yes);
        w.sort_tab->sort_compress_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.titles.contains("Empty Folder Cleanup"), 20000);
        QVERIFY(modal.titles.contains("Sorting Complete"));
        QVERIFY(QFileInfo::exists(root + "/2019/April/a.jpg"));
        QVERIFY(QFileInfo::exists(root + "/2021/December/b.jpg"));
        QVERIFY(!QFileInfo::exists(root + "/inbox"));
        QTRY_VERIFY(
w.log_box->toPlainText().contains("Empty folder cleanup complete: deleted 1, failed 0."));
    }
};

TIDYFOLD_TEST_CLASS(SortFromWindowTest);
#include "test_sort_from_window.moc"
