/*
 * Checks the text helpers of the updater on small literal inputs, comparing the return value and
 * the text or list they write to. Most cases are rows of a _data slot, which Qt Test runs before
 * the slot of the same name; that slot then runs once per row and reads the columns back by name
 * through QFETCH. Many output variables start from a marker such as "untouched", "stale" or 99, so
 * a row also fixes whether a failing call clears its output or leaves it alone. Two slots touch
 * shared state: the date case sets the clock of LDateTime and clears it again, and the log case
 * writes to the log and then reads it back.
 */
#include "LogLines.h"
#include "foundation/LDateTime.h"
#include "updater/support/CUpdaterConfig.h"
#include "updater/support/TextUtilities.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

namespace
{

// Builds the long expected lists of the line-limit rows; a count of 0 gives an empty list.
QStringList copies(int count, const QString& text)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(text);
    return list;
}

// A plain function, because setClock takes it by name; it returns the same second on each call, so
// the expected and the produced text cannot drift apart.
qint32 fixedNow()
{
    return 1797511267;
}

} // namespace

class TestTextUtilities : public QObject
{
    Q_OBJECT

private slots:
    // Positions count from 0 and -1 means not found. Space and tab are both blanks, and a line
    // feed counts only for the last column: in "a\nb c" the first blank is the space at 3, but the
    // line feed at 1 comes first once it is allowed.
    void blanks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("blank");
        QTest::addColumn<int>("withLineFeed");
        QTest::newRow("tab at 5") << "abcde\tf" << 5 << 5;
        QTest::newRow("blank before tab") << "ab c\td" << 2 << 2;
        QTest::newRow("tab before blank") << "a\tb c" << 1 << 1;
        QTest::newRow("line feed first") << "a\nb c" << 3 << 1;
        QTest::newRow("neither") << "abc" << -1 << -1;
        QTest::newRow("only a line feed") << "ab\n" << -1 << 2;
    }

    void blanks()
    {
        QFETCH(QString, text);
        QFETCH(int, blank);
        QFETCH(int, withLineFeed);
        // FirstBlank and FirstWhitespace without line feeds must agree on each row, so both are
        // held to the same column.
        QCOMPARE(FirstBlank(text), blank);
        QCOMPARE(FirstWhitespace(text, false), blank);
        QCOMPARE(FirstWhitespace(text, true), withLineFeed);
    }

    void lastIndexOf()
    {
        // The result is where the last match starts: "bc" occurs in "abcabc" at 1 and 4, and 4 is
        // wanted.
        QCOMPARE(LastIndexOf("a.b.c", "."), 3);
        QCOMPARE(LastIndexOf("abcabc", "bc"), 4);
        QCOMPARE(LastIndexOf("abc", "x"), -1);
    }

    void stripExtension_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("after");
        // The cut is at the last dot and takes the dot along, so "fw.v2.bin" keeps "fw.v2". A dot
        // in first place also counts, which leaves an empty text and still returns true.
        QTest::newRow("two dots") << "fw.v2.bin" << true << "fw.v2";
        QTest::newRow("leading dot") << ".hidden" << true << "";
        QTest::newRow("no dot") << "name" << false << "name";
    }

    void stripExtension()
    {
        QFETCH(QString, text);
        QFETCH(bool, result);
        QFETCH(QString, after);
        QCOMPARE(StripExtension(text), result);
        QCOMPARE(text, after);
    }

    void filterByExtension_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("kept");
        // The names tell apart a dot followed by the extension from the bare letters: "bin.txt" is
        // dropped for "bin", while "e.binx" stays because the match need not reach the end of the
        // name.
        const QStringList names{"a.bin", "b.txt", "noext", "c.d.bin", "bin.txt", "e.binx"};
        QTest::newRow("bin") << names << "bin" << true << QStringList{"a.bin", "c.d.bin", "e.binx"};
        // The extension may be given with its dot or without it. An empty one is refused with
        // false, and the list stays whole.
        QTest::newRow("with dot") << names << ".txt" << true << QStringList{"b.txt", "bin.txt"};
        QTest::newRow("empty extension") << names << "" << false << names;
    }

    void filterByExtension()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, extension);
        QFETCH(bool, result);
        QFETCH(QStringList, kept);
        QCOMPARE(FilterByExtension(names, extension), result);
        QCOMPARE(names, kept);
    }

    void textBetween_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("between");
        // Text: "key=<v1> key=<v2>"
        QTest::newRow("both markers") << "<"
                                      << ">" << true << "v1";
        // An empty end marker means up to the end of the text. The start marker is taken at its
        // first occurrence, so the second "key=" stays inside the result.
        QTest::newRow("no end marker") << "key="
                                       << "" << true << "<v1> key=<v2>";
        // Both "key" stand before "v2", at 0 and 9 against 14, so no end follows the start. This
        // failure empties the output, whereas a missing start marker leaves it untouched.
        QTest::newRow("end not after start") << "v2"
                                             << "key" << false << "";
        QTest::newRow("start missing") << "["
                                       << "]" << false << "untouched";
    }

    void textBetween()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, result);
        QFETCH(QString, between);
        QString out = "untouched";
        QCOMPARE(TextBetween("key=<v1> key=<v2>", out, start, end), result);
        QCOMPARE(out, between);
    }

    void valueAfter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<char>("separator");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("value");
        // Blanks after the separator are skipped and the value stops at the next blank, so the tab
        // and "build 7" are left out.
        QTest::newRow("colon") << "  Version:\t 1.6.6  build 7\n"
                               << "Version" << ':' << true << "1.6.6";
        // With a space as separator, the four spaces must count as one; otherwise the value after
        // the first of them would be empty.
        QTest::newRow("runs of blanks become one") << "size    4096 bytes"
                                                   << "size" << ' ' << true << "4096";
        QTest::newRow("wrong separator") << "Version=1"
                                         << "Version" << ':' << false << "untouched";
        QTest::newRow("key missing") << "Version:1"
                                     << "Build" << ':' << false << "untouched";
        // Separator 0 stands for the end of the text: it matches only a key with nothing behind it
        // and gives an empty value. The same key in mid-text fails, as does a key at the end when
        // a real separator is asked for.
        QTest::newRow("key at the end, separator 0") << "name Version"
                                                     << "Version" << '\0' << true << "";
        QTest::newRow("key at the end, separator set") << "name Version"
                                                       << "Version" << ':' << false << "untouched";
        QTest::newRow("separator 0 mid-text") << "Version:1"
                                              << "Version" << '\0' << false << "untouched";
        // A separator in last place is still a match, so the result is true with an empty value,
        // unlike the failing rows, which keep the output.
        QTest::newRow("nothing after the separator") << "Version:"
                                                     << "Version" << ':' << true << "";
    }

    void valueAfter()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(char, separator);
        QFETCH(bool, result);
        QFETCH(QString, value);
        QString out = "untouched";
        QCOMPARE(ValueAfter(text, out, key, separator), result);
        QCOMPARE(out, value);
    }

    void smallEdits()
    {
        // Only spaces are trimmed: the two after the tab go and the tab stops the trimming. The
        // expected result is false even though the text got shorter.
        QString text = "name \t  ";
        QVERIFY(!TrimTrailingBlanks(text));
        QCOMPARE(text, "name \t");

        text = "abcdef";
        // Returns the number of characters written. A longer replacement makes the text grow, as
        // "ab" becomes "WXYZ", and an empty one returns -1 and changes nothing.
        QCOMPARE(OverwriteStart(text, "XY"), 2);
        QCOMPARE(text, "XYcdef");
        text = "ab";
        QCOMPARE(OverwriteStart(text, "WXYZ"), 4);
        QCOMPARE(text, "WXYZ");
        QCOMPARE(OverwriteStart(text, ""), -1);
        QCOMPARE(text, "WXYZ");

        text = "f.bin";
        // A slash is put in only when the folder does not end in one, so both spellings give the
        // same path.
        QVERIFY(PrependFolder(text, "/upd"));
        QCOMPARE(text, "/upd/f.bin");
        text = "f.bin";
        QVERIFY(PrependFolder(text, "/upd/"));
        QCOMPARE(text, "/upd/f.bin");

        text = "a b\tc\r\nd\n";
        // With false, tabs, carriage returns and line feeds go but spaces stay; with true, spaces
        // go too.
        RemoveWhitespace(text, false);
        QCOMPARE(text, "a bcd");
        text = " a b\tc\r\n";
        RemoveWhitespace(text, true);
        QCOMPARE(text, "abc");

        // Each decimal digit takes four bits: 42 becomes 4 * 16 + 2, which is 0x42. Two digits are
        // the limit, so 100 gives 0.
        QCOMPARE(ToBcd(42), 0x42);
        QCOMPARE(ToBcd(99), 0x99);
        QCOMPARE(ToBcd(10), 0x10);
        QCOMPARE(ToBcd(100), 0);
        QCOMPARE(ToBcd(7), 7);
    }

    void datePrefixes()
    {
        LDateTime::setClock(fixedNow);
        // The expected text is built from the same second in local time, so the case holds in
        // whatever time zone it runs.
        const QString local = QDateTime::fromSecsSinceEpoch(fixedNow()).toString("yyyy/MM/dd hh:mm:ss");
        QString text = " evento";
        QVERIFY(PrependTimestamp(text));
        // Cleared before the comparison, because a failed QCOMPARE leaves the slot at once and the
        // fixed clock would stay set for the slots after it.
        LDateTime::setClock(nullptr);
        QCOMPARE(text, local + " evento");

        text = "_x";
        // The date is passed in, so no clock is needed here. Nothing is put between the date and
        // the text; the "_" comes from the text itself.
        QVERIFY(PrependDate(LDateTime(fixedNow()), text, "yyyyMMdd"));
        QCOMPARE(text, QDateTime::fromSecsSinceEpoch(fixedNow()).toString("yyyyMMdd") + "_x");
    }

    void wordsAndFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("field");
        // Words are split at blanks and fields at "_", each ignoring the other's separator, so
        // field 0 keeps its leading spaces and field 1 is "c  d".
        QTest::newRow("first") << "  ab_c  d_e " << 0 << "ab_c"
                               << "  ab";
        QTest::newRow("second") << "  ab_c  d_e " << 1 << "d_e"
                                << "c  d";
        // Runs of separators leave no empty pieces. "a__b  c" has the words "a__b" and "c" and the
        // fields "a" and "b  c", so index 2 is beyond both; if empty pieces counted, it would find
        // "c" and "b  c".
        QTest::newRow("runs dropped") << "a__b  c" << 2 << ""
                                      << "";
        QTest::newRow("beyond") << "a b" << 5 << ""
                                << "";
    }

    void wordsAndFields()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(QString, word);
        QFETCH(QString, field);
        QString out = "untouched";
        // An empty expected word or field stands for failure: the call must return false and keep
        // the marker in the output.
        QCOMPARE(WordAt(text, out, quint8(index)), !word.isEmpty());
        QCOMPARE(out, word.isEmpty() ? QString("untouched") : word);
        out = "untouched";
        QCOMPARE(FieldAt(text, out, quint8(index)), !field.isEmpty());
        QCOMPARE(out, field.isEmpty() ? QString("untouched") : field);
    }

    void splitText()
    {
        QStringList list{"stale"};
        // Empty pieces are dropped and the list is replaced, not added to, so "stale" disappears.
        // A text of separators alone returns false but still empties the list.
        QVERIFY(SplitText("a::b::::c::", "::", list));
        QCOMPARE(list, (QStringList{"a", "b", "c"}));
        QVERIFY(!SplitText("::::", "::", list));
        QCOMPARE(list, QStringList{});
    }

    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("line");
        QTest::newRow("first") << "a\n\nc" << 0 << true << "a";
        QTest::newRow("empty line counts") << "a\n\nc" << 1 << true << "";
        QTest::newRow("third") << "a\n\nc" << 2 << true << "c";
        // Line numbers start at 0. Past the end the output is cleared, so "stale" may not survive
        // the failure.
        QTest::newRow("past the end") << "a\n\nc" << 3 << false << "";
        // A final line feed opens one more line, which is empty but can be read.
        QTest::newRow("after a final line feed") << "a\n" << 1 << true << "";
    }

    void lines()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(bool, result);
        QFETCH(QString, line);
        QString out = "stale";
        QCOMPARE(LineAt(text, out, quint16(index)), result);
        QCOMPARE(out, line);
    }

    void splitLines()
    {
        QStringList list{"stale"};
        // The prefix goes before empty lines too, and the old content of the list is replaced.
        SplitLines("a\n\nb", list, "> ");
        QCOMPARE(list, (QStringList{"> a", "> ", "> b"}));
        SplitLines("x\n", list);
        QCOMPARE(list, (QStringList{"x", ""}));
    }

    // Output in the shape of a process listing.
    void columns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("columnOf");
        QTest::addColumn<QString>("ofResult");
        QTest::addColumn<QString>("fromResult");
        // Columns count from 1. ColumnOf takes "dos" and ColumnsFrom takes what follows that
        // column, "tres". The line "one" is too short and adds nothing to either, not even an
        // empty line.
        QTest::newRow("second column, short first line") << "one\nuno dos tres" << 2 << true << "dos\n"
                                                         << "tres\n";
        QTest::newRow("empty lines") << "a b\n\nc d e\n"
                                     << 3 << true << "e\n"
                                     << "";
        QTest::newRow("first column") << "a b\n c" << 1 << true << "a\nc\n"
                                      << "b\n";
        // A search that finds nothing clears the text output, while column 0 and an empty text are
        // refused before the output is touched.
        QTest::newRow("no line that long") << "a b\nc" << 4 << false << ""
                                           << "";
        QTest::newRow("column 0") << "a b" << 0 << false << "untouched"
                                  << "untouched";
        QTest::newRow("empty text") << "" << 1 << false << "untouched"
                                    << "untouched";
    }

    void columns()
    {
        QFETCH(QString, text);
        QFETCH(int, column);
        QFETCH(bool, columnOf);
        QFETCH(QString, ofResult);
        QFETCH(QString, fromResult);
        QString out = "untouched";
        QCOMPARE(ColumnOf(text, out, quint8(column)), columnOf);
        QCOMPARE(out, ofResult);
        out = "untouched";
        // ColumnsFrom returns true for a usable column and text even when it gathers nothing, so
        // its result is worked out here and not taken from the ColumnOf column.
        QCOMPARE(ColumnsFrom(text, out, quint8(column)), column != 0 && !text.isEmpty());
        QCOMPARE(out, fromResult);

        QStringList list{"untouched"};
        QCOMPARE(ColumnLines(text, list, quint8(column)), columnOf);
        // The column text ends in a line feed, so the list ends in an empty entry: "dos\n" gives
        // "dos" and "". On failure the list keeps its content, even where ColumnOf clears its
        // text.
        QStringList expected = columnOf ? ofResult.split('\n') : QStringList{"untouched"};
        QCOMPARE(list, expected);
    }

    void findLineColumn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("value");
        // The first line is taken as a header and is not searched, and the empty line before "56 ?
        // late" ends the search.
        const QString ps = "PID TTY CMD\n12 ? kirod\n34 ? other\n\n56 ? late";
        QTest::newRow("found") << ps << "other" << 1 << true << "34\n";
        QTest::newRow("header skipped") << ps << "TTY" << 1 << false << "untouched";
        QTest::newRow("empty line ends the search") << ps << "late" << 1 << false << "untouched";
        // A matching line decides the result: it is true even if the line lacks the column, and
        // the output is then empty.
        QTest::newRow("found, no such column") << ps << "kirod" << 9 << true << "";
        QTest::newRow("beyond line 254") << QString("h\n") + QString("x\n").repeated(254) + "key"
                                         << "key" << 1 << false << "untouched";
        QTest::newRow("at line 254") << QString("h\n") + QString("x\n").repeated(253) + "key"
                                     << "key" << 1 << true << "key\n";
    }

    void findLineColumn()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(int, column);
        QFETCH(bool, result);
        QFETCH(QString, value);
        QString out = "untouched";
        QCOMPARE(FindLineColumn(text, key, out, quint8(column)), result);
        QCOMPARE(out, value);
    }

    void findAllLineColumns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("values");
        // The header "k 0" is skipped and the values are added behind "old". Unlike
        // FindLineColumn, an empty line does not end the search, and a matching line without the
        // column adds an empty entry.
        QTest::newRow("every matching line") << "k 0\nk 1\n\nx 2\nk 3\nk\n" << true << QStringList{"old", "1", "3", ""};
        QTest::newRow("498 lines") << "h\n" + QString("k a\n").repeated(496) + "k b" << true
                                   << QStringList{"old"} + copies(496, "a") + QStringList{"b"};
        // From 499 lines on the result is false, yet the values are gathered all the same, so
        // false does not mean an empty list.
        QTest::newRow("499 lines") << "h\n" + QString("k a\n").repeated(497) + "k b" << false
                                   << QStringList{"old"} + copies(497, "a") + QStringList{"b"};
        QTest::newRow("lines past 499 unread")
            << "h\n" + QString("k a\n").repeated(499) + "k b" << false << QStringList{"old"} + copies(499, "a");
    }

    void findAllLineColumns()
    {
        QFETCH(QString, text);
        QFETCH(bool, result);
        QFETCH(QStringList, values);
        QStringList list{"old"};
        QCOMPARE(FindAllLineColumns(text, "k", list, 2), result);
        QCOMPARE(list, values);
    }

    void rebuildLines()
    {
        QString text = "a\n\nb";
        // The ending follows each line, the last and the empty ones included. An empty text counts
        // as one empty line and so becomes the ending alone.
        RebuildLines(text, ";\n");
        QCOMPARE(text, "a;\n;\nb;\n");
        text = "";
        RebuildLines(text, "+");
        QCOMPARE(text, "+");
    }

    void parseVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("result");
        QTest::addColumn<quint32>("version");
        // The first part goes into the top byte and the last into the lowest. Exactly four parts
        // are needed; with three or five the output keeps its old value.
        QTest::newRow("1.6.6.0") << "1.6.6.0" << true << 0x01060600u;
        QTest::newRow("three parts") << "1.6.6" << false << 0xDEADu;
        QTest::newRow("five parts") << "1.6.6.0.1" << false << 0xDEADu;
        // Empty parts and parts that are not numbers count as 0 and do not make the call fail.
        QTest::newRow("empty parts") << "..." << true << 0u;
        QTest::newRow("not a number") << "1.x.3.4" << true << 0x01000304u;
        // Parts are not cut to a byte: 2 in the third place is 0x200 and 256 in the last is 0x100,
        // which together give 0x300.
        QTest::newRow("above 255 spills") << "0.0.2.256" << true << 0x00000300u;
        QTest::newRow("top byte") << "255.254.253.252" << true << 0xFFFEFDFCu;
    }

    void parseVersion()
    {
        QFETCH(QString, text);
        QFETCH(bool, result);
        QFETCH(quint32, version);
        quint32 out = 0xDEAD;
        QCOMPARE(ParseVersion(text, out), result);
        QCOMPARE(out, version);
    }

    void numberField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("result");
        QTest::addColumn<quint32>("number");
        // The result is the position where the field starts, here 3, and the number is read from
        // its leading digits.
        QTest::newRow("second field") << "fw_0123_x.bin" << 1 << 3 << 123u;
        QTest::newRow("digits then letters") << "fw_v2_17abc" << 2 << 6 << 17u;
        // A field without a leading digit writes 0, while a field that does not exist leaves the
        // output at 99; both return 0.
        QTest::newRow("no leading digit") << "fw_v2_x" << 1 << 0 << 0u;
        QTest::newRow("no such field") << "fw_1" << 2 << 0 << 99u;
        // The position counts a run of separators as one: in "a_bb_42" the 42 starts at 5,
        // although it stands at 8 in the text passed in.
        QTest::newRow("doubled separators") << "a__bb___42" << 2 << 5 << 42u;
    }

    void numberField()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(int, result);
        QFETCH(quint32, number);
        quint32 out = 99;
        QCOMPARE(NumberField(text, out, quint8(index)), result);
        QCOMPARE(out, number);
    }

    // The dumps and lists go to the update library's log at their level; the text keeps what was added.
    void logDumps()
    {
        // The log folder is made before the configuration instance is first asked for here; mkpath
        // also succeeds when the folder is already there.
        QVERIFY(QDir().mkpath(QDir::homePath() + "/KIRO/logs/Updater"));
        QVERIFY(CUpdaterConfig::instance());

        const quint8 bytes[] = {0x00, 0xAB, 0x10, 0xFF};
        QString text = "SERVER_COM: trama ";
        // Bytes are added as two lower-case hex digits each, so 0x00 shows as "00" and no digit is
        // lost.
        LogHexBuffer(bytes, 4, text, 5);
        QCOMPARE(text, "SERVER_COM: trama 00ab10ff");
        QString untouched = "nothing ";
        // No length, a null buffer and an empty array each leave the text as it is; the check on
        // "nothing" below shows that they log nothing either.
        LogHexBuffer(bytes, 0, untouched, 0);
        LogHexBuffer(nullptr, 4, untouched, 0);
        LogHexArray(QByteArray(), untouched, 0);
        QCOMPARE(untouched, "nothing ");
        QString array = "array ";
        LogHexArray(QByteArray::fromHex("0102"), array, 6);
        QString filtered = "too fine ";
        // Level 7 is filtered out of the log while level 6 above passes, but the text receives its
        // hex digits in both cases.
        LogHexArray(QByteArray::fromHex("03"), filtered, 7);
        QCOMPARE(filtered, "too fine 03");
        QString list = "lista: ";
        LogStringList(list, {"a", "b"}, 0);
        QCOMPARE(list, "lista: a\n\tb");
        QString none = "lista vacia";
        LogStringList(none, {}, 0);

        const QByteArray log = updaterLogText();
        // The leading space and the final line feed pin the whole end of an entry, so extra text
        // after the dump would fail the check.
        QVERIFY(log.contains(" SERVER_COM: trama 00ab10ff\n"));
        QVERIFY(log.contains(" array 0102\n"));
        QVERIFY(log.contains(" lista: a\n\tb\n"));
        QVERIFY(log.contains(" lista vacia\n"));
        QVERIFY(!log.contains("nothing"));
        QVERIFY(!log.contains("too fine"));
    }
};

// Supplies a main with QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestTextUtilities)
#include "tst_TextUtilities.moc"
