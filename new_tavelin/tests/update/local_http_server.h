#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace tav::test {

// One request as the server read it.
struct HttpRequest {
    QByteArray method;
    QByteArray target;                 // path and query exactly as sent
    QMap<QByteArray, QByteArray> headers;  // names lower-cased

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// A scripted answer. Content-Length is added from the body unless given.
struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 sendBodyBytes = -1;  // >= 0: send only this much of the body, then...
    bool stallAfterSend = false;  // ...hold the connection open instead of closing it
    bool endlessBody = false;  // after the body, filler without end while the client reads
};

// A small HTTP/1.1 server on 127.0.0.1 for the update tests: one scripted handler,
// every connection closed after its answer, every request recorded. Given a TLS
// configuration (certificate and key) it speaks HTTPS instead.
class LocalHttpServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    LocalHttpServer();
    explicit LocalHttpServer(const QSslConfiguration& tls);
    ~LocalHttpServer() override;

    bool listen();
    quint16 port() const { return server_->serverPort(); }
    QString url(const QString& path) const;
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    const QList<HttpRequest>& requests() const { return requests_; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void keepSending(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    Handler handler_;
    QList<HttpRequest> requests_;
    QMap<QTcpSocket*, QByteArray> pending_;
};

// A self-signed certificate for 127.0.0.1 with its key, made by the openssl tool into
// `folder`; a null configuration (and the tool's complaint in `error`) when that fails.
QSslConfiguration selfSignedLoopbackTls(const QString& folder, QString* error);

// Serves `file` honouring "Range: bytes=N-": 206 with Content-Range, 416 past the end.
HttpResponse rangedFileResponse(const QByteArray& file, const HttpRequest& request);

}  // namespace tav::test
