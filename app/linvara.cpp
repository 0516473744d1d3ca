// The program: the forms are made, the main window set up from the settings
// and the tree files, and the application runs until the main window closes.
#include "app/bookmarkcli.h"
#include "app/commandline.h"
#include "app/linkcheckcli.h"
#include "app/mergecli.h"
#include "app/wn_linvara.h"
#include "app/xbelcli.h"
#include "platform/modals.h"
#include "platform/sessionend.h"
#include "platform/treefolderowner.h"
#include "tree/userfolders.h"

#include <QApplication>
#include <QFile>
#include <QLockFile>
#include <QSessionManager>

#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Linvara"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LINVARA_VERSION));
    // Taken before Qt reads and clears it.
    const QByteArray activationToken = activationTokenOfThisStart();
    if (worksWithoutDisplay(argc, argv)) {
        const QCoreApplication app(argc, argv);
        const CommandLine commandLine = readCommandLine(QCoreApplication::arguments());
        if (commandLine.exitCode) // else "-h" was a folder's name
            return printMessage(commandLine);
        if (commandLine.bookmarks != CommandLine::Bookmarks::None)
            return runBookmarkCommand(commandLine);
        if (commandLine.checkLinks)
            return runLinkCheckCommand(commandLine);
        if (!commandLine.mergeDir.empty())
            return runMergeCommand(commandLine);
        if (!commandLine.xbelFile.empty())
            return runXbelSyncCommand(commandLine);
    }
    QApplication app(argc, argv);
    const CommandLine commandLine = readCommandLine(QCoreApplication::arguments());
    if (commandLine.exitCode)
        return printMessage(commandLine);
    Modals modals;

    CommandLine::Places places;
    try {
        places = commandLine.places(
            QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(),
            UserFolders::fromEnvironment());
    } catch (const std::exception& e) {
        modals.report(nullptr, e);
        return 1;
    }

    // One window per tree folder: a start on a folder that a window has open
    // brings that window to the front and ends.
    const UserFolders folders = UserFolders::fromEnvironment();
    const std::filesystem::path runDir = runtimeDir(folders);
    QLockFile treeLock(QFile::decodeName(treeLockPath(runDir, places.treeDir).c_str()));
    const QString socketPath = QFile::decodeName(treeSocketPath(runDir, places.treeDir).c_str());
    bool locked = false;
    try {
        createUserFolder(runDir);
        std::error_code ec;
        const std::filesystem::path canonical = std::filesystem::canonical(places.treeDir, ec);
        TreeFolderRequest request;
        request.activationToken = activationToken;
        const TreeFolderClaim claim = claimTreeFolder(
            treeLock, socketPath, request,
            QFile::decodeName((ec ? places.treeDir : canonical).c_str()), {20s, 20s});
        if (claim.outcome == TreeFolderClaim::Answered) {
            std::fputs(claim.reply.err.constData(), stderr);
            return claim.reply.status;
        }
        if (claim.outcome == TreeFolderClaim::Failed) {
            modals.error(nullptr, claim.error);
            return 1;
        }
        locked = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "linvara: %s; other starts on this tree folder cannot find this window\n",
                     e.what());
    }

    // The main window makes its dialogs when they are first needed.
    auto FM_Main = std::make_unique<TFM_Main>(modals, places.settingsFile, places.treeDir);
    FM_Main->setJournalDir(journalDir(folders));
    // Listening from the start, so that a second start waits for this one's
    // answer instead of trying again.
    TreeFolderServer server([&FM_Main](const TreeFolderRequest& request) {
        return FM_Main->FM_MainOnRequest(request);
    });
    if (locked && !server.listen(socketPath))
        std::fprintf(stderr,
                     "linvara: cannot listen on %s (%s); other starts on this tree folder cannot "
                     "reach this window\n",
                     QFile::encodeName(socketPath).constData(),
                     server.errorString().toLocal8Bit().constData());
    FM_Main->setStartedFromMenu(commandLine.treeFolder == CommandLine::TreeFolder::DataHome);

    // A logout, a shutdown or a closed terminal ends the program at once,
    // with every change in the journal for the next start.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, FM_Main.get(),
                     [&FM_Main](int) { FM_Main->endOnSignal(); });
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, FM_Main.get(),
        [&FM_Main](QSessionManager&) { FM_Main->flushJournal(); }, Qt::DirectConnection);

    try {
        FM_Main->FM_MainOnSetupShow();
    } catch (const std::exception& e) {
        // Without a settings file the start is abandoned.
        modals.report(nullptr, e);
        return 1;
    }
    FM_Main->show();
    const int code = QApplication::exec();
    // The tree was saved, or was not to be, when the window closed. The main
    // window and its tree are left to the end of the process, which takes back
    // their memory at once instead of node by node; the application still
    // closes its windows and its display connection.
    static_cast<void>(FM_Main.release());
    return code;
}
