#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace KiroTest
{

// One HTTP exchange as a plain client sees it.
struct HttpReply
{
    bool ok = false; // a status line was read
    int status = 0;  // the status code
    QByteArray head; // status line and header lines, as received
    QByteArray body; // the body (per Content-Length, else up to the close)
    QString error;   // why there is no reply

    // Value of one header, case-insensitive; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// Sends the raw request bytes to host:port over TCP and reads one reply,
// without any event loop. The request is sent exactly as given.
HttpReply rawHttp(const QString& host, quint16 port, const QByteArray& request, int timeoutMs = 5000);

// Builds a request: "<method> <target> HTTP/1.1", Host, Content-Length (when a
// body is given or the method is POST), Connection: close, then the given headers.
QByteArray buildHttpRequest(const QByteArray& method, const QByteArray& target, const QByteArray& host,
                            const QList<QPair<QByteArray, QByteArray>>& headers = {},
                            const QByteArray& body = QByteArray());

// "Basic " + Base64 of user:password.
QByteArray basicAuthorization(const QString& user, const QString& password);

// The Authorization value of the installation's web services: "virtual" and its password.
QByteArray webServiceAuthorization();

// A web-service request as the program sends it: POST of path + the frame in
// lower-case hex, the web-service Authorization, a form Content-Type, no body.
QByteArray webServiceRequest(const QByteArray& path, const QByteArray& frame, const QByteArray& host);

// The body of a web-service reply that carries a frame: {"data": "<hex>", "error": 0}.
QByteArray webServiceBody(const QByteArray& frame);

// The frame of a 200 reply whose body has exactly that form; empty otherwise.
QByteArray webServiceFrame(const HttpReply& reply);

// Whether a TCP connection to host:port (no proxy) succeeds within 2 s; the
// socket's error goes to *error when given.
bool canConnect(const QString& host, quint16 port, QAbstractSocket::SocketError* error = nullptr);

} // namespace KiroTest
