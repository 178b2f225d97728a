/*
 * Pins the extension sets and the default junk rules as plain values, so a change to either shows
 * up here.
 */
#include "app/constants.h"
#include "support/test_main.h"

#include <QTest>

class ConstantsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void media_extension_sets()
    {
        using namespace tidyfold;
        QCOMPARE(IMAGE_EXTENSIONS.size(), 7);
        QCOMPARE(VIDEO_EXTENSIONS.size(), 9);
        // 7 + 9 = 16 holds only while no extension is both an image and a video; a shared one
        // would make the set smaller.
        QCOMPARE(MEDIA_EXTENSIONS.size(), 16);
        QVERIFY(MEDIA_EXTENSIONS.contains(QStringLiteral(".webp")));
        QVERIFY(MEDIA_EXTENSIONS.contains(QStringLiteral(".mpeg")));
        QVERIFY(!MEDIA_EXTENSIONS.contains(QStringLiteral(".tif")));
        // The lookup is exact about case, so an extension must be lower-cased before it is looked
        // up.
        QVERIFY(!MEDIA_EXTENSIONS.contains(QStringLiteral(".JPG")));
    }

    void junk_rules_in_order()
    {
        const auto &rules = tidyfold::JUNK_SCAN_DEFAULT_RULES();
        // Rules are checked by position, so inserting or reordering one fails the test.
        QCOMPARE(rules.size(), 8);
        QCOMPARE(rules[0].key, QStringLiteral("ext:.tmp"));
        QCOMPARE(rules[0].kind, QStringLiteral("extension"));
        QCOMPARE(rules[0].pattern, QStringLiteral(".tmp"));
        QVERIFY(!rules[2].default_on);
        QCOMPARE(rules[6].key, QStringLiteral("wild:.trash*"));
        QCOMPARE(rules[6].kind, QStringLiteral("wildcard"));
        QCOMPARE(rules[6].label, QStringLiteral(".trash*"));
        QVERIFY(rules[7].default_on);
    }
};

TIDYFOLD_TEST_CLASS(ConstantsTest);
#include "test_constants.moc"
