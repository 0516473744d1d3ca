#pragma once

// A small HTTP/1.1 server on every local address (127.0.0.1 to 127.0.0.255
// reach it), for link checks against a real network peer. It keeps
// connections open between requests, as servers do, and counts what it sees:
// the connections open at once to each address, and the requests waiting
// for their answer at once.
//
//   /ok                 200
//   /nohead             405 to HEAD, 200 to GET
//   /headclose          HEAD: the connection is closed without an answer; GET: 200
//   /forbidden          403 to HEAD and GET
//   /chain301           301 -> /chain301b -> 301 -> /ok
//   /chain308           308 -> /ok on 127.0.0.2 (another host)
//   /temporary          302 -> /ok
//   /permanent-then-temporary  301 -> /temporary -> 302 -> /ok
//   /moved-gone         301 -> /gone404
//   /loop               301 -> /loop
//   /gone404, /gone410, /fail500
//   /silent             never answered
//   /slow               200 after `delayMs`
#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>

class HttpTestServer
{
public:
    HttpTestServer()
    {
        m_server.listen(QHostAddress::AnyIPv4, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }
    ~HttpTestServer()
    {
        // The sockets go with the server and must not report back to it.
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
            socket->disconnect();
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    std::string url(const char* path, const char* host = "127.0.0.1") const
    {
        return "http://" + std::string(host) + ":" + std::to_string(port()) + path;
    }

    int delayMs = 0;
    // The most connections open at once to one address, and the most
    // requests at once waiting for their answer.
    int mostOpenToOneHost() const { return m_mostOpen; }
    int mostWaiting() const { return m_mostWaiting; }
    int requests() const { return m_requests; }
    // Requests that carried a cookie (every answer sets one).
    int cookies() const { return m_cookies; }
    int openNow() const
    {
        int open = 0;
        for (const auto& [host, n] : m_open)
            open += n;
        return open;
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            const QString host = socket->localAddress().toString();
            m_mostOpen = std::max(m_mostOpen, ++m_open[host]);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket, buffer] { read(socket, *buffer); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, host] {
                --m_open[host];
                socket->deleteLater();
            });
        }
    }

    void read(QTcpSocket* socket, QByteArray& buffer)
    {
        buffer += socket->readAll();
        for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
            if (words.size() < 2)
                return socket->disconnectFromHost();
            ++m_requests;
            if (head.toLower().contains("\r\ncookie:"))
                ++m_cookies;
            m_mostWaiting = std::max(m_mostWaiting, ++m_waiting);
            answer(socket, words[0], words[1]);
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& method, const QByteArray& target)
    {
        const QByteArray path = target.contains('?') ? target.left(target.indexOf('?')) : target;
        const bool head = method == "HEAD";
        const QByteArray other = "http://127.0.0.2:" + QByteArray::number(port());
        if (path == "/ok")
            return send(socket, head, 200);
        if (path == "/nohead")
            return send(socket, head, head ? 405 : 200);
        if (path == "/headclose") {
            if (head) {
                --m_waiting;
                return socket->disconnectFromHost();
            }
            return send(socket, head, 200);
        }
        if (path == "/forbidden")
            return send(socket, head, 403);
        if (path == "/chain301")
            return send(socket, head, 301, "/chain301b");
        if (path == "/chain301b")
            return send(socket, head, 301, "/ok");
        if (path == "/chain308")
            return send(socket, head, 308, other + "/ok");
        if (path == "/temporary")
            return send(socket, head, 302, "/ok");
        if (path == "/permanent-then-temporary")
            return send(socket, head, 301, "/temporary");
        if (path == "/moved-gone")
            return send(socket, head, 301, "/gone404");
        if (path == "/loop")
            return send(socket, head, 301, "/loop");
        if (path == "/gone404")
            return send(socket, head, 404);
        if (path == "/gone410")
            return send(socket, head, 410);
        if (path == "/fail500")
            return send(socket, head, 500);
        if (path == "/silent")
            return;
        if (path == "/slow") {
            QTimer::singleShot(delayMs, socket, [this, socket, head] { send(socket, head, 200); });
            return;
        }
        send(socket, head, 404);
    }

    void send(QTcpSocket* socket, bool head, int status, const QByteArray& location = {})
    {
        --m_waiting;
        const QByteArray body = "answer " + QByteArray::number(status) + "\n";
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n" +
                           "Content-Length: " + QByteArray::number(body.size()) + "\r\n" +
                           "Set-Cookie: seen=1\r\n";
        if (!location.isEmpty())
            reply += "Location: " + location + "\r\n";
        reply += "\r\n";
        if (!head)
            reply += body;
        socket->write(reply);
    }

    QTcpServer m_server;
    std::map<QString, int> m_open;
    int m_mostOpen = 0;
    int m_waiting = 0;
    int m_mostWaiting = 0;
    int m_requests = 0;
    int m_cookies = 0;
};

// A port nothing listens on: one that was just given up.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
