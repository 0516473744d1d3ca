#pragma once

#include "platform/modals.h"

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>

// A dialog form: it ends with a modal result, and closing its window gives
// the abort result.
class TForm : public QDialog
{
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr) : QDialog(parent) {}

    void reject() override { done(mrAbort); }

protected:
    // Off: Escape does nothing, instead of ending the form with the abort result.
    void setEscapeEnds(bool on) { m_escapeEnds = on; }
    // Off: the form has no close command, and a close the window system
    // asks for anyway is refused; the program can still close it.
    void setCloseCommand(bool on) { m_closeCommand = on; }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (!m_escapeEnds && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        if (!m_closeCommand && event->spontaneous()) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }

private:
    bool m_escapeEnds = true;
    bool m_closeCommand = true;
};
