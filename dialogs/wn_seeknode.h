#pragma once

#include "platform/forms.h"

class Modals;
class QLabel;
class QLineEdit;
class TExplorerButton;
class Outline;

// Finds a node by part of its name while the user types; not modal.
class TFM_SeekNode : public TForm
{
    Q_OBJECT
public:
    // An error that escapes one of the dialog's handlers is reported through modals.
    explicit TFM_SeekNode(Modals& modals, QWidget* parent = nullptr);

    // The outline searched: the one the main window shows.
    void setOutline(Outline* outline) { m_outline = outline; }

    // The longest seek text.
    static constexpr int MaxSeekLength = 30;

    QLabel* Label1 = nullptr;
    QLineEdit* EDT_SeekNode = nullptr;
    TExplorerButton* ExplorerButton1 = nullptr; // up: search from the first node
    TExplorerButton* ExplorerButton2 = nullptr; // down: search on after the match
    QLabel* LB_Counter = nullptr;

    // The handlers let the outline's errors through; the bindings report them.
    void FM_SeekNodeOnShow();
    void FM_SeekNodeOnActivate();
    void EDT_SeekNodeOnChange();
    void ExplorerButton1OnClick();
    void ExplorerButton2OnClick();

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showCounter(int position);
    void fitCounter();

    static constexpr int CounterLeft = 258;

    Modals& m_modals;
    Outline* m_outline = nullptr;
    bool m_setUp = false;
};
