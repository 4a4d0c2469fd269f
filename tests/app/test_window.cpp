// The main window without a reader: form, pages and their look, captions under
// the buttons, navigation, the history page, the configuration page and the
// about page.

#include "WindowPixels.h"
#include "app/Dialogs.h"
#include "app/InstallerLauncher.h"
#include "app/MainMenu.h"
#include "engine/Transaction.h"
#include "foundation/Config.h"
#include "updater/app/Actualizador.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalMapper>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <memory>

namespace
{
// One message box as the presenter installed in initTestCase saw it. The button set is not kept,
// because the presenter uses it up at once to choose the answer.
struct Shown
{
    QMessageBox::Icon icon;
    QString text;
};

// Sums the red, green and blue distances of a pixel from ground and counts the pixel when the sum
// is over 90. A pixel off by 30 in each channel (sum 90) still passes as ground, one off by 31 in
// each (sum 93) counts. Both loops include the last row and column, since QRect::bottom() and
// right() are the last coordinates inside the rectangle. The rectangle has to lie within the
// image.
int differingPixels(const QImage& img, const QRect& r, const QColor& ground)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const int d =
                qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) + qAbs(c.blue() - ground.blue());
            n += d > 90 ? 1 : 0;
        }
    }
    return n;
}

} // namespace

// One window serves the whole run, and Qt Test calls the private slots in the order they are
// declared, so order matters. formTexts needs labels that later pages overwrite, and
// saveReopenAndReset clears the settings that saveValidation stored. A test that leaves the main
// page should return to it before it ends, because the next one clicks at fixed window
// coordinates.
class TestWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainMenu> w;
    // Grows with each box the presenter sees. A test that counts boxes has to clear it just before
    // the action it checks.
    QList<Shown> boxes;
    // Exit codes in the order they were requested. The handler returns instead of ending the
    // process, so a code recorded here is the sole trace of an exit.
    QList<int> exits;
    // Reply to boxes that offer more than an Ok button. A test that changes it has to put Ok back,
    // as the object is shared by the tests that follow.
    Dialogs::Answer answer = Dialogs::Answer::Ok;
    std::function<void()> onQuestion; // runs as a question is answered
    QString pagesDir;

    // Sends the click to whatever child is visible at the point, not to a button chosen by name,
    // so a page or label lying over the button would take the click and the caller's next check
    // would fail. The point is in window coordinates and mapFrom turns it into the child's own. A
    // failed QVERIFY2 returns from this helper alone: the calling test is marked failed but
    // carries on.
    void clickAt(const QPoint& windowPoint)
    {
        QWidget* target = w->childAt(windowPoint);
        QVERIFY2(target, "nothing under the point");
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(w.get(), windowPoint));
    }

    // Renders the window off its widgets, stores the picture under the page's name and returns the
    // same image, so that pixel checks look at exactly what was saved. The conversion to RGB32
    // gives it the format of the second capture in captionsUnderButtons, which it is compared
    // with.
    QImage grabPage(const QString& name)
    {
        const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        img.save(pagesDir + "/" + name + ".png");
        return img;
    }

private slots:
    void initTestCase()
    {
        // Set before the window is built, so a box raised by its constructor would be recorded as
        // well. Boxes with a lone Ok button return early and leave onQuestion untouched, so the
        // hook runs for real questions alone.
        Dialogs::setPresenter([this](const Dialogs::Box& box) {
            boxes.append({box.icon, box.text});
            if (box.buttons == Dialogs::Buttons::Ok) {
                return Dialogs::Answer::Ok;
            }
            // The hook runs before the answer goes back, which places its effect between the
            // question and the code that acts on the reply. installerOffer uses that gap to change
            // the installer file.
            if (onQuestion) {
                onQuestion();
            }
            return answer;
        });
        // Here the exit returns and the program goes on: the engine that the installer's start held up
        // to the exit is given back.
        Dialogs::setExitHandler([this](int code) {
            exits.append(code);
            // w is empty until the constructor has finished and again while cleanupTestCase
            // destroys the window, so an exit requested at those moments is recorded without
            // touching the transaction.
            if (w) {
                w->getTransaction()->liberarParaInstalador();
            }
        });
        pagesDir = qEnvironmentVariable("KIRO_BINARY_DIR", QDir::tempPath()) + "/window-pages";
        // QImage::save does not create folders, so the target has to exist before the first
        // grabPage.
        QDir().mkpath(pagesDir);
        w.reset(new MainMenu);
        w->show();
        // Later tests ask isVisible and send mouse clicks, which need a window that is really on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    // reset() empties the pointer before it deletes the window, so the exit handler would find w
    // null during the destruction.
    void cleanupTestCase() { w.reset(); }

    // Equal minimum, maximum and current sizes mean the window cannot be resized, and the fixed
    // click coordinates in the other tests rest on that. Screen 0 is the main page. Proximity
    // state 1 is the starting value, and firmwarePageAndClose expects it back after an update.
    void windowIsFixed()
    {
        QCOMPARE(w->size(), QSize(270, 480));
        QCOMPARE(w->minimumSize(), QSize(270, 480));
        QCOMPARE(w->maximumSize(), QSize(270, 480));
        QCOMPARE(w->windowTitle(), QString("Vantoria"));
        QCOMPARE(w->getScreenValue(), 0);
        QCOMPARE(w->getProxStateValue(), 1);
    }

    // Checks the texts as the form delivers them, letter for letter, so it has to run before a
    // page writes to these labels. lVersion, for one, reads "TextLabel" here but "V.1.6.6" once
    // the about page has been opened in navigationByClicks.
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

    // Every placed object of the form, where the form puts it.
    void formGeometry_data()
    {
        // Coordinates are relative to the named parent. The pages sit at 0,0 in the window, so the
        // rectangle of a button placed directly on a page is also its place in the window. The
        // click tests reuse these numbers, so a button moved in the form has to be changed there
        // too.
        struct Placed
        {
            const char* name;
            const char* parent;
            int x, y, width, height;
        };
        static const Placed placed[] = {
            {"widgetMainMenu", "MainMenuClass", 0, 0, 270, 480},
            {"pbAcercaDe", "widgetMainMenu", 22, 430, 80, 14},
            {"pbRecargaDiferida", "widgetMainMenu", 23, 186, 102, 95},
            {"pbHistorial", "widgetMainMenu", 23, 300, 102, 94},
            {"pbConsultaSaldo", "widgetMainMenu", 145, 186, 102, 95},
            {"background", "widgetMainMenu", 0, 0, 270, 480},
            {"pbConfiguration", "widgetMainMenu", 145, 300, 102, 94},
            {"pbAyuda", "widgetMainMenu", 203, 430, 46, 14},
            {"lDispositivo", "widgetMainMenu", 25, 153, 221, 20},
            {"backgroundInactivo", "widgetMainMenu", 0, 0, 270, 480},
            {"widgetResultado", "MainMenuClass", 0, 0, 271, 481},
            {"backgroundProcesando", "widgetResultado", 0, 0, 270, 480},
            {"resultado", "widgetResultado", 20, 190, 231, 201},
            {"pbBackResultado", "widgetResultado", 22, 430, 45, 14},
            {"resultadoCodError", "widgetResultado", 164, 359, 81, 31},
            {"widgetUpdateFirmware", "MainMenuClass", 0, 0, 271, 481},
            {"backgroundUpdateFirmware", "widgetUpdateFirmware", 0, 0, 270, 480},
            {"updateMassage", "widgetUpdateFirmware", 30, 210, 211, 101},
            {"updatingStatus", "widgetUpdateFirmware", 35, 340, 201, 23},
            {"widgetAyuda", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundAyuda", "widgetAyuda", 0, 0, 270, 480},
            {"pbBackAyuda", "widgetAyuda", 22, 430, 45, 14},
            {"widgetAcercaDe", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundAcercaDe", "widgetAcercaDe", 0, 0, 270, 480},
            {"pbBackAcercaDe", "widgetAcercaDe", 22, 430, 45, 14},
            {"lVersion", "widgetAcercaDe", 176, 430, 70, 13},
            {"widgetAproxime", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundAproxime", "widgetAproxime", 0, 0, 270, 480},
            {"pbBackAproxime", "widgetAproxime", 22, 430, 44, 14},
            {"widgetTransactioning", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundTransactioning", "widgetTransactioning", 0, 0, 270, 480},
            {"lTransactioning", "widgetTransactioning", 20, 190, 231, 81},
            {"pbBackTransactioning", "widgetTransactioning", 21, 430, 45, 14},
            {"waiting2", "widgetTransactioning", 60, 352, 151, 31},
            {"waiting1", "widgetTransactioning", 60, 352, 151, 31},
            {"waiting3", "widgetTransactioning", 60, 352, 151, 31},
            {"waiting", "widgetTransactioning", 60, 352, 151, 31},
            {"lMessages", "widgetTransactioning", 20, 290, 231, 51},
            {"widgetResultadoConsulta", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundResultadoConsulta", "widgetResultadoConsulta", 0, 0, 270, 480},
            {"resultadoConsulta", "widgetResultadoConsulta", 20, 200, 231, 41},
            {"pbBackResultadoConsulta", "widgetResultadoConsulta", 21, 430, 45, 14},
            {"resultadoConsultaSaldo", "widgetResultadoConsulta", 20, 240, 231, 81},
            {"lNumeroLogicoValue", "widgetResultadoConsulta", 20, 360, 231, 31},
            {"lNumeroLogicoText", "widgetResultadoConsulta", 20, 330, 231, 31},
            {"widgetResultadoRecarga", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundResultadoRecarga", "widgetResultadoRecarga", 0, 0, 270, 480},
            {"pbBackResultadoRecarga", "widgetResultadoRecarga", 21, 430, 45, 14},
            {"verticalLayoutWidget", "widgetResultadoRecarga", 30, 220, 135, 141},
            {"verticalLayoutWidget_2", "widgetResultadoRecarga", 160, 220, 81, 141},
            {"widgetHistorial", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundHistorial", "widgetHistorial", 0, 0, 270, 480},
            {"pbBackHistorico", "widgetHistorial", 22, 429, 45, 14},
            {"lUltimasRecargas", "widgetHistorial", 20, 110, 231, 22},
            {"widgetConfiguration", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundConfiguration", "widgetConfiguration", 0, 0, 270, 480},
            {"pbBackConfiguration", "widgetConfiguration", 20, 430, 45, 14},
            {"pbReestablecer", "widgetConfiguration", 98, 430, 83, 16},
            {"pbSaveConfiguration", "widgetConfiguration", 199, 430, 56, 16},
            {"leProxyPassword", "widgetConfiguration", 20, 398, 240, 27},
            {"lProxyPass", "widgetConfiguration", 20, 380, 211, 17},
            {"leProxyUser", "widgetConfiguration", 20, 349, 240, 27},
            {"cbUseProxy", "widgetConfiguration", 20, 210, 231, 22},
            {"lProxyPort", "widgetConfiguration", 20, 282, 121, 17},
            {"leProxyIp", "widgetConfiguration", 20, 251, 240, 27},
            {"leProxyPort", "widgetConfiguration", 20, 300, 240, 27},
            {"lProxyIp", "widgetConfiguration", 20, 233, 101, 17},
            {"lProxyUser", "widgetConfiguration", 20, 331, 150, 17},
            {"cbWebServicePriority", "widgetConfiguration", 20, 180, 251, 22},
            {"lTitleConfiguration", "widgetConfiguration", 4, 130, 261, 20},
            {"widgetHistorialDescripcion", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundDescripcion", "widgetHistorialDescripcion", 0, 0, 270, 480},
            {"pbBackDescripcion", "widgetHistorialDescripcion", 21, 430, 45, 14},
            {"verticalLayoutWidget_3", "widgetHistorialDescripcion", 30, 190, 135, 201},
            {"verticalLayoutWidget_4", "widgetHistorialDescripcion", 30, 190, 211, 201},
            {"widgetResultadoRecargaFinal", "MainMenuClass", 0, 0, 270, 480},
            {"backgroundResultadoRecargaFinal", "widgetResultadoRecargaFinal", 0, 0, 270, 480},
            {"pbBackResultadoRecargaFinal", "widgetResultadoRecargaFinal", 21, 430, 45, 14},
            {"verticalLayoutWidget_5", "widgetResultadoRecargaFinal", 24, 200, 141, 181},
            {"verticalLayoutWidget_6", "widgetResultadoRecargaFinal", 160, 200, 81, 181},
        };
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("rect");
        for (const Placed& p : placed) {
            // The object name travels as the row's tag instead of in a column, and formGeometry
            // looks the widget up by that tag. A failing row thus names its widget. The explicit
            // QString matches the column type, which QFETCH insists on.
            QTest::newRow(p.name) << QString(p.parent) << QRect(p.x, p.y, p.width, p.height);
        }
    }

    void formGeometry()
    {
        QFETCH(QString, parent);
        QFETCH(QRect, rect);
        // The lookup searches the whole tree below the window, so the parent is compared
        // separately: a widget with the right rectangle on the wrong page still fails.
        auto* widget = w->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        QCOMPARE(widget->geometry(), rect);
    }

    // The labels of a container stand one below the other over its whole
    // width, 6 pixels apart, and share its height evenly.
    void containersShareTheirHeight_data()
    {
        // The row tag is the container's object name, and the list gives its labels from top to
        // bottom. The order counts, because the test adds up the expected y position label by
        // label.
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("verticalLayoutWidget")
            << QStringList{"saldoAnterior", "importeCargado", "saldoActual", "importePendiente"};
        QTest::newRow("verticalLayoutWidget_2")
            << QStringList{"saldoAnteriorValue", "importeCargadoValue", "saldoActualValue", "importePendienteValue"};
        QTest::newRow("verticalLayoutWidget_3")
            << QStringList{"lDescripcionFecha",         "lDescripcionHora",           "lDescripcionTarjeta",
                           "lDescripcionSaldoAnterior", "lDescripcionImporteCargado", "lDescripcionSaldo"};
        QTest::newRow("verticalLayoutWidget_4") << QStringList{
            "lDescripcionFechaValue",         "lDescripcionHoraValue",           "lDescripcionTarjetaValue",
            "lDescripcionSaldoAnteriorValue", "lDescripcionImporteCargadoValue", "lDescripcionSaldoValue"};
        QTest::newRow("verticalLayoutWidget_5") << QStringList{
            "saldoAnteriorFinal", "totalCargas", "importeCargadoFinal", "saldoActualFinal", "importePendienteFinal"};
        QTest::newRow("verticalLayoutWidget_6")
            << QStringList{"saldoAnteriorRecargasValue", "cantidadCargasRecargas", "importeCargadoRecargasValue",
                           "saldoActualRecargasValue", "importePendienteRecargasValue"};
    }

    void containersShareTheirHeight()
    {
        QFETCH(QStringList, labels);
        auto* box = w->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(box && box->layout());
        QCOMPARE(box->layout()->spacing(), 6);
        // A page that has not been shown may still have a pending layout. Activating it here makes
        // the label positions below current without showing the page.
        box->layout()->activate();
        // Expected top of the next label. After the loop it holds one gap too many, which is why 6
        // is taken off before the comparison. In verticalLayoutWidget, 141 high with four labels,
        // three gaps take 18 and leave 123, so the labels are 31, 31, 31 and 30 high in some
        // order. With four gaps added y ends at 147, and 147 - 6 is 141.
        int y = 0;
        // Starting from the container's height and from 0 lets the first label replace both
        // extremes. The final check allows one pixel between them, the remainder of a height that
        // does not divide evenly.
        int smallest = box->height();
        int largest = 0;
        for (const QString& name : labels) {
            auto* l = box->findChild<QLabel*>(name);
            QVERIFY2(l, qPrintable(name));
            QCOMPARE(l->parentWidget(), box);
            QCOMPARE(l->x(), 0);
            QCOMPARE(l->width(), box->width());
            QCOMPARE(l->y(), y);
            y += l->height() + 6;
            smallest = qMin(smallest, l->height());
            largest = qMax(largest, l->height());
        }
        QCOMPARE(y - 6, box->height());
        QVERIFY(largest - smallest <= 1);
    }

    // Qt keeps the widgets among an object's children in stacking order, later ones painted over
    // earlier ones, so positions in the list tell what covers what. A background that moved behind
    // its buttons' place in the list would hide them and take their clicks. The casts are there
    // because QCOMPARE wants the same type on both sides.
    void stackingOrder()
    {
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
        // A default QFont carries the application's font. An equal family here would mean the
        // label had fallen back to that font instead of the one the form asks for.
        QVERIFY(w->ui.resultado->font().family() != QFont().family());
        // The colour is read through the label's foreground role, the palette entry its text is
        // drawn with, so it holds however the colour was set. The same blue is the page ground
        // that captionsUnderButtons expects.
        QCOMPARE(w->ui.resultado->palette().color(w->ui.resultado->foregroundRole()), QColor(0, 118, 178));
        QCOMPARE(w->ui.lDispositivo->palette().color(w->ui.lDispositivo->foregroundRole()), QColor(255, 255, 255));
        QVERIFY(w->ui.pbConsultaSaldo->isFlat());
    }

    // Amounts are whole cents. The text has the sign after the dollar, a decimal comma, two
    // decimals and no thousands separator.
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
        // The whole part of -1 cent is 0 and cannot carry a sign, so the minus has to be written
        // on its own. -250 covers the ordinary negative case.
        QTest::newRow("-1") << qint64(-1) << "$-0,01";
        QTest::newRow("-250") << qint64(-250) << "$-2,50";
        // Negating INT_MIN overflows 32 bits, so this row holds only if the sign is taken off in
        // the wider type.
        QTest::newRow("INT_MIN") << qint64(INT_MIN) << "$-21474836,48";
        // 3000000000 fits an unsigned 32-bit value but lies above INT_MAX (2147483647). Passed
        // through an int it would come out negative. The next row, 5000000000, does not fit 32
        // bits at all.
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
        // splitMessage takes the string by reference, returns the part before the first blank line
        // and leaves the rest in t. When no blank line is left it returns an empty text and does
        // not touch t, so a caller finds the last part in t and not in the result.
        QCOMPARE(splitMessage(t), QString("a"));
        QCOMPARE(QString::fromStdString(t), QString("b"));
        QCOMPARE(splitMessage(t), QString());
        QCOMPARE(QString::fromStdString(t), QString("b"));

        w->setRecargaCaptions("Uno\n\nDos\n\nTres\n\nCuatro");
        QCOMPARE(w->ui.saldoAnterior->text(), QString("Uno"));
        QCOMPARE(w->ui.importePendiente->text(), QString("Cuatro"));
        // A fifth part is dropped, and the fourth caption stops at the separator instead of
        // reading "Cuatro" followed by "Cinco".
        w->setRecargaCaptions("Uno\n\nDos\n\nTres\n\nCuatro\n\nCinco");
        QCOMPARE(w->ui.importePendiente->text(), QString("Cuatro"));
        // Captions are taken as a full set or not at all: with two parts even the first label goes
        // back to its default instead of showing "Uno".
        w->setRecargaCaptions("Uno\n\nDos");
        QCOMPARE(w->ui.saldoAnterior->text(), QString("Saldo anterior:"));
        QCOMPARE(w->ui.importePendiente->text(), QString("Importe pendiente:"));

        w->setConsultaTitle("Hola");
        QCOMPARE(w->ui.resultadoConsulta->text(), QString("Hola"));
        // An empty title restores the default one. remoteTextIsShownAsPlainText relies on this,
        // and on the same rule for the captions, to tidy up after itself.
        w->setConsultaTitle("");
        QCOMPARE(w->ui.resultadoConsulta->text(), QString("Tu saldo es:"));
    }

    // Texts that come from the back-end are shown as they are: markup in them
    // neither styles the page nor makes it load files.
    void remoteTextIsShownAsPlainText_data()
    {
        // The column holds the object name of the label under test. The test picks from it the
        // page to open and the setter that brings the text in.
        QTest::addColumn<QString>("target");
        QTest::newRow("holder message of a balance") << "resultadoConsulta";
        QTest::newRow("captions of a top-up") << "saldoAnterior";
        QTest::newRow("progress message") << "lMessages";
        QTest::newRow("card number of a history line") << "lDescripcionTarjetaValue";
    }

    void remoteTextIsShownAsPlainText()
    {
        QFETCH(QString, target);
        // The tag points at a picture that is red. If a label read the text as rich text, the
        // picture would be drawn and redPixels would find it, while the bold tag would vanish from
        // the visible text.
        const QString markup = "<img src=\"" + WindowPixels::redPicture() + "\"><b>12</b>";
        // Declared outside the branches so that it is still alive when the page is painted for the
        // pixel check, since the description page is given its address.
        MainMenu::LabelScreenHistorico row;
        QLabel* label = nullptr;
        if (target == "resultadoConsulta") {
            w->showResultadoConsulta();
            w->setConsultaTitle(markup.toStdString());
            label = w->ui.resultadoConsulta;
        } else if (target == "saldoAnterior") {
            w->showResultadoRecarga();
            // The markup needs three more parts behind it. With fewer than four,
            // setRecargaCaptions would put up its defaults and the markup would not reach the
            // label.
            w->setRecargaCaptions((markup + "\n\nb\n\nc\n\nd").toStdString());
            label = w->ui.saldoAnterior;
        } else if (target == "lMessages") {
            w->showTransactioning();
            w->slotNewMessage(markup);
            label = w->ui.lMessages;
        } else {
            row.numeroTarjeta = markup;
            w->showHistorialDescripcion(&row);
            label = w->ui.lDescripcionTarjetaValue;
        }
        QCOMPARE(label->text(), markup);
        QCOMPARE(WindowPixels::redPixels(w.get(), label), 0);
        // Pins the reason behind the pixel check. A QLabel starts with Qt::AutoText, which guesses
        // from the content whether it is rich text, so the format has to be set to plain
        // explicitly.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Puts the default title and captions back, so that later tests and the saved page
        // pictures do not carry the markup.
        w->setConsultaTitle("");
        w->setRecargaCaptions("");
        w->showMainMenu();
    }

    void waitingAnimation()
    {
        w->showTransactioning();
        QCOMPARE(w->getScreenValue(), 2);
        QLabel* frames[4] = {w->ui.waiting, w->ui.waiting1, w->ui.waiting2, w->ui.waiting3};
        // first step shows frame 0 at once, then one frame every fifth step
        for (int step = 0; step < 20; ++step) {
            w->stepWaitingAnimation();
            // Integer division keeps a frame for five steps: steps 0 to 4 give 0, step 5 gives 1,
            // step 12 gives 12 / 5 = 2, and the last step, 19, gives 3. The four labels share one
            // rectangle, so showing more than one at a time would draw frames over each other.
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

    // Opens the page, saves its picture, then checks its buttons by comparing the window with and
    // without each of them. The captions belong to the page picture, and the buttons are invisible
    // areas that catch the click. A caption drawn by the button, or one missing from the page,
    // fails.
    void captionsUnderButtons()
    {
        QFETCH(QString, page);
        QList<QPushButton*> buttons;
        if (page == "main") {
            w->showMainMenu();
            // showMainMenu brings up the faded background with the card buttons disabled. The
            // ready state has to be set after it, or the picture would show the inactive page.
            w->showDispositivoListo();
            buttons = {w->ui.pbRecargaDiferida, w->ui.pbConsultaSaldo, w->ui.pbHistorial,
                       w->ui.pbConfiguration,   w->ui.pbAcercaDe,      w->ui.pbAyuda};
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
            // A null row is accepted here: the page opens without a history line to describe.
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
            // The button list stays empty, since this page offers no way back while it runs. The
            // page is still rendered, saved and checked for its ground colour.
            w->showUpdateFirmware();
        }
        QCoreApplication::processEvents();
        const QImage img = grabPage(page);
        // A point near the lower left corner, below and to the left of the buttons, serves as
        // sample of the plain page colour. Checking it against a known blue first guards the
        // caption count below, which would mean little if the sample fell on a drawing.
        const QColor ground = img.pixelColor(3, 470);
        QCOMPARE(ground, QColor(0, 118, 178));
        for (QPushButton* b : buttons) {
            QVERIFY(b->isVisible());
            const QRect r = b->geometry();
            // the button itself paints nothing: with it hidden the pixels are the same
            b->hide();
            const QImage bare = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
            b->show();
            // The comparison is limited to the button's own rectangle, the area where hiding it
            // could reveal a difference.
            QVERIFY2(img.copy(r) == bare.copy(r), qPrintable(b->objectName()));
            // what is seen there is the caption painted by the page
            const int painted = differingPixels(bare, r, ground);
            // More than a twentieth of the area has to stand out from the ground. A back button of
            // 45 by 14 has 630 pixels, so 32 are enough (32 * 20 = 640) and 31 are not (620).
            QVERIFY2(painted * 20 > r.width() * r.height(), qPrintable(b->objectName()));
            // and a click on the caption reaches the button
            QCOMPARE(w->childAt(r.center()), static_cast<QWidget*>(b));
        }
        w->showMainMenu();
    }

    void pressedButtonStaysTransparent()
    {
        w->showMainMenu();
        w->showDispositivoListo();
        const QImage before = w->grab().toImage();
        // setDown gives the pressed look without emitting clicked, so the history page does not
        // open. The pressed picture has to equal the earlier one, because a pressed frame or shade
        // would be painted over the caption.
        w->ui.pbHistorial->setDown(true);
        const QImage pressed = w->grab().toImage();
        w->ui.pbHistorial->setDown(false);
        QCOMPARE(pressed, before);
    }

    // Walks from the main page to help, about and configuration and back through real clicks, so
    // the stacking, the button areas and the connected actions are tested together.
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
        // The back button lies where the about button is on the main page, so the click lands on
        // the right one only if the hidden page is out of the way.
        clickAt(QRect(22, 430, 45, 14).center());
        QCOMPARE(w->getScreenValue(), 0);

        clickAt(QRect(145, 300, 102, 94).center());
        QCOMPARE(w->getScreenValue(), 7);
        // The about page and the configuration page both report screen 7, so the number alone
        // cannot tell them apart and the page itself has to be checked.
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
        // actionBack is queued to run inside the loop. A quit requested before exec() has started
        // would have no effect and the loop would go on running.
        QTimer::singleShot(0, w.get(), [this] { w->actionBack(); });
        // Ends the loop with code 1 after three seconds, so that a missing quit fails the
        // comparison instead of hanging the run. With the loop as its context, the timer's call is
        // dropped if the loop is already gone.
        QTimer::singleShot(3000, &loop, [&loop] { loop.exit(1); });
        // quit ends every running event loop with code 0
        QCOMPARE(loop.exec(), 0);
        QCOMPARE(w->getScreenValue(), 0);
    }

    void historyPage()
    {
        // Twelve loads with odd dates.
        {
            // The rows are written through a named connection of their own, so the default
            // connection is left alone. The surrounding block makes db and q go out of scope
            // before removeDatabase, which must not be called while a connection object or query
            // still uses that name.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            db.setDatabaseName(Config::instance()->getHistorialDbPath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            const QStringList fechas = {"01/02/24 10:15", "02/02/24 11:20",    " 03/02/24",      "04/02/24",
                                        "05/02/24 12",    "06/02/24 07:08:09", "07/02/24 13:14", "08/02/24 15:16",
                                        "09/02/24 17:18", "10/02/24 19:20",    "11/02/24 21:22", "12/02/24 23:59"};
            // Row i has a uid of seven bytes with value i, a previous balance of 1000 * i cents, a
            // load of 1234 and their sum as new balance. The card number ends in i as two digits,
            // except for the last row, whose "123" is shorter than the part the list displays.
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
        // Eleven entries are the header and ten lines, so the two oldest of the twelve loads are
        // left out. The newest comes first: entry n shows fixture row 12 - n, which makes entry 1
        // row 11 and entry 10 row 2.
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
        // Lines are 22 pixels apart, so the tenth starts at 176 + 9 * 22 = 374.
        QCOMPARE(w->getHistorialRows().at(10)->lFecha->y(), 374);
        // odd dates: "06/02/24 07:08:09" -> " 07:08 hs"; "05/02/24 12" -> " 12"; "04/02/24" whole
        QCOMPARE(w->getHistorialRows().at(7)->lHora->text(), QString(" 07:08 hs"));
        QCOMPARE(w->getHistorialRows().at(8)->lHora->text(), QString(" 12"));
        QCOMPARE(w->getHistorialRows().at(9)->lFecha->text(), QString("04/02/24"));
        QCOMPARE(w->getHistorialRows().at(9)->lHora->text(), QString("04/02/24"));
        // A date text that begins with a space is shown whole as the date and leaves the hour
        // empty, the reverse of the text without a space, which fills both labels.
        QCOMPARE(w->getHistorialRows().at(10)->lFecha->text(), QString(" 03/02/24"));
        QCOMPARE(w->getHistorialRows().at(10)->lHora->text(), QString());
        // The list shows the last five characters of the card number: row 10 has 6061234510, which
        // gives 34510. A shorter number such as "123" above is shown as it is.
        QCOMPARE(w->getHistorialRows().at(2)->lTarjeta->text(), QString("34510"));
        grabPage("historial-rows");

        // leave and open again: the same lines once; one click opens the detail once
        clickAt(QRect(22, 429, 45, 14).center());
        QCOMPARE(w->getScreenValue(), 0);
        // Leaving the history empties the list, so pointers to its rows must not be used after
        // this. The count of 11 after reopening shows that new rows replace the old ones and are
        // not added to them.
        QVERIFY(w->getHistorialRows().isEmpty());
        clickAt(QRect(23, 300, 102, 94).center());
        QCOMPARE(w->getHistorialRows().size(), 11);

        auto* mapper = w->findChild<QSignalMapper*>();
        QVERIFY(mapper);
        // Counting both signals tells a doubled connection from a doubled click: a button
        // connected twice to the mapper would emit clicked once but be forwarded twice.
        QSignalSpy mapped(mapper, &QSignalMapper::mappedObject);
        const auto* second = w->getHistorialRows().at(2);
        QSignalSpy spy(second->pbFila, &QPushButton::clicked);
        clickAt(second->pbFila->geometry().center());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(mapped.count(), 1);
        QCOMPARE(w->getScreenValue(), 5);
        // Entry 2 is fixture row 10, so the previous balance is 10000 cents and the new one 11234.
        // The detail page shows the full card number, not the five characters of the list.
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
        // second still points at the same row: going back from the detail page shows the existing
        // rows again and does not rebuild them. A rebuild at this step would leave the pointer
        // stale.
        QVERIFY(second->lFecha->isVisible());
        QCOMPARE(w->getHistorialRows().size(), 11);

        // a page switch never leaves the rows over another page
        w->showAyuda();
        QVERIFY(!second->lFecha->isVisible());
        w->showHistorial();
        clickAt(QRect(22, 429, 45, 14).center());
        QCOMPARE(w->getScreenValue(), 0);
    }

    // The failing rows have one bad field each, so the message expected is that field's own and
    // the order of the checks is not tied down. Ports are tried on both sides of the limit, 65535
    // and 65536. With the proxy off nothing is checked, and even a password without a user can be
    // saved.
    void saveValidation_data()
    {
        QTest::addColumn<bool>("useProxy");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("no proxy, anything") << false << ""
                                            << ""
                                            << ""
                                            << "secret" << QString::fromUtf8("Configuración guardada.");
        QTest::newRow("no host") << true << ""
                                 << "3128"
                                 << "u"
                                 << "p"
                                 << "La IP de Proxy no es valida";
        QTest::newRow("no port") << true << "proxy"
                                 << ""
                                 << "u"
                                 << "p"
                                 << "El puerto de Proxy no es valida";
        QTest::newRow("port too big") << true << "proxy"
                                      << "65536"
                                      << "u"
                                      << "p"
                                      << "El puerto de Proxy no es valida";
        QTest::newRow("port 99999") << true << "proxy"
                                    << "99999"
                                    << "u"
                                    << "p"
                                    << "El puerto de Proxy no es valida";
        QTest::newRow("port 65535") << true << "proxy"
                                    << "65535"
                                    << "u"
                                    << "p" << QString::fromUtf8("Configuración guardada.");
        QTest::newRow("password without user") << true << "proxy"
                                               << "3128"
                                               << ""
                                               << "p"
                                               << "El Usuario de Proxy no es valido.";
        QTest::newRow("user without password") << true << "proxy"
                                               << "3128"
                                               << "u"
                                               << "" << QString::fromUtf8("Configuración guardada.");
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
        // Opening the page may bring in what an earlier row saved, so the five values are all
        // overwritten. setText also fills disabled fields, which is how the row without a proxy
        // gets its password in.
        w->ui.cbUseProxy->setChecked(useProxy);
        w->ui.leProxyIp->setText(host);
        w->ui.leProxyPort->setText(port);
        w->ui.leProxyUser->setText(user);
        w->ui.leProxyPassword->setText(password);
        boxes.clear();
        clickAt(QRect(199, 430, 56, 16).center());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, message);
        // Both the success text and the validation errors come without an icon, so the text is the
        // one thing that distinguishes them.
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
        // The box raised by saving is not checked here. boxes is cleared before the reset further
        // down, so that the count there covers the reset alone.
        w->actionSaveConfiguration();
        w->showMainMenu();

        // Opening the page again shows that the values come back after leaving it, the password
        // included, which stays masked.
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
        // Reset turns the proxy off, and with it off the four fields are not only emptied but
        // disabled, and their labels turn to the half-transparent grey checked below.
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
        // launched says that the launcher was called, exited that the program then asked to end.
        // They differ in one row: the launcher runs but reports 32. Results above 32 count as
        // started, so 33 is the lowest success. Rows that must not launch still carry 42, a
        // success value, so a wrong start would show up as an exit too.
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<bool>("placed");
        QTest::addColumn<bool>("rewritten"); // the folder's file changes as "Si" is answered
        QTest::addColumn<int>("shellResult");
        QTest::addColumn<bool>("launched");
        QTest::addColumn<bool>("exited");
        const QString installer = "KiroInstallerV1.6.7.0.exe";
        QTest::newRow("no") << false << installer << true << true << false << 42 << false << false;
        QTest::newRow("yes, started") << true << installer << true << true << false << 33 << true << true;
        QTest::newRow("yes, result 32 fails") << true << installer << true << true << false << 32 << true << false;
        // Only an installer the updater placed there, with the bytes it verified, is started.
        QTest::newRow("yes, not placed by the updater")
            << true << installer << true << false << false << 42 << false << false;
        QTest::newRow("yes, rewritten after it was verified")
            << true << installer << true << true << true << 42 << false << false;
        QTest::newRow("yes, no installer name")
            << true << QString::fromUtf8("Instalación ñandú.exe") << true << true << false << 42 << false << false;
        QTest::newRow("yes, outside the installer folder")
            << true << "KiroInstallerV9.exe" << false << true << false << 42 << false << false;
    }

    // What starts is a copy of the verified bytes in a folder of this user's alone, whatever the
    // installer folder's file holds by the time the desktop opener reads it.
    void installerOffer()
    {
        QFETCH(bool, yes);
        QFETCH(QString, name);
        QFETCH(bool, inFolder);
        QFETCH(bool, placed);
        QFETCH(bool, rewritten);
        QFETCH(int, shellResult);
        QFETCH(bool, launched);
        QFETCH(bool, exited);
        const QString folder = inFolder ? Config::instance()->getInstallerPath() : QDir::homePath() + "/elsewhere/";
        QDir().mkpath(folder);
        const QString path = folder + name;
        const QByteArray bytes = QTest::currentDataTag(); // each row's own: no digest kept by an earlier row fits
        // Opening for writing cuts the file to nothing first, and f is closed when the lambda
        // returns, so the next reader sees the new bytes complete. The result is true only when
        // the whole content was written.
        const auto write = [&path](const QByteArray& content) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
        };
        QVERIFY(write(bytes));
        if (placed) {
            // Registration has to follow the first write, because the file as it stands now is
            // what counts as verified. The rewritten row changes it afterwards, while the question
            // is open.
            QVERIFY(Actualizador::instance()->registerInstaller(path));
        }
        if (rewritten) {
            onQuestion = [&] { write("rewritten as Si is answered"); };
        }
        QStringList opened;
        QByteArray openedBytes;
        QString copyFolder;
        // Stays -1 unless the copy's folder can be read and belongs to the current user, so the
        // later comparison with 0700 covers ownership as well as permissions.
        int copyFolderMode = -1;
        InstallerLauncher::setLauncher([&](const QString& p) {
            // The original is changed before p is read. Had the launcher been handed the original
            // path, openedBytes would hold the new text and the comparison with bytes would fail.
            write("rewritten once handed over"); // the opener reads the file later still
            opened.append(p);
            QFile f(p);
            openedBytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            copyFolder = QFileInfo(p).path();
            struct stat mode;
            // The mask 07777 keeps the set-user, set-group and sticky bits next to the nine
            // permission bits, so one of those being set would also break the match with 0700.
            copyFolderMode = ::stat(QFile::encodeName(copyFolder).constData(), &mode) == 0 && mode.st_uid == ::getuid()
                                 ? int(mode.st_mode & 07777)
                                 : -1;
            return shellResult;
        });
        boxes.clear();
        exits.clear();
        answer = yes ? Dialogs::Answer::Yes : Dialogs::Answer::No;
        w->slotApplicationNeedUpdate(path);
        // The shared state is put back before the first check, because a failing QCOMPARE or
        // QVERIFY leaves the method at once and would pass a "Yes" on to later tests. The hook and
        // the launcher also hold references to local variables of this call, so they must be gone
        // before it returns.
        answer = Dialogs::Answer::Ok;
        onQuestion = nullptr;
        InstallerLauncher::setLauncher(InstallerLauncher::Launcher());
        // Guards the indexing below: without a recorded box, boxes[0] would be out of range.
        QVERIFY(boxes.size() >= 1);
        QCOMPARE(boxes[0].text, QString("Hay una nueva versión de aplicación. Desea instalarla?"));
        QCOMPARE(boxes[0].icon, QMessageBox::Question);
        QCOMPARE(opened.size(), launched ? 1 : 0);
        if (launched) {
            QCOMPARE(QFileInfo(opened[0]).fileName(), name);
            // Canonical paths resolve links, so a link leading back to the installer folder would
            // not pass for a different one. In the row with result 32 the copy's folder is already
            // gone and its canonical path is empty, which differs as well.
            QVERIFY(QFileInfo(copyFolder).canonicalFilePath() != QFileInfo(folder).canonicalFilePath());
            QCOMPARE(openedBytes, bytes);
            QCOMPARE(copyFolderMode, 0700);
            // A copy that did not start goes; one that started stays for the installer.
            QCOMPARE(QFileInfo::exists(copyFolder), exited);
            QDir(copyFolder).removeRecursively();
        }
        QCOMPARE(exits, exited ? QList<int>{0} : QList<int>());
        // Saying yes without an exit means a failure, whether the installer was refused or did not
        // start, and both end in the same critical box. Declining shows the question and nothing
        // more.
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
        // The first flag opens the update page, the second ends the update and the third picks the
        // success or failure text used at that end.
        w->slotUpdatingProgress(0, true, false, false);
        QCOMPARE(w->getScreenValue(), 9);
        QCOMPARE(w->ui.updateMassage->text(), QString("Actualizando LUMETRA\n\n\nNo desconecte su\n dispositivo"));
        // Progress is a fraction, so 0.5 puts the bar at 50. The 7.0 that follows is outside the
        // range and leaves the bar where it was.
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
        // Ending the update goes straight back to the main page and to proximity state 1. The
        // result text is written to the update page's label all the same, which is why it can be
        // read after the page has closed.
        QCOMPARE(w->getScreenValue(), 0);
        QCOMPARE(w->getProxStateValue(), 1);

        // A failed update ends the same way, with its own text.
        w->slotUpdatingProgress(0, true, false, false);
        w->slotUpdatingProgress(100, false, true, false);
        QCOMPARE(w->ui.updateMassage->text(), QString::fromUtf8("No se realizó\nla actualización."));
        QCOMPARE(w->ui.updatingStatus->value(), 100);
        QCOMPARE(w->getScreenValue(), 0);
    }
};

// Supplies a main() that creates the QApplication the widgets need and then runs the slots. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
