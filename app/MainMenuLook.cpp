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
    static bool tried[2] = {false, false};
    static QString family[2];
    const int i = bold ? 1 : 0;
    if (!tried[i]) {
        tried[i] = true;
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(bold ? kBoldFont : kMediumFont));
        if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty()) {
            family[i] = QFontDatabase::applicationFontFamilies(id).first();
        }
    }
    return family[i];
}

enum class Face
{
    Medium,
    Bold
};

struct Colour
{
    quint8 red;
    quint8 green;
    quint8 blue;
};

// The labels' two colours.
constexpr Colour kBlue{0, 118, 178};
constexpr Colour kWhite{255, 255, 255};

// A point size of 0: the label keeps the size it takes from its page.
constexpr int kInherited = 0;

// How one label looks: its embedded face and point size, and its colour.
struct LabelLook
{
    QWidget* widget;
    Face face;
    int pointSize;
    Colour colour;
};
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

void MainMenu::setupLook()
{
    const QString medium = embeddedFamily(false);
    const QString bold = embeddedFamily(true);
    // Each label of the pages with its face, size (kInherited: the size it takes from its page) and
    // colour. A face whose file cannot be added leaves the fonts of its labels as the form made them.
    const LabelLook looks[] = {
        {ui.resultado, Face::Medium, kInherited, kBlue},
        {ui.resultadoCodError, Face::Medium, 8, kBlue},
        {ui.resultadoConsulta, Face::Medium, 16, kBlue},
        {ui.resultadoConsultaSaldo, Face::Bold, 20, kBlue},
        {ui.lTransactioning, Face::Medium, 16, kBlue},
        {ui.lMessages, Face::Medium, kInherited, kBlue},
        {ui.updateMassage, Face::Medium, 11, kBlue},
        {ui.lNumeroLogicoText, Face::Medium, 11, kBlue},
        {ui.lNumeroLogicoValue, Face::Medium, 11, kBlue},
        {ui.saldoAnterior, Face::Medium, 10, kBlue},
        {ui.saldoAnteriorValue, Face::Medium, 10, kBlue},
        {ui.importeCargado, Face::Medium, 10, kBlue},
        {ui.importeCargadoValue, Face::Medium, 10, kBlue},
        {ui.importePendiente, Face::Medium, 10, kBlue},
        {ui.importePendienteValue, Face::Medium, 10, kBlue},
        {ui.saldoActual, Face::Bold, 10, kBlue},
        {ui.saldoActualValue, Face::Bold, 10, kBlue},
        {ui.saldoAnteriorFinal, Face::Medium, 10, kBlue},
        {ui.totalCargas, Face::Medium, 10, kBlue},
        {ui.importeCargadoFinal, Face::Medium, 10, kBlue},
        {ui.saldoActualFinal, Face::Medium, 10, kBlue},
        {ui.importePendienteFinal, Face::Medium, 10, kBlue},
        {ui.saldoAnteriorRecargasValue, Face::Medium, 10, kBlue},
        {ui.importeCargadoRecargasValue, Face::Medium, 10, kBlue},
        {ui.saldoActualRecargasValue, Face::Medium, 10, kBlue},
        {ui.importePendienteRecargasValue, Face::Medium, 10, kBlue},
        {ui.cantidadCargasRecargas, Face::Medium, 10, kBlue},
        {ui.lUltimasRecargas, Face::Bold, 12, kWhite},
        {ui.lDescripcionFecha, Face::Bold, 10, kBlue},
        {ui.lDescripcionFechaValue, Face::Medium, 10, kBlue},
        {ui.lDescripcionHora, Face::Bold, 10, kBlue},
        {ui.lDescripcionHoraValue, Face::Medium, 10, kBlue},
        {ui.lDescripcionTarjeta, Face::Bold, 10, kBlue},
        {ui.lDescripcionTarjetaValue, Face::Medium, 10, kBlue},
        {ui.lDescripcionSaldoAnterior, Face::Bold, 10, kBlue},
        {ui.lDescripcionSaldoAnteriorValue, Face::Medium, 10, kBlue},
        {ui.lDescripcionImporteCargado, Face::Bold, 10, kBlue},
        {ui.lDescripcionImporteCargadoValue, Face::Medium, 10, kBlue},
        {ui.lDescripcionSaldo, Face::Bold, 10, kBlue},
        {ui.lDescripcionSaldoValue, Face::Medium, 10, kBlue},
        {ui.lDispositivo, Face::Medium, kInherited, kWhite},
        {ui.lVersion, Face::Medium, kInherited, kWhite},
        {ui.lTitleConfiguration, Face::Medium, 14, kWhite},
        {ui.lProxyIp, Face::Medium, kInherited, kWhite},
        {ui.lProxyPort, Face::Medium, kInherited, kWhite},
        {ui.lProxyUser, Face::Medium, kInherited, kWhite},
        {ui.lProxyPass, Face::Medium, kInherited, kWhite},
        {ui.cbUseProxy, Face::Medium, kInherited, kWhite},
        {ui.cbWebServicePriority, Face::Medium, kInherited, kWhite},
    };
    for (const LabelLook& look : looks) {
        const QString& family = look.face == Face::Bold ? bold : medium;
        if (!family.isEmpty()) {
            // Both files may carry one family name; the weight picks the bold face.
            QFont font(family);
            if (look.face == Face::Bold) {
                font.setBold(true);
            }
            if (look.pointSize != kInherited) {
                font.setPointSize(look.pointSize);
            }
            look.widget->setFont(font);
        }
        setLabelColor(look.widget, look.colour.red, look.colour.green, look.colour.blue, 255);
    }
}
