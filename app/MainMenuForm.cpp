/*
 * Builds the window's widget tree at fixed pixel positions. The small helpers at the top create
 * one named widget each, and every page method combines them into one page, storing the pointers
 * in the public members that the rest of the window uses. setupUi drives it all: first the pages,
 * then corrections to stacking and text format, then the captions, and last the connection of
 * slots by object name. The later steps dereference the members without checks, so they depend on
 * the pages having been built.
 */
#include "app/MainMenuForm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace
{
// Prefix inside the Qt resource system, so the pictures are compiled into the program instead of
// being read from disk. It is wrapped in a QString wherever a file name is added, because two
// plain char pointers cannot be joined with +.
const char* const kImages = ":/Images/Resources/images/";

// Creates an empty page at the window's top left corner. All pages share that origin and therefore
// cover one another; among visible siblings, the one created or raised last is on top. The form
// becomes the parent and owns the page.
QWidget* page(QWidget* form, const char* name, int w, int h)
{
    auto* p = new QWidget(form);
    p->setObjectName(name);
    p->setGeometry(0, 0, w, h);
    return p;
}

// Coordinates are relative to the parent page, not to the window. Text and style are not set here:
// retranslateUi gives the buttons an empty text.
QPushButton* button(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* b = new QPushButton(parent);
    // The object name is what connectSlotsByName matches against slot names, so renaming a button
    // here can silently cut it off from its slot.
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    return b;
}

// Without an alignment argument the label keeps QLabel's own default, which is left and vertically
// centred.
QLabel* label(QWidget* parent, const char* name, int x, int y, int w, int h, Qt::Alignment align = Qt::Alignment())
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(x, y, w, h);
    if (align) {
        l->setAlignment(align);
    }
    return l;
}

// A full-page background picture.
QLabel* backgroundLabel(QWidget* parent, const char* name, const char* image, bool scaled)
{
    // The size is fixed at 270 by 480 whatever the size of the page. With scaled set, the picture
    // is stretched to that rectangle; without it, the picture is drawn at its own size, so the
    // file must already fit.
    QLabel* l = label(parent, name, 0, 0, 270, 480);
    l->setPixmap(QPixmap(QString(kImages) + image));
    l->setScaledContents(scaled);
    l->setWordWrap(false);
    l->setMargin(0);
    l->setIndent(0);
    return l;
}

// Makes a plain widget holding a vertical layout, for a column of labels. The layout comes back
// through the reference parameter, so the member passed in is valid as soon as the call returns,
// and the inLayout calls that follow rely on it.
QWidget* container(QWidget* parent, const char* name, int x, int y, int w, int h, QVBoxLayout*& layout,
                   const char* layoutName)
{
    auto* c = new QWidget(parent);
    c->setObjectName(name);
    c->setGeometry(x, y, w, h);
    // Passing the widget to the constructor installs the layout on it, and the widget then owns
    // the layout.
    layout = new QVBoxLayout(c);
    layout->setSpacing(6);
    layout->setObjectName(layoutName);
    // Clears the style's default margins so that the column uses the exact rectangle given and its
    // text lines up with the painted background.
    layout->setContentsMargins(0, 0, 0, 0);
    return c;
}

// Appends a label below those already in the layout. The order of calls is thus the order of rows
// from top to bottom, and no geometry is given because the layout computes it.
QLabel* inLayout(QWidget* parent, QVBoxLayout* layout, const char* name, Qt::Alignment align)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setAlignment(align);
    layout->addWidget(l);
    return l;
}

// Gives the label a default font with an explicit normal weight; 50 is normal on the 0 to 99
// scale. Having the weight set on the label itself keeps it from inheriting a bold font from its
// parents.
void normalWeight(QLabel* l)
{
    QFont f;
    f.setBold(false);
    f.setWeight(50);
    l->setFont(f);
}

// In Qt, AlignLeading has the same value as AlignLeft and AlignTrailing the same as AlignRight, so
// the doubled flags add nothing. The vertical centring matters: it has to be named once an
// alignment is set explicitly.
const Qt::Alignment kLeft = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;
const Qt::Alignment kRight = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
const Qt::Alignment kCentre = Qt::AlignCenter;
} // namespace

// Meant to run once for a form, since each call creates a complete new set of widgets and
// overwrites the member pointers.
void MainMenuClass::setupUi(QWidget* form)
{
    // Keeps a name that the caller has already given the form.
    if (form->objectName().isEmpty()) {
        form->setObjectName("MainMenuClass");
    }
    form->setEnabled(true);
    // The window starts larger than the pages, which take up about 270 by 480 in its top left
    // corner.
    form->resize(706, 580);
    form->setFocusPolicy(Qt::StrongFocus);
    form->setContextMenuPolicy(Qt::NoContextMenu);
    QIcon icon;
    icon.addFile(QString(kImages) + "icono.png", QSize(), QIcon::Normal, QIcon::Off);
    form->setWindowIcon(icon);

    // The pages in creation order, each followed at once by its children.
    setupMainMenuPage(form);
    setupResultadoPage(form);
    setupUpdateFirmwarePage(form);
    setupAyudaPage(form);
    setupAcercaDePage(form);
    setupAproximePage(form);
    setupTransactioningPage(form);
    setupResultadoConsultaPage(form);
    setupResultadoRecargaPage(form);
    setupHistorialPage(form);
    setupConfigurationPage(form);
    setupHistorialDescripcionPage(form);
    setupResultadoRecargaFinalPage(form);

    // Must follow all the page methods, because it raises widgets through their member pointers.
    setupStacking();
    setupPlainText();

    retranslateUi(form);
    // Must stay last: it searches the form's existing children by object name and connects their
    // signals to slots named on_<object>_<signal>. A widget created after this call would not be
    // connected.
    QMetaObject::connectSlotsByName(form);
}

// The four large buttons form a grid with columns at x 23 and 145 and rows at y 186 and 300. With
// a width of 102, the left column ends at 125 and leaves a gap of 20. The rectangles have to match
// the captions painted in the picture, so a new picture means new numbers here.
void MainMenuClass::setupMainMenuPage(QWidget* form)
{
    widgetMainMenu = page(form, "widgetMainMenu", 270, 480);
    pbAcercaDe = button(widgetMainMenu, "pbAcercaDe", 22, 430, 80, 14);
    pbRecargaDiferida = button(widgetMainMenu, "pbRecargaDiferida", 23, 186, 102, 95);
    pbHistorial = button(widgetMainMenu, "pbHistorial", 23, 300, 102, 94);
    pbConsultaSaldo = button(widgetMainMenu, "pbConsultaSaldo", 145, 186, 102, 95);
    // Created after four of the buttons, this picture would cover them and take their clicks.
    // setupStacking puts it back beneath them.
    background = backgroundLabel(widgetMainMenu, "background", "BackgroundMainMenuFull.png", true);
    pbConfiguration = button(widgetMainMenu, "pbConfiguration", 145, 300, 102, 94);
    pbAyuda = button(widgetMainMenu, "pbAyuda", 203, 430, 46, 14);
    lDispositivo = label(widgetMainMenu, "lDispositivo", 25, 153, 221, 20, kCentre);
    backgroundInactivo = backgroundLabel(widgetMainMenu, "backgroundInactivo", "BackgroundMainMenuInactivo.png", true);
}

void MainMenuClass::setupResultadoPage(QWidget* form)
{
    widgetResultado = page(form, "widgetResultado", 271, 481);
    backgroundProcesando = backgroundLabel(widgetResultado, "backgroundProcesando", "Resultado.png", false);
    // The panel spans y 190 to 391 and also contains the smaller error code label, which is
    // created later and so is drawn over its lower right corner.
    resultado = label(widgetResultado, "resultado", 20, 190, 231, 201, kCentre);
    pbBackResultado = button(widgetResultado, "pbBackResultado", 22, 430, 45, 14);
    resultadoCodError = label(widgetResultado, "resultadoCodError", 164, 359, 81, 31, kLeft);
    // AutoText lets Qt decide from the content whether to render markup. The text set in
    // retranslateUi is HTML and depends on this, which is why the label is absent from the list in
    // setupPlainText.
    resultadoCodError->setTextFormat(Qt::AutoText);
    resultadoCodError->setScaledContents(true);
}

void MainMenuClass::setupUpdateFirmwarePage(QWidget* form)
{
    widgetUpdateFirmware = page(form, "widgetUpdateFirmware", 271, 481);
    backgroundUpdateFirmware =
        backgroundLabel(widgetUpdateFirmware, "backgroundUpdateFirmware", "resultadoUpdateFirmware.png", true);
    updateMassage = label(widgetUpdateFirmware, "updateMassage", 30, 210, 211, 101, kCentre);
    updatingStatus = new QProgressBar(widgetUpdateFirmware);
    updatingStatus->setObjectName("updatingStatus");
    updatingStatus->setGeometry(35, 340, 201, 23);
    // The bar keeps its default range of 0 to 100, so it starts about a quarter full until another
    // value is set. The percentage text is switched off below.
    updatingStatus->setValue(24);
    updatingStatus->setTextVisible(false);
}

// The background is created before the button, so creation order alone leaves the button on top
// and setupStacking has nothing to do for this page.
void MainMenuClass::setupAyudaPage(QWidget* form)
{
    widgetAyuda = page(form, "widgetAyuda", 270, 480);
    backgroundAyuda = backgroundLabel(widgetAyuda, "backgroundAyuda", "Ayuda.png", true);
    pbBackAyuda = button(widgetAyuda, "pbBackAyuda", 22, 430, 45, 14);
}

void MainMenuClass::setupAcercaDePage(QWidget* form)
{
    widgetAcercaDe = page(form, "widgetAcercaDe", 270, 480);
    widgetAcercaDe->setContextMenuPolicy(Qt::DefaultContextMenu);
    backgroundAcercaDe = backgroundLabel(widgetAcercaDe, "backgroundAcercaDe", "AcercaDe.png", true);
    pbBackAcercaDe = button(widgetAcercaDe, "pbBackAcercaDe", 22, 430, 45, 14);
    // Right aligned with its edge at 176 + 70 = 246, so a longer version text grows to the left
    // and the margin stays put.
    lVersion = label(widgetAcercaDe, "lVersion", 176, 430, 70, 13, kRight);
}

void MainMenuClass::setupAproximePage(QWidget* form)
{
    widgetAproxime = page(form, "widgetAproxime", 270, 480);
    backgroundAproxime = backgroundLabel(widgetAproxime, "backgroundAproxime", "KiroAproxime.png", true);
    pbBackAproxime = button(widgetAproxime, "pbBackAproxime", 22, 430, 44, 14);
}

void MainMenuClass::setupTransactioningPage(QWidget* form)
{
    widgetTransactioning = page(form, "widgetTransactioning", 270, 480);
    backgroundTransactioning =
        backgroundLabel(widgetTransactioning, "backgroundTransactioning", "Resultado.png", false);
    // Bottom aligned and ending at y 271, while lMessages below starts at 290 and is top aligned.
    // Both texts therefore stay next to the gap between them, however many lines each one has.
    lTransactioning =
        label(widgetTransactioning, "lTransactioning", 20, 190, 231, 81, Qt::AlignBottom | Qt::AlignHCenter);
    pbBackTransactioning = button(widgetTransactioning, "pbBackTransactioning", 21, 430, 45, 14);
    // Builds one picture of the waiting animation. All four get the same rectangle, so they cover
    // one another and the topmost visible one is what shows.
    const auto frame = [this](const char* name, const char* image) {
        QLabel* l = label(widgetTransactioning, name, 60, 352, 151, 31);
        l->setPixmap(QPixmap(QString(kImages) + image));
        l->setScaledContents(true);
        return l;
    };
    // Member and file numbers are offset by one: waiting holds waiting1.png, waiting1 holds
    // waiting2.png, and so on. In picture order the frames are waiting, waiting1, waiting2,
    // waiting3. Because waiting is created last, it lies on top while all four are visible.
    waiting2 = frame("waiting2", "waiting3.png");
    waiting1 = frame("waiting1", "waiting2.png");
    waiting3 = frame("waiting3", "waiting4.png");
    waiting = frame("waiting", "waiting1.png");
    lMessages = label(widgetTransactioning, "lMessages", 20, 290, 231, 51, Qt::AlignHCenter | Qt::AlignTop);
}

void MainMenuClass::setupResultadoConsultaPage(QWidget* form)
{
    widgetResultadoConsulta = page(form, "widgetResultadoConsulta", 270, 480);
    backgroundResultadoConsulta =
        backgroundLabel(widgetResultadoConsulta, "backgroundResultadoConsulta", "Resultado.png", false);
    resultadoConsulta = label(widgetResultadoConsulta, "resultadoConsulta", 20, 200, 231, 41, kCentre);
    pbBackResultadoConsulta = button(widgetResultadoConsulta, "pbBackResultadoConsulta", 21, 430, 45, 14);
    resultadoConsultaSaldo = label(widgetResultadoConsulta, "resultadoConsultaSaldo", 20, 240, 231, 81, kCentre);
    normalWeight(resultadoConsultaSaldo);
    // Created before its caption but placed below it: the caption starts at y 330 and this value
    // at 360.
    lNumeroLogicoValue = label(widgetResultadoConsulta, "lNumeroLogicoValue", 20, 360, 231, 31, kCentre);
    normalWeight(lNumeroLogicoValue);
    lNumeroLogicoText = label(widgetResultadoConsulta, "lNumeroLogicoText", 20, 330, 231, 31, kCentre);
    normalWeight(lNumeroLogicoText);
}

void MainMenuClass::setupResultadoRecargaPage(QWidget* form)
{
    widgetResultadoRecarga = page(form, "widgetResultadoRecarga", 270, 480);
    backgroundResultadoRecarga =
        backgroundLabel(widgetResultadoRecarga, "backgroundResultadoRecarga", "Resultado.png", false);
    pbBackResultadoRecarga = button(widgetResultadoRecarga, "pbBackResultadoRecarga", 21, 430, 45, 14);
    // Captions and values are two separate columns, matched only by position. Both have the same
    // top, height and number of labels, which keeps the rows level; a row added to one column
    // needs a partner at the same place in the other.
    verticalLayoutWidget =
        container(widgetResultadoRecarga, "verticalLayoutWidget", 30, 220, 135, 141, verticalLayout, "verticalLayout");
    saldoAnterior = inLayout(verticalLayoutWidget, verticalLayout, "saldoAnterior", kLeft);
    importeCargado = inLayout(verticalLayoutWidget, verticalLayout, "importeCargado", kLeft);
    saldoActual = inLayout(verticalLayoutWidget, verticalLayout, "saldoActual", kLeft);
    importePendiente = inLayout(verticalLayoutWidget, verticalLayout, "importePendiente", kLeft);
    normalWeight(importePendiente);
    // This column starts at x 160 while the caption column ends at 30 + 135 = 165. The overlap of
    // 5 pixels does no harm to the text, since captions are left aligned and values right aligned.
    verticalLayoutWidget_2 = container(widgetResultadoRecarga, "verticalLayoutWidget_2", 160, 220, 81, 141,
                                       verticalLayout_2, "verticalLayout_2");
    saldoAnteriorValue = inLayout(verticalLayoutWidget_2, verticalLayout_2, "saldoAnteriorValue", kRight);
    importeCargadoValue = inLayout(verticalLayoutWidget_2, verticalLayout_2, "importeCargadoValue", kRight);
    saldoActualValue = inLayout(verticalLayoutWidget_2, verticalLayout_2, "saldoActualValue", kRight);
    importePendienteValue = inLayout(verticalLayoutWidget_2, verticalLayout_2, "importePendienteValue", kRight);
    normalWeight(importePendienteValue);
}

// Creates just the frame of the page: picture, back button and heading. No rows for individual
// entries are made here.
void MainMenuClass::setupHistorialPage(QWidget* form)
{
    widgetHistorial = page(form, "widgetHistorial", 270, 480);
    backgroundHistorial = backgroundLabel(widgetHistorial, "backgroundHistorial", "Historico.png", false);
    pbBackHistorico = button(widgetHistorial, "pbBackHistorico", 22, 429, 45, 14);
    lUltimasRecargas = label(widgetHistorial, "lUltimasRecargas", 20, 110, 231, 22);
}

// Creation order differs from the order on screen. Qt's default Tab order follows creation, so
// moving these statements changes how the keyboard walks through the page, even though
// setupStacking sets the drawing order separately.
void MainMenuClass::setupConfigurationPage(QWidget* form)
{
    widgetConfiguration = page(form, "widgetConfiguration", 270, 480);
    backgroundConfiguration =
        backgroundLabel(widgetConfiguration, "backgroundConfiguration", "Configuration.png", true);
    pbBackConfiguration = button(widgetConfiguration, "pbBackConfiguration", 20, 430, 45, 14);
    pbReestablecer = button(widgetConfiguration, "pbReestablecer", 98, 430, 83, 16);
    pbSaveConfiguration = button(widgetConfiguration, "pbSaveConfiguration", 199, 430, 56, 16);
    leProxyPassword = new QLineEdit(widgetConfiguration);
    leProxyPassword->setObjectName("leProxyPassword");
    leProxyPassword->setGeometry(20, 398, 240, 27);
    // Masks the characters on screen only; text() still returns what was typed, and
    // actionSaveConfiguration reads it that way.
    leProxyPassword->setEchoMode(QLineEdit::Password);
    lProxyPass = label(widgetConfiguration, "lProxyPass", 20, 380, 211, 17);
    leProxyUser = new QLineEdit(widgetConfiguration);
    leProxyUser->setObjectName("leProxyUser");
    leProxyUser->setGeometry(20, 349, 240, 27);
    cbUseProxy = new QCheckBox(widgetConfiguration);
    cbUseProxy->setObjectName("cbUseProxy");
    cbUseProxy->setGeometry(20, 210, 231, 22);
    lProxyPort = label(widgetConfiguration, "lProxyPort", 20, 282, 121, 17);
    leProxyIp = new QLineEdit(widgetConfiguration);
    leProxyIp->setObjectName("leProxyIp");
    leProxyIp->setGeometry(20, 251, 240, 27);
    leProxyPort = new QLineEdit(widgetConfiguration);
    leProxyPort->setObjectName("leProxyPort");
    leProxyPort->setGeometry(20, 300, 240, 27);
    // The four proxy captions are 49 pixels apart, at y 233, 282, 331 and 380, and each field
    // starts 18 below its caption. The last field ends at 398 + 27 = 425, just above the buttons
    // at 430, so another row would not fit without moving the rest.
    lProxyIp = label(widgetConfiguration, "lProxyIp", 20, 233, 101, 17);
    lProxyUser = label(widgetConfiguration, "lProxyUser", 20, 331, 150, 17);
    cbWebServicePriority = new QCheckBox(widgetConfiguration);
    cbWebServicePriority->setObjectName("cbWebServicePriority");
    cbWebServicePriority->setGeometry(20, 180, 251, 22);
    lTitleConfiguration = label(widgetConfiguration, "lTitleConfiguration", 4, 130, 261, 20, kCentre);
    lTitleConfiguration->setScaledContents(false);
}

// Shows one entry in detail, as six captions with six values matched by row position.
void MainMenuClass::setupHistorialDescripcionPage(QWidget* form)
{
    widgetHistorialDescripcion = page(form, "widgetHistorialDescripcion", 270, 480);
    backgroundDescripcion =
        backgroundLabel(widgetHistorialDescripcion, "backgroundDescripcion", "Resultado.png", false);
    pbBackDescripcion = button(widgetHistorialDescripcion, "pbBackDescripcion", 21, 430, 45, 14);
    verticalLayoutWidget_3 = container(widgetHistorialDescripcion, "verticalLayoutWidget_3", 30, 190, 135, 201,
                                       verticalLayout_3, "verticalLayout_3");
    lDescripcionFecha = inLayout(verticalLayoutWidget_3, verticalLayout_3, "lDescripcionFecha", kLeft);
    lDescripcionHora = inLayout(verticalLayoutWidget_3, verticalLayout_3, "lDescripcionHora", kLeft);
    lDescripcionTarjeta = inLayout(verticalLayoutWidget_3, verticalLayout_3, "lDescripcionTarjeta", kLeft);
    lDescripcionSaldoAnterior = inLayout(verticalLayoutWidget_3, verticalLayout_3, "lDescripcionSaldoAnterior", kLeft);
    normalWeight(lDescripcionSaldoAnterior);
    lDescripcionImporteCargado =
        inLayout(verticalLayoutWidget_3, verticalLayout_3, "lDescripcionImporteCargado", kLeft);
    normalWeight(lDescripcionImporteCargado);
    lDescripcionSaldo = inLayout(verticalLayoutWidget_3, verticalLayout_3, "lDescripcionSaldo", kLeft);
    normalWeight(lDescripcionSaldo);
    // Unlike on the other two-column pages, this column starts at the same x as the captions and
    // lies over them, 211 wide. Right aligned values can thus use the free space beside a short
    // caption, and the captions show through because a plain child widget paints no background by
    // default.
    verticalLayoutWidget_4 = container(widgetHistorialDescripcion, "verticalLayoutWidget_4", 30, 190, 211, 201,
                                       verticalLayout_4, "verticalLayout_4");
    lDescripcionFechaValue = inLayout(verticalLayoutWidget_4, verticalLayout_4, "lDescripcionFechaValue", kRight);
    lDescripcionHoraValue = inLayout(verticalLayoutWidget_4, verticalLayout_4, "lDescripcionHoraValue", kRight);
    lDescripcionTarjetaValue = inLayout(verticalLayoutWidget_4, verticalLayout_4, "lDescripcionTarjetaValue", kRight);
    lDescripcionSaldoAnteriorValue =
        inLayout(verticalLayoutWidget_4, verticalLayout_4, "lDescripcionSaldoAnteriorValue", kRight);
    normalWeight(lDescripcionSaldoAnteriorValue);
    lDescripcionImporteCargadoValue =
        inLayout(verticalLayoutWidget_4, verticalLayout_4, "lDescripcionImporteCargadoValue", kRight);
    normalWeight(lDescripcionImporteCargadoValue);
    lDescripcionSaldoValue = inLayout(verticalLayoutWidget_4, verticalLayout_4, "lDescripcionSaldoValue", kRight);
    normalWeight(lDescripcionSaldoValue);
}

// Has five rows per column, one more than setupResultadoRecargaPage, and a taller column to hold
// them.
void MainMenuClass::setupResultadoRecargaFinalPage(QWidget* form)
{
    widgetResultadoRecargaFinal = page(form, "widgetResultadoRecargaFinal", 270, 480);
    backgroundResultadoRecargaFinal =
        backgroundLabel(widgetResultadoRecargaFinal, "backgroundResultadoRecargaFinal", "Resultado.png", false);
    pbBackResultadoRecargaFinal = button(widgetResultadoRecargaFinal, "pbBackResultadoRecargaFinal", 21, 430, 45, 14);
    verticalLayoutWidget_5 = container(widgetResultadoRecargaFinal, "verticalLayoutWidget_5", 24, 200, 141, 181,
                                       verticalLayout_5, "verticalLayout_5");
    saldoAnteriorFinal = inLayout(verticalLayoutWidget_5, verticalLayout_5, "saldoAnteriorFinal", kLeft);
    totalCargas = inLayout(verticalLayoutWidget_5, verticalLayout_5, "totalCargas", kLeft);
    importeCargadoFinal = inLayout(verticalLayoutWidget_5, verticalLayout_5, "importeCargadoFinal", kLeft);
    saldoActualFinal = inLayout(verticalLayoutWidget_5, verticalLayout_5, "saldoActualFinal", kLeft);
    importePendienteFinal = inLayout(verticalLayoutWidget_5, verticalLayout_5, "importePendienteFinal", kLeft);
    normalWeight(importePendienteFinal);
    verticalLayoutWidget_6 = container(widgetResultadoRecargaFinal, "verticalLayoutWidget_6", 160, 200, 81, 181,
                                       verticalLayout_6, "verticalLayout_6");
    saldoAnteriorRecargasValue =
        inLayout(verticalLayoutWidget_6, verticalLayout_6, "saldoAnteriorRecargasValue", kRight);
    // The value for the totalCargas caption. The names in the two columns do not correspond here,
    // so the pairing has to be read from the row order.
    cantidadCargasRecargas = inLayout(verticalLayoutWidget_6, verticalLayout_6, "cantidadCargasRecargas", kRight);
    importeCargadoRecargasValue =
        inLayout(verticalLayoutWidget_6, verticalLayout_6, "importeCargadoRecargasValue", kRight);
    saldoActualRecargasValue = inLayout(verticalLayoutWidget_6, verticalLayout_6, "saldoActualRecargasValue", kRight);
    importePendienteRecargasValue =
        inLayout(verticalLayoutWidget_6, verticalLayout_6, "importePendienteRecargasValue", kRight);
    normalWeight(importePendienteRecargasValue);
}

// raise() moves a widget above all its siblings, so raising them in list order leaves the last one
// on top. Each list names every child of its page; a child left out would end up beneath the
// raised background and vanish. The casts give the braced list one element type, which the loop
// needs.
void MainMenuClass::setupStacking()
{
    // Stacking inside the two pages whose order differs from creation order, bottom to top.
    for (QWidget* w :
         {static_cast<QWidget*>(backgroundInactivo), static_cast<QWidget*>(background),
          static_cast<QWidget*>(lDispositivo), static_cast<QWidget*>(pbConsultaSaldo),
          static_cast<QWidget*>(pbRecargaDiferida), static_cast<QWidget*>(pbAyuda), static_cast<QWidget*>(pbAcercaDe),
          static_cast<QWidget*>(pbHistorial), static_cast<QWidget*>(pbConfiguration)}) {
        // The picture background ends up directly above backgroundInactivo in the same rectangle,
        // so the inactive picture comes into view when background is hidden.
        w->raise();
    }
    for (QWidget* w :
         {static_cast<QWidget*>(backgroundConfiguration), static_cast<QWidget*>(pbBackConfiguration),
          static_cast<QWidget*>(leProxyPassword), static_cast<QWidget*>(lProxyPass), static_cast<QWidget*>(leProxyUser),
          static_cast<QWidget*>(cbUseProxy), static_cast<QWidget*>(lProxyPort), static_cast<QWidget*>(leProxyIp),
          static_cast<QWidget*>(leProxyPort), static_cast<QWidget*>(lProxyIp), static_cast<QWidget*>(lProxyUser),
          static_cast<QWidget*>(cbWebServicePriority), static_cast<QWidget*>(lTitleConfiguration),
          static_cast<QWidget*>(pbSaveConfiguration), static_cast<QWidget*>(pbReestablecer)}) {
        // The raised widgets differ from creation order just in the save and restore buttons,
        // which move to the top.
        w->raise();
    }
}

void MainMenuClass::setupPlainText()
{
    // These labels show what the back-end sent (messages, card numbers, error
    // texts): as plain text, so markup in them neither styles the page nor
    // makes it load files. A long message wraps over the result panel.
    for (QLabel* l :
         {resultado, resultadoConsulta, lNumeroLogicoValue, lMessages, saldoAnterior, importeCargado, saldoActual,
          importePendiente, lDescripcionFechaValue, lDescripcionHoraValue, lDescripcionTarjetaValue,
          lDescripcionSaldoAnteriorValue, lDescripcionImporteCargadoValue, lDescripcionSaldoValue}) {
        // The format belongs to the label and survives later setText calls, so setting it once
        // here also covers texts that arrive while the program runs.
        l->setTextFormat(Qt::PlainText);
    }
    resultado->setWordWrap(true);
}

// Sets captions and placeholder texts. Calling it again later would overwrite values already
// shown, such as balances and messages, so these would have to be filled in again afterwards.
void MainMenuClass::retranslateUi(QWidget* form)
{
    form->setWindowTitle(QString());
    const QString empty;
    for (QPushButton* b : {pbAcercaDe, pbRecargaDiferida, pbHistorial, pbConsultaSaldo, pbConfiguration, pbAyuda,
                           pbBackResultado, pbBackAyuda, pbBackAcercaDe, pbBackAproxime, pbBackTransactioning,
                           pbBackResultadoConsulta, pbBackResultadoRecarga, pbBackHistorico, pbBackConfiguration,
                           pbReestablecer, pbSaveConfiguration, pbBackDescripcion, pbBackResultadoRecargaFinal}) {
        b->setText(empty);
    }
    for (QLabel* l : {background, backgroundInactivo, backgroundProcesando, backgroundUpdateFirmware, backgroundAyuda,
                      backgroundAcercaDe, backgroundAproxime, backgroundTransactioning, waiting2, waiting1, waiting3,
                      waiting, backgroundResultadoConsulta, backgroundResultadoRecarga, backgroundHistorial,
                      backgroundConfiguration, backgroundDescripcion, backgroundResultadoRecargaFinal, lDispositivo}) {
        // The picture labels keep their pixmaps because the empty text equals what they already
        // hold. A non-empty text would replace the picture, since a QLabel shows either one or the
        // other.
        l->setText(empty);
    }
    resultado->setText(QString::fromUtf8("TextLabel"));
    // Sample content at 6 points, small enough for two lines in a narrow label.
    resultadoCodError->setText(
        QString::fromUtf8("<html><head/><body><p><span style=\" font-size:6pt;\">err: 0x6</span></p><p><span style=\" "
                          "font-size:6pt;\">ext: 0x6301</span></p></body></html>"));
    // The line break is written into the text because word wrap is not switched on for this label.
    updateMassage->setText(QString::fromUtf8("Actualizando\nNo desconecte su dspositivo"));
    lVersion->setText(QString::fromUtf8("TextLabel"));
    lTransactioning->setText(QString::fromUtf8("Aguardá un instante"));
    lMessages->setText(QString::fromUtf8("ServerMesages"));
    resultadoConsulta->setText(QString::fromUtf8("Tu saldo es:"));
    resultadoConsultaSaldo->setText(QString::fromUtf8("Aguarde un instante"));
    lNumeroLogicoValue->setText(QString::fromUtf8("numeroLogico"));
    lNumeroLogicoText->setText(QString::fromUtf8("KIRO Nro:"));
    saldoAnterior->setText(QString::fromUtf8("Saldo anterior:"));
    importeCargado->setText(QString::fromUtf8("Importe cargado:"));
    saldoActual->setText(QString::fromUtf8("Saldo:"));
    importePendiente->setText(QString::fromUtf8("Importe pendiente:"));
    for (QLabel* l :
         {saldoAnteriorValue, importeCargadoValue, saldoActualValue, importePendienteValue, lDescripcionFechaValue,
          lDescripcionHoraValue, lDescripcionTarjetaValue, lDescripcionSaldoAnteriorValue,
          lDescripcionImporteCargadoValue, lDescripcionSaldoValue, saldoAnteriorRecargasValue, cantidadCargasRecargas,
          importeCargadoRecargasValue, saldoActualRecargasValue, importePendienteRecargasValue}) {
        // A mere placeholder, as the date, time, card and count labels get it too. Whoever shows
        // one of these pages has to set the values first.
        l->setText(QString::fromUtf8("$"));
    }
    lUltimasRecargas->setText(QString::fromUtf8("Últimas cargas acreditadas"));
    lProxyPass->setText(QString::fromUtf8("Constraseña de Proxy:"));
    cbUseProxy->setText(QString::fromUtf8("Utilizar Proxy"));
    lProxyPort->setText(QString::fromUtf8("Puerto de Proxy:"));
    lProxyIp->setText(QString::fromUtf8("Ip de Proxy:"));
    lProxyUser->setText(QString::fromUtf8("Usuario de Proxy:"));
    cbWebServicePriority->setToolTip(
        QString::fromUtf8("Advertencia: Utilizar solo si posee un firewall que bloquea protocolos desconocidos."));
    cbWebServicePriority->setText(QString::fromUtf8("Utilizar conexion http"));
    lTitleConfiguration->setText(QString::fromUtf8("Configuracion avanzada"));
    lDescripcionFecha->setText(QString::fromUtf8("Fecha:"));
    lDescripcionHora->setText(QString::fromUtf8("Hora:"));
    lDescripcionTarjeta->setText(QString::fromUtf8("Tarjeta:"));
    lDescripcionSaldoAnterior->setText(QString::fromUtf8("Saldo anterior:"));
    lDescripcionImporteCargado->setText(QString::fromUtf8("Importe cargado:"));
    lDescripcionSaldo->setText(QString::fromUtf8("Saldo:"));
    // Captions of the final summary page, which follow the row order of its left column. They are
    // set separately from the similar ones on the single result page, so a change of wording has
    // to be made in both places.
    saldoAnteriorFinal->setText(QString::fromUtf8("Saldo anterior:"));
    totalCargas->setText(QString::fromUtf8("Cantidad de cargas:"));
    importeCargadoFinal->setText(QString::fromUtf8("Importe total:"));
    saldoActualFinal->setText(QString::fromUtf8("Saldo actual:"));
    importePendienteFinal->setText(QString::fromUtf8("Importe pendiente:"));
}
