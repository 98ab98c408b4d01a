// Kelvora: handing a file to the running program through a local socket.
#include "CopyDataChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cstring>
#include <memory>

#include <unistd.h>

namespace
{
constexpr int kIgnoredBytes = 4;
// The limit applies to each wait on its own. Connecting, writing and disconnecting can thus hold
// up the caller for about 15 seconds in the worst case.
constexpr int kSendTimeoutMs = 5000;
} // namespace

//------------------------------------------------------------------------------
CopyDataPayload ParseCopyDataPayload(const QByteArray& payload, std::string& path)
{
  if (payload.isEmpty())
  {
    return CopyDataPayload::Empty;
  }
  // The shortest payload that can pass has five bytes, the ignored four and a zero, and yields an
  // empty path. The longest, 65536 bytes, has room for a path of 65531 bytes.
  if (payload.size() <= kIgnoredBytes || payload.size() > CopyDataServer::kMaximumPayloadBytes)
  {
    return CopyDataPayload::Malformed;
  }
  const char* text = payload.constData() + kIgnoredBytes;
  const std::size_t available = static_cast<std::size_t>(payload.size() - kIgnoredBytes);
  // The search is bounded by the bytes present, so a missing zero is noticed instead of being
  // looked for beyond the payload.
  const void* terminator = std::memchr(text, '\0', available);
  if (!terminator)
  {
    return CopyDataPayload::Malformed;
  }
  // Bytes after the first zero are dropped. `path` is written here alone and keeps its old content
  // for the other results.
  path.assign(text, static_cast<const char*>(terminator) - text);
  return CopyDataPayload::Path;
}

//------------------------------------------------------------------------------
QByteArray MakeCopyDataPayload(const std::string& path)
{
  // The path "/a.stl" makes 11 bytes: four zeros, six characters and the closing zero.
  QByteArray payload(kIgnoredBytes, '\0');
  payload.append(path.data(), static_cast<int>(path.size()));
  payload.append('\0');
  return payload;
}

//------------------------------------------------------------------------------
QString DefaultCopyDataServerName()
{
  // The user id in the name keeps the programs of different users on one machine apart.
  return QString("kelvora-%1").arg(::getuid());
}

//------------------------------------------------------------------------------
bool SendCopyData(const QString& serverName, const std::string& path, QString& error)
{
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(kSendTimeoutMs))
  {
    // No program listening is the usual case and needs no detail; other failures say theirs.
    const bool nobody = socket.error() == QLocalSocket::ServerNotFoundError ||
      socket.error() == QLocalSocket::ConnectionRefusedError;
    error = nobody ? QString("No running Kelvora program was found")
                   : "No running Kelvora program was found (" + socket.errorString() + ")";
    return false;
  }
  socket.write(MakeCopyDataPayload(path));
  if (!socket.waitForBytesWritten(kSendTimeoutMs))
  {
    error = "The file name could not be handed over (" + socket.errorString() + ")";
    return false;
  }
  // Closing the connection is what marks the end of the payload: the server passes it on when the
  // socket disconnects.
  socket.disconnectFromServer();
  // The socket may have closed already, and waiting for that in the unconnected state is an error
  // in Qt.
  if (socket.state() != QLocalSocket::UnconnectedState)
  {
    socket.waitForDisconnected(kSendTimeoutMs);
  }
  return true;
}

//------------------------------------------------------------------------------
CopyDataServer::CopyDataServer(QObject* parent)
  : QObject(parent)
  , server_(new QLocalServer(this))
{
  // Only processes of the same user may connect.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &CopyDataServer::AcceptConnection);
}

bool CopyDataServer::Listen(const QString& serverName, QString& error)
{
  if (!server_->listen(serverName))
  {
    // A socket file left behind by a program that did not end cleanly blocks the name; take it
    // over unless a running program still answers on it.
    QLocalSocket probe;
    probe.connectToServer(serverName);
    if (probe.waitForConnected(200))
    {
      error = "Another Kelvora program already receives files on " + serverName;
      return false;
    }
    QLocalServer::removeServer(serverName);
    if (!server_->listen(serverName))
    {
      error = server_->errorString();
      return false;
    }
  }
  return true;
}

QString CopyDataServer::GetServerName() const
{
  return server_->serverName();
}

void CopyDataServer::AcceptConnection()
{
  // One signal may stand for several waiting connections, so take them until none is left.
  while (QLocalSocket* socket = server_->nextPendingConnection())
  {
    // The buffer belongs to this connection and is shared by its two handlers, which keep it alive
    // after this function returns.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this,
      [socket, buffer]
      {
        buffer->append(socket->readAll());
        if (buffer->size() > kMaximumPayloadBytes)
        {
          // Keep one byte too many, so that the payload is refused as malformed.
          buffer->truncate(kMaximumPayloadBytes + 1);
          // Aborting can run the disconnected handler at once, so the buffer must have been cut
          // before this. The 65537 bytes that remain are over the limit of ParseCopyDataPayload.
          socket->abort();
        }
      });
    connect(socket, &QLocalSocket::disconnected, this,
      [this, socket, buffer]
      {
        // Fetch what arrived after the last readyRead. A connection that sent nothing still
        // reports an empty payload.
        buffer->append(socket->readAll());
        // The socket is in the middle of sending its own signal, so it must not be deleted
        // directly.
        socket->deleteLater();
        Q_EMIT PayloadReceived(*buffer);
      });
  }
}
