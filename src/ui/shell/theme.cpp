/*
 * Turns a table of selector and declaration pairs into one Qt style sheet and puts it on a window
 * together with the base font. theme_style_sheet walks RULES from top to bottom, swaps palette
 * names for their values and joins the results, so the table's order becomes the cascade order of
 * the sheet. apply_theme_to hands that text to the window, from which the widgets inside take
 * their look. Nothing is cached: each call builds the text anew.
 */
#include "ui/shell/theme.h"

#include "app/constants.h"
#include "ui/common/app_icon.h"

#include <QFont>
#include <QWidget>

namespace tidyfold {

namespace {

// One block of the sheet. When several blocks match a widget, Qt takes the more specific selector
// and, at a tie, the later one. A hovered secondary button matches both the plain hover block and
// the plain secondary block, which tie; the block that names tier and hover together outranks them
// and gives #E3CCAB. Without it the later hover block would win with #A97C50, so a new tier needs
// its own block for each state in which it must differ.
struct Rule {
    // Goes into the sheet unchanged, since palette names are looked up in the declarations alone.
    // Object names and property values in it must match what the builders set, letter for letter.
    const char *selector;
    // Written without a closing semicolon, because theme_style_sheet adds the last one. A later
    // block need not repeat what an earlier one set: the second QStatusBar block changes the color
    // to ACCENT_DARK, while the background #DCC8B2 of the first stays in force.
    const char *declarations;
};

// Order matters: at equal specificity the later rule wins. Capitalised names
// are replaced by the palette constant of that name.
constexpr Rule RULES[] = {
    {"QMainWindow", "background: BG_COLOR"},
    {"QDialog", "background: BG_COLOR"},
    {"QWidget", "color: ACCENT_DARK"},
    {"QLabel#appTitle",
     "background: transparent; color: ACCENT_DARK; font-size: 16pt; font-weight: bold; margin: 0px; padding: 0px"},
    {"QLabel#appIcon", "background: transparent; min-width: 30px; min-height: 30px"},
    {"QWidget#folderSummaryBar", "background: #FBF1DE; border: 1px solid ACCENT_LIGHT; border-radius: 10px"},
    {"QLabel#folderSummaryText", "background: transparent; border: none; padding: 0px; color: ACCENT_DARK"},
    {"QPushButton#changeFolderBtn", "padding: 5px 12px"},
    {"QWidget#folderDropZone",
     "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #FFF9F2, stop:1 #F6E8D1); "
     "border: 2px dashed ACCENT_COLOR; border-radius: 24px"},
    {"QWidget#folderDropZone[dragActive=\"true\"]", "background: #FCF1E0; border: 2px solid #A97C50"},
    {"QLabel#folderDropIcon, QLabel#folderDropTitle, QLabel#folderDropSubtitle, QLabel#folderDropFooter",
     "background: transparent"},
    {"QLabel#folderDropTitle", "font-size: 20pt; font-weight: bold"},
    {"QLabel#folderDropSubtitle", "font-size: 12pt; color: #5D4037"},
    {"QLabel#folderDropFooter", "font-size: 12pt; color: ACCENT_COLOR; font-weight: bold"},
    {"QLabel#tabDescription",
     "background: #E7D1A8; border: 1px solid #C8A96E; border-radius: 8px; padding: 7px 10px; color: #4E342E"},
    {"QWidget#loadingBlock", "background: #F7EBDD; border: 1px solid ACCENT_LIGHT; border-radius: 8px"},
    {"QWidget#globalLoadingOverlay", "background: rgba(249, 245, 235, 0.86)"},
    {"QWidget#globalLoadingBlock",
     "background: rgba(247, 235, 221, 0.98); border: 1px solid ACCENT_LIGHT; border-radius: 18px"},
    {"QLabel#loadingBlockLabel", "background: transparent; color: ACCENT_DARK; font-weight: bold"},
    {"QCheckBox", "spacing: 8px"},
    {"QCheckBox::indicator",
     "width: 16px; height: 16px; border: 1px solid ACCENT_DARK; border-radius: 4px; background: PANEL_COLOR"},
    {"QCheckBox::indicator:checked",
     "background: INFO_PURPLE; border: 1px solid INFO_PURPLE; image: none"},
    {"QCheckBox:disabled", "color: #8A7159"},
    {"QCheckBox::indicator:disabled", "background: #E7DCCF; border: 1px solid #CBB8A0"},
    // A disabled box keeps showing whether it is on: a paler purple.
    {"QCheckBox::indicator:checked:disabled", "background: #B994C9; border: 1px solid #B994C9"},
    {"QTabWidget::pane", "border: 1px solid ACCENT_LIGHT; background: PANEL_COLOR"},
    {"QTabBar::tab",
     "background: #F1E3D1; border: 1px solid ACCENT_LIGHT; border-bottom: none; border-top-left-radius: 6px; "
     "border-top-right-radius: 6px; padding: 6px 10px; margin-right: 2px"},
    {"QTabBar::tab:selected", "background: PANEL_COLOR; font-weight: bold"},
    {"QTabBar::tab:disabled", "background: #E9DED1; color: #A8927C"},
    {"QLabel, QTreeWidget, QListWidget, QTextEdit, QLineEdit, QComboBox, QSpinBox", "background: PANEL_COLOR"},
    {"QLineEdit, QTextEdit, QComboBox, QListWidget, QTreeWidget, QDateEdit",
     "border: 1px solid ACCENT_LIGHT; border-radius: 6px; padding: 4px"},
    {"QListWidget::item:selected, QTreeWidget::item:selected",
     "background: #EAD7F2; color: #4E342E; border: 2px solid #B879C9"},
    {"QListWidget::item:selected:active, QTreeWidget::item:selected:active", "background: #EAD7F2; color: #4E342E"},
    {"QListWidget::item:selected:!active, QTreeWidget::item:selected:!active",
     "background: #F2E5F7; color: #4E342E"},
    {"QListWidget::item:focus, QTreeWidget::item:focus", "border: none; outline: 0"},
    {"QListWidget#mediaBrowserList::item:selected", "background: #EAD7F2; color: #4E342E; border: none; outline: 0"},
    {"QListWidget#mediaBrowserList::item:focus", "border: none; outline: 0"},
    {"QSpinBox",
     "border: 1px solid ACCENT_LIGHT; border-radius: 6px; padding: 4px 22px 4px 4px; background: PANEL_COLOR"},
    {"QSpinBox::up-button, QSpinBox::down-button",
     "subcontrol-origin: border; width: 18px; background: #F1E3D1; border-left: 1px solid ACCENT_LIGHT"},
    {"QSpinBox::up-button", "subcontrol-position: top right; border-top-right-radius: 6px"},
    {"QSpinBox::down-button",
     "subcontrol-position: bottom right; border-bottom-right-radius: 6px; border-top: 1px solid ACCENT_LIGHT"},
    {"QSpinBox::up-button:hover, QSpinBox::down-button:hover", "background: #E9D4B8"},
    {"QSpinBox::up-button:pressed, QSpinBox::down-button:pressed", "background: #D8BE97"},
    {"QSpinBox::up-arrow", "image: url(:/icons/spin-up.svg); width: 10px; height: 6px"},
    {"QSpinBox::down-arrow", "image: url(:/icons/spin-down.svg); width: 10px; height: 6px"},
    {"QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off", "image: url(:/icons/spin-up-disabled.svg)"},
    {"QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off", "image: url(:/icons/spin-down-disabled.svg)"},
    {"QLineEdit:disabled, QTextEdit:disabled, QComboBox:disabled, QListWidget:disabled, QTreeWidget:disabled, "
     "QSpinBox:disabled, QDateEdit:disabled",
     "background: #E9DED1; color: #8A7159; border: 1px solid #D2C1AE"},
    {"QSpinBox::up-button:disabled, QSpinBox::down-button:disabled",
     "background: #E1D3C2; border-left: 1px solid #D2C1AE"},
    {"QDateEdit", "padding-right: 22px"},
    {"QDateEdit::drop-down",
     "subcontrol-origin: padding; subcontrol-position: top right; width: 18px; border-left: 1px solid ACCENT_LIGHT"},
    {"QComboBox::drop-down:disabled, QDateEdit::drop-down:disabled",
     "background: #E1D3C2; border-left: 1px solid #D2C1AE"},
    // The date fields' styled drop-down button draws its arrow itself.
    {"QDateEdit::down-arrow", "image: url(:/icons/spin-down.svg); width: 10px; height: 6px"},
    {"QDateEdit::down-arrow:disabled", "image: url(:/icons/spin-down-disabled.svg)"},
    {"QCalendarWidget QToolButton",
     "background: PANEL_COLOR; border: 1px solid ACCENT_LIGHT; border-radius: 6px; padding: 4px 18px 4px 8px; "
     "min-width: 72px; color: ACCENT_DARK"},
    {"QCalendarWidget QToolButton::menu-indicator",
     "subcontrol-origin: padding; subcontrol-position: center right; right: 6px"},
    {"QMessageBox QLabel", "background: transparent"},
    {"QPushButton", "background: ACCENT_COLOR; color: #F9F5EB; border-radius: 8px; padding: 6px 10px"},
    {"QPushButton[buttonTier=\"secondary\"]", "background: #D8BE97; color: ACCENT_DARK"},
    {"QPushButton[buttonTier=\"highlight\"]", "background: INFO_PURPLE; color: #F9F5EB"},
    {"QPushButton:hover", "background: #A97C50"},
    {"QPushButton[buttonTier=\"secondary\"]:hover", "background: #E3CCAB"},
    {"QPushButton[buttonTier=\"highlight\"]:hover", "background: #8E24AA"},
    {"QPushButton:pressed", "background: #6D4C41"},
    {"QPushButton[buttonTier=\"secondary\"]:pressed", "background: #C8AA7E"},
    {"QPushButton[buttonTier=\"highlight\"]:pressed", "background: #6A1B9A"},
    {"QPushButton:disabled", "background: #C8B8A8; color: #F9F5EB"},
    {"QPushButton[buttonTier=\"secondary\"]:disabled", "background: #E3D6C5; color: #8A7159"},
    {"QPushButton[buttonTier=\"highlight\"]:disabled", "background: #D1B4DE; color: #F9F5EB"},
    {"QToolButton", "background: #F1E3D1; border: 1px solid ACCENT_LIGHT; border-radius: 6px; padding: 3px"},
    {"QToolButton#organizerCircleButton", "border-radius: 14px; font-weight: 700; font-size: 16px; padding: 0px"},
    {"QToolButton#organizerCircleButton:hover", "background: #E9D4B8"},
    {"QProgressBar",
     "border: 0px; border-radius: 2px; background: #CDB69F; color: #FFFFFF; text-align: center; padding: 0px"},
    {"QProgressBar::chunk", "background: ACCENT_COLOR; border-radius: 2px"},
    {"QStatusBar", "background: #DCC8B2; color: PANEL_COLOR; border-top: 1px solid ACCENT_DARK"},
    {"QStatusBar::item", "border: none"},
    {"QStatusBar QLabel", "color: PANEL_COLOR"},
    // The status texts must be readable: the bar's own messages in the dark
    // text color, the progress text on a groove dark enough for white.
    {"QStatusBar", "color: ACCENT_DARK"},
    {"QStatusBar QLabel", "color: ACCENT_DARK"},
    {"QStatusBar QProgressBar", "background: #8D6E63"},
    {"QStatusBar QProgressBar::chunk", "background: ACCENT_DARK"},
    // A disabled menu item (the tray's "Start at login" without a program
    // path) must not look like one that can be chosen.
    {"QMenu::item:disabled", "color: #A8927C"},
    // The result tabs' splitters start with their right panel collapsed: the
    // handle is drawn wide and gripped so that it can be seen and dragged.
    {"QSplitter::handle:horizontal",
     "background: #E3CCAB; border-left: 1px solid #C8AA7E; border-right: 1px solid #C8AA7E; width: 10px; "
     "image: url(:/icons/splitter-grip.svg)"},
    {"QSplitter::handle:horizontal:hover", "background: #D8BE97"},
    // A dialog's title and its explanatory lines (the junk options, the
    // Contact form): dialogs only set these object names.
    {"QLabel#contactTitle",
     "font-size: 16pt; font-weight: bold; color: ACCENT_DARK; margin: 0px; padding: 0px"},
    {"QLabel#contactSubtitle", "color: #5D4037; margin: 0px; padding: 0px"},
    // A tab page's scroll area shows the page behind it.
    {"QScrollArea#tabScrollArea, QWidget#tabScrollContent", "background: transparent; border: none"},
};

}  // namespace

// Builds the text in one pass, one line per rule. The QMainWindow rule, for example, yields the
// selector, then in braces the background with the value of BG_COLOR in place of the name.
QString theme_style_sheet()
{
    // The names the table may use. A constant used in RULES but absent here would reach Qt as
    // plain text and not as a color, so a new one has to be added in both places. No name in this
    // list is part of another, so no entry can eat into a longer name.
    const std::pair<QString, QString> palette[] = {
        {QStringLiteral("ACCENT_COLOR"), ACCENT_COLOR}, {QStringLiteral("ACCENT_DARK"), ACCENT_DARK},
        {QStringLiteral("ACCENT_LIGHT"), ACCENT_LIGHT}, {QStringLiteral("INFO_PURPLE"), INFO_PURPLE},
        {QStringLiteral("BG_COLOR"), BG_COLOR},         {QStringLiteral("PANEL_COLOR"), PANEL_COLOR},
    };
    QString sheet;
    for (const Rule &rule : RULES) {
        // The copy is needed because replace changes the string in place while RULES is constant.
        // fromLatin1 reads one byte as one character, so the table's texts have to stay within
        // Latin-1.
        QString declarations = QString::fromLatin1(rule.declarations);
        // Replaces every occurrence, so INFO_PURPLE in the checked indicator is filled in for both
        // background and border. The match is case-sensitive, which leaves property names such as
        // color alone.
        for (const auto &[name, value] : palette)
            declarations.replace(name, value);
        // Appending keeps the table's order, on which ties between equally specific selectors
        // depend; sorting or grouping the blocks here would change which one wins.
        sheet += QString::fromLatin1(rule.selector) + QStringLiteral(" { ") + declarations +
                 QStringLiteral("; }\n");
    }
    return sheet;
}

// Sets the look on one widget and, through Qt's inheritance of fonts and style sheets, on the
// widgets inside it. A second call replaces both settings, so blocks do not pile up. A null window
// leaves everything as it was.
void apply_theme_to(QWidget *window)
{
    if (!window)
        return;
    // The sheet names pictures under :/icons/, such as the spin box arrows and the splitter grip,
    // which Qt looks up in the program's resources; this call therefore stands before the sheet is
    // set.
    ensure_icon_resources();
    // This is the base for widgets whose blocks give no font size. Where a block sets one, the
    // sheet takes precedence: the label appTitle is drawn at 16pt and not at the 10 of
    // THEME_FONT_POINT_SIZE.
    window->setFont(QFont(theme_font_family(), THEME_FONT_POINT_SIZE));
    window->setStyleSheet(theme_style_sheet());
}

}  // namespace tidyfold
