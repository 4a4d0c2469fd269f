// Every embedded image loads at the size the window lays it out for, and both
// embedded fonts load and give a family name.

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSize>
#include <QtTest>

// Checks the compiled-in resources through Qt's own loaders, so a wrong path or an undecodable
// file shows up as a failed row. Images and fonts are table-driven: a slot ending in _data fills
// the rows, and QtTest then runs the slot of the same name once per row. The waiting frames are
// compared with one another instead, in a single loop that depends on their order.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void imageLoadsAtItsSize_data()
    {
        // Row values fill the columns in this order and QFETCH finds them by these names, so a
        // change here has to be made in the test slot too.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        const QSize page(270, 480);
        const QString base = ":/Images/Resources/images/";
        for (const char* name : {"BackgroundMainMenuFull", "BackgroundMainMenuInactivo", "Resultado", "KiroAproxime",
                                 "Ayuda", "AcercaDe", "Configuration", "Historico", "resultadoUpdateFirmware"}) {
            QTest::newRow(name) << base + name + ".png" << page;
        }
        for (int i = 1; i <= 4; ++i) {
            const QString name = QString("waiting%1").arg(i);
            QTest::newRow(qPrintable(name)) << base + name + ".png" << QSize(279, 71);
        }
        QTest::newRow("BotonMas") << base + "BotonMas.png" << QSize(40, 40);
        QTest::newRow("icono.png") << base + "icono.png" << QSize(315, 315);
        QTest::newRow("icono.ico") << base + "icono.ico" << QSize(256, 256);
        // The entry function and the history rows write these paths without the slash.
        QTest::newRow("icono without slash") << QString(":Images/Resources/images/icono.png") << QSize(315, 315);
        QTest::newRow("BotonMas without slash") << QString(":Images/Resources/images/BotonMas.png") << QSize(40, 40);
    }

    void imageLoadsAtItsSize()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        // A reader rather than QImage(path), because it can say why decoding failed.
        QImageReader reader(path);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(path + ": " + reader.errorString()));
        QCOMPARE(image.size(), size);
    }

    void waitingFramesShowZeroToThreeSquares()
    {
        // Frame n has n filled squares: more blue pixels in each later frame.
        int last = -1;
        for (int i = 1; i <= 4; ++i) {
            const QImage img = QImage(QString(":/Images/Resources/images/waiting%1.png").arg(i))
                                   .convertToFormat(QImage::Format_ARGB32);
            int blue = 0;
            for (int y = 0; y < img.height(); ++y) {
                for (int x = 0; x < img.width(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    // The red limit keeps out light pixels: white has blue 255 but red 255 too, so
                    // it doesn't count.
                    blue += (c.alpha() > 200 && c.blue() > 150 && c.red() < 60) ? 1 : 0;
                }
            }
            // Starting from -1 lets frame 1 pass with no blue at all (0 > -1). Equal counts fail,
            // and so does a later frame that didn't load, since it counts 0.
            QVERIFY2(blue > last, qPrintable(QString("frame %1").arg(i)));
            last = blue;
        }
        // and the first frame is mostly transparent
        const QImage first(":/Images/Resources/images/waiting1.png");
        QCOMPARE(first.pixelColor(0, 0).alpha(), 0);
    }

    void fontLoads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("weight");
        // The cast is needed: a row value must have exactly its column's type, here int.
        QTest::newRow("medium") << QString(":/tipografia/Resources/tipografia/GOTHAM-MEDIUM.TTF") << int(QFont::Medium);
        QTest::newRow("bold") << QString(":/tipografia/Resources/tipografia/GOTHAM-BOLD.TTF") << int(QFont::Bold);
    }

    void fontLoads()
    {
        QFETCH(QString, path);
        QFETCH(int, weight);
        const int id = QFontDatabase::addApplicationFont(path);
        // Failure is -1; 0 is a valid id.
        QVERIFY(id >= 0);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        QVERIFY(!families.isEmpty());
        QFontDatabase db;
        bool found = false;
        // Fonts stay registered between rows, so a family shared by both files may list several
        // styles; one with the expected weight is enough.
        for (const QString& style : db.styles(families.first())) {
            found = found || db.weight(families.first(), style) == weight;
        }
        QVERIFY2(found, qPrintable(families.first()));
    }
};

// The font database needs the GUI application object this macro creates before the slots run.
QTEST_MAIN(TestResources)
#include "test_resources.moc"
