#pragma once
// A TCP server on 127.0.0.1, on a port of the system's choosing, standing in
// for a networked reader: it keeps the one peer it accepts and everything
// that peer sent. Nothing here listens beyond loopback. The waits run the
// Qt event loop and are bounded.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>

namespace carddesk::testing {

class LoopbackServer : public QObject {
public:
    LoopbackServer();

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

    // Until a peer was accepted; false when none came in time.
    bool waitPeer(std::chrono::milliseconds within = std::chrono::seconds(5));
    // Until at least n bytes came from the peer; false when they did not.
    bool waitReceived(qsizetype n, std::chrono::milliseconds within = std::chrono::seconds(5));
    // Everything received so far, removed.
    QByteArray take();

    QTcpServer &server() { return m_server; }
    QPointer<QTcpSocket> peer;
    QByteArray received;

private:
    QTcpServer m_server;
};

// A loopback port that nobody listens on (a server took it and let it go).
quint16 ClosedLoopbackPort();

}  // namespace carddesk::testing
