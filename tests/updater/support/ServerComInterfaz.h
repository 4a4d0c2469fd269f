#pragma once

// An application interface whose transport is a real CUdpServerCom, forwarded the way the application's
// own implementation forwards it, with the real uptime clock; every other operation gives its neutral
// answer, and the log lines are kept (StubInterfaz). For the command exchange on a thread of its own.

#include "StubInterfaz.h"
#include "updater/support/CUdpServerCom.h"

#include <QByteArray>
#include <QElapsedTimer>

class ServerComInterfaz : public coretest::StubInterfaz
{
public:
    explicit ServerComInterfaz(CUdpServerCom& com)
        : com(com)
    {
        clock.start();
    }

    bool ConnectUpdate() override { return com.connectToServer(); }
    void DisconnectUpdate() override { com.disconnectFromServer(); }
    bool ConnectUpload() override { return com.connectToServer(); }
    void DisconnectUpload() override { com.disconnectFromServer(); }
    bool SendFrame(const std::uint8_t* frame, std::uint16_t length) override
    {
        return com.write(QByteArray(reinterpret_cast<const char*>(frame), length));
    }
    std::int32_t ReceiveData(std::uint8_t* buffer, std::uint32_t room) override
    {
        return com.read(reinterpret_cast<char*>(buffer), room);
    }
    void DiscardInput() override
    {
        QByteArray dropped;
        com.readAll(dropped);
    }
    bool DataPending() override { return com.hasPendingData(); }
    std::uint32_t ElapsedMs() override { return std::uint32_t(clock.elapsed()); }
    std::uint32_t ElapsedSeconds() override { return std::uint32_t(clock.elapsed() / 1000); }

    // Whether a log line holds the text.
    bool logged(const std::string& text) const
    {
        for (const coretest::LogLine& line : log)
            if (line.text.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    CUdpServerCom& com;
    QElapsedTimer clock;
};
