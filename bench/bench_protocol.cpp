// Build and parse of the two busiest back-end frames: the Inicio request with
// a 48-byte enciphered block, and a top-up result. Each reports frames per
// second, and each first checks that its frame parses back to the values it
// was made from; a frame that does not is reported as an error, not timed.
// The application log is created in a scratch home without a logs folder, so
// its lines are filtered out as in an installation without one.

#include "foundation/Crc32.h"
#include "installation_settings.h"
#include "protocol/ProtocoloVeltor.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace
{

Uid cardUid()
{
    return Uid::fromByteArray(QByteArray::fromHex("04a1b2c3d4e5f6"));
}

QByteArray block48()
{
    QByteArray block(48, 0);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(0xA5 ^ (i * 29));
    return block;
}

QByteArray buildInicio(const QByteArray& block)
{
    ProtocoloVeltor p(0);
    p.setHeader(1, 1, 1, 0x0A0B0C0D);
    DatosInicio inicio;
    inicio.codigoOperacion = 2;
    inicio.uid = cardUid();
    p.setInicio(0, inicio);
    p.setEncriptedData(block);
    QByteArray frame;
    p.getBuffer(frame);
    return frame;
}

// The top-up result as the back-end sends it, with card and ticket numbers.
QByteArray topUpResult()
{
    QByteArray payload = QByteArray::fromHex("0000000000000099 04a1b2c3d4e5f6 02 00000000 00000007"
                                             "0000 0010 00002710 00001388 00001388 000003e8");
    payload += "6063001234567890";
    payload += '\0';
    payload += "T-000042";
    payload += '\0';
    QByteArray frame = QByteArray::fromHex("01 06 03 0000 01 0a0b0c0d");
    frame.append(char(payload.size() >> 8));
    frame.append(char(payload.size()));
    frame += payload;
    const quint32 crc = CalculateCrc32(reinterpret_cast<const quint8*>(frame.constData()),
                                       InstallationSettings::frameCrcStart, quint16(frame.size()));
    for (int i = 0; i < 4; ++i)
        frame.append(char(crc >> (8 * i)));
    return frame;
}

bool inicioParses(const QByteArray& frame, const QByteArray& block)
{
    ProtocoloVeltor p(0);
    quint32 idUsuario = 1;
    DatosInicio inicio;
    QByteArray data;
    return p.setBuffer(frame) && p.getInicio(idUsuario, inicio) && p.getEncriptedData(data) && idUsuario == 0 &&
           inicio.codigoOperacion == 2 && inicio.uid.toByteArray() == cardUid().toByteArray() && data == block;
}

// The values of topUpResult().
bool topUpParses(ProtocoloVeltor& p, const QByteArray& frame)
{
    SaldosCarga s;
    QByteArray mensaje, numeroLogico, numeroTicket;
    return p.setBuffer(frame) && p.getResultadoCarga(s, mensaje, numeroLogico, numeroTicket) &&
           s.saldoActual == 10000 && s.saldoAnterior == 5000 && s.saldoCargado == 5000 && s.saldoPendiente == 1000 &&
           numeroLogico == "6063001234567890" && numeroTicket == "T-000042";
}

void setRate(benchmark::State& state)
{
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_InicioBuild(benchmark::State& state)
{
    const QByteArray block = block48();
    if (!inicioParses(buildInicio(block), block)) {
        state.SkipWithError("the Inicio frame built does not parse back");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(buildInicio(block));
    setRate(state);
}
BENCHMARK(BM_InicioBuild);

void BM_InicioParse(benchmark::State& state)
{
    const QByteArray frame = buildInicio(block48());
    for (auto _ : state) {
        ProtocoloVeltor p(0);
        bool ok = p.setBuffer(frame);
        quint32 idUsuario = 0;
        DatosInicio inicio;
        ok = ok && p.getInicio(idUsuario, inicio);
        QByteArray block;
        ok = ok && p.getEncriptedData(block);
        if (!ok)
            state.SkipWithError("the Inicio frame did not parse");
        benchmark::DoNotOptimize(block);
    }
    setRate(state);
}
BENCHMARK(BM_InicioParse);

// The card and ticket numbers of a result have no setter, and a top-up result
// without them is one the codec refuses to parse. So the frame is built from
// a result read off the wire: the build proper (header, payload, CRC) from
// those values.
void BM_TopUpResultBuild(benchmark::State& state)
{
    const QByteArray golden = topUpResult();
    ProtocoloVeltor p(1);
    QByteArray frame;
    ProtocoloVeltor back(1);
    if (!topUpParses(p, golden) || !p.getBuffer(frame) || frame != golden || !topUpParses(back, frame)) {
        state.SkipWithError("the top-up result built does not parse back");
        return;
    }
    for (auto _ : state) {
        p.getBuffer(frame);
        benchmark::DoNotOptimize(frame);
    }
    setRate(state);
}
BENCHMARK(BM_TopUpResultBuild);

void BM_TopUpResultParse(benchmark::State& state)
{
    const QByteArray frame = topUpResult();
    for (auto _ : state) {
        ProtocoloVeltor p(1);
        if (!topUpParses(p, frame))
            state.SkipWithError("the top-up result did not parse");
        benchmark::DoNotOptimize(p);
    }
    setRate(state);
}
BENCHMARK(BM_TopUpResultParse);

} // namespace

int main(int argc, char** argv)
{
    // Keep the benchmark off the user's own data folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
