#include "app/constants.h"
#include "support/test_main.h"
#include "ui/common/app_icon.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

using namespace tidyfold;

class AppIconTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emblem_pixels()
    {
        const QImage img = _build_fallback_app_icon().pixmap(256, 256).toImage();
        QCOMPARE(img.size(), QSize(256, 256));
        // The arrow is only outlined: inside the shaft the tile shows through.
        QCOMPARE(img.pixelColor(128, 64).name(), QStringLiteral("#d9c2a1"));
        QCOMPARE(img.pixelColor(128, 40).name(QColor::HexRgb), ACCENT_COLOR.toLower());
        QCOMPARE(img.pixelColor(0, 0).alpha(), 0);
        // A bar is filled.
        QCOMPARE(img.pixelColor(128, 165).name(), ACCENT_COLOR.toLower());
    }

    void pixmap_sizes()
    {
        for (int size : {28, 72}) {
            const QPixmap pm = app_icon_pixmap(size);
            QCOMPARE(pm.size(), QSize(size, size));
        }
        QVERIFY(!app_icon().isNull());
    }

    // The shield files stand behind the drawing; both must load as real icons.
    void shipped_shield_files()
    {
        for (const QStringList &paths : {app_icon_svg_candidates(), app_icon_ico_candidates()}) {
            const QString resource = paths.last();
            QVERIFY2(resource.startsWith(QLatin1Char(':')), qPrintable(resource));
            const QIcon icon(resource);
            QVERIFY2(!icon.isNull(), qPrintable(resource));
            const QImage img = icon.pixmap(128, 128).toImage();
            QCOMPARE(img.size(), QSize(128, 128));
            QCOMPARE(img.pixelColor(64, 30).name(), ACCENT_COLOR.toLower());  // the shield
            QCOMPARE(img.pixelColor(6, 64).name(), PANEL_COLOR.toLower());    // the tile around it
        }
    }
};

TIDYFOLD_TEST_CLASS(AppIconTest);
#include "test_app_icon.moc"
