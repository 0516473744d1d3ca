#pragma once

#include "platform/modals.h"

#include <QCloseEvent>
#include <QDialog>

// A dialog form: it ends with a modal result, and closing its window gives
// the abort result.
class TForm : public QDialog
{
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr) : QDialog(parent) {}

    void reject() override { done(mrAbort); }

protected:
    // Off: the form has no close command, and a close the window system
    // asks for anyway is refused; the program can still close it.
    void setCloseCommand(bool on) { m_closeCommand = on; }

    void closeEvent(QCloseEvent* event) override
    {
        if (!m_closeCommand && event->spontaneous()) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }

private:
    bool m_closeCommand = true;
};
