#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace KiroTest {

// One HTTP exchange as a plain client sees it.
struct HttpReply
{
    bool ok = false;          // a status line was read
    int status = 0;           // the status code
    QByteArray head;          // status line and header lines, as received
    QByteArray body;          // the body (per Content-Length, else up to the close)
    QString error;            // why there is no reply

    // Value of one header, case-insensitive; empty when absent.
    QByteArray header(const QByteArray &name) const;
};

// Sends the raw request bytes to host:port over TCP and reads one reply,
// without any event loop. The request is sent exactly as given.
HttpReply rawHttp(const QString &host, quint16 port, const QByteArray &request, int timeoutMs = 5000);

// Builds a request: "<method> <target> HTTP/1.1", Host, Content-Length (when a
// body is given or the method is POST), Connection: close, then the given headers.
QByteArray buildHttpRequest(const QByteArray &method,
                            const QByteArray &target,
                            const QByteArray &host,
                            const QList<QPair<QByteArray, QByteArray>> &headers = {},
                            const QByteArray &body = QByteArray());

// "Basic " + Base64 of user:password.
QByteArray basicAuthorization(const QString &user, const QString &password);

} // namespace KiroTest
