/*
 * Checks the look of the application on real widgets, by reading pixels, fonts and palettes, and
 * checks which font family is picked from a list of installed names. The widget tests build a
 * small window, call apply_theme_to on it, and measure only after the window or dialog is exposed,
 * when the style has been applied. Each test reads its rows from the slot of the same name ending
 * in _data, so column names and types must agree in both. Colors are compared as text with
 * QColor::name(), which gives lower-case #rrggbb, so expected values must be lower case too.
 */
#include "app/constants.h"
#include "support/test_main.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

using namespace tidyfold;

class ThemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void button_colors_data()
    {
        QTest::addColumn<QString>("tier");
        QTest::addColumn<QString>("state");  // "", "hover", "pressed" or "disabled"
        QTest::addColumn<QString>("background");
        // An empty tier leaves the buttonTier property unset, so these rows see the plain rule
        // alone.
        QTest::newRow("plain") << QString() << "" << "#8b5a2b";
        QTest::newRow("secondary") << "secondary" << "" << "#d8be97";
        QTest::newRow("highlight") << "highlight" << "" << "#7b1fa2";
        QTest::newRow("plain hover") << QString() << "hover" << "#a97c50";
        QTest::newRow("secondary hover") << "secondary" << "hover" << "#e3ccab";
        QTest::newRow("highlight hover") << "highlight" << "hover" << "#8e24aa";
        QTest::newRow("plain pressed") << QString() << "pressed" << "#6d4c41";
        QTest::newRow("secondary pressed") << "secondary" << "pressed" << "#c8aa7e";
        QTest::newRow("highlight pressed") << "highlight" << "pressed" << "#6a1b9a";
        QTest::newRow("plain disabled") << QString() << "disabled" << "#c8b8a8";
        QTest::newRow("secondary disabled") << "secondary" << "disabled" << "#e3d6c5";
        QTest::newRow("highlight disabled") << "highlight" << "disabled" << "#d1b4de";
    }

    // The tier rules come after the plain rule and win over it, in every state.
    void button_colors()
    {
        QFETCH(QString, tier);
        QFETCH(QString, state);
        QFETCH(QString, background);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new QPushButton(QString());
        // Set before the theme is applied and the window shown: Qt does not evaluate property
        // selectors of a style sheet again when a dynamic property changes later.
        if (!tier.isEmpty())
            button->setProperty("buttonTier", tier);
        button->setEnabled(state != QLatin1String("disabled"));
        button->setFixedSize(80, 30);
        layout->addWidget(button);
        apply_theme_to(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The style draws the button in the asked state, as it does under the
        // mouse or while the button is held down.
        QStyleOptionButton option;
        // Copies the widget's general state, including whether it is enabled, so "disabled"
        // arrives through the real button while hover and pressed are added by hand. The option's
        // text stays empty, so no letters cover the sampled pixel.
        option.initFrom(button);
        if (state == QLatin1String("hover"))
            option.state |= QStyle::State_MouseOver;
        if (state == QLatin1String("pressed"))
            option.state |= QStyle::State_Sunken;
        QImage img(button->size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels. After this fill, a style that paints nothing would
        // read as #000000, which no row expects.
        img.fill(Qt::transparent);
        QPainter painter(&img);
        button->style()->drawControl(QStyle::CE_PushButton, &option, &painter, button);
        painter.end();
        // The middle of the fixed 80 by 30 button, away from border and corners.
        QCOMPARE(img.pixelColor(40, 15).name(), background);
        QCOMPARE(window.font().pointSize(), 10);
    }

    // Every control shows its state: a checked box is a plain purple square
    // (no tick), paler while disabled, spin boxes draw their arrows, a disabled tab looks so.
    void control_states_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("fill");
        QTest::newRow("checked") << true << true << "#7b1fa2";
        QTest::newRow("checked, disabled") << true << false << "#b994c9";
        // The constant is lowered because name() returns lower-case digits.
        QTest::newRow("unchecked") << false << true << PANEL_COLOR.toLower();
        QTest::newRow("unchecked, disabled") << false << false << "#e7dccf";
    }
    void control_states()
    {
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QString, fill);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *box = new QCheckBox(QString());
        box->setChecked(checked);
        box->setEnabled(enabled);
        layout->addWidget(box);
        auto *spin = new QSpinBox;
        spin->setRange(0, 10);
        // The middle of the range keeps both steps possible; at 0 or 10 one step button would
        // count as disabled and could be drawn differently.
        spin->setValue(5);
        spin->setEnabled(enabled);
        spin->setFixedSize(90, 30);
        layout->addWidget(spin);
        auto *tabs = new QTabBar;
        tabs->addTab(QStringLiteral("One"));
        tabs->addTab(QStringLiteral("Two"));
        // Only the second tab changes. The first one added stays the current tab, so the second is
        // measured unselected in every row.
        tabs->setTabEnabled(1, enabled);
        layout->addWidget(tabs);
        apply_theme_to(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QStyleOptionButton option;
        option.initFrom(box);
        // Asks the style where it draws the indicator, so the test does not depend on the layout
        // of the check box.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage img = box->grab().toImage();
        QCOMPARE(img.pixelColor(indicator.left() + 2, indicator.top() + 2).name(), fill);
        int light = 0;
        // Two pixels are left out on each side to skip the border. QRect::right() is the last
        // column inside, so for left 0 and width 16 it is 15 and x runs from 2 to 13.
        for (int y = indicator.top() + 2; y < indicator.bottom() - 1; ++y)
            for (int x = indicator.left() + 2; x < indicator.right() - 1; ++x)
                light += img.pixelColor(x, y).lightness() > 200 && img.pixelColor(x, y).name() != fill;
        QVERIFY2(light <= 4, "the indicator carries a mark");

        // Both step buttons of the spin box carry an arrow: dark pixels in each half.
        const QImage spin_img = spin->grab().toImage();
        // Rows 2 to 13 lie in the upper button and 16 to 27 in the lower one, with the middle of
        // the 30 rows left out. At a width of 90 the columns are 73 to 87. Disabled arrows must
        // pass the same darkness limit.
        for (const auto &[top, bottom] : {std::pair{2, 14}, std::pair{16, 28}}) {
            int dark = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = spin_img.width() - 17; x < spin_img.width() - 2; ++x)
                    dark += spin_img.pixelColor(x, y).lightness() < 170;
            QVERIFY2(dark > 3, qPrintable(QStringLiteral("no arrow in rows %1..%2").arg(top).arg(bottom)));
        }

        const QImage tab_img = tabs->grab().toImage();
        const QRect second = tabs->tabRect(1);
        // Sampled three pixels in from the tab's left edge, to read its background and not its
        // label.
        QCOMPARE(tab_img.pixelColor(second.left() + 3, second.center().y()).name(),
                 QString(enabled ? "#f1e3d1" : "#e9ded1"));
    }

    void dialog_title_labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QString>("color");
        QTest::newRow("title") << "contactTitle" << 16 << true << ACCENT_DARK.toLower();
        QTest::newRow("subtitle") << "contactSubtitle" << -1 << false << "#5d4037";  // the dialog's own size
    }

    // A dialog opened on the window takes its title and explanatory lines
    // from the window's theme, with no sheet of its own.
    void dialog_title_labels()
    {
        QFETCH(QString, name);
        QFETCH(int, points);
        QFETCH(bool, bold);
        QFETCH(QString, color);
        QWidget window;
        apply_theme_to(&window);
        // A child dialog is a window of its own but still inherits its parent's style sheet, which
        // is what this test relies on.
        QDialog dialog(&window);
        auto *layout = new QVBoxLayout(&dialog);
        auto *label = new QLabel(QStringLiteral("Find Junk Files"));
        // The object name selects the theme rule, so it is set before the dialog is shown and its
        // styles are worked out.
        label->setObjectName(name);
        layout->addWidget(label);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // A row with -1 expects no size of its own: the label must then match the dialog's font.
        QCOMPARE(label->font().pointSize(), points > 0 ? points : dialog.font().pointSize());
        QCOMPARE(label->font().bold(), bold);
        // Qt writes a style sheet's text color into the widget's palette, so it can be read
        // without sampling smoothed letters.
        QCOMPARE(label->palette().color(QPalette::WindowText).name(), color);
    }

    void font_family_fallback_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("family");
        // The theme font wins although it is listed second. In the next row a fallback is likewise
        // chosen over a font listed before it, so the order of installed fonts does not decide.
        QTest::newRow("theme font present") << QStringList{"DejaVu Sans", "Trebuchet MS"} << "Trebuchet MS";
        QTest::newRow("Debian: DejaVu Sans") << QStringList{"Nimbus Sans", "DejaVu Sans", "DejaVu Serif"}
                                             << "DejaVu Sans";
        // The match ignores case, and the name comes back as spelled in the installed list.
        QTest::newRow("other fallback, any case") << QStringList{"liberation sans"} << "liberation sans";
    }
    void font_family_fallback()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, family);
        // The list is passed in, so the rows need none of these fonts on the test machine.
        QCOMPARE(theme_font_family(installed), family);
    }
};

TIDYFOLD_TEST_CLASS(ThemeTest);
#include "test_theme.moc"
