#pragma once

#include "platform/forms.h"
#include "tree/tidy.h"

#include <functional>
#include <vector>

class LinkTree;
class QLabel;
class QPushButton;
class QTreeWidget;

// Lists the links whose addresses are the same, group by group, with the
// folders they lie in; its buttons keep the first link of a group and kill
// the others.
class TFM_Duplicates : public TForm
{
    Q_OBJECT
public:
    explicit TFM_Duplicates(QWidget* parent = nullptr);

    // Shows the groups, their links named as the tree names them.
    void setGroups(const LinkTree& tree, std::vector<DuplicateGroup> groups);
    const std::vector<DuplicateGroup>& groups() const { return m_groups; }
    // Selects group `group` (its first row).
    void selectGroup(std::size_t group);

    // Keeps the first link of each of these groups and kills the others;
    // set by the main window, which then shows the groups left.
    std::function<void(const std::vector<DuplicateGroup>& groups)> OnKeepFirst;

    QLabel* LB_Count = nullptr;
    QTreeWidget* LV_Groups = nullptr;
    QPushButton* EB_KeepFirst = nullptr;    // the selected groups
    QPushButton* EB_KeepFirstAll = nullptr; // every group
    QPushButton* EB_Close = nullptr;

    void EB_KeepFirstOnClick();
    void EB_KeepFirstAllOnClick();

private:
    std::vector<DuplicateGroup> m_groups;
};
