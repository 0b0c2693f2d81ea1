/*
 * A small HTTP server for the tests, bound to the loopback address, with or without TLS. It runs
 * on the event loop of the test: a socket's bytes are collected in pending_ until the header is
 * complete, the request is recorded, the handler chooses the response, and the connection is then
 * closed, stalled or fed without end. listen() has to succeed before url() gives a usable address.
 * Two free functions help the tests, one making a self-signed TLS setup and one answering range
 * requests for a file.
 */
#include "local_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>

namespace tav::test {
namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kFillerBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    // Other codes, such as 503, get a neutral phrase; clients go by the number.
    default: return "Status";
    }
}

// Compares without regard to case, as HTTP header names do not depend on it.
bool hasHeader(const HttpResponse& response, const QByteArray& name)
{
    for (const auto& header : response.headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<QTcpServer>())
{
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::onNewConnection);
}

LocalHttpServer::LocalHttpServer(const QSslConfiguration& tls) : tls_(true)
{
    // Kept under its own type until it is configured, since setSslConfiguration does not exist in
    // QTcpServer.
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    // Connections come out of the server once their handshake is done.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::onNewConnection);
    server_ = std::move(server);
}

LocalHttpServer::~LocalHttpServer()
{
    server_->close();
    // keys() returns a copy. abort() emits disconnected, whose handler removes the socket from
    // pending_, so looping over the map itself would break.
    for (QTcpSocket* socket : pending_.keys()) {
        socket->abort();
    }
}

bool LocalHttpServer::listen()
{
    // Port 0 lets the system choose a free port, so test runs can go on side by side.
    return server_->listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpServer::url(const QString& path) const
{
    // The path goes in last, so a %2F inside it is not taken for a placeholder by a later arg().
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port()).arg(path);
}

void LocalHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        pending_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending_.remove(socket);
            // The socket is still emitting this signal, so it may be deleted only later, from the
            // event loop.
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket* socket)
{
    // The header may arrive in several pieces, so the bytes are kept per socket between calls.
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > kMaxHeaderBytes) {
            // Removes the entry that `buffer` refers to, through the disconnected handler, so
            // `buffer` must not be used after it.
            socket->abort();
        }
        return;
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // Bytes after the header are dropped as well; requests are answered from their header alone.
    buffer.clear();
    HttpRequest request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    // Kept as sent, without decoding, so tests can compare escaped paths.
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
    }
    requests_.append(request);

    const HttpResponse response = handler_ ? handler_(request) : HttpResponse{404, {}, "no handler"};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& header : response.headers) {
        head += header.first + ": " + header.second + "\r\n";
    }
    // Counts the full body even when sendBodyBytes cuts it: with 1000 and 400 the header says 1000
    // and 400 bytes follow, which the client sees as an incomplete transfer.
    if (!hasHeader(response, "Content-Length") && response.status != 204 && !response.endlessBody) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (response.sendBodyBytes < 0) {
        socket->write(response.body);
    } else {
        socket->write(response.body.left(response.sendBodyBytes));
    }
    if (response.endlessBody) {
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { keepSending(socket); });
        keepSending(socket);
    } else if (!response.stallAfterSend) {
        // Closes only after the queued bytes are written. A stalling response skips this and
        // leaves the client waiting.
        socket->disconnectFromHost();
    }
}

// Tops the socket's queue up to two fillers, so the sending never ends and never runs ahead
// of a client that stops reading.
void LocalHttpServer::keepSending(QTcpSocket* socket)
{
    static const QByteArray filler(kFillerBytes, ' ');
    // The limit is 131072 bytes: with 100000 queued one more filler goes in, and at 165536 the
    // loop stops until bytesWritten calls again.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 2 * kFillerBytes) {
        socket->write(filler);
    }
}

QSslConfiguration selfSignedLoopbackTls(const QString& folder, QString* error)
{
    const QString keyPath = folder + QStringLiteral("/loopback.key");
    const QString certPath = folder + QStringLiteral("/loopback.crt");
    QProcess openssl;
    // Needs the openssl program on the search path. The address is also given as subjectAltName,
    // since clients match an IP address against that entry.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keyPath, "-out", certPath});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
        return {};
    }
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the certificate or key");
        return {};
    }
    QSslConfiguration tls;
    tls.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
    // The server asks its clients for no certificate; how a client checks the server is not
    // affected.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

HttpResponse rangedFileResponse(const QByteArray& file, const HttpRequest& request)
{
    const QByteArray range = request.header("Range");
    if (!range.startsWith("bytes=")) {
        return {200, {{"Content-Type", "application/octet-stream"}}, file};
    }
    // Reads the start of "bytes=N-" and ignores an end: for "bytes=300000-" the dash is at index
    // 12, so 6 digits are taken.
    const qint64 first = range.mid(6, range.indexOf('-') - 6).toLongLong();
    if (first >= file.size()) {
        return {416, {{"Content-Range", "bytes */" + QByteArray::number(file.size())}}, {}};
    }
    // With a start of 10 in a file of 100 bytes this gives "bytes 10-99/100", and the body holds
    // the last 90 bytes.
    const QByteArray contentRange = "bytes " + QByteArray::number(first) + '-' +
                                    QByteArray::number(file.size() - 1) + '/' + QByteArray::number(file.size());
    return {206, {{"Content-Type", "application/octet-stream"}, {"Content-Range", contentRange}}, file.mid(first)};
}

}  // namespace tav::test
