#pragma once

// What the engine tests share: the real pieces around one engine. The main
// window's channel (offscreen), the simulated reader on the emulated USB bus,
// the simulated back-end on the installation's loopback hosts, and the
// application log the engine writes.

#include "SimReader.h"
#include "app/MainMenuChannel.h"
#include "engine/EngineClock.h"
#include "engine/Transaction.h"
#include "foundation/Config.h"
#include "support/SimBackend.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace EngineRig
{
// The channel with two extras for the tests: the web-service manager keeps its
// HTTP connections alive, and a back-end that stops listening still answers
// on them, so a test that takes a server away drops them first; and the
// back-end socket, whose signals a test can hook.
class TestChannel : public MainMenuChannel
{
public:
    void dropHttpConnections() { manager.clearConnectionCache(); }
    QTcpSocket& backEndSocket() { return socket; }
};

inline const char* kUid = "04112233445566";
inline const char* kOtherUid = "04aabbccddeeff";

inline simreader::Bytes uidBytes(const char* hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return simreader::Bytes(raw.begin(), raw.end());
}

inline QJsonObject card(int balance, const QString& number, const QJsonArray& pending = QJsonArray())
{
    return QJsonObject{{"balance", balance}, {"number", number}, {"pending", pending}};
}

inline QJsonObject defaultScenario()
{
    const QJsonArray pending{QJsonObject{{"amount", 500}, {"ticket", "T-1"}},
                             QJsonObject{{"amount", 250}, {"ticket", "T-2"}}};
    return QJsonObject{
        {"cards", QJsonObject{{kUid, card(1500, "0012345678", pending)}, {kOtherUid, card(700, "0099887766")}}}};
}

// The application log folder has to exist before the first log line.
inline void prepareHome()
{
    QDir().mkpath(QDir::homePath() + "/KIRO/logs");
}

using KiroTest::logText;

inline int countLines(const QByteArray& text, const QByteArray& needle)
{
    int n = 0;
    for (const QByteArray& line : text.split('\n')) {
        n += line.contains(needle) ? 1 : 0;
    }
    return n;
}

// Spins the event loop (the channel's slots run on this thread) until the
// engine is free again.
inline bool waitFree(Transaction* engine, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!engine->isLibre()) {
        if (t.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

inline int countRequests(const QJsonArray& requests, const QString& server, const QString& transport, int command)
{
    int n = 0;
    for (const QJsonValue& v : requests) {
        const QJsonObject r = v.toObject();
        if ((server.isEmpty() || r.value("server").toString() == server) &&
            (transport.isEmpty() || r.value("transport").toString() == transport) &&
            (command < 0 || r.value("command").toInt() == command)) {
            ++n;
        }
    }
    return n;
}

// Restores the real clock when a scaled scenario ends, also on failure.
struct ScaledClock
{
    explicit ScaledClock(unsigned scale) { EngineClock::setScale(scale); }
    ~ScaledClock() { EngineClock::setScale(1); }
};

inline void setProxy(bool use, const QString& host = QString(), quint16 port = 0, const QString& user = QString(),
                     const QString& password = QString())
{
    Config::instance()->saveUserConfiguration(use, host, QString::number(port), user, password, false);
}

// A reader firmware image of size bytes; from 44 bytes on it carries the uncompressed length
// 0x00012345 where the reader reads it, 44 bytes before the end, little-endian.
inline QByteArray firmwareImage(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i) {
        out[i] = char((i * 7 + 3) & 0xFF);
    }
    if (size >= 44) {
        const quint32 uncompressed = 0x00012345;
        for (int b = 0; b < 4; ++b) {
            out[size - 44 + b] = char((uncompressed >> (8 * b)) & 0xFF);
        }
    }
    return out;
}
} // namespace EngineRig
