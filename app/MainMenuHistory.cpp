// The history page: the last operations read from the history database as rows of labels, and
// the detail of one row.

#include "app/MainMenu.h"

#include "foundation/Sqlite.h"

#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QSignalMapper>

// Fills the history page from the database and opens the detail of a chosen row. showHistorial
// switches the page, then loadHistorial replaces the old rows with a header and one row per
// record, filled by fillHistorialRow. historialRows owns the row objects and their widgets, and
// page switches hide the rows through that list. Each record's button is mapped to its row, and
// slotClickedRecargaDescripcion checks a row against the list before showing its detail.
void MainMenu::actionHistorial()
{
    showHistorial();
    loadHistorial();
}

void MainMenu::loadHistorial()
{
    // Rows left from an earlier opening would stand twice.
    clearHistorialRows();

    const int left = ui.lUltimasRecargas->x();
    const int top = ui.lUltimasRecargas->y();
    const int height = ui.lUltimasRecargas->height();
    const int width = this->width();
    // Integer division drops up to two pixels: a window 320 wide with left at 10 gives (320 - 20)
    // / 3 = 100 per column.
    const int column = (width - 2 * left) / 3;

    // The header sets three labels and no button, so code that walks historialRows must allow for
    // null members.
    auto* header = new LabelScreenHistorico;
    header->lFecha = new QLabel(QString::fromUtf8("Fecha"), this);
    header->lHora = new QLabel(QString::fromUtf8("Hora"), this);
    header->lTarjeta = new QLabel(QString::fromUtf8("Tarjeta KIRO"), this);
    setHistorialRowFont(header, true);
    header->lFecha->setGeometry(left - 7, top + 2 * height, column, height);
    header->lHora->setGeometry(left - 7 + column, top + 2 * height, column, height);
    header->lTarjeta->setGeometry(left - 7 + 2 * column, top + 2 * height, column + 10, height);
    for (QLabel* l : {header->lFecha, header->lHora, header->lTarjeta}) {
        l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        l->show();
    }
    historialRows.append(header);

    Sqlite sqlite;
    const QVector<OperationRecord> records = sqlite.getHistorial();

    int i = 0;
    for (const OperationRecord& record : records) {
        auto* row = new LabelScreenHistorico;
        row->lFecha = new QLabel(this);
        row->lHora = new QLabel(this);
        row->lTarjeta = new QLabel(this);
        row->lSaldoAnterior = new QLabel(this);
        row->lSaldoActual = new QLabel(this);
        row->lImporteCargado = new QLabel(this);
        row->lTicket = new QLabel(this);
        row->lMas = new QLabel(this);
        row->lLinea = new QLabel(this);
        row->pbFila = new QPushButton(this);
        // The card and ticket numbers come from the back-end: plain text.
        for (QLabel* l : {row->lFecha, row->lHora, row->lTarjeta, row->lSaldoAnterior, row->lSaldoActual,
                          row->lImporteCargado, row->lTicket}) {
            l->setTextFormat(Qt::PlainText);
        }
        // These stay hidden and serve as storage: showHistorialDescripcion copies the three
        // amounts from their text.
        for (QLabel* l : {row->lSaldoAnterior, row->lSaldoActual, row->lImporteCargado, row->lTicket}) {
            l->hide();
        }

        signalMapper->setMapping(row->pbFila, row);
        // clicked carries a bool, so the overload picks the map() without arguments, which finds
        // the row by the sending button.
        connect(row->pbFila, &QPushButton::clicked, signalMapper, QOverload<>::of(&QSignalMapper::map));
        row->pbFila->setFlat(true);
        setTransparentStyle(row->pbFila);

        // A plain label paints its palette's Window colour only with auto-fill on; without it the
        // separator would not be seen.
        row->lLinea->setAutoFillBackground(true);
        QPalette palette = row->lLinea->palette();
        palette.setColor(QPalette::Window, QColor(74, 169, 217, 255));
        row->lLinea->setPalette(palette);

        row->lMas->setPixmap(QPixmap(QString::fromLatin1(":Images/Resources/images/BotonMas.png")));
        row->lMas->setScaledContents(true);

        setHistorialRowFont(row, false);
        fillHistorialRow(row, record);

        // The header stands two heights down, so records start at three: with top 40 and height
        // 20, the first row is at 100 and the second at 120.
        const int y = top + (3 + i) * height;
        row->lFecha->setGeometry(left - 7, y, column, height);
        row->lHora->setGeometry(left - 7 + column, y, column, height);
        row->lTarjeta->setGeometry(left - 7 + 2 * column, y, column, height);
        row->lMas->setGeometry(left + 3 * column - 10, y + height / 4, height / 2, height / 2);
        row->pbFila->setGeometry(left + 3 * column - 10, y + height / 4, height / 2, height / 2);
        row->lLinea->setGeometry(left, y, width - 2 * left, 1);
        for (QLabel* l : {row->lFecha, row->lHora, row->lTarjeta}) {
            l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        }
        row->lLinea->show();
        for (QWidget* w : {static_cast<QWidget*>(row->lFecha), static_cast<QWidget*>(row->lHora),
                           static_cast<QWidget*>(row->lTarjeta), static_cast<QWidget*>(row->lMas),
                           static_cast<QWidget*>(row->pbFila)}) {
            w->show();
        }
        // The transparent button covers the icon exactly and must lie on top of it to get the
        // click.
        row->pbFila->raise();
        historialRows.append(row);
        ++i;
    }
}

// Splits the date text at its first space. Text without a space goes whole into both parts; text
// starting with a space becomes the date and leaves the time empty.
void MainMenu::fillHistorialRow(LabelScreenHistorico* row, const OperationRecord& record)
{
    const QString& fecha = record.fecha;
    const int p = fecha.indexOf(QLatin1Char(' '));
    QString date;
    QString rest;
    if (p == 0) {
        date = fecha;
    } else {
        date = p < 0 ? fecha : fecha.left(p);
        rest = p < 0 ? fecha : fecha.mid(p);
    }
    QString time;
    if (p != 0) {
        const QStringList parts = rest.split(QLatin1Char(':'));
        // For "D 10:20:30" the rest is " 10:20:30", since mid(p) keeps the space, and the time
        // becomes " 10:20 hs". A rest without a colon is shown unchanged.
        time = parts.size() >= 2 ? parts.at(0) + QLatin1Char(':') + parts.at(1) + QString::fromLatin1(" hs") : rest;
    }
    row->lFecha->setText(date);
    row->lHora->setText(time);
    // right(5) gives the whole text when it is shorter; the full number is kept beside it for the
    // detail page.
    row->lTarjeta->setText(record.cardLogicNumber.right(5));
    row->numeroTarjeta = record.cardLogicNumber;
    row->lSaldoActual->setText(formatAmount(record.saldoActual));
    row->lSaldoAnterior->setText(formatAmount(record.saldoAnterior));
    row->lImporteCargado->setText(formatAmount(record.saldoCargado));
    row->lTicket->setText(record.numeroTicket);
}

void MainMenu::slotClickedRecargaDescripcion(QObject* value)
{
    auto* row = static_cast<LabelScreenHistorico*>(value);
    // contains compares addresses only, so a row already deleted is turned away before anything
    // reads it.
    if (!historialRows.contains(row)) {
        return;
    }
    showHistorialDescripcion(row);
}

void MainMenu::clearHistorialRows()
{
    for (LabelScreenHistorico* row : historialRows) {
        if (row->pbFila) {
            signalMapper->removeMappings(row->pbFila);
        }
        for (QWidget* w : {static_cast<QWidget*>(row->lFecha), static_cast<QWidget*>(row->lHora),
                           static_cast<QWidget*>(row->lTarjeta), static_cast<QWidget*>(row->lSaldoAnterior),
                           static_cast<QWidget*>(row->lImporteCargado), static_cast<QWidget*>(row->lSaldoActual),
                           static_cast<QWidget*>(row->lMas), static_cast<QWidget*>(row->lTicket),
                           static_cast<QWidget*>(row->pbFila), static_cast<QWidget*>(row->lLinea)}) {
            // Deleting null does nothing, which covers the header's unset members.
            delete w;
        }
        delete row;
    }
    // The pointers dangle by now, and hideHistorialRows would follow them if they stayed in the
    // list.
    historialRows.clear();
}
