// The program: the forms are made, the main window set up from the settings
// and the tree files, and the application runs until the main window closes.
#include "app/bookmarkcli.h"
#include "app/commandline.h"
#include "app/wn_linvara.h"
#include "platform/modals.h"
#include "platform/sessionend.h"
#include "tree/userfolders.h"

#include <QApplication>
#include <QFile>
#include <QSessionManager>

#include <memory>

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Linvara"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LINVARA_VERSION));
    if (worksWithoutDisplay(argc, argv)) {
        const QCoreApplication app(argc, argv);
        const CommandLine commandLine = readCommandLine(QCoreApplication::arguments());
        if (commandLine.exitCode) // else "-h" was a folder's name
            return printMessage(commandLine);
        if (commandLine.bookmarks != CommandLine::Bookmarks::None)
            return runBookmarkCommand(commandLine);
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

    // The main window makes its dialogs when they are first needed.
    auto FM_Main = std::make_unique<TFM_Main>(modals, places.settingsFile, places.treeDir);
    FM_Main->setJournalDir(journalDir(UserFolders::fromEnvironment()));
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
