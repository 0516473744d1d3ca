#pragma once

#include "platform/forms.h"
#include "tree/tidy.h"

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

// The links a check found not fine: folder, name, address and result, one
// row each. Not modal: a row selects its link in the tree, and the buttons
// act on the tree through the main window.
class TFM_LinkCheck : public TForm
{
    Q_OBJECT
public:
    explicit TFM_LinkCheck(QWidget* parent = nullptr);

    // The rows, how many links were checked, and how many were not because
    // they are not http or https.
    void setResults(std::vector<CheckedLink> rows, std::size_t checked, std::size_t notChecked = 0);
    std::vector<CheckedLink>& rows() { return m_rows; }
    // Shows the rows again after the main window changed them; rows that
    // became fine are dropped.
    void refresh();
    // The rows selected, in order.
    std::vector<std::size_t> selectedRows() const;

    // "moved (301): https://new.example/", "gone (404)", "unreachable: Connection refused".
    static QString resultText(const LinkCheck& check);

    std::function<void(std::size_t row)> OnSelectRow;
    std::function<void()> OnUpdateMoved;
    std::function<void()> OnKillSelected;

    QLabel* LB_Summary = nullptr;
    QTableWidget* LV_Results = nullptr;
    QLabel* LB_NotChecked = nullptr;
    QPushButton* EB_UpdateMoved = nullptr;
    QPushButton* EB_KillSelected = nullptr;
    QPushButton* EB_Close = nullptr;

private:
    std::vector<CheckedLink> m_rows;
    std::size_t m_checked = 0;
    std::size_t m_notChecked = 0;
};
