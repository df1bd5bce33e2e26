/*
 * Accepts a TCP peer on loopback and gathers what it sends into one buffer through Qt signals, so
 * bytes arrive only while an event loop runs.
 */
#include "testsupport/LoopbackServer.h"

#include "testsupport/Wait.h"

#include <QHostAddress>

namespace carddesk::testing {

LoopbackServer::LoopbackServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        peer = m_server.nextPendingConnection();
        if (peer)
            QObject::connect(peer, &QTcpSocket::readyRead, this, [this] { received += peer->readAll(); });
    });
}

bool LoopbackServer::waitPeer(std::chrono::milliseconds within)
{
    return WaitUntil([this] { return !peer.isNull(); }, within);
}

bool LoopbackServer::waitReceived(qsizetype n, std::chrono::milliseconds within)
{
    // The count runs from the last take(): with 3 bytes held, waiting for 5 needs 2 more.
    return WaitUntil([this, n] { return received.size() >= n; }, within);
}

QByteArray LoopbackServer::take()
{
    QByteArray r = received;
    received.clear();
    return r;
}

quint16 ClosedLoopbackPort()
{
    QTcpServer s;
    // Port 0 lets the system choose; 0 is returned when listening fails.
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

}  // namespace carddesk::testing
