// The program: the forms are made, the main window set up from the settings
// and the tree files, and the application runs until the main window closes.
#include "app/bookmarkcli.h"
#include "app/wn_linvara.h"
#include "dialogs/wn_about.h"
#include "dialogs/wn_editline.h"
#include "dialogs/wn_editwww.h"
#include "dialogs/wn_seeknode.h"
#include "platform/modals.h"
#include "tree/settings.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    // The command line's own work needs no display.
    if (const auto status = runWithoutWindow(argc, argv))
        return *status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Linvara"));
    Modals modals;

    // The main window first; the dialogs after it, and they go with it.
    const auto settingsFile =
        settingsFilePath(QCoreApplication::applicationFilePath().toStdString());
    auto FM_Main = std::make_unique<TFM_Main>(modals, settingsFile);
    auto* FM_EditNode = new TFM_EditNode(FM_Main.get());
    auto* FM_EditLine = new TFM_EditLine(FM_Main.get());
    auto* FM_About = new TFM_About(FM_Main.get());
    auto* FM_SeekNode = new TFM_SeekNode(modals, FM_Main.get());
    FM_Main->setDialogs(FM_EditNode, FM_EditLine, FM_About, FM_SeekNode);

    try {
        FM_Main->FM_MainOnSetupShow();
    } catch (const std::exception& e) {
        // Without a settings file the start is abandoned.
        modals.report(nullptr, e);
        return 1;
    }
    FM_Main->show();
    return QApplication::exec();
}
