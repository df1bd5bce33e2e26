/*
 * Turns the signals of one QTcpSocket, kept for the object's whole life, into the owner's events.
 * Each signal is stamped with m_generation and queued; the on... handlers run later from the event
 * loop, drop stale stamps and emit the rest. m_errorState is shared by all paths: from the first
 * failure until the next Connect or Close it blocks sending, overrides the socket's own state and
 * silences the close event.
 */
#include "platform/net/SocketControl.h"

#include <QAbstractSocket>
#include <QMetaObject>
#include <QTcpSocket>

namespace carddesk {

SocketControl::SocketControl(QObject *parent) : QObject(parent)
{
    attachSocket();
}

SocketControl::~SocketControl()
{
    // Nothing may be raised into an owner that is going away.
    ++m_generation;
    if (m_socket)
        m_socket->abort();
}

void SocketControl::attachSocket()
{
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(kReadSlice);
    // QTcpSocket may signal from inside connectToHost() or abort(); every
    // signal is therefore handed on through the event queue, stamped with
    // the generation it belongs to.
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        // Taken when the signal fires. Read inside the queued call instead, it would match the
        // current generation every time and nothing stale would be dropped.
        const quint64 g = m_generation;
        QMetaObject::invokeMethod(
            this, [this, g] { onConnected(g); }, Qt::QueuedConnection);
    });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        const quint64 g = m_generation;
        QMetaObject::invokeMethod(
            this, [this, g] { onDisconnected(g); }, Qt::QueuedConnection);
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        // While one arrival is waiting in the queue, further readyRead signals fold into it;
        // onReadyRead counts the bytes at delivery, so none go unreported.
        if (m_readyReadQueued)
            return;
        m_readyReadQueued = true;
        const quint64 g = m_generation;
        QMetaObject::invokeMethod(
            this, [this, g] { onReadyRead(g); }, Qt::QueuedConnection);
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // A peer that closes is the close event, which the disconnected
        // signal right after this one raises.
        if (e == QAbstractSocket::RemoteHostClosedError)
            return;
        // The first error of a connection wins; later ones are swallowed.
        if (m_errorState)
            return;
        m_errorState = true;
        const quint64 g = m_generation;
        // Copied now, as the socket's text may have changed by the time the queued call runs.
        const QString text = m_socket->errorString();
        QMetaObject::invokeMethod(
            this, [this, g, e, text] { onSocketError(g, int(e), text); }, Qt::QueuedConnection);
    });
}

void SocketControl::Connect()
{
    // Abort comes before the bump, so a disconnect it signals carries the old number: at
    // generation 4 it queues onDisconnected(4), the counter moves to 5, and the call is dropped.
    m_socket->abort();
    ++m_generation;
    m_errorState = false;
    // Must be cleared here: a stale onReadyRead returns before resetting the flag, and left set it
    // would suppress all arrivals of the new connection.
    m_readyReadQueued = false;
    // Checked before the cast to 16 bits below, which would turn 65536 into 0 and 65537 into port
    // 1.
    if (m_remotePort < 1 || m_remotePort > 65535) {
        raiseError(sckInvalidArg, QStringLiteral("invalid TCP port %1").arg(m_remotePort));
        return;
    }
    // One send per byte without this costs tens of milliseconds per frame
    // (Nagle against delayed acknowledgement).
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->connectToHost(m_remoteHost, static_cast<quint16>(m_remotePort));
}

bool SocketControl::SendData(quint8 byte)
{
    const char c = static_cast<char>(byte);
    return SendData(QByteArray(&c, 1));
}

bool SocketControl::SendData(const QByteArray &bytes)
{
    if (m_errorState || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // True means the socket took all the bytes into its buffer, not that the peer has received
    // them.
    return m_socket->write(bytes) == bytes.size();
}

void SocketControl::GetData(QString &data, int type, qint64 maxLen)
{
    (void)type;  // bytes are the only type this console asks for
    // Latin-1 maps each byte to the character of the same code, so 0xE9 becomes U+00E9 and no
    // value is lost.
    data = QString::fromLatin1(GetBytes(maxLen));
}

QByteArray SocketControl::GetBytes(qint64 maxLen)
{
    const qint64 n = m_socket->bytesAvailable();
    return m_socket->read(maxLen < 0 ? n : std::min(n, maxLen));
}

qint64 SocketControl::BytesReceived() const
{
    return m_socket->bytesAvailable();
}

int SocketControl::State() const
{
    // Comes first because after a failure the socket itself usually reads as unconnected, which
    // would look like a plain close.
    if (m_errorState)
        return sckError;
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState:
        return sckClosed;
    case QAbstractSocket::HostLookupState:
        return sckResolvingHost;
    case QAbstractSocket::ConnectingState:
        return sckConnecting;
    case QAbstractSocket::ConnectedState:
        return sckConnected;
    case QAbstractSocket::BoundState:
        return sckOpen;
    case QAbstractSocket::ListeningState:
        return sckListening;
    case QAbstractSocket::ClosingState:
        return sckClosing;
    }
    return sckClosed;
}

void SocketControl::Close()
{
    m_socket->abort();
    ++m_generation;
    m_errorState = false;
    m_readyReadQueued = false;
}

void SocketControl::onConnected(quint64 gen)
{
    if (gen != m_generation)
        return;
    emit ConnectEvent();
}

void SocketControl::onDisconnected(quint64 gen)
{
    // A failed connection may also signal disconnected; the owner has its Error for that and gets
    // no CloseEvent on top.
    if (gen != m_generation || m_errorState)
        return;
    emit CloseEvent();
}

void SocketControl::onReadyRead(quint64 gen)
{
    if (gen != m_generation)
        return;
    // Cleared before the emit, so data arriving while the owner's handler runs can queue the next
    // arrival. If the owner has already read everything, n is 0 and no event is raised.
    m_readyReadQueued = false;
    const qint64 n = m_socket->bytesAvailable();
    if (n > 0)
        emit DataArrival(n);
}

void SocketControl::onSocketError(quint64 gen, int qtError, const QString &qtText)
{
    if (gen != m_generation)
        return;
    // Errors without a case below keep this general number and Qt's own text; NetworkError gets
    // its own number but also keeps Qt's text.
    int number = sckSocketError;
    QString text = qtText;
    switch (static_cast<QAbstractSocket::SocketError>(qtError)) {
    case QAbstractSocket::ConnectionRefusedError:
        number = sckConnectionRefused;
        text = QStringLiteral("Connection refused");
        break;
    case QAbstractSocket::HostNotFoundError:
        number = sckHostNotFound;
        text = QStringLiteral("Host not found");
        break;
    case QAbstractSocket::SocketTimeoutError:
        number = sckTimedout;
        text = QStringLiteral("Connection timed out");
        break;
    case QAbstractSocket::NetworkError:
        number = sckNetworkUnreachable;
        break;
    default:
        break;
    }
    emit Error(number, text);
}

void SocketControl::raiseError(int number, const QString &description)
{
    // Set at once, though the event is queued: State() already reads sckError when Connect
    // returns.
    m_errorState = true;
    const quint64 g = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, g, number, description] {
            if (g == m_generation)
                emit Error(number, description);
        },
        Qt::QueuedConnection);
}

}  // namespace carddesk
