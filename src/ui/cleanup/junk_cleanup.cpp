/*
 * Takes the junk scan from the command to its hits. The folder must pass its check and the dialog
 * must be confirmed before a worker starts; stopping at either point leaves the earlier hits
 * untouched. The worker gets copies of what it needs, and its result returns through the hub's
 * junk_done to _on_junk_done, which replaces the hits and passes them on.
 */
#include "ui/cleanup/junk_cleanup.h"

#include "app/constants.h"
#include "app/settings.h"
#include "ui/cleanup/junk_options_dialog.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"

#include <QFileInfo>

namespace tidyfold {

JunkCleanup::JunkCleanup(const WindowContext &context, JunkWalkSource source, QObject *parent)
    : QObject(parent), m_context(context), m_source(std::move(source))
{
    qRegisterMetaType<JunkScanResult>();
}

JunkRules JunkCleanup::current_junk_rules() const
{
    // Nothing is cached: each call builds the rules again, from the defaults when there is no
    // settings store.
    if (!m_context.settings)
        return _junk_scan_rules_from_options(_default_junk_scan_options());
    return _junk_scan_rules_from_settings(m_context.settings->settings());
}

std::optional<JunkScanOptions> JunkCleanup::_show_junk_scan_options_dialog()
{
    const JunkScanOptions loaded = m_context.settings ? _load_junk_scan_options(m_context.settings->settings())
                                                      : _default_junk_scan_options();
    QWidget *window = m_context.window;
    SettingsStore *store = m_context.settings;
    JunkOptionsDialog::Services services;
    services.save = [store](const JunkScanOptions &options) {
        if (store)
            _save_junk_scan_options(*store, options);
    };
    services.show_info = [window](const QString &title, const QString &text) { _show_info(window, title, text); };
    return tidyfold::_show_junk_scan_options_dialog(window, loaded, std::move(services));
}

void JunkCleanup::scan_junk_files()
{
    const QString root = m_context.library_root ? m_context.library_root().trimmed() : QString();
    if (!_require_scan_root(m_context, root))
        return;
    const std::optional<JunkScanOptions> options = _show_junk_scan_options_dialog();
    if (!options)
        return;
    // Built from the returned options, not read back from the settings, so the confirmed choice
    // counts even without a store to save it in.
    const JunkRules rules = _junk_scan_rules_from_options(*options);
    if (!m_context.ops)
        return;
    // A local copy lets the lambda capture values, so the worker does not reach into this object.
    const JunkWalkSource source = m_source;
    const JunkScanHooks hooks = junk_scan_worker_hooks(m_context.ops->shared_signals());
    m_context.ops->run_worker(
        JUNK_SCAN_LABEL,
        [root, rules, source, hooks](const CancelEvent &cancel) {
            return QVariant::fromValue(JunkScanResult{_find_junk_files(root, cancel, rules, source, hooks)});
        },
        &UISignals::junk_done, ADVANCED_TAB_KEY);
}

void JunkCleanup::_on_junk_done(const QVariant &result)
{
    // Replaced before the signal goes out, so a slot that calls junk_hits() already sees the new
    // list.
    m_junk_hits = result.value<JunkScanResult>().hits;
    Q_EMIT junk_results_ready(m_junk_hits);
    if (m_context.ops)
        m_context.ops->_log(QStringLiteral("Junk finder: %1 probable junk files.").arg(m_junk_hits.size()),
                            COLOR_SUCCESS);
}

}  // namespace tidyfold
