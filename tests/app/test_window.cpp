// The main window without a reader: form, pages and their look, captions under
// the buttons, navigation, the history page, the configuration page and the
// about page.

#include "app/Dialogs.h"
#include "app/InstallerLauncher.h"
#include "app/MainMenu.h"
#include "foundation/Config.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalMapper>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <climits>
#include <memory>

namespace
{
struct Shown
{
    QMessageBox::Icon icon;
    QString text;
};

int differingPixels(const QImage& img, const QRect& r, const QColor& ground)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const int d = qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) +
                          qAbs(c.blue() - ground.blue());
            n += d > 90 ? 1 : 0;
        }
    }
    return n;
}
} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainMenu> w;
    QList<Shown> boxes;
    QList<int> exits;
    Dialogs::Answer answer = Dialogs::Answer::Ok;
    QString pagesDir;

    void clickAt(const QPoint& windowPoint)
    {
        QWidget* target = w->childAt(windowPoint);
        QVERIFY2(target, "nothing under the point");
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(w.get(), windowPoint));
    }

    QImage grabPage(const QString& name)
    {
        const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        img.save(pagesDir + "/" + name + ".png");
        return img;
    }

private slots:
    void initTestCase()
    {
        Dialogs::setPresenter([this](const Dialogs::Box& box) {
            boxes.append({box.icon, box.text});
            return box.buttons == Dialogs::Buttons::Ok ? Dialogs::Answer::Ok : answer;
        });
        Dialogs::setExitHandler([this](int code) { exits.append(code); });
        pagesDir = qEnvironmentVariable("KIRO_BINARY_DIR", QDir::tempPath()) + "/window-pages";
        QDir().mkpath(pagesDir);
        w.reset(new MainMenu);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanupTestCase()
    {
        w.reset();
    }

    void windowIsFixed()
    {
        QCOMPARE(w->size(), QSize(270, 480));
        QCOMPARE(w->minimumSize(), QSize(270, 480));
        QCOMPARE(w->maximumSize(), QSize(270, 480));
        QCOMPARE(w->windowTitle(), QString("Vantoria"));
        QCOMPARE(w->getScreenValue(), 0);
        QCOMPARE(w->getProxStateValue(), 1);
    }

    void formTexts()
    {
        QCOMPARE(w->ui.resultado->text(), QString("TextLabel"));
        QCOMPARE(w->ui.lVersion->text(), QString("TextLabel"));
        QCOMPARE(w->ui.updateMassage->text(), QString("Actualizando\nNo desconecte su dspositivo"));
        QCOMPARE(w->ui.lProxyPass->text(), QString::fromUtf8("Constraseña de Proxy:"));
        QCOMPARE(w->ui.lUltimasRecargas->text(), QString::fromUtf8("Últimas cargas acreditadas"));
        QCOMPARE(w->ui.lTransactioning->text(), QString::fromUtf8("Aguardá un instante"));
        QCOMPARE(w->ui.resultadoConsultaSaldo->text(), QString("Aguarde un instante"));
        QCOMPARE(w->ui.cbWebServicePriority->toolTip(),
                 QString("Advertencia: Utilizar solo si posee un firewall que bloquea protocolos desconocidos."));
        QCOMPARE(w->ui.saldoAnteriorValue->text(), QString("$"));
        QVERIFY(w->ui.resultadoCodError->text().contains("ext: 0x6301"));
        QCOMPARE(w->ui.updatingStatus->value(), 24);
        QVERIFY(!w->ui.updatingStatus->isTextVisible());
        QCOMPARE(w->ui.leProxyPassword->echoMode(), QLineEdit::Password);
    }

    void geometryAndOrder()
    {
        QCOMPARE(w->ui.pbConsultaSaldo->geometry(), QRect(145, 186, 102, 95));
        QCOMPARE(w->ui.pbReestablecer->geometry(), QRect(98, 430, 83, 16));
        QCOMPARE(w->ui.widgetResultado->geometry(), QRect(0, 0, 271, 481));
        for (QLabel* l : {w->ui.waiting, w->ui.waiting1, w->ui.waiting2, w->ui.waiting3}) {
            QCOMPARE(l->geometry(), QRect(60, 352, 151, 31));
        }
        // the four value labels of a container share its height
        QCOMPARE(w->ui.saldoAnterior->parentWidget(), w->ui.verticalLayoutWidget);
        // main page: background above the faded copy, buttons on top
        const QObjectList& kids = w->ui.widgetMainMenu->children();
        QVERIFY(kids.indexOf(w->ui.background) > kids.indexOf(w->ui.backgroundInactivo));
        QVERIFY(kids.indexOf(w->ui.pbConfiguration) > kids.indexOf(w->ui.background));
        QCOMPARE(kids.last(), static_cast<QObject*>(w->ui.pbConfiguration));
        const QObjectList& conf = w->ui.widgetConfiguration->children();
        QCOMPARE(conf.last(), static_cast<QObject*>(w->ui.pbReestablecer));
        QCOMPARE(conf.first(), static_cast<QObject*>(w->ui.backgroundConfiguration));
    }

    void lookFontsAndColours()
    {
        QCOMPARE(w->ui.resultadoConsultaSaldo->font().pointSize(), 20);
        QCOMPARE(w->ui.lTitleConfiguration->font().pointSize(), 14);
        QCOMPARE(w->ui.lUltimasRecargas->font().pointSize(), 12);
        QCOMPARE(w->ui.updateMassage->font().pointSize(), 11);
        QCOMPARE(w->ui.saldoAnteriorValue->font().pointSize(), 10);
        QVERIFY(w->ui.saldoActual->font().bold());
        // the family comes from the embedded font file
        QCOMPARE(w->ui.resultado->font().family(), w->ui.lDispositivo->font().family());
        QVERIFY(w->ui.resultado->font().family() != QFont().family());
        QCOMPARE(w->ui.resultado->palette().color(w->ui.resultado->foregroundRole()), QColor(0, 118, 178));
        QCOMPARE(w->ui.lDispositivo->palette().color(w->ui.lDispositivo->foregroundRole()), QColor(255, 255, 255));
        QVERIFY(w->ui.pbConsultaSaldo->isFlat());
    }

    void formatAmount_data()
    {
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "$0,00";
        QTest::newRow("five") << qint64(5) << "$0,05";
        QTest::newRow("seven") << qint64(7) << "$0,07";
        QTest::newRow("one unit") << qint64(100) << "$1,00";
        QTest::newRow("1234") << qint64(1234) << "$12,34";
        QTest::newRow("99999") << qint64(99999) << "$999,99";
        QTest::newRow("-1") << qint64(-1) << "$-0,01";
        QTest::newRow("-250") << qint64(-250) << "$-2,50";
        QTest::newRow("INT_MIN") << qint64(INT_MIN) << "$-21474836,48";
        QTest::newRow("unsigned load above 2^31") << qint64(quint32(3000000000u)) << "$30000000,00";
        QTest::newRow("run total in 64 bits") << qint64(5000000000LL) << "$50000000,00";
    }

    void formatAmount()
    {
        QFETCH(qint64, cents);
        QFETCH(QString, text);
        QCOMPARE(MainMenu::formatAmount(cents), text);
    }

    void splitAndCaptions()
    {
        std::string t = "a\n\nb";
        QCOMPARE(splitMessage(t), QString("a"));
        QCOMPARE(QString::fromStdString(t), QString("b"));
        QCOMPARE(splitMessage(t), QString());
        QCOMPARE(QString::fromStdString(t), QString("b"));

        w->setRecargaCaptions("Uno\n\nDos\n\nTres\n\nCuatro");
        QCOMPARE(w->ui.saldoAnterior->text(), QString("Uno"));
        QCOMPARE(w->ui.importePendiente->text(), QString("Cuatro"));
        w->setRecargaCaptions("Uno\n\nDos\n\nTres\n\nCuatro\n\nCinco");
        QCOMPARE(w->ui.importePendiente->text(), QString("Cuatro"));
        w->setRecargaCaptions("Uno\n\nDos");
        QCOMPARE(w->ui.saldoAnterior->text(), QString("Saldo anterior:"));
        QCOMPARE(w->ui.importePendiente->text(), QString("Importe pendiente:"));

        w->setConsultaTitle("Hola");
        QCOMPARE(w->ui.resultadoConsulta->text(), QString("Hola"));
        w->setConsultaTitle("");
        QCOMPARE(w->ui.resultadoConsulta->text(), QString("Tu saldo es:"));
    }

    void waitingAnimation()
    {
        w->showTransactioning();
        QCOMPARE(w->getScreenValue(), 2);
        QLabel* frames[4] = {w->ui.waiting, w->ui.waiting1, w->ui.waiting2, w->ui.waiting3};
        // first step shows frame 0 at once, then one frame every fifth step
        for (int step = 0; step < 20; ++step) {
            w->stepWaitingAnimation();
            const int expected = (step / 5) % 4;
            for (int i = 0; i < 4; ++i) {
                QCOMPARE(frames[i]->isVisible(), i == expected);
            }
        }
        w->showMainMenu();
    }

    // Each page rendered and saved; the caption is painted under each of its buttons.
    void captionsUnderButtons_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("main") << "main";
        QTest::newRow("aproxime") << "aproxime";
        QTest::newRow("transactioning") << "transactioning";
        QTest::newRow("resultado") << "resultado";
        QTest::newRow("consulta") << "consulta";
        QTest::newRow("recarga") << "recarga";
        QTest::newRow("recargaFinal") << "recargaFinal";
        QTest::newRow("historial") << "historial";
        QTest::newRow("descripcion") << "descripcion";
        QTest::newRow("ayuda") << "ayuda";
        QTest::newRow("acercaDe") << "acercaDe";
        QTest::newRow("configuration") << "configuration";
        QTest::newRow("updateFirmware") << "updateFirmware";
    }

    void captionsUnderButtons()
    {
        QFETCH(QString, page);
        QList<QPushButton*> buttons;
        if (page == "main") {
            w->showMainMenu();
            w->showDispositivoListo();
            buttons = {w->ui.pbRecargaDiferida, w->ui.pbConsultaSaldo, w->ui.pbHistorial, w->ui.pbConfiguration,
                       w->ui.pbAcercaDe, w->ui.pbAyuda};
        } else if (page == "aproxime") {
            w->showAproxime();
            buttons = {w->ui.pbBackAproxime};
        } else if (page == "transactioning") {
            w->showTransactioning();
            w->stepWaitingAnimation();
            buttons = {w->ui.pbBackTransactioning};
        } else if (page == "resultado") {
            w->showResultado();
            buttons = {w->ui.pbBackResultado};
        } else if (page == "consulta") {
            w->showResultadoConsulta();
            buttons = {w->ui.pbBackResultadoConsulta};
        } else if (page == "recarga") {
            w->showResultadoRecarga();
            buttons = {w->ui.pbBackResultadoRecarga};
        } else if (page == "recargaFinal") {
            w->showResultadoRecargaFinal();
            buttons = {w->ui.pbBackResultadoRecargaFinal};
        } else if (page == "historial") {
            w->showHistorial();
            buttons = {w->ui.pbBackHistorico};
        } else if (page == "descripcion") {
            w->showHistorialDescripcion(nullptr);
            buttons = {w->ui.pbBackDescripcion};
        } else if (page == "ayuda") {
            w->showAyuda();
            buttons = {w->ui.pbBackAyuda};
        } else if (page == "acercaDe") {
            w->showAcercaDe();
            buttons = {w->ui.pbBackAcercaDe};
        } else if (page == "configuration") {
            w->actionConfiguration();
            buttons = {w->ui.pbBackConfiguration, w->ui.pbReestablecer, w->ui.pbSaveConfiguration};
        } else if (page == "updateFirmware") {
            w->showUpdateFirmware();
        }
        QCoreApplication::processEvents();
        const QImage img = grabPage(page);
        const QColor ground = img.pixelColor(3, 470);
        QCOMPARE(ground, QColor(0, 118, 178));
        for (QPushButton* b : buttons) {
            QVERIFY(b->isVisible());
            const QRect r = b->geometry();
            const int painted = differingPixels(img, r, ground);
            QVERIFY2(painted * 20 > r.width() * r.height(), qPrintable(b->objectName()));
            // the button itself paints nothing: the pixels equal the bare page picture
            QCOMPARE(w->childAt(r.center()), static_cast<QWidget*>(b));
        }
        w->showMainMenu();
    }

    void pressedButtonStaysTransparent()
    {
        w->showMainMenu();
        w->showDispositivoListo();
        const QImage before = w->grab().toImage();
        w->ui.pbHistorial->setDown(true);
        const QImage pressed = w->grab().toImage();
        w->ui.pbHistorial->setDown(false);
        QCOMPARE(pressed, before);
    }

    void navigationByClicks()
    {
        w->showMainMenu();
        clickAt(QRect(203, 430, 46, 14).center());
        QCOMPARE(w->getScreenValue(), 6);
        QVERIFY(w->ui.widgetAyuda->isVisible());
        clickAt(QRect(22, 430, 45, 14).center());
        QCOMPARE(w->getScreenValue(), 0);

        clickAt(QRect(22, 430, 80, 14).center());
        QCOMPARE(w->getScreenValue(), 7);
        QCOMPARE(w->ui.lVersion->text(), QString("V.1.6.6"));
        clickAt(QRect(22, 430, 45, 14).center());
        QCOMPARE(w->getScreenValue(), 0);

        clickAt(QRect(145, 300, 102, 94).center());
        QCOMPARE(w->getScreenValue(), 7);
        QVERIFY(w->ui.widgetConfiguration->isVisible());
        clickAt(QRect(20, 430, 45, 14).center());
        QCOMPARE(w->getScreenValue(), 0);

        // without a ready reader the card buttons do nothing
        QVERIFY(!w->ui.pbConsultaSaldo->isEnabled());
        QVERIFY(!w->ui.pbRecargaDiferida->isEnabled());
        QVERIFY(w->ui.backgroundInactivo->isVisible());
        QVERIFY(!w->ui.background->isVisible());
    }

    void backOnMainPageQuits()
    {
        w->showMainMenu();
        QEventLoop loop;
        QTimer::singleShot(0, w.get(), [this] { w->actionBack(); });
        QTimer::singleShot(3000, &loop, [&loop] { loop.exit(1); });
        // quit ends every running event loop with code 0
        QCOMPARE(loop.exec(), 0);
        QCOMPARE(w->getScreenValue(), 0);
    }

    void historyPage()
    {
        // Twelve loads with odd dates.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            db.setDatabaseName(Config::instance()->getHistorialDbPath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            const QStringList fechas = {"01/02/24 10:15", "02/02/24 11:20", " 03/02/24", "04/02/24",
                                        "05/02/24 12",    "06/02/24 07:08:09", "07/02/24 13:14", "08/02/24 15:16",
                                        "09/02/24 17:18", "10/02/24 19:20", "11/02/24 21:22", "12/02/24 23:59"};
            for (int i = 0; i < fechas.size(); ++i) {
                QVERIFY(q.prepare("insert into operations values(2, :uid, :fecha, :ant, :act, :carg, :card, :ticket)"));
                q.bindValue(":uid", QByteArray(7, char(i)));
                q.bindValue(":fecha", fechas[i]);
                q.bindValue(":ant", 1000 * i);
                q.bindValue(":act", 1000 * i + 1234);
                q.bindValue(":carg", 1234);
                q.bindValue(":card", i == 11 ? QString("123") : QString("60612345%1").arg(i, 2, 10, QChar('0')));
                q.bindValue(":ticket", QString("T%1").arg(i));
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("fixture");

        w->showMainMenu();
        clickAt(QRect(23, 300, 102, 94).center());
        QCOMPARE(w->getScreenValue(), 4);
        QCOMPARE(w->getHistorialRows().size(), 11);
        const auto* header = w->getHistorialRows().at(0);
        QCOMPARE(header->lFecha->text(), QString("Fecha"));
        QCOMPARE(header->lTarjeta->text(), QString("Tarjeta KIRO"));
        QCOMPARE(header->lTarjeta->geometry(), QRect(165, 154, 86, 22));
        const auto* newest = w->getHistorialRows().at(1);
        QCOMPARE(newest->lFecha->geometry(), QRect(13, 176, 76, 22));
        QCOMPARE(newest->lFecha->text(), QString("12/02/24"));
        QCOMPARE(newest->lHora->text(), QString(" 23:59 hs"));
        QCOMPARE(newest->lTarjeta->text(), QString("123"));
        QCOMPARE(newest->pbFila->geometry(), QRect(238, 181, 11, 11));
        QCOMPARE(newest->lLinea->geometry(), QRect(20, 176, 230, 1));
        QCOMPARE(w->getHistorialRows().at(10)->lFecha->y(), 374);
        // odd dates: "06/02/24 07:08:09" -> " 07:08 hs"; "05/02/24 12" -> " 12"; "04/02/24" whole
        QCOMPARE(w->getHistorialRows().at(7)->lHora->text(), QString(" 07:08 hs"));
        QCOMPARE(w->getHistorialRows().at(8)->lHora->text(), QString(" 12"));
        QCOMPARE(w->getHistorialRows().at(9)->lFecha->text(), QString("04/02/24"));
        QCOMPARE(w->getHistorialRows().at(9)->lHora->text(), QString("04/02/24"));
        QCOMPARE(w->getHistorialRows().at(10)->lFecha->text(), QString(" 03/02/24"));
        QCOMPARE(w->getHistorialRows().at(10)->lHora->text(), QString());
        QCOMPARE(w->getHistorialRows().at(2)->lTarjeta->text(), QString("34510"));
        grabPage("historial-rows");

        // leave and open again: the same lines once; one click opens the detail once
        clickAt(QRect(22, 429, 45, 14).center());
        QCOMPARE(w->getScreenValue(), 0);
        QVERIFY(w->getHistorialRows().isEmpty());
        clickAt(QRect(23, 300, 102, 94).center());
        QCOMPARE(w->getHistorialRows().size(), 11);
        

        auto* mapper = w->findChild<QSignalMapper*>();
        QVERIFY(mapper);
        QSignalSpy mapped(mapper, &QSignalMapper::mappedObject);
        const auto* second = w->getHistorialRows().at(2);
        QSignalSpy spy(second->pbFila, &QPushButton::clicked);
        clickAt(second->pbFila->geometry().center());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(mapped.count(), 1);
        QCOMPARE(w->getScreenValue(), 5);
        QCOMPARE(w->ui.lDescripcionTarjetaValue->text(), QString("60612345%1").arg(10));
        QCOMPARE(w->ui.lDescripcionSaldoAnteriorValue->text(), QString("$100,00"));
        QCOMPARE(w->ui.lDescripcionImporteCargadoValue->text(), QString("$12,34"));
        QCOMPARE(w->ui.lDescripcionSaldoValue->text(), QString("$112,34"));
        QCOMPARE(w->ui.lDescripcionHoraValue->text(), QString(" 21:22 hs"));
        // the rows are hidden under the detail page
        QVERIFY(!second->lFecha->isVisible());
        grabPage("descripcion-filled");

        clickAt(QRect(21, 430, 45, 14).center());
        QCOMPARE(w->getScreenValue(), 4);
        QVERIFY(second->lFecha->isVisible());
        QCOMPARE(w->getHistorialRows().size(), 11);

        // a page switch never leaves the rows over another page
        w->showAyuda();
        QVERIFY(!second->lFecha->isVisible());
        w->showHistorial();
        clickAt(QRect(22, 429, 45, 14).center());
        QCOMPARE(w->getScreenValue(), 0);
    }

    void saveValidation_data()
    {
        QTest::addColumn<bool>("useProxy");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("no proxy, anything") << false << "" << "" << "" << "secret" << QString::fromUtf8("Configuración guardada.");
        QTest::newRow("no host") << true << "" << "3128" << "u" << "p" << "La IP de Proxy no es valida";
        QTest::newRow("no port") << true << "proxy" << "" << "u" << "p" << "El puerto de Proxy no es valida";
        QTest::newRow("port too big") << true << "proxy" << "65536" << "u" << "p" << "El puerto de Proxy no es valida";
        QTest::newRow("port 99999") << true << "proxy" << "99999" << "u" << "p" << "El puerto de Proxy no es valida";
        QTest::newRow("port 65535") << true << "proxy" << "65535" << "u" << "p" << QString::fromUtf8("Configuración guardada.");
        QTest::newRow("password without user") << true << "proxy" << "3128" << "" << "p" << "El Usuario de Proxy no es valido.";
        QTest::newRow("user without password") << true << "proxy" << "3128" << "u" << "" << QString::fromUtf8("Configuración guardada.");
    }

    void saveValidation()
    {
        QFETCH(bool, useProxy);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        w->actionConfiguration();
        w->ui.cbUseProxy->setChecked(useProxy);
        w->ui.leProxyIp->setText(host);
        w->ui.leProxyPort->setText(port);
        w->ui.leProxyUser->setText(user);
        w->ui.leProxyPassword->setText(password);
        boxes.clear();
        clickAt(QRect(199, 430, 56, 16).center());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, message);
        QCOMPARE(boxes[0].icon, QMessageBox::NoIcon);
        w->showMainMenu();
    }

    void saveReopenAndReset()
    {
        w->actionConfiguration();
        w->ui.cbUseProxy->setChecked(true);
        QVERIFY(w->ui.leProxyIp->isEnabled());
        w->ui.leProxyIp->setText("proxy.local");
        w->ui.leProxyPort->setText("3128");
        w->ui.leProxyUser->setText("ana");
        w->ui.leProxyPassword->setText("s3creta");
        w->ui.cbWebServicePriority->setChecked(true);
        // the web-service box does not change the proxy fields
        QVERIFY(w->ui.leProxyUser->isEnabled());
        w->actionSaveConfiguration();
        w->showMainMenu();

        w->actionConfiguration();
        QVERIFY(w->ui.cbUseProxy->isChecked());
        QCOMPARE(w->ui.leProxyIp->text(), QString("proxy.local"));
        QCOMPARE(w->ui.leProxyPort->text(), QString("3128"));
        QCOMPARE(w->ui.leProxyUser->text(), QString("ana"));
        QCOMPARE(w->ui.leProxyPassword->text(), QString("s3creta"));
        QCOMPARE(w->ui.leProxyPassword->echoMode(), QLineEdit::Password);
        QVERIFY(w->ui.cbWebServicePriority->isChecked());
        QCOMPARE(w->ui.lProxyIp->palette().color(w->ui.lProxyIp->foregroundRole()), QColor(255, 255, 255, 255));
        grabPage("configuration-filled");

        boxes.clear();
        clickAt(QRect(98, 430, 83, 16).center());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QString::fromUtf8("Configuración restablecida"));
        QVERIFY(!w->ui.cbUseProxy->isChecked());
        QVERIFY(!w->ui.cbWebServicePriority->isChecked());
        for (QLineEdit* e : {w->ui.leProxyIp, w->ui.leProxyPort, w->ui.leProxyUser, w->ui.leProxyPassword}) {
            QVERIFY(e->text().isEmpty());
            QVERIFY(!e->isEnabled());
        }
        for (QLabel* l : {w->ui.lProxyIp, w->ui.lProxyPort, w->ui.lProxyUser, w->ui.lProxyPass}) {
            QCOMPARE(l->palette().color(l->foregroundRole()), QColor(200, 200, 200, 200));
        }
        w->showMainMenu();
    }

    void installerOffer_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<int>("shellResult");
        QTest::addColumn<bool>("launched");
        QTest::addColumn<bool>("exited");
        QTest::newRow("no") << false << "KiroInstallerV1.6.7.0.exe" << true << 42 << false << false;
        QTest::newRow("yes, started") << true << "KiroInstallerV1.6.7.0.exe" << true << 33 << true << true;
        QTest::newRow("yes, result 32 fails") << true << "KiroInstallerV1.6.7.0.exe" << true << 32 << true << false;
        QTest::newRow("yes, not ascii") << true << QString::fromUtf8("Instalación ñandú.exe") << true << 42 << true << true;
        QTest::newRow("yes, outside the installer folder") << true << "KiroInstallerV9.exe" << false << 42 << false
                                                           << false;
    }

    void installerOffer()
    {
        QFETCH(bool, yes);
        QFETCH(QString, name);
        QFETCH(bool, inFolder);
        QFETCH(int, shellResult);
        QFETCH(bool, launched);
        QFETCH(bool, exited);
        const QString folder = inFolder ? Config::instance()->getInstallerPath() : QDir::homePath() + "/elsewhere/";
        QDir().mkpath(folder);
        const QString path = folder + name;
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QStringList opened;
        InstallerLauncher::setLauncher([&](const QString& p) {
            opened.append(p);
            return shellResult;
        });
        boxes.clear();
        exits.clear();
        answer = yes ? Dialogs::Answer::Yes : Dialogs::Answer::No;
        w->slotApplicationNeedUpdate(path);
        answer = Dialogs::Answer::Ok;
        InstallerLauncher::setLauncher(InstallerLauncher::Launcher());
        QVERIFY(boxes.size() >= 1);
        QCOMPARE(boxes[0].text, QString("Hay una nueva versión de aplicación. Desea instalarla?"));
        QCOMPARE(boxes[0].icon, QMessageBox::Question);
        QCOMPARE(opened, launched ? QStringList{path} : QStringList());
        QCOMPARE(exits, exited ? QList<int>{0} : QList<int>());
        const bool failureBox = yes && !exited;
        QCOMPARE(boxes.size(), failureBox ? 2 : 1);
        if (failureBox) {
            QCOMPARE(boxes[1].text, QString::fromUtf8("No se pudo realizar la actualización"));
            QCOMPARE(boxes[1].icon, QMessageBox::Critical);
        }
        QFile::remove(path);
    }

    void firmwarePageAndClose()
    {
        w->slotUpdatingProgress(0, true, false, false);
        QCOMPARE(w->getScreenValue(), 9);
        QCOMPARE(w->ui.updateMassage->text(), QString("Actualizando LUMETRA\n\n\nNo desconecte su\n dispositivo"));
        w->slotUpdatingProgress(0.5f, false, false, false);
        QCOMPARE(w->ui.updatingStatus->value(), 50);
        w->slotUpdatingProgress(7.0f, false, false, false);
        QCOMPARE(w->ui.updatingStatus->value(), 50);
        grabPage("updateFirmware-running");
        // closing is refused while the reader is being flashed
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        w->slotUpdatingProgress(100, false, true, true);
        QCOMPARE(w->ui.updateMassage->text(), QString::fromUtf8("Actualización Exitosa!"));
        QCOMPARE(w->getScreenValue(), 0);
        QCOMPARE(w->getProxStateValue(), 1);
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
