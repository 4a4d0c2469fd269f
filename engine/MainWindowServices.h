#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

// What the transaction engine needs of the main window. The engine never
// touches a socket, an HTTP request or a widget: it calls these methods from
// its worker thread (and, for the reader firmware update and the installer
// announcement, from the updater thread). Each one either reads a value of the
// window's back-end channel or emits one of the window's signals, which the
// window handles later on its own thread. Only the waits block the caller's
// thread: each returns as soon as what it waits for holds or after the time it
// is given, whichever comes first; a caller that must also watch flags of its
// own gives short waits and looks again. They are never given a real wait on
// the window's own thread, which makes the changes they wait for. The main
// window implements it.
class MainWindowServices
{
public:
    virtual ~MainWindowServices() = default;

    // Back-end channel.
    virtual bool isConnected() = 0;
    // The connected flag, once it is up or after at most `usec` microseconds.
    virtual bool waitConnected(int usec) = 0;
    virtual int getSocketState() = 0;
    virtual qint64 write(const QByteArray& data, quint32 idTerminal, bool firstPacket) = 0;
    // True once every byte of the current frame has been written.
    virtual bool waitBytesWritten(int usec) = 0;
    // The data-ready flag. With it up and no bytes to take, or with it down,
    // the wait lasts until the next delivery of received data.
    virtual bool waitDataReady(int usec) = 0;
    virtual qint64 bytesAvailable() = 0;
    virtual QByteArray readAll() = 0;
    virtual void connectToHost(const QString& ip, quint16 port, bool webServiceMode) = 0;
    virtual void disconnectFromHost() = 0;
    virtual void abortConnection() = 0;

    // Messages of the back-end for the holder, as UTF-8.
    virtual void newMessage(const std::string& text) = 0;

    // Internet probe.
    virtual void verifyInternetConnection() = 0;
    virtual bool isInternetReachable() = 0;
    // The probe's reachable flag, once it is up or after at most `usec` microseconds.
    virtual bool waitInternetReachable(int usec) = 0;
    virtual void closeInternetVerification() = 0;

    // Updater thread side: installer offer, idle test, firmware progress.
    virtual void applicationNeedUpdate(const QString& installerPath) = 0;
    virtual bool isIdleOnMainScreen(bool requireReaderReady) = 0;
    virtual void updatingProgress(float porcentaje, bool start, bool end, bool result) = 0;
};
