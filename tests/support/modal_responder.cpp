/*
 * A 10 ms timer keeps firing inside the nested event loop of a modal message box, so each poll can
 * record and close the box that blocks the test.
 */
#include "support/modal_responder.h"

#include <QAbstractButton>
#include <QApplication>

namespace tidyfold::testing {

ModalResponder::ModalResponder(QMessageBox::StandardButton default_answer) : m_default(default_answer)
{
    connect(&m_timer, &QTimer::timeout, this, &ModalResponder::poll);
    m_timer.start(10);
}

void ModalResponder::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    titles << box->windowTitle();
    texts << box->text();
    QMessageBox::StandardButton answer = m_default;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    QAbstractButton *button = box->button(answer);
    // A box may lack the wanted button: with answer Ok on a Yes/No box, button(Ok) is null and No
    // gets clicked.
    for (auto fallback : {QMessageBox::No, QMessageBox::Ok, QMessageBox::Close}) {
        if (!button)
            button = box->button(fallback);
    }
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().first();
    if (button)
        button->click();
    else
        box->done(answer);
}

}  // namespace tidyfold::testing
