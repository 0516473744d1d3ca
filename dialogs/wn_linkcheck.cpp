#include "dialogs/wn_linkcheck.h"

#include "dialogs/dialog_look.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

TFM_LinkCheck::TFM_LinkCheck(QWidget* parent) : TForm(parent)
{
    setObjectName(QStringLiteral("FM_LinkCheck"));
    setWindowTitle(QStringLiteral("Check links"));
    setModal(false);
    resize(760, 420);

    LB_Summary = new QLabel(this);
    LV_Results = new QTableWidget(0, 4, this);
    LV_Results->setHorizontalHeaderLabels({QStringLiteral("Folder"), QStringLiteral("Name"),
                                           QStringLiteral("Address"), QStringLiteral("Result")});
    LV_Results->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV_Results->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LV_Results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_Results->verticalHeader()->hide();
    // The result always shows whole; the address takes what is left, and a
    // long folder path shows its end.
    QHeaderView* header = LV_Results->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    LV_Results->setItemDelegateForColumn(0, new ElideStartDelegate(LV_Results));

    LB_NotChecked = new QLabel(this);
    LB_NotChecked->hide();

    EB_UpdateMoved = new QPushButton(QStringLiteral("Update moved addresses"), this);
    EB_KillSelected = new QPushButton(QStringLiteral("Kill selected"), this);
    EB_Close = new QPushButton(QStringLiteral("Close"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(EB_UpdateMoved);
    buttons->addWidget(EB_KillSelected);
    buttons->addStretch();
    buttons->addWidget(EB_Close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LB_Summary);
    layout->addWidget(LV_Results);
    layout->addWidget(LB_NotChecked);
    layout->addLayout(buttons);

    connect(EB_UpdateMoved, &QPushButton::clicked, this, [this] {
        if (OnUpdateMoved)
            OnUpdateMoved();
    });
    connect(EB_KillSelected, &QPushButton::clicked, this, [this] {
        if (OnKillSelected && !selectedRows().empty())
            OnKillSelected();
    });
    connect(EB_Close, &QPushButton::clicked, this, &QWidget::close);
    connect(LV_Results, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0 && OnSelectRow)
            OnSelectRow(static_cast<std::size_t>(row));
    });
    connect(LV_Results, &QTableWidget::itemSelectionChanged, this,
            [this] { EB_KillSelected->setEnabled(!selectedRows().empty()); });
}

QString TFM_LinkCheck::resultText(const LinkCheck& check)
{
    QString text = QString::fromLatin1(statusName(check.status));
    if (check.code != 0)
        text += QStringLiteral(" (%1)").arg(check.code);
    if (!check.reason.empty())
        text += QStringLiteral(": ") + QString::fromStdString(check.reason);
    if (!check.finalAddress.empty())
        text += QStringLiteral(": ") + treeText(check.finalAddress);
    return text;
}

void TFM_LinkCheck::setResults(std::vector<CheckedLink> rows, std::size_t checked,
                               std::size_t notChecked)
{
    m_rows = std::move(rows);
    m_checked = checked;
    m_notChecked = notChecked;
    refresh();
}

void TFM_LinkCheck::refresh()
{
    std::erase_if(m_rows,
                  [](const CheckedLink& row) { return row.check.status == LinkStatus::Fine; });
    const QSignalBlocker blocker(LV_Results);
    LV_Results->clearContents();
    LV_Results->setRowCount(static_cast<int>(m_rows.size()));
    bool moved = false;
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        const CheckedLink& row = m_rows[r];
        const int at = static_cast<int>(r);
        auto* folder = new QTableWidgetItem(treeText(row.folderPath));
        folder->setToolTip(folder->text());
        LV_Results->setItem(at, 0, folder);
        LV_Results->setItem(at, 1, new QTableWidgetItem(treeText(row.name)));
        LV_Results->setItem(at, 2, new QTableWidgetItem(treeText(row.address)));
        LV_Results->setItem(at, 3, new QTableWidgetItem(resultText(row.check)));
        moved = moved || row.check.status == LinkStatus::Moved;
    }
    // Folder and name as wide as they need, up to a fifth of the list each.
    const int most = std::max(80, width() / 5);
    for (const int column : {0, 1}) {
        LV_Results->resizeColumnToContents(column);
        LV_Results->setColumnWidth(column, std::min(LV_Results->columnWidth(column), most));
    }
    LB_Summary->setText(
        QStringLiteral("%1 of %2 links checked are not fine.").arg(m_rows.size()).arg(m_checked));
    LB_NotChecked->setText(QStringLiteral("%1 not checked: not http or https.").arg(m_notChecked));
    LB_NotChecked->setVisible(m_notChecked > 0);
    EB_UpdateMoved->setEnabled(moved);
    EB_KillSelected->setEnabled(!selectedRows().empty());
}

std::vector<std::size_t> TFM_LinkCheck::selectedRows() const
{
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : LV_Results->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}
