// The start-up boxes, one scenario per process (the configuration is built
// once per process): a first run, a rebuilt user configuration, and a missing
// SQLite driver, which ends the program before the window is shown.

#include "app/Dialogs.h"
#include "app/MainMenu.h"

#include <QDir>
#include <QtTest>

#include <memory>

#ifndef STARTUP_SCENARIO
#error "STARTUP_SCENARIO must be 1 (first run), 2 (rebuilt configuration) or 3 (no SQLite driver)"
#endif

class TestStartup : public QObject
{
    Q_OBJECT

    struct Shown
    {
        QMessageBox::Icon icon;
        QString text;
        Dialogs::Buttons buttons;
    };
    QList<Shown> boxes;
    QList<int> exits;

private slots:
    void initTestCase()
    {
        Dialogs::setPresenter([this](const Dialogs::Box& box) {
            boxes.append({box.icon, box.text, box.buttons});
            return Dialogs::Answer::Ok;
        });
        Dialogs::setExitHandler([this](int code) { exits.append(code); });
#if STARTUP_SCENARIO == 2
        // A data folder without its "Config" folder: the user configuration is rebuilt.
        QDir().mkpath(QDir::homePath() + "/KIRO/logs");
#elif STARTUP_SCENARIO == 3
        QDir().mkpath(QDir::homePath() + "/KIRO/logs");
        QCoreApplication::setLibraryPaths(QStringList());
#endif
    }

    void boxes_in_order()
    {
        std::unique_ptr<MainMenu> w(new MainMenu);
#if STARTUP_SCENARIO == 3
        // The box comes from the constructor, before anything is shown; then the exit.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].text, QString::fromUtf8("Faltan archivos necesarios para la ejecución de la aplicación.\n"
                                                  "Deberá reinstalar la aplicación para su correcto funcionamiento."));
        QCOMPARE(boxes[0].buttons, Dialogs::Buttons::Ok);
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(!w->isVisible());
        QTest::qWait(1500);
        // no timer runs: neither the start-up check nor the reader poll
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(w->getProxStateValue(), 1);
#else
        w->show();
        QCOMPARE(boxes.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 3000);
        QTest::qWait(1000);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(exits.isEmpty());
        QCOMPARE(boxes[0].buttons, Dialogs::Buttons::Ok);
#if STARTUP_SCENARIO == 1
        QCOMPARE(boxes[0].icon, QMessageBox::Question);
        QCOMPARE(boxes[0].text,
                 QString::fromUtf8("La aplicación se está ejecutando por primera vez.\n\nIMPORTANTE: Si la aplicación "
                                   "se está utilizando dentro de una organización, es posible que necesite configurar "
                                   "un Proxy en el menú de configuración."));
#else
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].text,
                 QString::fromUtf8("No se encontró el archivo de configuración y se ha restablecido la configuración "
                                   "por defecto.\n\nIMPORTANTE: Si la aplicación se está utilizando dentro de una "
                                   "organización, es posible que necesite configurar un Proxy en el menú de "
                                   "configuración."));
#endif
#endif
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
