// The byte walk of a whole balance query as the engine relays it: the
// reader's detection answer becomes the Inicio request, the back-end's data
// command becomes a reader frame, the reader's answer becomes a Datos
// request, the result is read and the end packet goes to the reader. The
// card's Uid and the Encripted data must pass through byte for byte.

#include "ProtocolTestSupport.h"
#include "protocol/ProtocoloLumetra.h"
#include "protocol/ProtocoloVeltor.h"

#include <QtTest>

using pts::hx;
using pts::withCrc;

namespace
{

const QByteArray UidHex = "04a1b2c3d4e5f6";
// The reader's block with the card, the back-end's challenge and the
// reader's answer to it: opaque to the program.
const QByteArray CardBlock = "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf";
const QByteArray Challenge = "d000d1ffd20ad30dd4e5f6a5b6c7d8e9";
const QByteArray Answer = "00ff00ff7e7f8081aa55aa55010203fe";

QByteArray h(const QByteArray& text)
{
    return hx(text.constData());
}

// The engine's frame rule: the length of a response frame from its header.
int announcedLength(const QByteArray& frame)
{
    quint16 len = quint16(frame.size());
    quint8 version = 0;
    quint8 comando = 0;
    if (ProtocoloOrvan::getLenPaquete(reinterpret_cast<const quint8*>(frame.constData()), len, version, comando,
                                      true) != ErrorProtocolo::Ok)
        return -1;
    return len;
}

} // namespace

class TestBalanceWalk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(pts::prepareLog()); }

    void wholeBalanceQuery()
    {
        // 1. The reader answers the card detection with the Uid and its block.
        const QByteArray detection = withCrc(h("01 02 04 0000 01 0a0b0c0d 0017 " + UidHex + CardBlock));
        QCOMPARE(announcedLength(detection), detection.size());
        ProtocoloLumetra readerAnswer(1);
        QVERIFY(readerAnswer.setBuffer(detection));
        quint16 code = 1;
        QVERIFY(readerAnswer.getCodigoRespuesta(code));
        QCOMPARE(code, quint16(0));
        Uid uid;
        QVERIFY(readerAnswer.getUidDetectado(uid));
        QByteArray block;
        QVERIFY(readerAnswer.getEncriptedData(block));
        quint8 idSistema = 0, comando = 0, tipoTerminal = 0;
        quint32 idTerminal = 0;
        readerAnswer.getHeader(idSistema, comando, tipoTerminal, idTerminal);
        QCOMPARE(comando, quint8(4));

        // 2. Inicio request to the back-end.
        ProtocoloVeltor inicio(0);
        inicio.setHeader(idSistema, 1, tipoTerminal, idTerminal);
        DatosInicio datosInicio;
        datosInicio.codigoOperacion = 1;
        datosInicio.uid = uid;
        QVERIFY(inicio.setInicio(0, datosInicio));
        QVERIFY(inicio.setEncriptedData(block));
        QByteArray toServer;
        QVERIFY(inicio.getBuffer(toServer));
        QCOMPARE(toServer.toHex(' '),
                 withCrc(h("01 06 01 01 0a0b0c0d 001c 00000000 01 " + UidHex + CardBlock)).toHex(' '));

        // 3. The back-end sends a data command for the card.
        const QByteArray fromServer = withCrc(h("01 06 02 0000 01 0a0b0c0d 0019 " + UidHex + "0000" + Challenge));
        QCOMPARE(announcedLength(fromServer), fromServer.size());
        ProtocoloVeltor serverData(1);
        QVERIFY(serverData.setBuffer(fromServer));
        QVERIFY(serverData.getCodigoRespuesta(code));
        QCOMPARE(code, quint16(0));
        Uid serverUid;
        QByteArray mensaje = "x";
        QVERIFY(serverData.getDatosCommandos(serverUid, mensaje));
        QVERIFY(mensaje.isEmpty());
        QByteArray challenge;
        QVERIFY(serverData.getEncriptedData(challenge));
        quint8 idSistemaAprendido = 0, tipoTerminalAprendido = 0;
        serverData.getHeader(idSistemaAprendido, comando, tipoTerminalAprendido, idTerminal);
        QCOMPARE(comando, quint8(2));

        // 4. ... relayed to the reader.
        ProtocoloLumetra toReader(0);
        toReader.setHeader(idSistemaAprendido, 2, tipoTerminalAprendido, idTerminal);
        QVERIFY(toReader.setDatosCommandos(serverUid));
        QVERIFY(toReader.setEncriptedData(challenge));
        QByteArray readerFrame;
        QVERIFY(toReader.getBuffer(readerFrame));
        QCOMPARE(readerFrame.toHex(' '), withCrc(h("01 02 02 01 0a0b0c0d 0017 " + UidHex + Challenge)).toHex(' '));

        // 5. The reader's answer goes back as a Datos request.
        const QByteArray readerReply = withCrc(h("01 02 02 0000 01 0a0b0c0d 0017 " + UidHex + Answer));
        QCOMPARE(announcedLength(readerReply), readerReply.size());
        ProtocoloLumetra replyFromReader(1);
        QVERIFY(replyFromReader.setBuffer(readerReply));
        Uid replyUid;
        QVERIFY(replyFromReader.getDatosCommandos(replyUid));
        QByteArray answer;
        QVERIFY(replyFromReader.getEncriptedData(answer));
        replyFromReader.getHeader(idSistema, comando, tipoTerminal, idTerminal);

        ProtocoloVeltor datos(0);
        datos.setHeader(idSistema, comando, tipoTerminal, idTerminal);
        QVERIFY(datos.setDatosCommandos(replyUid));
        QVERIFY(datos.setEncriptedData(answer));
        QVERIFY(datos.getBuffer(toServer));
        QCOMPARE(toServer.toHex(' '), withCrc(h("01 06 02 01 0a0b0c0d 0019 " + UidHex + "0000" + Answer)).toHex(' '));

        // 6. The back-end's final result.
        const QByteArray result = withCrc(h("01 06 03 0000 01 0a0b0c0d 0025 0000000000000777 " + UidHex +
                                            "01 00000000 00000000 0000 0004 000004d2 3939393900"));
        QCOMPARE(announcedLength(result), result.size());
        ProtocoloVeltor final(1);
        QVERIFY(final.setBuffer(result));
        QVERIFY(final.getCodigoRespuesta(code));
        QCOMPARE(code, quint16(0));
        QCOMPARE(final.getComando(), quint8(3));
        DatosResultado r;
        QVERIFY(final.getResultado(r));
        QCOMPARE(r.uid, uid);
        QCOMPARE(r.transId, quint64(0x777));
        QCOMPARE(r.codigoOperacion, quint8(1));
        quint32 saldo = 0;
        QByteArray numeroLogico;
        QVERIFY(final.getResultadoSaldo(saldo, mensaje, numeroLogico));
        QCOMPARE(saldo, 1234u);
        QCOMPARE(numeroLogico, QByteArray("9999"));

        // 7. The end packet to the reader.
        ProtocoloVeltor fin(0);
        fin.setHeader(1, 3, 1, idTerminal);
        QByteArray endPacket;
        QVERIFY(fin.getBuffer(endPacket));
        QCOMPARE(endPacket, withCrc(h("01 06 03 01 0a0b0c0d 0000")));

        // The opaque bytes crossed every hop unchanged.
        QCOMPARE(uid.toByteArray(), h(UidHex));
        QCOMPARE(serverUid, uid);
        QCOMPARE(replyUid, uid);
        QCOMPARE(block, h(CardBlock));
        QCOMPARE(challenge, h(Challenge));
        QCOMPARE(answer, h(Answer));
    }
};

QTEST_GUILESS_MAIN(TestBalanceWalk)
#include "tst_balancewalk.moc"
