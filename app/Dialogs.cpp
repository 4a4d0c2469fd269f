/*
 * Shows message boxes and ends the process, each through a replaceable function kept in a
 * function-local static: one that is set takes over the whole call, an empty one leaves it to
 * QMessageBox or std::exit.
 */
#include "app/Dialogs.h"

#include <QAbstractButton>
#include <QPushButton>

#include <cstdlib>

namespace
{
Dialogs::Presenter& presenter()
{
    static Dialogs::Presenter p;
    return p;
}

std::function<void(int)>& exitHandler()
{
    static std::function<void(int)> h;
    return h;
}
} // namespace

namespace Dialogs
{
Answer show(QMessageBox::Icon icon, const QString& text, Buttons buttons)
{
    if (presenter()) {
        return presenter()(Box{icon, text, buttons});
    }
    QMessageBox box(icon, QString::fromUtf8("Vantoria"), text, QMessageBox::NoButton, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setWindowModality(Qt::ApplicationModal);
    if (buttons == Buttons::Ok) {
        box.addButton(QMessageBox::Ok)->setText(QString::fromUtf8("Ok"));
        box.exec();
        return Answer::Ok;
    }
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    yes->setText(QString::fromUtf8("Si"));
    QPushButton* no = box.addButton(QMessageBox::No);
    no->setText(QString::fromUtf8("No"));
    box.setDefaultButton(buttons == Buttons::YesNoDefaultNo ? no : yes);
    box.exec();
    // Leaving the box other than by the yes button, as with Escape, counts as No.
    return box.clickedButton() == yes ? Answer::Yes : Answer::No;
}

void setPresenter(const Presenter& p)
{
    presenter() = p;
}

void exitProcess(int code)
{
    if (exitHandler()) {
        // With a handler set, control comes back to the caller, which needs its own return after
        // exitProcess.
        exitHandler()(code);
        return;
    }
    // Runs static destructors, but does not unwind the callers' locals.
    std::exit(code);
}

void setExitHandler(const std::function<void(int)>& handler)
{
    exitHandler() = handler;
}
} // namespace Dialogs
