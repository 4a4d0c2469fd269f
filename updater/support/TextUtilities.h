#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class LDateTime;

// Free text functions of the update library: blanks and markers, names and extensions, words, fields,
// lines and columns of a command's printed output, dotted versions, numbers inside names, byte dumps and
// lists for the update library's log, date prefixes and BCD. Searches are case-sensitive. Words are the
// parts between blanks, fields the parts between "_" (empty parts dropped for both); lines are the parts
// between line feeds. Indexes count from 0 unless a column "from 1" is said. Free functions without state;
// any thread.

int LastIndexOf(const QString& text, const QString& part);
// The first blank or tab; -1 when there is neither.
int FirstBlank(const QString& text);
// As FirstBlank; with lineFeed a line feed counts as well.
int FirstWhitespace(const QString& text, bool lineFeed);
// Cuts the text before its last "."; false when there is none.
bool StripExtension(QString& text);
// Keeps the names whose part from their last "." on contains extension; false for an empty extension.
bool FilterByExtension(QStringList& names, const QString& extension);
// The text after the first start marker, cut before the end marker when one is given; an end marker that
// does not follow empties the result and gives false.
bool TextBetween(const QString& text, QString& result, const QString& start, const QString& end = QString());
// In the simplified text, the first word after key + separator; a key that ends the text needs the
// separator 0 (the value is then empty).
bool ValueAfter(const QString& text, QString& value, const QString& key, char separator);
// Removes trailing blanks (tabs stay); always false.
bool TrimTrailingBlanks(QString& text);
bool PrependDate(const LDateTime& value, QString& text, const QString& pattern);
// Puts the local time as "YYYY/MM/dd hh:mm:ss" in front.
bool PrependTimestamp(QString& text);
// Replaces the first replacement.size() characters (all of a shorter text); -1 for an empty replacement.
int OverwriteStart(QString& text, const QString& replacement);
bool PrependFolder(QString& text, const QString& folder);

// Append the bytes as lower-case hexadecimal (or the list joined by "\n\t") to text and write it to the
// update library's log at level.
void LogHexBuffer(const quint8* bytes, quint16 length, QString& text, quint8 level);
void LogHexArray(const QByteArray& bytes, QString& text, quint8 level);
void LogStringList(QString& text, const QStringList& list, quint8 level);

bool WordAt(const QString& text, QString& word, quint8 index);
bool FieldAt(const QString& text, QString& field, quint8 index);
// The parts between separators, empty parts dropped; true when there is one.
bool SplitText(const QString& text, const QString& separator, QStringList& list);
// The line at index, empty lines counted; line is emptied first.
bool LineAt(const QString& text, QString& line, quint16 index);
// Every line, empty lines counted, each behind prefix.
void SplitLines(const QString& text, QStringList& list, const QString& prefix = QString());
// Of every line, the words from index firstColumn on, each followed by "\n".
bool ColumnsFrom(const QString& text, QString& result, quint8 firstColumn);
// Of every non-empty line, the word in column (from 1) followed by "\n"; true when a line had one.
bool ColumnOf(const QString& text, QString& result, quint8 column);
// ColumnOf cut into lines (the list ends with an empty entry); the list stays as it was on false.
bool ColumnLines(const QString& text, QStringList& list, quint8 column);
// ColumnOf of the first line from index 1 to 254 that holds key; an empty line or the end stops.
bool FindLineColumn(const QString& text, const QString& key, QString& result, quint8 column);
// Appends the column (from 1) of every line from index 1 to 499 that holds key, without whitespace; false
// when the text has more than 498 lines.
bool FindAllLineColumns(const QString& text, const QString& key, QStringList& list, quint8 column);
// Writes every line of the text again, each followed by addition.
void RebuildLines(QString& text, const QString& addition);
// Removes line feeds, carriage returns and tabs, and with blanks every blank too.
void RemoveWhitespace(QString& text, bool blanks);
// "a.b.c.d" in decimal to a << 24 | b << 16 | c << 8 | d; false unless there are exactly four parts.
bool ParseVersion(const QString& text, quint32& version);
// The leading digits of the field at index into number; the field's position (index plus the lengths of
// the fields before it), or 0 when there is no such field or it starts with no digit.
int NumberField(const QString& text, quint32& number, quint8 index);
// 10 to 99 as two BCD digits, 100 and above 0, below 10 unchanged.
int ToBcd(int value);
