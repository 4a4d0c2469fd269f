#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// Every message box of the window: modal, without parent, titled "Vantoria",
// with a fixed-size dialog's flags and the buttons relabelled "Ok", "Si" and
// "No". Tests replace the presenter to answer the boxes and check their texts.
namespace Dialogs
{
enum class Buttons
{
    Ok,
    YesNo,
    YesNoDefaultNo,
};

enum class Answer
{
    Ok,
    Yes,
    No,
};

struct Box
{
    QMessageBox::Icon icon;
    QString text;
    Buttons buttons;
};

using Presenter = std::function<Answer(const Box&)>;

// Shows a box and gives the answer (GUI thread).
Answer show(QMessageBox::Icon icon, const QString& text, Buttons buttons = Buttons::Ok);

// Replaces how boxes are shown; an empty presenter restores the real boxes.
void setPresenter(const Presenter& presenter);

// Ends the process with the code. Tests replace it to watch the exit.
void exitProcess(int code);
void setExitHandler(const std::function<void(int)>& handler);
} // namespace Dialogs
