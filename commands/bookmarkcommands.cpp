// Bookmarks in and out from the popup menu: an import from a bookmark file
// or a browser profile into a new top-level folder, and an export of the
// whole tree or the selected folder.
#include "app/wn_linvara.h"

#include "app/bookmarkcli.h"
#include "bookmarks/bookmarks.h"
#include "bookmarks/exchange.h"
#include "platform/modals.h"
#include "platform/tnewoutline.h"
#include "tree/linktree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QProgressDialog>

namespace fs = std::filesystem;

namespace {

const QString ImportCaption = QStringLiteral("Import bookmarks");
const QString ExportCaption = QStringLiteral("Export bookmarks");
const QString FromFile = QStringLiteral("A bookmark file...");
// Room for a title bar's icon and buttons.
constexpr int TitleButtonsWidth = 160;

fs::path pathOf(const QString& file)
{
    return QFile::encodeName(file).toStdString();
}

// The report lists this many skipped entries and counts the rest.
constexpr std::size_t ListedSkips = 15;

QString reportText(const ImportReport& report)
{
    QString text = QString::fromStdString(report.summary()) + QLatin1Char('.');
    if (!report.skipped.empty()) {
        text += QStringLiteral("\n\nSkipped:");
        for (std::size_t k = 0; k < report.skipped.size() && k < ListedSkips; ++k)
            text += QStringLiteral("\n") + QString::fromStdString(report.skipped[k]);
        if (report.skipped.size() > ListedSkips)
            text += QStringLiteral("\nand %1 more").arg(report.skipped.size() - ListedSkips);
    }
    return text;
}

} // namespace

fs::path TFM_Main::chooseImportSource()
{
    const std::vector<BrowserProfile> profiles = findBrowserProfiles(pathOf(QDir::homePath()));
    if (!profiles.empty()) {
        QInputDialog choice(this);
        const QString title = QStringLiteral("Import bookmarks from");
        choice.setWindowTitle(title);
        // Wide enough that the window manager's title bar shows the whole
        // title beside its buttons, in a title font up to half as wide again.
        choice.setMinimumWidth(choice.fontMetrics().horizontalAdvance(title) * 3 / 2 +
                               TitleButtonsWidth);
        choice.setLabelText(QStringLiteral("Import from:"));
        QStringList items{FromFile};
        for (const BrowserProfile& profile : profiles)
            items << QString::fromStdString(profile.label);
        choice.setComboBoxItems(items);
        choice.setComboBoxEditable(false);
        if (m_modals.exec(&choice) != QDialog::Accepted)
            return {};
        const auto chosen = static_cast<std::size_t>(items.indexOf(choice.textValue()));
        if (chosen > 0 && chosen <= profiles.size())
            return profiles[chosen - 1].file;
    }
    QFileDialog dialog(this, QStringLiteral("Import bookmarks from a file"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Bookmarks (*.html *.htm *.xbel Bookmarks *.json "
                                          "places.sqlite)"),
                           QStringLiteral("Bookmark files (*.html *.htm)"),
                           QStringLiteral("XBEL (*.xbel)"),
                           QStringLiteral("Chromium bookmarks (Bookmarks *.json)"),
                           QStringLiteral("Firefox bookmarks (places.sqlite *.sqlite)"),
                           QStringLiteral("All files (*)")});
    if (m_modals.exec(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return pathOf(dialog.selectedFiles().constFirst());
}

void TFM_Main::MenuItem15OnClick()
{
    const fs::path source = chooseImportSource();
    if (source.empty())
        return;

    // Shown only when the import takes a while; reading is the first half,
    // adding to the tree the second.
    QProgressDialog progress(QStringLiteral("Importing bookmarks..."), QStringLiteral("Cancel"), 0,
                             200, this);
    progress.setWindowTitle(ImportCaption);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    auto stage = [&progress](int offset) {
        return [&progress, offset](std::size_t done, std::size_t total) {
            progress.setValue(offset + static_cast<int>(total ? done * 100 / total : 100));
            // Timers and painting go on; the user's input waits for the dialog.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return !progress.wasCanceled();
        };
    };
    ImportReport report;
    try {
        const Bookmark root = readBookmarkFile(source, stage(0));
        report = importBookmarks(Tree, root, importFolderName(source, today()), stage(100));
    } catch (const EBookmarkCancelled&) {
        return; // nothing was added
    } catch (const EBookmarkError& e) {
        progress.reset();
        m_modals.error(this,
                       QStringLiteral("Cannot import %1.").arg(QFile::decodeName(source.c_str())),
                       QString::fromStdString(e.what()));
        return;
    }
    progress.reset();
    // The new folder is the last at the top: selected, so that it is seen.
    const int added = Tree.mainOutline().root()->children().back()->index();
    Tree.mainOutline().selectIndex(added);
    m_modals.information(this, ImportCaption, reportText(report));
}

void TFM_Main::MenuItem16OnClick()
{
    // A selected folder may go out alone; otherwise the whole tree does.
    int index = 0;
    const TNewOutlineNode* selected = Tree.mainOutline().selectedNode();
    if (selected && selected->hasChildren() &&
        m_modals.confirm(this, QStringLiteral("Export only the folder \"%1\"? (No exports the "
                                              "whole tree.)")
                                   .arg(QString::fromStdString(exportText(selected->text())))))
        index = selected->index();

    QFileDialog dialog(this, QStringLiteral("Export bookmarks to a file"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QString html = QStringLiteral("Bookmark file (*.html *.htm)");
    dialog.setNameFilters({html, QStringLiteral("XBEL (*.xbel)")});
    dialog.selectFile(QStringLiteral("bookmarks.html"));
    if (m_modals.exec(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    fs::path file = pathOf(dialog.selectedFiles().constFirst());
    try {
        exportFormatOf(file);
    } catch (const EBookmarkError&) {
        file += dialog.selectedNameFilter() == html ? ".html" : ".xbel";
    }
    try {
        exportTreeFile(file, Tree.mainOutline(), Tree.shadowOutline(), index);
    } catch (const EBookmarkError& e) {
        m_modals.error(this, QStringLiteral("Cannot export the bookmarks."),
                       QString::fromStdString(e.what()));
        return;
    }
    m_modals.information(this, ExportCaption,
                         QStringLiteral("Exported to %1.").arg(QFile::decodeName(file.c_str())));
}

namespace {

TreeFolderReply replyOf(const BookmarkOutcome& outcome)
{
    TreeFolderReply reply;
    reply.status = outcome.status;
    reply.out = QByteArray::fromStdString(outcome.out);
    reply.err = QByteArray::fromStdString(outcome.err);
    return reply;
}

} // namespace

TreeFolderReply TFM_Main::importForCommandLine(const TreeFolderRequest& request)
{
    const BookmarkOutcome outcome = importBookmarkFile(Tree, fs::path(request.file.toStdString()),
                                                       request.shownAs.toStdString());
    if (outcome.status == 0) {
        // Seen at once, as an import from the menu is.
        const int added = Tree.mainOutline().root()->children().back()->index();
        Tree.mainOutline().selectIndex(added);
    }
    return replyOf(outcome);
}

TreeFolderReply TFM_Main::exportForCommandLine(const TreeFolderRequest& request)
{
    // The tree as shown, its unsaved changes included.
    return replyOf(exportBookmarkFile(Tree, fs::path(request.file.toStdString()),
                                      request.shownAs.toStdString()));
}
