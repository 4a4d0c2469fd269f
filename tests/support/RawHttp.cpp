/*
 * Builds HTTP requests by hand, sends them over a blocking QTcpSocket and takes the reply apart. A
 * web-service call goes from webServiceRequest() through rawHttp() to webServiceFrame(), which
 * gives back the frame bytes or nothing. webServiceBody() writes the very text that
 * webServiceFrame() accepts, so the two must change together. Nothing is kept between calls, as
 * the sockets are local.
 */
#include "support/RawHttp.h"

#include "installation_settings.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace KiroTest
{

// Splits on line feeds and trims each line, which drops the carriage returns. The first matching
// line wins when a header is repeated.
QByteArray HttpReply::header(const QByteArray& name) const
{
    const QList<QByteArray> lines = head.split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

namespace
{

// headEnd is the offset of the blank-line marker, which is left out of head. For "HTTP/1.1 404 Not
// Found" the second word gives status 404; a missing or non-numeric word gives 0 while ok is still
// true.
void parseHead(HttpReply& reply, const QByteArray& received, int headEnd)
{
    reply.ok = true;
    reply.head = received.left(headEnd);
    const int eol = reply.head.indexOf('\r');
    const QList<QByteArray> first = (eol < 0 ? reply.head : reply.head.left(eol)).split(' ');
    reply.status = first.size() > 1 ? first.at(1).toInt() : 0;
}

} // namespace

HttpReply rawHttp(const QString& host, quint16 port, const QByteArray& request, int timeoutMs)
{
    HttpReply reply;
    QTcpSocket socket;
    // Without this, an application-wide proxy would take the connection.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(timeoutMs)) {
        reply.error = socket.errorString();
        return reply;
    }
    socket.write(request);
    socket.waitForBytesWritten(timeoutMs);

    QByteArray received;
    QElapsedTimer timer;
    // The clock starts after connecting and writing, which each have their own timeoutMs, so the
    // whole call can take longer than one timeoutMs.
    timer.start();
    int headEnd = -1;
    qint64 contentLength = -1;
    bool timedOut = false;
    for (;;) {
        if (headEnd < 0) {
            headEnd = received.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                parseHead(reply, received, headEnd);
                const QByteArray length = reply.header("Content-Length");
                if (!length.isEmpty())
                    contentLength = length.toLongLong();
            }
        }
        // The 4 is the length of the blank-line marker. With headEnd 40 and a Content-Length of
        // 10, the reply is complete at 54 bytes; without that header, contentLength stays -1 and
        // reading goes on until the close or the time-out.
        if (headEnd >= 0 && contentLength >= 0 && received.size() - headEnd - 4 >= contentLength)
            break;
        const int left = timeoutMs - static_cast<int>(timer.elapsed());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        const bool more = socket.waitForReadyRead(left);
        received += socket.readAll();
        if (!more && socket.state() != QAbstractSocket::ConnectedState) {
            // The last bytes may have come in with the close, and the search at the top of the
            // loop will not run again.
            if (headEnd < 0) {
                headEnd = received.indexOf("\r\n\r\n");
                if (headEnd >= 0)
                    parseHead(reply, received, headEnd);
            }
            break;
        }
    }
    if (headEnd >= 0) {
        reply.body = received.mid(headEnd + 4);
        if (contentLength >= 0 && reply.body.size() > contentLength)
            reply.body.truncate(static_cast<int>(contentLength));
    }
    // A time-out is reported even when the head has been read, so ok can be true and the body
    // partial while error is set.
    if (timedOut)
        reply.error = QStringLiteral("time-out");
    else if (!reply.ok)
        reply.error = QStringLiteral("connection closed without a reply");
    else if (contentLength >= 0 && reply.body.size() < contentLength)
        reply.error = QStringLiteral("connection closed in the middle of the body");
    return reply;
}

QByteArray buildHttpRequest(const QByteArray& method, const QByteArray& target, const QByteArray& host,
                            const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body)
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& h : headers)
        out += h.first + ": " + h.second + "\r\n";
    if (!body.isEmpty() || method == "POST")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n" + body;
    return out;
}

QByteArray basicAuthorization(const QString& user, const QString& password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toLocal8Bit().toBase64();
}

QByteArray webServiceAuthorization()
{
    return basicAuthorization(QStringLiteral("virtual"), QString::fromUtf8(InstallationSettings::webServicePassword));
}

QByteArray webServiceRequest(const QByteArray& path, const QByteArray& frame, const QByteArray& host)
{
    return buildHttpRequest(
        "POST", path + frame.toHex(), host,
        {{"Authorization", webServiceAuthorization()}, {"Content-Type", "application/x-www-form-urlencoded"}});
}

QByteArray webServiceBody(const QByteArray& frame)
{
    return "{\"data\": \"" + frame.toHex() + "\", \"error\": 0}";
}

QByteArray webServiceFrame(const HttpReply& reply)
{
    const QByteArray prefix = "{\"data\": \"";
    const QByteArray suffix = "\", \"error\": 0}";
    const QByteArray& body = reply.body;
    // Only a byte-exact match counts. Frame 01 AB travels in a 28-byte body: less the prefix of 10
    // and the suffix of 14, the 4 characters 01ab are decoded. An empty frame gives the same empty
    // result as a refused reply.
    if (reply.status != 200 || !body.startsWith(prefix) || !body.endsWith(suffix))
        return QByteArray();
    return QByteArray::fromHex(body.mid(prefix.size(), body.size() - prefix.size() - suffix.size()));
}

bool canConnect(const QString& host, quint16 port, QAbstractSocket::SocketError* error)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, port);
    const bool ok = socket.waitForConnected(2000);
    if (error)
        *error = socket.error();
    return ok;
}

} // namespace KiroTest
