/*
 * Cuts, searches and rewrites text such as the printed output of commands, and writes byte dumps
 * and lists to a log. Small helpers do the splitting and the bounds test, and the word, field,
 * line and column functions build on them. ColumnOf picks one word from each line, and ColumnLines
 * and the two find functions reuse it. Results go to reference parameters, some of which are
 * cleared before the input is read, so input and output must be separate strings there.
 */
#include "updater/support/TextUtilities.h"

#include "foundation/LDateTime.h"
#include "updater/support/CUpdaterLog.h"

#include <initializer_list>

namespace
{

QStringList words(const QString& text)
{
    return text.split(' ', Qt::SkipEmptyParts);
}

QStringList lines(const QString& text)
{
    return text.split('\n');
}

// The first position of any of the characters, -1 when none occurs.
int firstOf(const QString& text, std::initializer_list<QChar> characters)
{
    // Each character is searched for on its own and the smallest position wins: in "a\tb c" the
    // blank is at 3 and the tab at 1, which gives 1.
    int first = -1;
    for (const QChar c : characters) {
        const int at = text.indexOf(c);
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    return first;
}

// Leaves out untouched when index is past the end. A negative index is not tested for; the callers
// pass unsigned values.
bool takeAt(const QStringList& parts, int index, QString& out)
{
    if (index >= parts.size())
        return false;
    out = parts.at(index);
    return true;
}

void writeToUpdaterLog(const QString& text, quint8 level)
{
    if (CUpdaterLog* log = CUpdaterLog::instance())
        log->log(text, level);
}

} // namespace

int LastIndexOf(const QString& text, const QString& part)
{
    return text.lastIndexOf(part);
}

int FirstBlank(const QString& text)
{
    return firstOf(text, {' ', '\t'});
}

int FirstWhitespace(const QString& text, bool lineFeed)
{
    return lineFeed ? firstOf(text, {' ', '\t', '\n'}) : FirstBlank(text);
}

bool StripExtension(QString& text)
{
    const int dot = text.lastIndexOf('.');
    if (dot < 0)
        return false;
    text.truncate(dot);
    return true;
}

bool FilterByExtension(QStringList& names, const QString& extension)
{
    if (extension.isEmpty())
        return false;
    // Runs from the back, so that a removal does not shift names still to be visited.
    for (int i = names.size() - 1; i >= 0; --i) {
        const QString& name = names.at(i);
        const int dot = name.lastIndexOf('.');
        // The extension may sit anywhere in the last part: ".htm" keeps "a.html" as well, while
        // ".tar" drops "a.tar.gz", whose last part is ".gz".
        if (dot < 0 || !name.mid(dot).contains(extension))
            names.removeAt(i);
    }
    return true;
}

bool TextBetween(const QString& text, QString& result, const QString& start, const QString& end)
{
    // A missing start marker leaves result as it was, whereas a missing end marker clears it.
    const int at = text.indexOf(start);
    if (at < 0)
        return false;
    const QString after = text.mid(at + start.size());
    if (end.isEmpty()) {
        result = after;
        return true;
    }
    const int stop = after.indexOf(end);
    if (stop < 0) {
        result.clear();
        return false;
    }
    result = after.left(stop);
    return true;
}

bool ValueAfter(const QString& text, QString& value, const QString& key, char separator)
{
    const QString simple = text.simplified();
    const int at = simple.indexOf(key);
    if (at < 0)
        return false;
    const int next = at + key.size();
    if (next == simple.size()) {
        if (separator != 0)
            return false;
        value.clear();
        return true;
    }
    if (separator == 0 || simple.at(next) != QLatin1Char(separator))
        return false;
    // For " size:  12 kB", key "size" and separator ":", the simplified text is "size: 12 kB", the
    // separator sits at 4 and the first word behind it is "12". With nothing behind the separator
    // the value is empty and the result still true.
    const QStringList after = words(simple.mid(next + 1));
    value = after.isEmpty() ? QString() : after.first();
    return true;
}

bool TrimTrailingBlanks(QString& text)
{
    while (text.endsWith(' '))
        text.chop(1);
    return false;
}

bool PrependDate(const LDateTime& value, QString& text, const QString& pattern)
{
    text.prepend(value.format(pattern));
    return true;
}

bool PrependTimestamp(QString& text)
{
    return PrependDate(LDateTime::now(), text, QStringLiteral("YYYY/MM/dd hh:mm:ss"));
}

int OverwriteStart(QString& text, const QString& replacement)
{
    if (replacement.isEmpty())
        return -1;
    // The count is capped at the text's length, but the returned length is the replacement's: "a"
    // overwritten with "XYZ" becomes "XYZ" and gives 3.
    text.replace(0, qMin(text.size(), replacement.size()), replacement);
    return replacement.size();
}

bool PrependFolder(QString& text, const QString& folder)
{
    text.prepend(folder.endsWith('/') ? folder : folder + '/');
    return true;
}

void LogHexBuffer(const quint8* bytes, quint16 length, QString& text, quint8 level)
{
    if (!bytes || length == 0)
        return;
    // fromRawData borrows the bytes without copying them, which is enough because they are only
    // read during this call.
    LogHexArray(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), length), text, level);
}

void LogHexArray(const QByteArray& bytes, QString& text, quint8 level)
{
    if (bytes.isEmpty())
        return;
    text += QString::fromLatin1(bytes.toHex());
    writeToUpdaterLog(text, level);
}

void LogStringList(QString& text, const QStringList& list, quint8 level)
{
    // An empty list still logs text, unlike the byte dumps, which log nothing when there are no
    // bytes.
    text += list.join(QStringLiteral("\n\t"));
    writeToUpdaterLog(text, level);
}

bool WordAt(const QString& text, QString& word, quint8 index)
{
    return takeAt(words(text), index, word);
}

bool FieldAt(const QString& text, QString& field, quint8 index)
{
    return takeAt(text.split('_', Qt::SkipEmptyParts), index, field);
}

bool SplitText(const QString& text, const QString& separator, QStringList& list)
{
    list = text.split(separator, Qt::SkipEmptyParts);
    return !list.isEmpty();
}

bool LineAt(const QString& text, QString& line, quint16 index)
{
    // Clearing first makes a missing line come back empty, whereas WordAt and FieldAt keep the old
    // value.
    line.clear();
    return takeAt(lines(text), index, line);
}

void SplitLines(const QString& text, QStringList& list, const QString& prefix)
{
    list.clear();
    for (const QString& line : lines(text))
        list.append(prefix + line);
}

bool ColumnsFrom(const QString& text, QString& result, quint8 firstColumn)
{
    if (firstColumn == 0 || text.isEmpty())
        return false;
    result.clear();
    for (const QString& line : lines(text)) {
        const QStringList lineWords = words(line);
        // firstColumn is an index from 0, while ColumnOf counts from 1: "a b c" with 1 gives
        // "b\nc\n".
        for (int i = firstColumn; i < lineWords.size(); ++i)
            result += lineWords.at(i) + '\n';
    }
    return true;
}

bool ColumnOf(const QString& text, QString& result, quint8 column)
{
    if (column == 0 || text.isEmpty())
        return false;
    result.clear();
    bool found = false;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList lineWords = words(line);
        // A line with too few words adds no entry: "a b\nc\nd e" with column 2 gives "b\ne\n", so
        // entries do not line up with the line numbers of text.
        if (column <= lineWords.size()) {
            result += lineWords.at(column - 1) + '\n';
            found = true;
        }
    }
    return found;
}

bool ColumnLines(const QString& text, QStringList& list, quint8 column)
{
    QString columnText;
    if (!ColumnOf(text, columnText, column))
        return false;
    SplitLines(columnText, list);
    return true;
}

bool FindLineColumn(const QString& text, const QString& key, QString& result, quint8 column)
{
    const QStringList all = lines(text);
    for (int index = 1; index <= 254; ++index) {
        if (index >= all.size() || all.at(index).isEmpty())
            return false;
        const QString& line = all.at(index);
        if (line.contains(key)) {
            // True tells that key was found, not that the column exists; for a column from 1 up, a
            // line too short leaves result empty.
            ColumnOf(line, result, column);
            return true;
        }
    }
    return false;
}

bool FindAllLineColumns(const QString& text, const QString& key, QStringList& list, quint8 column)
{
    const QStringList all = lines(text);
    const int last = qMin(499, all.size() - 1);
    for (int index = 1; index <= last; ++index) {
        const QString& line = all.at(index);
        // An empty line is passed over here, while it ends the search in FindLineColumn.
        if (line.isEmpty() || !line.contains(key))
            continue;
        QString value;
        ColumnOf(line, value, column);
        // Takes off the line feed that ColumnOf adds. A line too short for the column still
        // appends an empty entry.
        RemoveWhitespace(value, true);
        list.append(value);
    }
    // Values already appended stay in the list when this gives false.
    return all.size() <= 498;
}

void RebuildLines(QString& text, const QString& addition)
{
    // The lines are taken out before text is cleared. Line feeds come back only if addition holds
    // them, and a final one counts as one more empty line: "a\nb\n" with ";" becomes "a;b;;".
    const QStringList all = lines(text);
    text.clear();
    for (const QString& line : all)
        text += line + addition;
}

void RemoveWhitespace(QString& text, bool blanks)
{
    if (blanks)
        text.remove(' ');
    text.remove('\n');
    text.remove('\r');
    text.remove('\t');
}

bool ParseVersion(const QString& text, quint32& version)
{
    // Empty parts are kept, so "1..3.4" still has four, the second counting 0.
    const QStringList parts = text.split('.');
    if (parts.size() != 4)
        return false;
    quint32 value = 0;
    int shift = 24;
    for (const QString& part : parts) {
        // A part that is no number counts 0; one above 255 spills into the byte above.
        value |= part.toUInt() << shift;
        shift -= 8;
    }
    version = value;
    return true;
}

int NumberField(const QString& text, quint32& number, quint8 index)
{
    const QStringList fields = text.split('_', Qt::SkipEmptyParts);
    if (index >= fields.size())
        return 0;
    const QString& field = fields.at(index);
    quint32 value = 0;
    int digits = 0;
    while (digits < field.size() && field.at(digits) >= '0' && field.at(digits) <= '9') {
        // Unsigned arithmetic wraps modulo 2^32 when the digits exceed the range.
        value = value * 10 + quint32(field.at(digits).unicode() - '0');
        ++digits;
    }
    // A field without leading digits sets number to 0, while a missing field leaves it unchanged.
    number = value;
    if (digits == 0)
        return 0;
    // Starting from index counts one "_" per earlier field: in "ab_12x_7", index 1 gives number 12
    // and position 1 + 2 = 3, where the "1" stands. Field 0 gives 0 even when it holds a number.
    int position = index;
    for (int i = 0; i < index; ++i)
        position += fields.at(i).size();
    return position;
}

int ToBcd(int value)
{
    if (value >= 100)
        return 0;
    if (value < 10)
        return value;
    // The tens go to the upper four bits and the units to the lower: 42 becomes 0x42, which is 66.
    return (value / 10) << 4 | value % 10;
}
