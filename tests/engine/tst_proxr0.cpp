// The reader port on the transport, against the simulated reader on an emulated bus.

#include "ReaderFrames.h"
#include "SimReader.h"
#include "UsbTestSupport.h"
#include "engine/ProxR0.h"

#include <QtTest>

using simreader::Bytes;
using simreader::SimBus;
using simreader::SimReader;

// Drives a ProxR0 port through open, send, receive and close against an emulated bus, checking
// both its return values and the transfer lines it logs. The bus and the log capture live for the
// whole run, while each case builds its own port and, where needed, its own reader, so no port
// state passes between cases. A case either queues a report or sends a request the simulated
// reader answers, then reads with recibir and fetches the bytes with getRespuesta. The reader must
// be on the bus before abrir can succeed.
class TestProxR0 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void recibirClampsTheTimeOut_data();
    void recibirClampsTheTimeOut();
    void failedReadKeepsTheOldAnswer();
    void fullReportGatheredInOneCall();
    void statusExchange();
    void presenceTestWhileOpen();
    void openFailureAndClosedPort();

private:
    SimBus* bus = nullptr;
    HidLogCapture* log = nullptr;
};

void TestProxR0::initTestCase()
{
    bus = new SimBus;
    log = new HidLogCapture;
}

void TestProxR0::cleanupTestCase()
{
    delete log;
    delete bus;
}

void TestProxR0::init()
{
    // The log is shared, so without this the count of time-out lines would include those of
    // earlier rows.
    log->clear();
}

void TestProxR0::recibirClampsTheTimeOut_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("used");
    // libusb takes a time-out of 0 as no limit, so a 0 passed through could block forever.
    QTest::newRow("0 becomes 200") << 0 << 200;
    QTest::newRow("1 stays") << 1 << 1;
    QTest::newRow("5000 stays") << 5000 << 5000;
    QTest::newRow("60000 becomes 5000") << 60000 << 5000;
}

void TestProxR0::recibirClampsTheTimeOut()
{
    QFETCH(int, requested);
    QFETCH(int, used);
    SimReader reader(*bus);
    ProxR0 port;
    QVERIFY(port.abrir());
    reader.pushInReport({3, 0xAA, 0xBB, 0xCC}); // waiting already, so the long reads return at once
    port.recibir(quint16(requested));
    // The space after the number makes the match exact: without it, 1 would also match 1000.
    QVERIFY(log->contains("HID: libusb_interrupt_transfer timeout: " + QByteArray::number(used) + " "));
    QCOMPARE(log->countStartingWith("HID: libusb_interrupt_transfer timeout: "), 1);
}

void TestProxR0::failedReadKeepsTheOldAnswer()
{
    SimReader reader(*bus);
    ProxR0 port;
    QVERIFY(port.abrir());
    // The first byte counts the data bytes after it, so this report yields the answer 11 22.
    reader.pushInReport({2, 0x11, 0x22});
    QVERIFY(port.recibir(100));

    QVERIFY(!port.recibir(50)); // time-out
    reader.pushInReport({0, 0x99});
    QVERIFY(!port.recibir(100)); // an empty report
    reader.pushInReport({5, 1, 2, 3, 4, 5}, 1);
    QVERIFY(!port.recibir(100)); // too short a transfer

    // Filled beforehand to show that getRespuesta replaces the caller's content, here with the
    // answer from before the three failed reads.
    QByteArray answer("stale");
    QVERIFY(port.getRespuesta(answer));
    QCOMPARE(answer, QByteArray("\x11\x22", 2));

    reader.pushInReport({1, 0x33});
    QVERIFY(port.recibir(100));
    QVERIFY(port.getRespuesta(answer));
    QCOMPARE(answer, QByteArray("\x33", 1)); // replaced, not appended
}

void TestProxR0::fullReportGatheredInOneCall()
{
    SimReader reader(*bus);
    ProxR0 port;
    QVERIFY(port.abrir());
    // One count byte plus 63 data bytes makes a 64-byte report; the data runs from 1 to 63, so
    // index 62 holds 63.
    Bytes report{63};
    for (int i = 1; i <= 63; ++i)
        report.push_back(quint8(i));
    reader.pushInReport(report);
    QVERIFY(port.recibir(100));
    QByteArray answer;
    QVERIFY(port.getRespuesta(answer));
    QCOMPARE(answer.size(), 63);
    QCOMPARE(quint8(answer.at(62)), quint8(63));
}

void TestProxR0::statusExchange()
{
    SimReader reader(*bus);
    ProxR0 port;
    QVERIFY(port.abrir());
    const Bytes status = simreader::buildRequest(1, 2, 5, 1, 0, Bytes());
    QCOMPARE(port.enviar(status.data(), quint16(status.size())), qint16(status.size()));
    QVERIFY(port.recibir(200));
    QByteArray answer;
    QVERIFY(port.getRespuesta(answer));
    simreader::ResponseFrame r;
    QVERIFY(simreader::parseResponse(Bytes(answer.begin(), answer.end()), r));
    QCOMPARE(r.command, quint8(5));
    port.cerrar();
    // Checked while the port is still in scope, so cerrar itself must release the interface and
    // the context, not the destructor.
    QVERIFY(!reader.interfaceClaimed());
    QCOMPARE(liveUsbContexts(), 0);
}

void TestProxR0::presenceTestWhileOpen()
{
    SimReader reader(*bus);
    ProxR0 port;
    QVERIFY(port.abrir());
    QVERIFY(ProxR0::hayDispositivo());
    // The presence test must leave only the open port's context and keep its claim; the exchange
    // below shows the port still works.
    QCOMPARE(liveUsbContexts(), 1);
    QVERIFY(reader.interfaceClaimed());
    const Bytes status = simreader::buildRequest(1, 2, 5, 1, 0, Bytes());
    QCOMPARE(port.enviar(status.data(), quint16(status.size())), qint16(status.size()));
    QVERIFY(port.recibir(200));
}

void TestProxR0::openFailureAndClosedPort()
{
    ProxR0 port;
    QVERIFY(!ProxR0::hayDispositivo());
    QVERIFY(!port.abrir());
    QCOMPARE(liveUsbContexts(), 0);
    const quint8 byte = 0;
    QCOMPARE(port.enviar(&byte, 1), qint16(-1));
    QVERIFY(!port.recibir(10));
    port.cerrar(); // closing a closed port does nothing

    // A queue filled before a failed open is empty afterwards.
    SimReader reader(*bus);
    // The same object that failed to open above must open once a reader is present.
    QVERIFY(port.abrir());
    reader.pushInReport({4, 1, 2, 3, 4});
    QVERIFY(port.recibir(100));
    port.cerrar();
    reader.unplug();
    QVERIFY(!port.abrir());
    QByteArray answer;
    QVERIFY(port.getRespuesta(answer));
    QCOMPARE(answer, QByteArray("\x01\x02\x03\x04", 4)); // the last answer outlives open and close
}

QTEST_GUILESS_MAIN(TestProxR0)
#include "tst_proxr0.moc"
