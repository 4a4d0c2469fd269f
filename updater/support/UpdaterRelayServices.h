#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class CUdpServerCom;

// What the update-server transport needs of the main window when the update server is a web service:
// the window posts each message on its own HTTP manager on the GUI thread and hands the decoded reply
// back to the transport. The main window implements it; the transport never owns it.
class UpdaterRelayServices
{
public:
    virtual ~UpdaterRelayServices() = default;

    // GUI thread, from the transport's constructor (and with null from its destructor): the transport
    // that receives the replies.
    virtual void setUdpServerCom(CUdpServerCom* com) = 0;
    // Updater thread: one update-protocol message for the web service whose whole base URL is
    // dnsPath, on port. Returns at once; the GUI thread posts the request later. The same message
    // again (a resend) is posted again beside the request still in flight: the first answer of
    // either is the message's, and at most two requests are in flight.
    virtual void updaterWrite(const QByteArray& data, const QString& dnsPath, quint16 port) = 0;
    // Updater thread: the GUI thread gives up the request in flight, if any.
    virtual void updaterAbort() = 0;
};
