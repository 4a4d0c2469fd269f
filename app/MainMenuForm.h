#pragma once

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The main window's form: thirteen full-size pages stacked on the window, each
// a background picture with transparent buttons over its painted captions,
// plus the labels, fields and progress bar the flows fill in. Built once by
// the window's constructor; every object is a Qt child of the window, so the
// window's destruction frees them. Pointers are listed in creation order.
class MainMenuClass
{
public:
    // widgetMainMenu
    QWidget* widgetMainMenu;
    QPushButton* pbAcercaDe;
    QPushButton* pbRecargaDiferida;
    QPushButton* pbHistorial;
    QPushButton* pbConsultaSaldo;
    QLabel* background;
    QPushButton* pbConfiguration;
    QPushButton* pbAyuda;
    QLabel* lDispositivo;
    QLabel* backgroundInactivo;
    // widgetResultado
    QWidget* widgetResultado;
    QLabel* backgroundProcesando;
    QLabel* resultado;
    QPushButton* pbBackResultado;
    QLabel* resultadoCodError;
    // widgetUpdateFirmware
    QWidget* widgetUpdateFirmware;
    QLabel* backgroundUpdateFirmware;
    QLabel* updateMassage;
    QProgressBar* updatingStatus;
    // widgetAyuda
    QWidget* widgetAyuda;
    QLabel* backgroundAyuda;
    QPushButton* pbBackAyuda;
    // widgetAcercaDe
    QWidget* widgetAcercaDe;
    QLabel* backgroundAcercaDe;
    QPushButton* pbBackAcercaDe;
    QLabel* lVersion;
    // widgetAproxime
    QWidget* widgetAproxime;
    QLabel* backgroundAproxime;
    QPushButton* pbBackAproxime;
    // widgetTransactioning
    QWidget* widgetTransactioning;
    QLabel* backgroundTransactioning;
    QLabel* lTransactioning;
    QPushButton* pbBackTransactioning;
    QLabel* waiting2;
    QLabel* waiting1;
    QLabel* waiting3;
    QLabel* waiting;
    QLabel* lMessages;
    // widgetResultadoConsulta
    QWidget* widgetResultadoConsulta;
    QLabel* backgroundResultadoConsulta;
    QLabel* resultadoConsulta;
    QPushButton* pbBackResultadoConsulta;
    QLabel* resultadoConsultaSaldo;
    QLabel* lNumeroLogicoValue;
    QLabel* lNumeroLogicoText;
    // widgetResultadoRecarga
    QWidget* widgetResultadoRecarga;
    QLabel* backgroundResultadoRecarga;
    QPushButton* pbBackResultadoRecarga;
    QWidget* verticalLayoutWidget;
    QVBoxLayout* verticalLayout;
    QLabel* saldoAnterior;
    QLabel* importeCargado;
    QLabel* saldoActual;
    QLabel* importePendiente;
    QWidget* verticalLayoutWidget_2;
    QVBoxLayout* verticalLayout_2;
    QLabel* saldoAnteriorValue;
    QLabel* importeCargadoValue;
    QLabel* saldoActualValue;
    QLabel* importePendienteValue;
    // widgetHistorial
    QWidget* widgetHistorial;
    QLabel* backgroundHistorial;
    QPushButton* pbBackHistorico;
    QLabel* lUltimasRecargas;
    // widgetConfiguration
    QWidget* widgetConfiguration;
    QLabel* backgroundConfiguration;
    QPushButton* pbBackConfiguration;
    QPushButton* pbReestablecer;
    QPushButton* pbSaveConfiguration;
    QLineEdit* leProxyPassword;
    QLabel* lProxyPass;
    QLineEdit* leProxyUser;
    QCheckBox* cbUseProxy;
    QLabel* lProxyPort;
    QLineEdit* leProxyIp;
    QLineEdit* leProxyPort;
    QLabel* lProxyIp;
    QLabel* lProxyUser;
    QCheckBox* cbWebServicePriority;
    QLabel* lTitleConfiguration;
    // widgetHistorialDescripcion
    QWidget* widgetHistorialDescripcion;
    QLabel* backgroundDescripcion;
    QPushButton* pbBackDescripcion;
    QWidget* verticalLayoutWidget_3;
    QVBoxLayout* verticalLayout_3;
    QLabel* lDescripcionFecha;
    QLabel* lDescripcionHora;
    QLabel* lDescripcionTarjeta;
    QLabel* lDescripcionSaldoAnterior;
    QLabel* lDescripcionImporteCargado;
    QLabel* lDescripcionSaldo;
    QWidget* verticalLayoutWidget_4;
    QVBoxLayout* verticalLayout_4;
    QLabel* lDescripcionFechaValue;
    QLabel* lDescripcionHoraValue;
    QLabel* lDescripcionTarjetaValue;
    QLabel* lDescripcionSaldoAnteriorValue;
    QLabel* lDescripcionImporteCargadoValue;
    QLabel* lDescripcionSaldoValue;
    // widgetResultadoRecargaFinal
    QWidget* widgetResultadoRecargaFinal;
    QLabel* backgroundResultadoRecargaFinal;
    QPushButton* pbBackResultadoRecargaFinal;
    QWidget* verticalLayoutWidget_5;
    QVBoxLayout* verticalLayout_5;
    QLabel* saldoAnteriorFinal;
    QLabel* totalCargas;
    QLabel* importeCargadoFinal;
    QLabel* saldoActualFinal;
    QLabel* importePendienteFinal;
    QWidget* verticalLayoutWidget_6;
    QVBoxLayout* verticalLayout_6;
    QLabel* saldoAnteriorRecargasValue;
    QLabel* cantidadCargasRecargas;
    QLabel* importeCargadoRecargasValue;
    QLabel* saldoActualRecargasValue;
    QLabel* importePendienteRecargasValue;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);

private:
    // One page of the form with its children, in the order they are created.
    void setupMainMenuPage(QWidget* form);
    void setupResultadoPage(QWidget* form);
    void setupUpdateFirmwarePage(QWidget* form);
    void setupAyudaPage(QWidget* form);
    void setupAcercaDePage(QWidget* form);
    void setupAproximePage(QWidget* form);
    void setupTransactioningPage(QWidget* form);
    void setupResultadoConsultaPage(QWidget* form);
    void setupResultadoRecargaPage(QWidget* form);
    void setupHistorialPage(QWidget* form);
    void setupConfigurationPage(QWidget* form);
    void setupHistorialDescripcionPage(QWidget* form);
    void setupResultadoRecargaFinalPage(QWidget* form);
    // The two pages whose stacking differs from their creation order, set bottom to top.
    void setupStacking();
    // The labels that show what the back-end sent, as plain text.
    void setupPlainText();
};
