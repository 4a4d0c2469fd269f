/*
 * Runs tinyproxy as a child process on a loopback address for as long as a test needs it. start()
 * checks its arguments, writes a configuration into a fresh temporary folder, launches the program
 * and returns true only once a TCP connection to the port succeeds. process_ tells whether a proxy
 * is held; stop() ends that process and keeps its output in log_, so log() still answers
 * afterwards. A failed start() leaves its reason in error_.
 */
#include "support/TinyProxy.h"

#include "support/PeerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

namespace KiroTest
{

TinyProxy::TinyProxy() = default;

TinyProxy::~TinyProxy()
{
    stop();
}

bool TinyProxy::start(const QString& user, const QString& password, const QString& address, quint16 port, int timeoutMs)
{
    // Must come before log_ is cleared: stopping an earlier proxy stores that proxy's output in
    // log_.
    stop();
    error_.clear();
    log_.clear();
    address_ = address;
    port_ = port;
    if (!address.startsWith(QLatin1String("127."))) {
        error_ = QStringLiteral("the proxy listens on loopback addresses only");
        return false;
    }
    const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"),
                                                           {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")});
    if (program.isEmpty()) {
        error_ = QStringLiteral("tinyproxy is not installed (scripts/setup installs it)");
        return false;
    }
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    // The BasicAuth line separates user and password by a blank, and a line break would begin
    // another directive.
    if (user.contains(QLatin1Char(' ')) || password.contains(QLatin1Char(' ')) || user.contains(QLatin1Char('\n')) ||
        password.contains(QLatin1Char('\n'))) {
        error_ = QStringLiteral("proxy user and password may not contain blanks");
        return false;
    }

    QByteArray conf;
    conf += "Port " + QByteArray::number(port) + "\n";
    conf += "Listen " + address.toLatin1() + "\n";
    conf += "Timeout 60\n";
    conf += "MaxClients 50\n";
    conf += "LogLevel Connect\n";
    conf += "LogFile \"" + dir_->filePath(QStringLiteral("tinyproxy.log")).toUtf8() + "\"\n";
    conf += "Allow 127.0.0.0/8\n";
    conf += "DisableViaHeader Yes\n";
    conf += "ConnectPort 19000\n";
    conf += "ConnectPort 80\n";
    if (!user.isEmpty())
        conf += "BasicAuth " + user.toUtf8() + " " + password.toUtf8() + "\n";
    const QString confPath = dir_->filePath(QStringLiteral("tinyproxy.conf"));
    QFile file(confPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size()) {
        error_ = QStringLiteral("cannot write the proxy configuration");
        return false;
    }
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    process_ = std::make_unique<ChildProcess>();
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(dir_->filePath(QStringLiteral("tinyproxy.stderr")));
    // The -d option keeps tinyproxy in the foreground, so process_ is the proxy itself and not a
    // launcher that exits.
    if (!startPeer(*process_, program, {QStringLiteral("-d"), QStringLiteral("-c"), confPath}, timeoutMs, error_)) {
        process_.reset();
        return false;
    }
    // Waiting for the port has its own timeoutMs, on top of the one handed to startPeer().
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QTcpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        probe.connectToHost(address, port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        // A process that has already ended cannot open the port any more, so the loop gives up
        // without waiting for the deadline.
        if (process_->state() == QProcess::NotRunning || deadline.hasExpired()) {
            error_ = QStringLiteral("tinyproxy did not come up: ") + QString::fromUtf8(log());
            stop();
            return false;
        }
        QThread::msleep(50);
    }
}

void TinyProxy::stop()
{
    if (!process_)
        return;
    endPeer(*process_);
    // The order matters: endPeer() comes first so that the last output is included, and the reset
    // comes after, because log() reads the files only while process_ is set.
    log_ = log();
    process_.reset();
}

qint64 TinyProxy::processId() const
{
    return process_ ? process_->processId() : 0;
}

bool TinyProxy::isRunning() const
{
    return process_ && process_->state() == QProcess::Running;
}

QString TinyProxy::address() const
{
    return address_;
}

quint16 TinyProxy::port() const
{
    return port_;
}

QString TinyProxy::lastError() const
{
    return error_;
}

QByteArray TinyProxy::log() const
{
    if (!process_ || !dir_)
        return log_;
    QByteArray out;
    for (const char* name : {"tinyproxy.stderr", "tinyproxy.log"}) {
        QFile file(dir_->filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::ReadOnly))
            out += file.readAll();
    }
    return out;
}

} // namespace KiroTest
