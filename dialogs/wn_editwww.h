#pragma once

#include "platform/forms.h"

class QLabel;
class QLineEdit;
class TExplorerButton;

// Asks for a link's name and address.
class TFM_EditNode : public TForm
{
    Q_OBJECT
public:
    explicit TFM_EditNode(QWidget* parent = nullptr);

    // The address field shows at least this much whole.
    static constexpr const char* TypicalAddress =
        "https://www.corvenna.example/products/index.html";

    QLabel* Label1 = nullptr;
    QLineEdit* EditInfo = nullptr;
    TExplorerButton* EB_Abort = nullptr;
    TExplorerButton* EB_Confirm = nullptr;
    QLineEdit* EditWWW = nullptr;

    void FM_EditNodeOnSetupShow();
    // The key as a character; set to null when the character was used up.
    void EditInfoOnKeyPress(QChar& key);
    void EditWWWOnKeyPress(QChar& key);
    void EB_ConfirmOnClick();
    void EB_AbortOnClick();

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_setUp = false;
};
