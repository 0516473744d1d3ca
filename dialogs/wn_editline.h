#pragma once

#include "platform/forms.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class TExplorerButton;

// Asks for a folder name.
class TFM_EditLine : public TForm
{
    Q_OBJECT
public:
    explicit TFM_EditLine(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLineEdit* EditLine = nullptr;
    TExplorerButton* ExplorerButton1 = nullptr; // Confirm
    TExplorerButton* ExplorerButton2 = nullptr; // Abort

    void FM_EditLineOnSetupShow();
    void FM_EditLineOnActivate();
    // The key as a code with its modifiers; true when the key was used up.
    bool EditLineOnScan(const QKeyEvent& key);
    // The key as a character; set to null when the character was used up.
    void EditLineOnKeyPress(QChar& key);
    void ExplorerButton1OnClick();
    void ExplorerButton2OnClick();

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool m_setUp = false;
};
