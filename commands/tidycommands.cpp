// Keeping a large tree tidy from the popup menu: folders sorted, duplicate
// links found and killed, links found by their address, and links checked
// on the network with their results acted on. Each change is one undo step.
#include "app/wn_linvara.h"

#include "bookmarks/collation.h"
#include "bookmarks/linkchecker.h"
#include "dialogs/wn_duplicates.h"
#include "dialogs/wn_linkcheck.h"
#include "dialogs/wn_seeknode.h"
#include "platform/modals.h"
#include "tree/linktree.h"
#include "tree/tidy.h"

#include <QEventLoop>
#include <QLocale>
#include <QProgressDialog>

namespace {

const QString DuplicatesCaption = QStringLiteral("Find duplicates");
const QString CheckCaption = QStringLiteral("Check links");

// Killing many links is asked first, with their number: a click on the wrong
// button takes thousands at once.
bool mayKill(Modals& modals, QWidget* parent, std::size_t links, const QString& detail)
{
    if (links < 2)
        return true;
    const QString count = QLocale(QLocale::English).toString(static_cast<qulonglong>(links));
    return modals.confirm(parent, QStringLiteral("Kill %1 links?").arg(count), detail);
}

} // namespace

int TFM_Main::tidyFolder() const
{
    const TNewOutlineNode* selected = Tree.mainOutline().selectedNode();
    if (!selected)
        return 0;
    if (selected->hasChildren())
        return selected->index();
    return selected->parent() ? selected->parent()->index() : 0;
}

void TFM_Main::sortSelectedFolder(bool subfolders)
{
    const int folder = tidyFolder();
    const TNewOutlineNode* selected = Tree.mainOutline().selectedNode();
    const int row = selected ? Tree.mainOutline().rowOf(selected) : -1;
    const bool moved = sortFolder(Tree, folder, subfolders, collatedOrder(),
                                  subfolders ? "Sort folder and subfolders" : "Sort folder");
    if (!moved)
        return;
    // The sorted folder stays selected; at the top level, the first entry.
    if (folder > 0)
        showEntry(folder);
    else if (row >= 0)
        showEntry(1);
}

void TFM_Main::MenuItem20OnClick()
{
    sortSelectedFolder(false);
}

void TFM_Main::MenuItem21OnClick()
{
    sortSelectedFolder(true);
}

void TFM_Main::MenuItem22OnClick()
{
    std::vector<DuplicateGroup> groups = findDuplicates(Tree);
    if (groups.empty()) {
        m_modals.information(this, DuplicatesCaption,
                             QStringLiteral("No two links have the same address."));
        return;
    }
    TFM_Duplicates dialog(this);
    dialog.setGroups(Tree, std::move(groups));
    dialog.OnKeepFirst = [this, &dialog](const std::vector<DuplicateGroup>& chosen) {
        m_modals.guard(&dialog, [&] {
            std::size_t links = 0;
            for (const DuplicateGroup& group : chosen)
                links += group.links.empty() ? 0 : group.links.size() - 1;
            if (!mayKill(m_modals, &dialog, links,
                         QStringLiteral("The first link of each group stays.")))
                return;
            killDuplicates(Tree, chosen);
            dialog.setGroups(Tree, findDuplicates(Tree));
        });
    };
    m_modals.exec(&dialog);
}

void TFM_Main::MenuItem23OnClick()
{
    TFM_SeekNode* seekNode = seekNodeDialog();
    seekNode->setMode(TFM_SeekNode::SeekMode::Addresses);
    seekNode->show();
    seekNode->raise();
    seekNode->activateWindow();
}

TFM_LinkCheck* TFM_Main::linkCheckDialog()
{
    if (m_linkCheck)
        return m_linkCheck;
    m_linkCheck = new TFM_LinkCheck(this);
    TFM_LinkCheck* dialog = m_linkCheck;
    dialog->OnSelectRow = [this, dialog](std::size_t row) {
        m_modals.guard(dialog, [&] {
            std::vector<CheckedLink> one{dialog->rows().at(row)};
            relocate(Tree, one);
            if (!one.empty())
                showEntry(one.front().index);
        });
    };
    dialog->OnUpdateMoved = [this, dialog] {
        m_modals.guard(dialog, [&] {
            updateMovedAddresses(Tree, dialog->rows());
            dialog->refresh();
        });
    };
    dialog->OnKillSelected = [this, dialog] {
        m_modals.guard(dialog, [&] {
            std::vector<CheckedLink> chosen;
            for (const std::size_t row : dialog->selectedRows())
                chosen.push_back(dialog->rows().at(row));
            if (!mayKill(m_modals, dialog, chosen.size(),
                         QStringLiteral("The selected links of the check go from the tree.")))
                return;
            relocate(Tree, chosen);
            std::vector<int> indexes;
            for (const CheckedLink& link : chosen)
                indexes.push_back(link.index);
            killLinks(Tree, indexes, "Kill selected");
            relocate(Tree, dialog->rows());
            dialog->refresh();
        });
    };
    return m_linkCheck;
}

void TFM_Main::MenuItem24OnClick()
{
    // The selected folder, or the whole tree when a link is selected.
    const TNewOutlineNode* selected = Tree.mainOutline().selectedNode();
    const int under = selected && selected->hasChildren() ? selected->index() : 0;
    std::vector<CheckedLink> links = linksUnder(Tree, under);
    if (links.empty()) {
        m_modals.information(this, CheckCaption, QStringLiteral("There are no links to check."));
        return;
    }
    std::vector<std::string> addresses;
    addresses.reserve(links.size());
    for (const CheckedLink& link : links)
        addresses.push_back(link.address);

    LinkChecker checker;
    checker.setLimits(linkCheckLimits);
    // Window modal: the window repaints and the clock runs, but the tree
    // takes no change until the check ends.
    QProgressDialog progress(QStringLiteral("Checking links..."), QStringLiteral("Cancel"), 0,
                             static_cast<int>(links.size()), this);
    progress.setWindowTitle(CheckCaption);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    connect(&checker, &LinkChecker::progress, &progress, [&progress](int done, int total) {
        progress.setMaximum(total);
        progress.setValue(done);
        progress.setLabelText(
            QStringLiteral("Checking links: %1 of %2 addresses").arg(done).arg(total));
    });
    connect(&progress, &QProgressDialog::canceled, &checker, &LinkChecker::cancel);
    QEventLoop loop;
    connect(&checker, &LinkChecker::finished, &loop, &QEventLoop::quit);
    progress.show();
    checker.start(addresses);
    if (checker.isRunning())
        loop.exec();
    progress.reset();
    progress.hide();
    if (checker.isRunning()) {
        // The application is ending (a signal, the session's end).
        checker.cancel();
        return;
    }
    if (checker.wasCancelled())
        return;

    const std::vector<LinkCheck>& results = checker.results();
    std::vector<CheckedLink> rows;
    for (std::size_t k = 0; k < links.size(); ++k) {
        if (results[k].status == LinkStatus::Fine)
            continue;
        links[k].check = results[k];
        rows.push_back(std::move(links[k]));
    }
    if (rows.empty()) {
        m_modals.information(this, CheckCaption,
                             QStringLiteral("All %1 links are fine.").arg(links.size()));
        return;
    }
    TFM_LinkCheck* dialog = linkCheckDialog();
    dialog->setResults(std::move(rows), links.size());
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
