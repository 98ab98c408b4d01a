// Kelvora: handing a file to the running program through a local socket.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <string>

class QLocalServer;

/// What a copy-data payload holds.
enum class CopyDataPayload
{
  Path,     ///< a path to load
  Empty,    ///< no payload at all
  Malformed ///< too short, too long or without its terminating zero
};

/// Reads a payload: bytes 0 to 3 are ignored, then a zero-terminated 8-bit path. Never reads past
/// the end of `payload`.
CopyDataPayload ParseCopyDataPayload(const QByteArray& payload, std::string& path);

/// The payload that hands `path` over.
QByteArray MakeCopyDataPayload(const std::string& path);

/// The name of the running program's socket; private to the user.
QString DefaultCopyDataServerName();

/// Sends `path` to the program listening on `serverName`. False with a message when nobody
/// listens or the transfer fails.
bool SendCopyData(const QString& serverName, const std::string& path, QString& error);

/// Listens for payloads on a local socket that only the user's own processes may use.
class CopyDataServer : public QObject
{
  Q_OBJECT

public:
  /// The largest payload accepted: 4 bytes, a long path and its zero.
  static constexpr int kMaximumPayloadBytes = 64 * 1024;

  explicit CopyDataServer(QObject* parent = nullptr);
  /// Starts listening; false (with the reason in `error`) when the name cannot be taken.
  bool Listen(const QString& serverName, QString& error);
  QString GetServerName() const;

Q_SIGNALS:
  /// One complete payload from one connection (the sender closes after writing).
  void PayloadReceived(const QByteArray& payload);

private:
  void AcceptConnection();

  QLocalServer* server_;
};
