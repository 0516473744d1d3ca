/*
 * Keeps a tree folder to one process at a time and lets other starts pass their requests to that
 * process over a local socket. claimTreeFolder tries the lock first; when it is held, it asks the
 * holder through askTreeFolderOwner, and repeats both until it has the lock, an answer, an error
 * or no patience left. TreeFolderServer is the holder's end: it takes one request per connection,
 * runs the handler, replies and disconnects. The fields are written and read in the same order at
 * both ends, so a change to one side needs the same change on the other.
 */
#include "platform/treefolderowner.h"

#include <QApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QWidget>

#include <optional>

namespace {

// Both sides check it, so that a program of another version is told apart
// from a broken answer.
constexpr quint32 Magic = 0x4c76'7201; // "Lvr" and the protocol's version
// Fixed, so that programs built on other Qt versions understand each other.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_0;

QByteArray encode(const TreeFolderRequest& request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << Magic << static_cast<qint32>(request.verb) << request.file << request.shownAs
        << request.activationToken;
    // Only a merge carries a base, so the other requests read as before.
    if (request.verb == TreeFolderRequest::Verb::Merge)
        out << request.base;
    return bytes;
}

QByteArray encode(const TreeFolderReply& reply)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << Magic << reply.busy << reply.status << reply.out << reply.err;
    return bytes;
}

// Each message goes as its length and its bytes, so that the reader knows
// when it has all of it.
void send(QLocalSocket& socket, const QByteArray& message)
{
    QDataStream out(&socket);
    out.setVersion(StreamVersion);
    out << message;
}

// The next whole message, or nothing while it has not all arrived.
std::optional<QByteArray> receive(QLocalSocket& socket)
{
    // When bytes are still short, commitTransaction puts back what was read, so the next call
    // starts again at the length. A 40-byte message takes 44 bytes with its four-byte length; with
    // 30 of them here, the socket keeps all 30.
    QDataStream in(&socket);
    in.setVersion(StreamVersion);
    in.startTransaction();
    QByteArray message;
    in >> message;
    if (!in.commitTransaction())
        return std::nullopt;
    return message;
}

} // namespace

TreeFolderServer::TreeFolderServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QLocalServer(this))
{
    // Has to be set before listen, which creates the socket with access for the same user only.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
            // The request may have arrived before readyRead was connected, so the socket is tried
            // once right away. If the message is incomplete, answer returns without replying and
            // readyRead calls it again.
            answer(socket);
        }
    });
}

TreeFolderServer::~TreeFolderServer() = default;

bool TreeFolderServer::listen(const QString& socketPath)
{
    // On Unix a leftover socket file makes listen fail because the address is in use. Removing the
    // file would also cut off a window still listening there, which is why the lock comes first.
    QLocalServer::removeServer(socketPath);
    return m_server->listen(socketPath);
}

QString TreeFolderServer::errorString() const
{
    return m_server->errorString();
}

void TreeFolderServer::answer(QLocalSocket* socket)
{
    const std::optional<QByteArray> message = receive(*socket);
    if (!message)
        return;
    QDataStream in(*message);
    in.setVersion(StreamVersion);
    quint32 magic = 0;
    qint32 verb = 0;
    TreeFolderRequest request;
    in >> magic >> verb >> request.file >> request.shownAs >> request.activationToken;
    if (verb == static_cast<qint32>(TreeFolderRequest::Verb::Merge))
        in >> request.base;
    TreeFolderReply reply;
    // The verb is checked as a number before it becomes a Verb, so the handler only gets 0 (Show)
    // to 4 (SyncXbel); a 5 ends here with status 1. A request that stops early shows in the
    // stream's status. busy stays false, so the asker takes this as final and does not try again.
    if (magic != Magic || in.status() != QDataStream::Ok || verb < 0 ||
        verb > static_cast<qint32>(TreeFolderRequest::Verb::SyncXbel)) {
        reply.status = 1;
        reply.err = "linvara: the request was not understood; is another version of Linvara "
                    "running?\n";
    } else {
        request.verb = static_cast<TreeFolderRequest::Verb>(verb);
        reply = m_handler(request);
    }
    send(*socket, encode(reply));
    socket->disconnectFromServer(); // once the answer is written
}

TreeFolderAnswer askTreeFolderOwner(const QString& socketPath, const TreeFolderRequest& request,
                                    std::chrono::milliseconds timeout)
{
    TreeFolderAnswer answer;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // The timeout covers connecting, and then starts anew for sending and waiting: with 5 seconds,
    // one call can take nearly 10.
    if (!socket.waitForConnected(static_cast<int>(timeout.count())))
        return answer; // NoServer
    send(socket, encode(request));
    const QDeadlineTimer deadline(timeout);
    auto remaining = [&deadline] { return static_cast<int>(deadline.remainingTime()); };
    // From here on, a return that sets no other outcome means that the time ran out.
    answer.outcome = TreeFolderAnswer::TimedOut;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining())) {
            if (socket.state() != QLocalSocket::ConnectedState)
                answer.outcome = TreeFolderAnswer::Broken;
            return answer;
        }
    }
    for (;;) {
        // Looked at before the connection's state, because the server disconnects as soon as its
        // answer is written: a whole reply may be waiting on a socket that is already closed, and
        // would otherwise count as Broken.
        if (const std::optional<QByteArray> message = receive(socket)) {
            QDataStream in(*message);
            in.setVersion(StreamVersion);
            quint32 magic = 0;
            in >> magic >> answer.reply.busy >> answer.reply.status >> answer.reply.out >>
                answer.reply.err;
            // A Broken outcome can leave the reply partly filled, so its fields count only with
            // Answered.
            answer.outcome = magic == Magic && in.status() == QDataStream::Ok
                                 ? TreeFolderAnswer::Answered
                                 : TreeFolderAnswer::Broken;
            return answer;
        }
        if (socket.state() != QLocalSocket::ConnectedState) {
            answer.outcome = TreeFolderAnswer::Broken;
            return answer;
        }
        if (deadline.hasExpired())
            return answer; // TimedOut
        // The result is not needed: the next pass checks the data, the connection and the deadline
        // itself.
        socket.waitForReadyRead(remaining());
    }
}

TreeFolderClaim claimTreeFolder(QLockFile& lock, const QString& socketPath,
                                const TreeFolderRequest& request, const QString& folder,
                                TreeFolderPatience patience)
{
    TreeFolderClaim claim;
    const QDeadlineTimer deadline(patience.claim);
    bool busy = false;
    for (;;) {
        // A lock whose process has ended is stale: tryLock takes it over.
        if (lock.tryLock(0)) {
            // The lock lasts as long as the caller's QLockFile, whose destructor releases it.
            claim.outcome = TreeFolderClaim::Locked;
            return claim;
        }
        // Only LockFailedError means that another process holds the lock; for other errors, asking
        // a window or waiting would not help.
        if (lock.error() != QLockFile::LockFailedError) {
            claim.error = QStringLiteral("Cannot make the lock file %1 (%2).")
                              .arg(lock.fileName(), lock.error() == QLockFile::PermissionError
                                                        ? QStringLiteral("permission denied")
                                                        : QStringLiteral("unknown error"));
            return claim;
        }
        const TreeFolderAnswer answer = askTreeFolderOwner(socketPath, request, patience.answer);
        qint64 pid = 0;
        QString host;
        QString application;
        lock.getLockInfo(&pid, &host, &application);
        // The process number is only for the messages; it stays 0 when the lock file could not be
        // read.
        const QString holder = pid > 0 ? QStringLiteral("Linvara (process %1)").arg(pid)
                                       : QStringLiteral("Another Linvara");
        switch (answer.outcome) {
        case TreeFolderAnswer::Answered:
            if (!answer.reply.busy) {
                claim.outcome = TreeFolderClaim::Answered;
                claim.reply = answer.reply;
                return claim;
            }
            busy = true;
            break;
        // busy follows the latest attempt, so that the message at the deadline tells what was
        // found last.
        case TreeFolderAnswer::NoServer:
            busy = false;
            break;
        // Neither this case nor the next is tried again: the window may already have begun the
        // request, and an import sent twice could run twice.
        case TreeFolderAnswer::Broken:
            claim.error = QStringLiteral("%1 has the tree folder %2 open and ended before it "
                                         "answered.")
                              .arg(holder, folder);
            return claim;
        case TreeFolderAnswer::TimedOut:
            claim.error = QStringLiteral("%1 has the tree folder %2 open and did not answer "
                                         "within %3 seconds.")
                              .arg(holder, folder)
                              .arg(patience.answer.count() / 1000.0);
            return claim;
        }
        // Checked only after an attempt, so even a patience of zero tries the lock and asks once.
        // An attempt begun just before the deadline still runs to its end.
        if (deadline.hasExpired()) {
            claim.error =
                busy ? QStringLiteral("%1 has the tree folder %2 open and is busy: a dialog is "
                                      "open in it, or it is starting or closing. Try again when "
                                      "it is done.")
                           .arg(holder, folder)
                     : QStringLiteral("%1 holds the tree folder %2 but does not answer.")
                           .arg(holder, folder);
            return claim;
        }
        // Blocks the calling thread between attempts; a patience of 2 seconds allows about 40 of
        // them at most.
        QThread::msleep(50);
    }
}

void bringToFront(QWidget* window, const QByteArray& activationToken)
{
    // On Wayland, Qt hands the compositor the token found here when asked to
    // activate a window; the compositor honours it as coming from the start
    // the user made.
    if (!activationToken.isEmpty() &&
        QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    // Clears only the minimized flag, so a window that was maximized before comes back maximized.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
    // Comes after the window has been raised, or the window would cover the dialog that blocks its
    // input.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window) {
        modal->raise();
        modal->activateWindow();
    }
}

QByteArray activationTokenOfThisStart()
{
    // A variable that is set but empty counts as missing, and the result is empty when neither
    // holds a token.
    QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qgetenv("DESKTOP_STARTUP_ID");
    return token;
}
