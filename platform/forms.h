#pragma once

#include "modals.h"

#include <QDialog>

// A dialog form: it ends with a modal result, and closing its window gives
// the abort result.
class TForm : public QDialog
{
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr) : QDialog(parent) {}

    void reject() override { done(mrAbort); }
};
