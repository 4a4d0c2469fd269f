// The result-code catalogue: (error, extended code) -> text, code line and log lines.

#include "app/ResultCatalogue.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace
{
// Runs errorText over a table of error and extended code pairs and checks three results at once:
// the message returned, the code line filled through the third argument, and the lines appended to
// the application log. QtTest calls initTestCase first, which opens the log and stores its path;
// table_data then supplies the rows and table runs once per row. The log is checked by noting the
// file size before the call and reading from that offset afterwards, so anything else writing to
// the log in between would break the comparison. A last test checks single predicates and expects
// them to leave the log untouched.
const char* const kNoOperar = "No se puede\noperar en tarjeta.\n";
const char* const kNoValida = "Esta tarjeta\nno es válida.";
// Expected for extended codes 0x1200, 0x1204 and 0x1206 and for errors 3, 6 and 1012. The
// comparison is exact, so line breaks and accents count.
const char* const kEnEsteMomento = "En este momento\nno se puede\nrealizar la\noperación solicitada.";
const char* const kSinComunicacion = "Sin comunicación.\nVerificá conexion\na internet.";
} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

    QString logPath;

    // Builds a new QFileInfo on each call, so the size comes from the file as it is now and not
    // from a cached value. The result is a byte offset, which is what seek in logSince needs.
    qint64 logSize() const { return QFileInfo(logPath).size(); }

    // The log text written since `from`, without the time stamps.
    QString logSince(qint64 from) const
    {
        // Opens the file separately from the logger and flushes nothing, so a line is only seen if
        // the logger has already handed it to the file when errorText returns.
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly)) {
            return QString();
        }
        f.seek(from);
        QString text = QString::fromUtf8(f.readAll());
        // MultilineOption makes ^ match after each line break; without it only the first stamp
        // would go. A line without a stamp, such as the second half of a message that itself
        // contains a line break, stays as it is.
        text.remove(
            QRegularExpression("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ", QRegularExpression::MultilineOption));
        return text;
    }

private slots:
    void initTestCase()
    {
        // The logs folder is made before the first use of the logger here. mkpath also succeeds
        // when the folder already exists.
        QDir().mkpath(QDir::homePath() + "/KIRO/logs");
        QVERIFY(Log::instance());
        // The other tests depend on this path. A failed check in initTestCase makes QtTest skip
        // them.
        logPath = Log::instance()->fileName();
        QVERIFY2(QFileInfo::exists(logPath), "no application log");
    }

    void table_data()
    {
        // The names and types must match the QFETCH calls in table, and each row must stream its
        // values in this order. The codes are uint, hence the u suffix on the literals.
        QTest::addColumn<uint>("err");
        QTest::addColumn<uint>("ext");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("codeLine");
        QTest::addColumn<QString>("log");

        // The line expected first in each row. Codes are lower-case hex without padding, so
        // decimal 1002 is written as 3ea and zero as 0.
        const auto head = [](const char* e, const char* x) {
            return QString("MainMenu: Codigo de error: 0x%1 codError Ext: 0x%2\n").arg(e, x);
        };
        // The two spaces after the colon belong to the expected text.
        const auto unknown = [](const char* c) { return QString("MainMenu:  desconocido: 0x%1\n").arg(c); };

        QTest::newRow("read error, no ext")
            << 0x9304u << 0u << "Error de lectura\nde tarjeta."
            << "Err: 0x9304\nExt: 0x0" << head("9304", "0") + "MainMenu: Error de lectura\n";
        // A non-zero extended code wins over the error: 1002 alone gives the no-connection text
        // (row "1002"), but with 0x930A the card is reported as blocked. The blocked line is
        // expected twice here, yet once for 0x6403.
        QTest::newRow("ext decides") << 1002u << 0x930Au << "La tarjeta\nestá bloqueada."
                                     << "Err: 0x3ea\nExt: 0x930a"
                                     << head("3ea", "930a") +
                                            "MainMenu: Tarjeta Bloqueada\nMainMenu: Tarjeta Bloqueada\n";
        QTest::newRow("suspended twice") << 0x930Bu << 0u << "Esta tarjeta\nse encuentra\nsuspendida."
                                         << "Err: 0x930b\nExt: 0x0"
                                         << head("930b", "0") +
                                                "MainMenu: Tarjeta Suspendida\nMainMenu: Tarjeta Suspendida\n";
        // Shares its text with the invalid card; only the log tells that the card has expired.
        QTest::newRow("expired is invalid")
            << 0x930Cu << 0u << QString::fromUtf8(kNoValida) << "Err: 0x930c\nExt: 0x0"
            << head("930c", "0") + "MainMenu: Tarjeta Vencida\nMainMenu: Tarjeta Vencida\n";
        // With both codes zero the default text is returned and 0 is logged as unknown. This
        // default text ends in a line break, unlike the other shared texts.
        QTest::newRow("no code") << 0u << 0u << QString::fromUtf8(kNoOperar) << "Err: 0x0\nExt: 0x0"
                                 << head("0", "0") + unknown("0");
        // First code of the SAM range, which runs from 0x6001 to 0x63FE inclusive. The SAM line
        // gives the code in decimal: 0x6001 is 24577 and 0x63FE is 25598.
        QTest::newRow("SAM low") << 0x6001u << 0u << QString::fromUtf8(kNoValida) << "Err: 0x6001\nExt: 0x0"
                                 << head("6001", "0") +
                                        "MainMenu: de tarjeta por SAM: 24577\nMainMenu: Tarjeta Inválida\n";
        QTest::newRow("SAM high") << 0u << 0x63FEu << QString::fromUtf8(kNoValida) << "Err: 0x0\nExt: 0x63fe"
                                  << head("0", "63fe") +
                                         "MainMenu: de tarjeta por SAM: 25598\nMainMenu: Tarjeta Inválida\n";
        // 0x6000 and 0x63FF lie just outside the SAM range on either side, so both fall to the
        // default text and the unknown line.
        QTest::newRow("below SAM") << 0x6000u << 0u << QString::fromUtf8(kNoOperar) << "Err: 0x6000\nExt: 0x0"
                                   << head("6000", "0") + unknown("6000");
        QTest::newRow("above SAM") << 0x63FFu << 0u << QString::fromUtf8(kNoOperar) << "Err: 0x63ff\nExt: 0x0"
                                   << head("63ff", "0") + unknown("63ff");
        // Same text as an unlisted code but without the unknown line, so the log shows that 0x9302
        // is recognised. 0xF006 behaves the same way.
        QTest::newRow("9302 first") << 0x9302u << 0u << QString::fromUtf8(kNoOperar) << "Err: 0x9302\nExt: 0x0"
                                    << head("9302", "0");
        QTest::newRow("9303 invalid") << 0x9303u << 0u << QString::fromUtf8(kNoValida) << "Err: 0x9303\nExt: 0x0"
                                      << head("9303", "0") + "MainMenu: Tarjeta Inválida\n";
        QTest::newRow("9310 invalid") << 0x9310u << 0u << QString::fromUtf8(kNoValida) << "Err: 0x9310\nExt: 0x0"
                                      << head("9310", "0") + "MainMenu: Tarjeta Inválida\n";
        QTest::newRow("damaged") << 0x9311u << 0u << QString::fromUtf8("Esta tarjeta\nestá dañada.")
                                 << "Err: 0x9311\nExt: 0x0"
                                 << head("9311", "0") + QString::fromUtf8("MainMenu: Tarjeta Dañada\n");
        QTest::newRow("F006") << 0u << 0xF006u << QString::fromUtf8(kNoOperar) << "Err: 0x0\nExt: 0xf006"
                              << head("0", "f006");
        QTest::newRow("9021") << 0x9021u << 0u
                              << QString::fromUtf8(
                                     "La operación no\npudo ser verificada.\nRealice una\nconsulta de saldo")
                              << "Err: 0x9021\nExt: 0x0" << head("9021", "0");
        QTest::newRow("9320") << 0x9320u << 0u
                              << QString::fromUtf8("La operación no\npudo ser verificada,\nintente nuevamente")
                              << "Err: 0x9320\nExt: 0x0" << head("9320", "0");
        // The logged message contains a line break, so its second line carries neither a stamp nor
        // the MainMenu prefix.
        QTest::newRow("no card") << 0x9301u << 0u << "No se detecto\nninguna tarjeta"
                                 << "Err: 0x9301\nExt: 0x0"
                                 << head("9301", "0") + "MainMenu: No se detecto\nninguna tarjeta\n";
        QTest::newRow("1200") << 0u << 0x1200u << QString::fromUtf8(kEnEsteMomento) << "Err: 0x0\nExt: 0x1200"
                              << head("0", "1200");
        QTest::newRow("1204") << 0u << 0x1204u << QString::fromUtf8(kEnEsteMomento) << "Err: 0x0\nExt: 0x1204"
                              << head("0", "1204");
        // 0x1205 and 0x1207 mean an invalid card while their neighbours 0x1204 and 0x1206 give the
        // try-later text, so these codes can't be merged into one range. The log word has no
        // accent here, unlike the line for 0x9303 and 0x9310.
        QTest::newRow("1205 invalid") << 0u << 0x1205u << QString::fromUtf8(kNoValida) << "Err: 0x0\nExt: 0x1205"
                                      << head("0", "1205") + "MainMenu: Tarjeta Invalida\n";
        QTest::newRow("1206") << 0u << 0x1206u << QString::fromUtf8(kEnEsteMomento) << "Err: 0x0\nExt: 0x1206"
                              << head("0", "1206");
        QTest::newRow("1207 invalid") << 0u << 0x1207u << QString::fromUtf8(kNoValida) << "Err: 0x0\nExt: 0x1207"
                                      << head("0", "1207") + "MainMenu: Tarjeta Invalida\n";
        QTest::newRow("no pending") << 0u << 0x6401u << "Tu tarjeta KIRO\nno tiene\ncargas pendientes."
                                    << "Err: 0x0\nExt: 0x6401" << head("0", "6401");
        QTest::newRow("over max") << 0u << 0xF00Fu << QString::fromUtf8("El importe\nexcede máximo\npermitido.")
                                  << "Err: 0x0\nExt: 0xf00f" << head("0", "f00f");
        QTest::newRow("6403 blocked") << 0u << 0x6403u << QString::fromUtf8("La tarjeta\nestá bloqueada.")
                                      << "Err: 0x0\nExt: 0x6403" << head("0", "6403") + "MainMenu: Tarjeta Bloqueada\n";
        QTest::newRow("terminal") << 0u << 0x6405u << "Terminal no\nhabilitada."
                                  << "Err: 0x0\nExt: 0x6405"
                                  << head("0", "6405") + "MainMenu: Terminal no habilitada\n";
        // This row and the next share one text; only the log line separates the two causes.
        QTest::newRow("purse") << 0u << 0x931Eu << "No pudo\nprocesar tu\ntarjeta."
                               << "Err: 0x0\nExt: 0x931e"
                               << head("0", "931e") + "MainMenu: No pudo actualizar el Purse Type\n";
        QTest::newRow("micropago") << 0u << 0x93C1u << "No pudo\nprocesar tu\ntarjeta."
                                   << "Err: 0x0\nExt: 0x93c1"
                                   << head("0", "93c1") +
                                          QString::fromUtf8(
                                              "MainMenu: No pudo actualizar la aplicación de Micropago\n");
        // From here to the row for 1012 the codes have a text of their own or a shared one, and
        // the log still calls them unknown. Having a message and being known to the log are
        // separate matters.
        QTest::newRow("3") << 3u << 0u << QString::fromUtf8(kEnEsteMomento) << "Err: 0x3\nExt: 0x0"
                           << head("3", "0") + unknown("3");
        QTest::newRow("6") << 6u << 0u << QString::fromUtf8(kEnEsteMomento) << "Err: 0x6\nExt: 0x0"
                           << head("6", "0") + unknown("6");
        QTest::newRow("8") << 8u << 0u << "La cantidad de\ncargas diarias en tu\ndispositivo ha\nsido superada."
                           << "Err: 0x8\nExt: 0x0" << head("8", "0") + unknown("8");
        QTest::newRow("1002") << 1002u << 0u << QString::fromUtf8(kSinComunicacion) << "Err: 0x3ea\nExt: 0x0"
                              << head("3ea", "0") + unknown("3ea");
        QTest::newRow("1007") << 1007u << 0u << QString::fromUtf8(kSinComunicacion) << "Err: 0x3ef\nExt: 0x0"
                              << head("3ef", "0") + unknown("3ef");
        // The space before the second line's first word is part of the expected text.
        QTest::newRow("1003") << 1003u << 0u << QString::fromUtf8("Error de\n comunicación\nverificá tu\ndispositivo")
                              << "Err: 0x3eb\nExt: 0x0" << head("3eb", "0") + unknown("3eb");
        QTest::newRow("1008") << 1008u << 0u << QString::fromUtf8("Transacción\nCancelada") << "Err: 0x3f0\nExt: 0x0"
                              << head("3f0", "0") + unknown("3f0");
        QTest::newRow("1010") << 1010u << 0u << "No se detecto\nNingun dispositivo"
                              << "Err: 0x3f2\nExt: 0x0" << head("3f2", "0") + unknown("3f2");
        QTest::newRow("1012") << 1012u << 0u << QString::fromUtf8(kEnEsteMomento) << "Err: 0x3f4\nExt: 0x0"
                              << head("3f4", "0") + unknown("3f4");
        // Sits between the listed codes 1010 and 1012 and still gets the default text, so the
        // neighbours are matched singly.
        QTest::newRow("1011 unlisted") << 1011u << 0u << QString::fromUtf8(kNoOperar) << "Err: 0x3f3\nExt: 0x0"
                                       << head("3f3", "0") + unknown("3f3");
        // The extended code keeps all 32 bits, while the error is at its 16-bit maximum. The
        // unknown line names the extended code, as that is the one that decides.
        QTest::newRow("32-bit ext") << 0xFFFFu << 0x12345678u << QString::fromUtf8(kNoOperar)
                                    << "Err: 0xffff\nExt: 0x12345678" << head("ffff", "12345678") + unknown("12345678");
    }

    void table()
    {
        QFETCH(uint, err);
        QFETCH(uint, ext);
        QFETCH(QString, text);
        QFETCH(QString, codeLine);
        QFETCH(QString, log);
        // Must be read before errorText runs, otherwise the new lines would fall before the offset
        // and be missed.
        const qint64 before = logSize();
        QString line;
        // errorText does all the work here: it returns the text, fills line and writes the log.
        // The error is narrowed to 16 bits, so row values must not exceed 0xFFFF. A failed
        // comparison ends the row, leaving the later ones unchecked.
        QCOMPARE(errorText(quint16(err), ext, line), text);
        QCOMPARE(line, codeLine);
        QCOMPARE(logSince(before), log);
    }

    // Calls the predicates directly with codes that have no row in the table. The negative check
    // on 0x9003 shows that isCodeSetA does not accept just anything.
    void predicatesWithoutLog()
    {
        const qint64 before = logSize();
        QVERIFY(isCardReadError(0x9314));
        QVERIFY(isCardDamaged(0x930D));
        QVERIFY(isCodeSetA(0xF014));
        QVERIFY(isCodeSetB(0xF003));
        QVERIFY(!isCodeSetA(0x9003));
        // An empty result means that asking about a code logs nothing.
        QCOMPARE(logSince(before), QString());
    }
};

QTEST_MAIN(TestCatalogue)
#include "test_catalogue.moc"
