#pragma once
// The TCP client socket component the reader console drives, on QTcpSocket,
// on the window's thread.
//
// Events are raised from the event loop, never from inside a call made on the
// component: a refusal that the system reports at once still reaches the
// owner after Connect() has returned, so the owner always sees its own call
// complete before the event that answers it. After Close() or a new
// Connect(), nothing of the old connection is raised any more.
//
// Peer close is the CloseEvent; every other failure (refused, unreachable,
// reset, host not found) is one Error event with a plain description, after
// which State() reads sckError until Close() or Connect().

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

namespace carddesk {

class SocketControl : public QObject {
    Q_OBJECT
public:
    enum StateConstants : int {
        sckClosed = 0,
        sckOpen = 1,
        sckListening = 2,
        sckConnectionPending = 3,
        sckResolvingHost = 4,
        sckHostResolved = 5,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8,
        sckError = 9,
    };
    // Numbers of the Error event.
    enum ErrorConstants : int {
        sckBadState = 40006,
        sckInvalidArg = 40020,
        sckConnectionRefused = 10061,
        sckHostNotFound = 11001,
        sckTimedout = 10060,
        sckNetworkUnreachable = 10051,
        sckConnectionReset = 10054,
        sckSocketError = 10000,
    };
    // Type code of GetData for bytes, one character per byte.
    static constexpr int vbByte = 17;

    // Reads are taken from the system in slices of at most this many bytes,
    // so a flooding peer can neither grow the buffer without bound nor hand
    // the owner more than this in one arrival; TCP flow control holds the
    // rest back until the owner has read.
    static constexpr qint64 kReadSlice = 64 * 1024;

    explicit SocketControl(QObject *parent = nullptr);
    ~SocketControl() override;

    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    int RemotePort() const { return m_remotePort; }
    void setRemotePort(int port) { m_remotePort = port; }

    // Starts connecting to RemoteHost:RemotePort and returns at once; the
    // ConnectEvent or an Error follows. A port outside 1-65535 is an Error
    // (sckInvalidArg) without any attempt.
    void Connect();
    // Appends one byte to the outgoing stream. With no open connection
    // nothing is queued and false is returned; no event is raised.
    bool SendData(quint8 byte);
    bool SendData(const QByteArray &bytes);
    // Takes up to maxLen bytes (all when maxLen < 0) of what has arrived,
    // each byte as the character with its code.
    void GetData(QString &data, int type = vbByte, qint64 maxLen = -1);
    // The same bytes, as bytes.
    QByteArray GetBytes(qint64 maxLen = -1);
    qint64 BytesReceived() const;
    int State() const;
    // Closes at once, dropping anything unsent; a no-op when closed.
    void Close();

signals:
    void ConnectEvent();
    void CloseEvent();
    void DataArrival(qint64 bytesTotal);
    void Error(int number, const QString &description);

private:
    void attachSocket();
    void onConnected(quint64 gen);
    void onDisconnected(quint64 gen);
    void onReadyRead(quint64 gen);
    void onSocketError(quint64 gen, int qtError, const QString &qtText);
    void raiseError(int number, const QString &description);

    QTcpSocket *m_socket = nullptr;
    QString m_remoteHost;
    int m_remotePort = 0;
    // Bumped by Connect and Close: queued events carry the generation they
    // were raised in and are dropped when it has moved on.
    quint64 m_generation = 0;
    bool m_errorState = false;
    bool m_readyReadQueued = false;
};

}  // namespace carddesk
