// The Contact window: an address, a subject and a message, checked on the GUI
// thread and sent on a thread of its own through the support request.
#include "ui/update/contact_window.h"

#include "app/constants.h"
#include "platform/worker_threads.h"
#include "ui/common/app_icon.h"
#include "ui/ops/message_boxes.h"
#include "ui/update/updates_feature.h"
#include "update/support_contact.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QVBoxLayout>

namespace tidyfold {

// The fields are checked in the order they stand in the form and the first problem ends the check,
// so the user sees one message at a time. The arguments must be trimmed already: a message of
// spaces alone is not empty and would pass. When there is no problem, field is left as it was.
QString _contact_field_problem(const QString &email, const QString &subject, const QString &message, QString *field)
{
    static const QRegularExpression address(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // Sets the field's name and returns the text in one step, so each check is a single return. A
    // caller that needs no name passes null. The texts are read as Latin-1, so they must stay
    // within it.
    auto fail = [field](const char *name, const char *text) {
        if (field)
            *field = QString::fromLatin1(name);
        return QString::fromLatin1(text);
    };
    if (email.isEmpty())
        return fail("email", "Your email ID is required.");
    if (!address.match(email).hasMatch())
        return fail("email", "Please enter a valid email ID.");
    if (subject.isEmpty())
        return fail("subject", "Subject is required.");
    if (message.isEmpty())
        return fail("message", "Message is required.");
    return {};
}

namespace {

// The parent is the main window and not the form, so the box does not depend on the form still
// being open. It blocks until it is dismissed.
void show_sent_confirmation(QWidget *main_window)
{
    QDialog sent(main_window);
    sent.setWindowIcon(app_icon());
    sent.setWindowTitle(QStringLiteral("Contact"));
    sent.setModal(true);
    sent.setMinimumWidth(380);
    auto *layout = new QVBoxLayout(&sent);
    auto *title = new QLabel(QStringLiteral("Contact"));
    title->setObjectName(QStringLiteral("contactSentTitle"));
    auto *text = new QLabel(QStringLiteral("Message sent."));
    text->setObjectName(QStringLiteral("contactSentText"));
    text->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("OK"));
    QObject::connect(ok, &QPushButton::clicked, &sent, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
    sent.setStyleSheet(QStringLiteral("QDialog { background: %1; }"
                                      "QLabel#contactSentTitle { font-size: 12pt; font-weight: 700; color: %2; }"
                                      "QLabel#contactSentText { color: #4E342E; }")
                           .arg(PANEL_COLOR, ACCENT_DARK));
    sent.exec();
}

// The form's widgets, in a modal dialog of its own.
struct ContactForm {
    // The dialog owns the other widgets through its layouts, so these pointers hold as long as it
    // lives. Copying the struct copies pointers, not widgets.
    QDialog *dialog = nullptr;
    QLineEdit *email = nullptr;
    QLineEdit *subject = nullptr;
    QPlainTextEdit *message = nullptr;
    QPushButton *send = nullptr;
    QPushButton *close = nullptr;
};

void add_contact_header(QVBoxLayout *layout)
{
    auto *header = new QHBoxLayout();
    auto *titles = new QVBoxLayout();
    auto *title = new QLabel(QStringLiteral("Contact"));
    title->setObjectName(QStringLiteral("contactTitle"));
    auto *subtitle = new QLabel(QStringLiteral("Report bugs or share feedback."));
    subtitle->setObjectName(QStringLiteral("contactSubtitle"));
    subtitle->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    // The subtitle wraps at the dialog's width, not at half of it beside a
    // stretch.
    header->addLayout(titles, 1);
    layout->addLayout(header);
}

// Builds the form without connecting or showing anything; that is left to the caller, which must
// also delete the dialog. It is made on the heap because it may have to live on after its exec()
// returns.
ContactForm build_contact_form(QWidget *main_window)
{
    ContactForm form;
    form.dialog = new QDialog(main_window);
    form.dialog->setWindowIcon(app_icon());
    form.dialog->setWindowTitle(QStringLiteral("Contact"));
    form.dialog->setModal(true);
    form.dialog->setMinimumSize(560, 420);
    auto *layout = new QVBoxLayout(form.dialog);
    add_contact_header(layout);

    form.email = new QLineEdit();
    form.email->setObjectName(QStringLiteral("email_input"));
    form.email->setPlaceholderText(QStringLiteral("name@example.com"));
    // Filled in beforehand, so the subject check fails just when the user clears the field.
    form.subject = new QLineEdit(QStringLiteral("Regarding ") + APP_NAME + QStringLiteral(" v") + APP_VERSION);
    form.subject->setObjectName(QStringLiteral("subject_input"));
    form.subject->setPlaceholderText(QStringLiteral("Enter subject"));
    form.message = new QPlainTextEdit();
    form.message->setObjectName(QStringLiteral("message_input"));
    form.message->setPlaceholderText(QStringLiteral("Describe your issue or feedback..."));
    form.message->setMinimumHeight(140);
    layout->addWidget(new QLabel(QStringLiteral("Your email ID *")));
    layout->addWidget(form.email);
    layout->addWidget(new QLabel(QStringLiteral("Subject *")));
    layout->addWidget(form.subject);
    layout->addWidget(new QLabel(QStringLiteral("Message *")));
    layout->addWidget(form.message);

    auto *buttons = new QHBoxLayout();
    form.send = new QPushButton(QStringLiteral("Send"));
    form.send->setObjectName(QStringLiteral("btn_send"));
    form.close = new QPushButton(QStringLiteral("Close"));
    form.close->setObjectName(QStringLiteral("btn_close"));
    buttons->addWidget(form.send);
    buttons->addStretch(1);
    buttons->addWidget(form.close);
    layout->addLayout(buttons);

    form.dialog->setStyleSheet(
        QStringLiteral("QDialog { background: %1; }"
                       "QLabel#contactTitle { font-size: 16pt; font-weight: bold; color: %2; margin: 0px; padding: 0px; }"
                       "QLabel#contactSubtitle { color: #5D4037; margin: 0px; padding: 0px; }")
            .arg(PANEL_COLOR, ACCENT_DARK));
    return form;
}

using SupportSender = std::function<std::pair<bool, QString>(const QString &email, const QString &subject,
                                                             const QString &message, const QString &device_id)>;

// What the user typed, with the identifier read on the GUI thread.
struct SupportRequest {
    // Plain copies of the text, so the sending thread never touches a widget.
    QString email, subject, message, device_id;
};

// Sends on a thread of its own; the outcome reaches the bridge (on the GUI
// thread) when it is still there.
void send_in_background(_SendBridge *send_bridge, const SupportSender &send, const SupportRequest &request)
{
    // Guarded, so the worker can tell whether the bridge is still there once the send is over.
    QPointer<_SendBridge> bridge = send_bridge;
    try {
        platform::start_detached_worker([bridge, send, request] {
            QThread::currentThread()->setObjectName(QStringLiteral("TidyfoldSupportEmailSender"));
            std::pair<bool, QString> result;
            try {
                // An empty sender means the hook was not set, and the real support request is
                // used. Either call may block, which is why it runs here and not on the GUI
                // thread.
                result = send ? send(request.email, request.subject, request.message, request.device_id)
                              : _send_support_via_api(request.email, request.subject, request.message,
                                                      request.device_id);
            } catch (const std::exception &e) {
                // A thrown error becomes a failed result, so the form still hears that the send is
                // over and gives its buttons back.
                result = {false, QStringLiteral("Could not send message.\n\n") + QString::fromUtf8(e.what())};
            }
            // The bridge lives on the GUI thread; the form outlives a pending send.
            if (bridge)
                Q_EMIT bridge->finished(result.first, result.second);
        });
    } catch (...) {
        // No worker runs in this case, so the failure is reported from here through the same
        // signal, and the form needs one handler for both.
        Q_EMIT send_bridge->finished(false, QStringLiteral("Could not send message.\n\nThe sending thread could "
                                                           "not be started."));
    }
}

}  // namespace

void UpdatesFeature::show_contact()
{
    QWidget *main_window = m_context.window;
    const ContactForm form = build_contact_form(main_window);
    QDialog *dialog = form.dialog;
    last_contact_dialog = dialog;

    // A child of the dialog, so it lives on the GUI thread and exactly as long as the form does.
    auto *send_bridge = new _SendBridge(dialog);
    // The identifier is read here, on the GUI thread, and travels with each send.
    const QString device_id = m_context.settings ? support_device_id(*m_context.settings) : QString();
    const SupportSender send = m_hooks.send_support;
    // The form outlives a send that is still on its way; it goes once it is
    // closed and no send is pending.
    auto pending = std::make_shared<bool>(false);
    // Shared between this function and the two handlers below, which capture by copy: a plain bool
    // would give each its own value. Both flags are used on the GUI thread alone, so they need no
    // lock.
    auto closed = std::make_shared<bool>(false);

    QObject::connect(form.close, &QPushButton::clicked, dialog, &QDialog::close);
    QObject::connect(form.send, &QPushButton::clicked, dialog, [=] {
        const SupportRequest request{form.email->text().trimmed(), form.subject->text().trimmed(),
                                     form.message->toPlainText().trimmed(), device_id};
        QString field;
        const QString problem = _contact_field_problem(request.email, request.subject, request.message, &field);
        if (!problem.isEmpty()) {
            // The name set by the check picks the widget that gets the focus, and any name other
            // than "email" or "subject" means the message. The casts give the branches one common
            // pointer type.
            _show_warning(dialog, QStringLiteral("Contact"), problem);
            (field == u"email" ? static_cast<QWidget *>(form.email)
                               : field == u"subject" ? static_cast<QWidget *>(form.subject) : form.message)
                ->setFocus();
            return;
        }
        // With Send disabled no second send can start before the first is answered, so one pending
        // flag is enough. Close is disabled as well, yet Escape or the title bar can still end the
        // dialog, and the closed flag is there for that.
        form.send->setEnabled(false);
        form.close->setEnabled(false);
        form.send->setText(QStringLiteral("Sending..."));
        *pending = true;
        send_in_background(send_bridge, send, request);
    });
    // Queued, so the handler runs on the GUI thread from the event loop, also when the signal is
    // emitted there because the thread did not start. In that case the click handler returns
    // first.
    QObject::connect(send_bridge, &_SendBridge::finished, dialog, [=](bool ok, const QString &info) {
        *pending = false;
        form.send->setEnabled(true);
        form.close->setEnabled(true);
        form.send->setText(QStringLiteral("Send"));
        if (ok) {
            // Shown before the form is accepted, so the form stays open behind it until the user
            // presses OK.
            show_sent_confirmation(main_window);
            dialog->accept();
        } else {
            _show_warning(dialog, QStringLiteral("Contact"), info);
        }
        // True just when the form was closed during the send: the function below has returned
        // already and left the deletion to this handler. It is deferred because this code runs as
        // a slot in the dialog's context.
        if (*closed && !*pending)
            dialog->deleteLater();
    }, Qt::QueuedConnection);

    dialog->exec();
    *closed = true;
    // In the usual case nothing is pending and the form goes here. If the user closed it while a
    // send was under way, deleting it would take the bridge along, so it stays hidden until the
    // result arrives.
    if (!*pending)
        dialog->deleteLater();
}

}  // namespace tidyfold
