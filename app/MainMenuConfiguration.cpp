// The configuration page: the user's proxy settings and web-service preference shown, checked,
// saved and restored.

#include "app/MainMenu.h"

#include "app/Dialogs.h"
#include "foundation/Config.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

// Fills the page from the stored settings. Besides opening the page, it is the last step of
// actionReestablerConfiguration, so after a reset the fields show what is really stored.
void MainMenu::actionConfiguration()
{
    showConfiguration();
    const UserConfiguration stored = userConfiguration();
    if (stored.useProxy) {
        ui.cbUseProxy->setChecked(true);
        ui.leProxyIp->setText(stored.host);
        ui.leProxyPort->setText(QString::number(stored.port));
        ui.leProxyUser->setText(stored.user);
        ui.leProxyPassword->setText(stored.password);
    } else {
        ui.cbUseProxy->setChecked(false);
        ui.leProxyIp->clear();
        ui.leProxyPort->clear();
        ui.leProxyUser->clear();
        ui.leProxyPassword->clear();
    }
    ui.cbWebServicePriority->setChecked(stored.priorizedWs);
    // Called directly because setChecked emits no change signal when the box already has that
    // state, which would leave the fields enabled or greyed from before.
    actionConfigurationChanged(0);
}

// The argument is ignored and the state is read from the check box, which is why
// actionConfiguration can pass a plain 0.
void MainMenu::actionConfigurationChanged(int)
{
    const bool on = ui.cbUseProxy->isChecked();
    for (QLabel* l : {ui.lProxyPort, ui.lProxyIp, ui.lProxyUser, ui.lProxyPass}) {
        if (on) {
            setLabelColor(l, 255, 255, 255, 255);
        } else {
            setLabelColor(l, 200, 200, 200, 200);
        }
    }
    for (QLineEdit* e : {ui.leProxyIp, ui.leProxyPort, ui.leProxyUser, ui.leProxyPassword}) {
        e->setEnabled(on);
    }
}

// The first failed check reports and returns, so nothing is stored. With the proxy off the checks
// are skipped, yet the field texts are still handed over.
void MainMenu::actionSaveConfiguration()
{
    if (ui.cbUseProxy->isChecked()) {
        if (ui.leProxyIp->text().isEmpty()) {
            Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("La IP de Proxy no es valida"));
            return;
        }
        bool numeric = false;
        const uint port = ui.leProxyPort->text().toUInt(&numeric, 10);
        // "80a" fails to parse, while "70000" parses but exceeds 65535, the highest port number.
        if (ui.leProxyPort->text().isEmpty() || !numeric || port > 65535) {
            Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("El puerto de Proxy no es valida"));
            return;
        }
        // A user without a password is accepted, and so are both left empty; a password alone is
        // not.
        if (ui.leProxyUser->text().isEmpty() && !ui.leProxyPassword->text().isEmpty()) {
            Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("El Usuario de Proxy no es valido."));
            return;
        }
    }
    const bool saved = Config::instance()->saveUserConfiguration(
        ui.cbUseProxy->isChecked(), ui.leProxyIp->text(), ui.leProxyPort->text(), ui.leProxyUser->text(),
        ui.leProxyPassword->text(), ui.cbWebServicePriority->isChecked());
    if (saved) {
        Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("Configuración guardada."));
    } else {
        Dialogs::show(QMessageBox::Warning, QString::fromUtf8("Error guardando configuración.\nVuelva a intentar."));
    }
}

void MainMenu::actionReestablerConfiguration()
{
    if (Config::instance()->resetUserConfiguration()) {
        Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("Configuración restablecida"));
    } else {
        Dialogs::show(QMessageBox::Warning,
                      QString::fromUtf8("Error restableciendo configuración.\nVuelva a intentar."));
    }
    // Reloads after a failed reset too, replacing unsaved edits with the stored values.
    actionConfiguration();
}
