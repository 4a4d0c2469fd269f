#pragma once

#include <QString>
#include <QtGlobal>

// Texts of the result page for the engine's result codes. Free functions
// without state, called on the GUI thread when a card operation fails. The
// key that chooses the text is the extended code when it is not 0, else the
// error code; codes compare as unsigned 32-bit numbers.

// The text for the result page; `codeLine` gets the two-line code display.
QString errorText(quint16 err, quint32 ext, QString& codeLine);
// Card-status codes (read error, invalid, damaged, blocked, suspended, expired); empty otherwise.
QString cardStatusText(quint32 code);
// Other card, SAM and back-end codes; empty (and a log line) for an unlisted code.
QString generalCodeText(quint32 code);

bool isCardInvalid(quint32 code);
bool isCardBlocked(quint32 code);
bool isCardSuspended(quint32 code);
bool isCardExpired(quint32 code);
bool isCardReadError(quint32 code);
bool isCardDamaged(quint32 code);
bool isCodeSetA(quint32 code);
bool isCodeSetB(quint32 code);
