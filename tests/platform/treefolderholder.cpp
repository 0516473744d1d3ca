// A process that holds a tree folder's lock as the window does, for the tests
// of the lock and the socket: treefolderholder LOCK SOCKET READY MODE [N]
//   answer      answers every request: status 3, "<verb> <file> <shown> <token>",
//               and " <base>" when it carries one
//   busy N      answers busy N times, then as `answer`
//   late N      listens only N milliseconds after taking the lock
//   die         ends at once when a request arrives, answering nothing
//   hang        takes a request in and never answers it (a window that hangs)
//   lock-only   holds the lock and never listens (a command at work)
// READY is written once the lock is held (and the socket listens, unless
// late or lock-only). Ends with 2 when the lock is held by another.
#include "platform/treefolderowner.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QTimer>

#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5)
        return 64;
    const QString mode = args.at(4);
    const int n = args.value(5).toInt();
    QLockFile lock(args.at(1));
    if (!lock.tryLock(0))
        return 2;
    int busyLeft = mode == QStringLiteral("busy") ? n : 0;
    TreeFolderServer server([&](const TreeFolderRequest& request) {
        if (mode == QStringLiteral("die"))
            ::_exit(9);
        while (mode == QStringLiteral("hang"))
            ::pause();
        TreeFolderReply reply;
        if (busyLeft > 0) {
            --busyLeft;
            reply.busy = true;
            return reply;
        }
        reply.status = 3;
        reply.out = QByteArray::number(static_cast<int>(request.verb)) + ' ' + request.file + ' ' +
                    request.shownAs + ' ' + request.activationToken;
        if (!request.base.isEmpty())
            reply.out += ' ' + request.base;
        reply.err = "a note\n";
        return reply;
    });
    auto ready = [&] {
        QFile file(args.at(3));
        return file.open(QIODevice::WriteOnly) ? 0 : 65;
    };
    if (mode == QStringLiteral("lock-only"))
        return ready() ? 65 : QCoreApplication::exec();
    if (mode == QStringLiteral("late")) {
        QTimer::singleShot(n, &app, [&] {
            if (!server.listen(args.at(2)))
                QCoreApplication::exit(66);
        });
        return ready() ? 65 : QCoreApplication::exec();
    }
    if (!server.listen(args.at(2)))
        return 66;
    return ready() ? 65 : QCoreApplication::exec();
}
