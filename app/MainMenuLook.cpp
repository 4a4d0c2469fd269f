// The window's look: flat, transparent buttons over the painted captions, the two embedded fonts
// and the labels' sizes and colours, and the small label helpers the pages share.

#include "app/MainMenu.h"

#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace
{
// A flat button shows nothing of its own, not even when pressed, so only the
// caption painted under it is seen.
const char* const kTransparentStyle = "QPushButton, QPushButton:pressed, QPushButton:hover, QPushButton:focus, QLabel "
                                      "{ background-color: rgba(0,0,0,0); border: none; }";

// The leading colon makes these Qt resource paths, so the fonts are read from the resources built
// into the program and not from the disk.
const char* const kMediumFont = ":tipografia/Resources/tipografia/GOTHAM-MEDIUM.TTF";
const char* const kBoldFont = ":tipografia/Resources/tipografia/GOTHAM-BOLD.TTF";

// The family of an embedded font, added to the font database on first use
// only; empty when the font cannot be added.
QString embeddedFamily(bool bold)
{
    // Slot 0 stands for the medium font and slot 1 for the bold one. Being static, both last for
    // the whole run and are shared by every caller.
    static bool tried[2] = {false, false};
    static QString family[2];
    const int i = bold ? 1 : 0;
    if (!tried[i]) {
        // Marked before the attempt, so a font that fails to load is not tried again; later calls
        // return the empty family and the callers keep the font the widget has.
        tried[i] = true;
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(bold ? kBoldFont : kMediumFont));
        // addApplicationFont returns -1 on failure. A font file can register several families, and
        // the first one is taken.
        if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty()) {
            family[i] = QFontDatabase::applicationFontFamilies(id).first();
        }
    }
    return family[i];
}
} // namespace

// Gives the background and the foreground role the same colour. A plain label that does not fill
// its background shows this as its text colour; with auto-fill turned on, the text would vanish
// into its own background.
void setLabelColor(QWidget* widget, quint8 red, quint8 green, quint8 blue, quint8 alpha)
{
    QPalette palette = widget->palette();
    const QColor colour(red, green, blue, alpha);
    // All three groups are set, so the colour stays the same when the window loses the focus or
    // the widget is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, widget->backgroundRole(), QBrush(colour, Qt::SolidPattern));
        palette.setBrush(group, widget->foregroundRole(), QBrush(colour, Qt::SolidPattern));
    }
    widget->setPalette(palette);
}

void setTransparentStyle(QWidget* widget)
{
    // This replaces the widget's whole style sheet, so any rule set on it earlier is lost.
    widget->setStyleSheet(QString::fromLatin1(kTransparentStyle));
}

// Starts from the label's present font, so the family and weight given by setupLook survive and
// just the size changes. The new size stays for later plain setText calls.
void setLabelText(QLabel* label, const QString& text, int pointSize)
{
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setText(text);
    label->setFont(font);
}

// Styles the three labels that are seen in the list; the amount and ticket labels stay hidden
// there and need no font. loadHistorial passes true for the header and false for the records.
void setHistorialRowFont(MainMenu::LabelScreenHistorico* row, bool bold)
{
    const QString family = embeddedFamily(bold);
    for (QLabel* l : {row->lFecha, row->lHora, row->lTarjeta}) {
        if (!l) {
            continue;
        }
        if (!family.isEmpty()) {
            QFont font(family);
            font.setPointSize(10);
            if (bold) {
                font.setBold(true);
            }
            l->setFont(font);
        }
        // Outside the font check, so the text turns white even when the embedded font could not be
        // added.
        setLabelColor(l, 255, 255, 255, 255);
    }
}

void MainMenu::setFlatButtons()
{
    for (QPushButton* b :
         {ui.pbConsultaSaldo, ui.pbAcercaDe, ui.pbAyuda, ui.pbHistorial, ui.pbRecargaDiferida, ui.pbConfiguration,
          ui.pbBackAyuda, ui.pbBackAcercaDe, ui.pbBackAproxime, ui.pbBackResultado, ui.pbBackTransactioning,
          ui.pbBackResultadoConsulta, ui.pbBackResultadoRecarga, ui.pbBackResultadoRecargaFinal, ui.pbBackHistorico,
          ui.pbBackConfiguration, ui.pbBackDescripcion, ui.pbReestablecer, ui.pbSaveConfiguration}) {
        b->setFlat(true);
        setTransparentStyle(b);
    }
    // The style sheet names QLabel as well as QPushButton, so the same helper clears the
    // background of the four animation frames.
    for (QLabel* l : {ui.waiting, ui.waiting1, ui.waiting2, ui.waiting3}) {
        setTransparentStyle(l);
    }
}

// Works in three steps: the medium font, the colours, then the bold font. The bold step comes last
// because it overrides a medium font set before it, and because its early return would otherwise
// skip the colours.
void MainMenu::setupLook()
{
    const QString medium = embeddedFamily(false);
    if (!medium.isEmpty()) {
        // No size is given, so the first group of widgets gets the system's default point size.
        QFont font(medium);
        for (QWidget* w : {static_cast<QWidget*>(ui.resultado), static_cast<QWidget*>(ui.lDispositivo),
                           static_cast<QWidget*>(ui.lVersion), static_cast<QWidget*>(ui.lMessages),
                           static_cast<QWidget*>(ui.lProxyIp), static_cast<QWidget*>(ui.lProxyPort),
                           static_cast<QWidget*>(ui.lProxyUser), static_cast<QWidget*>(ui.lProxyPass),
                           static_cast<QWidget*>(ui.cbUseProxy), static_cast<QWidget*>(ui.cbWebServicePriority)}) {
            w->setFont(font);
        }
        // One QFont is reused from here on. setFont keeps its own copy, so each size applies just
        // to the calls after it; moving a setFont past a setPointSize changes that label's size.
        font.setPointSize(16);
        ui.resultadoConsulta->setFont(font);
        // This size lasts only when the bold font is missing; otherwise the last step replaces it
        // with bold at 20 points.
        ui.resultadoConsultaSaldo->setFont(font);
        font.setPointSize(8);
        ui.resultadoCodError->setFont(font);
        font.setPointSize(16);
        ui.lTransactioning->setFont(font);
        font.setPointSize(14);
        ui.lTitleConfiguration->setFont(font);
        font.setPointSize(10);
        // saldoActual and saldoActualValue are left out here because they get their font in the
        // bold step. Without the bold font they keep the one they came with.
        for (QLabel* l : {ui.saldoAnterior,
                          ui.importeCargado,
                          ui.importePendiente,
                          ui.saldoAnteriorValue,
                          ui.importeCargadoValue,
                          ui.importePendienteValue,
                          ui.lDescripcionFechaValue,
                          ui.lDescripcionHoraValue,
                          ui.lDescripcionTarjetaValue,
                          ui.lDescripcionSaldoAnteriorValue,
                          ui.lDescripcionImporteCargadoValue,
                          ui.lDescripcionSaldoValue,
                          ui.saldoAnteriorFinal,
                          ui.totalCargas,
                          ui.importeCargadoFinal,
                          ui.saldoActualFinal,
                          ui.importePendienteFinal,
                          ui.saldoAnteriorRecargasValue,
                          ui.importeCargadoRecargasValue,
                          ui.saldoActualRecargasValue,
                          ui.importePendienteRecargasValue,
                          ui.cantidadCargasRecargas}) {
            l->setFont(font);
        }
        font.setPointSize(11);
        for (QLabel* l : {ui.updateMassage, ui.lNumeroLogicoValue, ui.lNumeroLogicoText}) {
            l->setFont(font);
        }
    }

    setLabelColor(ui.lDispositivo, 255, 255, 255, 255);
    setLabelColor(ui.lVersion, 255, 255, 255, 255);
    for (QLabel* l : {ui.resultado,
                      ui.resultadoCodError,
                      ui.updateMassage,
                      ui.lTransactioning,
                      ui.lMessages,
                      ui.resultadoConsulta,
                      ui.resultadoConsultaSaldo,
                      ui.lDescripcionFechaValue,
                      ui.lDescripcionHoraValue,
                      ui.lDescripcionTarjetaValue,
                      ui.lDescripcionSaldoAnteriorValue,
                      ui.lDescripcionImporteCargadoValue,
                      ui.lDescripcionSaldoValue,
                      ui.lDescripcionFecha,
                      ui.lDescripcionHora,
                      ui.lDescripcionTarjeta,
                      ui.lDescripcionSaldoAnterior,
                      ui.lDescripcionImporteCargado,
                      ui.lDescripcionSaldo,
                      ui.saldoAnterior,
                      ui.saldoAnteriorValue,
                      ui.importeCargado,
                      ui.importeCargadoValue,
                      ui.importePendiente,
                      ui.importePendienteValue,
                      ui.saldoActual,
                      ui.saldoActualValue,
                      ui.lNumeroLogicoValue,
                      ui.lNumeroLogicoText,
                      ui.saldoAnteriorFinal,
                      ui.totalCargas,
                      ui.importeCargadoFinal,
                      ui.saldoActualFinal,
                      ui.importePendienteFinal,
                      ui.saldoAnteriorRecargasValue,
                      ui.importeCargadoRecargasValue,
                      ui.saldoActualRecargasValue,
                      ui.importePendienteRecargasValue,
                      ui.cantidadCargasRecargas}) {
        // A label added to this list gets the blue text whether or not the embedded fonts loaded.
        setLabelColor(l, 0, 118, 178, 255);
    }
    for (QLabel* l :
         {ui.lProxyIp, ui.lProxyPort, ui.lProxyUser, ui.lProxyPass, ui.lTitleConfiguration, ui.lUltimasRecargas}) {
        setLabelColor(l, 255, 255, 255, 255);
    }

    // The palette is built from the first check box and then given to both, so the second one also
    // takes over every other role of the first.
    QPalette palette = ui.cbUseProxy->palette();
    const QColor white(255, 255, 255, 255);
    palette.setColor(QPalette::Active, QPalette::WindowText, white);
    // The roles are asked from the widget and not written out, so the white reaches whichever
    // roles the check box draws its background and text with.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, ui.cbUseProxy->backgroundRole(), QBrush(white));
        palette.setBrush(group, ui.cbUseProxy->foregroundRole(), QBrush(white));
    }
    ui.cbUseProxy->setPalette(palette);
    ui.cbWebServicePriority->setPalette(palette);

    const QString bold = embeddedFamily(true);
    // Without the bold font the captions below keep their earlier fonts; nothing else remains to
    // be set up.
    if (bold.isEmpty()) {
        return;
    }
    // Both files may carry one family name; the weight picks the bold face.
    QFont font(bold);
    font.setBold(true);
    font.setPointSize(20);
    // Replaces the medium font at 16 points set above, so the balance stands out from the text
    // around it.
    ui.resultadoConsultaSaldo->setFont(font);
    font.setPointSize(10);
    for (QLabel* l : {ui.lDescripcionFecha, ui.lDescripcionHora, ui.lDescripcionTarjeta, ui.lDescripcionSaldoAnterior,
                      ui.lDescripcionImporteCargado, ui.lDescripcionSaldo, ui.saldoActual, ui.saldoActualValue}) {
        l->setFont(font);
    }
    font.setPointSize(12);
    ui.lUltimasRecargas->setFont(font);
}
