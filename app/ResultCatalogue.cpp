/*
 * Turns an engine failure into a Spanish page text by passing one key through stages: a few codes
 * fixed in errorText, then the card-status groups, then the general codes, and last a switch on
 * small decimal codes. The first stage with a text wins, and an empty string hands the key on to
 * the next. Nothing is kept between calls, but several tests and both lookup functions write to
 * the log, so even asking about a code can leave a line there.
 */
#include "app/ResultCatalogue.h"

#include "foundation/Log.h"

#include <QByteArray>

#include <initializer_list>

namespace
{
// With no log instance the line is dropped, so the lookups work without one.
void logLine(const QByteArray& text, quint8 level)
{
    if (Log* log = Log::instance()) {
        log->write(QByteArray("MainMenu: ") + text, level);
    }
}

bool oneOf(quint32 code, std::initializer_list<quint32> codes)
{
    for (quint32 c : codes) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

// Lower case, without prefix or padding: 0x930A gives "930a". Callers add the "0x".
QByteArray hex(quint32 value)
{
    return QByteArray::number(value, 16);
}

// Held as UTF-8 bytes, so each use converts with fromUtf8; the line breaks are part of the page's
// layout.
const char* const kNoOperar = "No se puede\noperar en tarjeta.\n";
const char* const kEnEsteMomento = "En este momento\nno se puede\nrealizar la\noperación solicitada.";
const char* const kNoValida = "Esta tarjeta\nno es válida.";
const char* const kBloqueada = "La tarjeta\nestá bloqueada.";
const char* const kNoProcesar = "No pudo\nprocesar tu\ntarjeta.";
} // namespace

bool isCardReadError(quint32 code)
{
    return oneOf(code, {0x9304, 0x9306, 0x9307, 0x9314});
}

bool isCardDamaged(quint32 code)
{
    return oneOf(code, {0x9305, 0x9308, 0x9309, 0x930D, 0x930E, 0x930F, 0x9311, 0x9312});
}

// Shares no code with isCodeSetB, so a code is in one of the two sets at most.
bool isCodeSetA(quint32 code)
{
    return oneOf(code, {0x9000, 0x9004, 0x900C, 0x900D, 0x9010, 0xF00A, 0xF00E, 0xF00F, 0xF010, 0xF013, 0xF014});
}

bool isCodeSetB(quint32 code)
{
    return oneOf(code, {0x9003, 0x900A, 0x900B, 0x900E, 0x900F, 0xF003, 0xF011, 0xF012});
}

bool isCardInvalid(quint32 code)
{
    // Both ends count: 0x6001 and 0x63FE match, 0x6000 and 0x63FF do not. The log line gives the
    // code in decimal, so 0x6001 appears as 24577.
    if (code >= 0x6001 && code <= 0x63FE) {
        logLine("de tarjeta por SAM: " + QByteArray::number(code), 0);
        return true;
    }
    return oneOf(code, {0x9302, 0x9303, 0x9310, 0xF00B, 0xF00D});
}

bool isCardBlocked(quint32 code)
{
    if (code == 0x930A) {
        logLine("Tarjeta Bloqueada", 4);
        return true;
    }
    return false;
}

bool isCardSuspended(quint32 code)
{
    if (code == 0x930B) {
        logLine("Tarjeta Suspendida", 4);
        return true;
    }
    return false;
}

bool isCardExpired(quint32 code)
{
    if (code == 0x930C) {
        logLine("Tarjeta Vencida", 4);
        return true;
    }
    return false;
}

// The six groups share no code, so the order of the tests does not affect the text.
QString cardStatusText(quint32 code)
{
    if (isCardReadError(code)) {
        logLine("Error de lectura", 4);
        return QString::fromUtf8("Error de lectura\nde tarjeta.");
    }
    if (isCardInvalid(code)) {
        logLine("Tarjeta Inválida", 4);
        return QString::fromUtf8(kNoValida);
    }
    if (isCardDamaged(code)) {
        logLine("Tarjeta Dañada", 4);
        return QString::fromUtf8("Esta tarjeta\nestá dañada.");
    }
    if (isCardBlocked(code)) {
        logLine("Tarjeta Bloqueada", 4);
        return QString::fromUtf8(kBloqueada);
    }
    if (isCardSuspended(code)) {
        logLine("Tarjeta Suspendida", 4);
        return QString::fromUtf8("Esta tarjeta\nse encuentra\nsuspendida.");
    }
    // Shows the same text as an invalid card; only the log tells the two apart.
    if (isCardExpired(code)) {
        logLine("Tarjeta Vencida", 4);
        return QString::fromUtf8(kNoValida);
    }
    return QString();
}

QString generalCodeText(quint32 code)
{
    // 0x1205 and 0x1207 are left out of this group because the next test gives them the
    // invalid-card text.
    if ((code >= 0x1200 && code <= 0x1204) || oneOf(code, {0x1206, 0x6565, 0x7265})) {
        return QString::fromUtf8(kEnEsteMomento);
    }
    if (oneOf(code, {0x1205, 0x1207, 0x6404})) {
        logLine("Tarjeta Invalida", 4);
        return QString::fromUtf8(kNoValida);
    }
    if (code == 0x6401) {
        return QString::fromUtf8("Tu tarjeta KIRO\nno tiene\ncargas pendientes.");
    }
    if (oneOf(code, {0x6402, 0xF00F})) {
        return QString::fromUtf8("El importe\nexcede máximo\npermitido.");
    }
    // From errorText, 0x930A never gets this far, since cardStatusText answers it first; it
    // matters to a direct caller.
    if (oneOf(code, {0x6403, 0x930A})) {
        logLine("Tarjeta Bloqueada", 4);
        return QString::fromUtf8(kBloqueada);
    }
    if (code == 0x6405) {
        logLine("Terminal no habilitada", 4);
        return QString::fromUtf8("Terminal no\nhabilitada.");
    }
    if (code == 0x9301) {
        logLine("No se detecto\nninguna tarjeta", 4);
        return QString::fromUtf8("No se detecto\nninguna tarjeta");
    }
    if (code == 0x931E) {
        logLine("No pudo actualizar el Purse Type", 4);
        return QString::fromUtf8(kNoProcesar);
    }
    if (code == 0x93C1) {
        logLine("No pudo actualizar la aplicación de Micropago", 4);
        return QString::fromUtf8(kNoProcesar);
    }
    // Also written for codes that errorText's switch still resolves, such as 1002, logged as
    // 0x3ea.
    logLine(" desconocido: 0x" + hex(code), 0);
    return QString();
}

// With err 1002 and ext 0, codeLine becomes "Err: 0x3ea" over "Ext: 0x0", the key is 1002, and the
// switch picks the no-communication text.
QString errorText(quint16 err, quint32 ext, QString& codeLine)
{
    codeLine = QString::fromLatin1("Err: 0x" + hex(err) + "\nExt: 0x" + hex(ext));
    logLine("Codigo de error: 0x" + hex(err) + " codError Ext: 0x" + hex(ext), 4);

    const quint32 key = ext != 0 ? ext : err;
    if (key == 0x9021) {
        return QString::fromUtf8("La operación no\npudo ser verificada.\nRealice una\nconsulta de saldo");
    }
    // Must come before cardStatusText, which counts 0x9302 as an invalid card and would show that
    // text instead.
    if (key == 0x9302 || key == 0xF006) {
        return QString::fromUtf8(kNoOperar);
    }
    if (key == 0x9320) {
        return QString::fromUtf8("La operación no\npudo ser verificada,\nintente nuevamente");
    }
    QString text = cardStatusText(key);
    if (!text.isEmpty()) {
        return text;
    }
    text = generalCodeText(key);
    if (!text.isEmpty()) {
        return text;
    }
    // These cases are decimal, while the code display and the log show hexadecimal: 1012 is seen
    // as 0x3f4.
    switch (key) {
    case 3:
    case 6:
    case 1012:
        return QString::fromUtf8(kEnEsteMomento);
    case 8:
        return QString::fromUtf8("La cantidad de\ncargas diarias en tu\ndispositivo ha\nsido superada.");
    case 1002:
    case 1005:
    case 1006:
    case 1007:
        return QString::fromUtf8("Sin comunicación.\nVerificá conexion\na internet.");
    case 1003:
    case 1004:
        return QString::fromUtf8("Error de\n comunicación\nverificá tu\ndispositivo");
    case 1008:
        return QString::fromUtf8("Transacción\nCancelada");
    case 1010:
        return QString::fromUtf8("No se detecto\nNingun dispositivo");
    // Also reached when both codes are 0, so the page always has a text.
    default:
        return QString::fromUtf8(kNoOperar);
    }
}
