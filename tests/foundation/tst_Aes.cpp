#include "Aes.h"
#include "Config.h"
#include "ProxyCipherKey.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <openssl/evp.h>

namespace
{

QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

// The pointer is good only while the array lives and is not modified. A temporary passed here
// lasts until the end of the full expression, so it may be used directly in a call.
const quint8* u8(const QByteArray& b)
{
    return reinterpret_cast<const quint8*>(b.constData());
}

// AES-128-CBC without padding, by OpenSSL.
QByteArray openssl(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& data)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL takes no lengths for these two pointers: both arrays must hold at least 16 bytes.
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, u8(key), u8(iv), encrypt ? 1 : 0);
    // With padding off, whole blocks in give the same number of bytes out, and deciphering leaves
    // the code's own frame padding visible. It must follow the init call and come before any data.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One spare block of room for the cipher calls; the resize below cuts the array to the bytes
    // really written.
    QByteArray out(data.size() + 16, '\0');
    int len1 = 0;
    int len2 = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len1, u8(data), data.size());
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len1, &len2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(len1 + len2);
    return out;
}

// The installation's values as configured, from their hexadecimal text (this program file holds neither
// as bytes either).
QByteArray installationKey()
{
    return QByteArray::fromHex(KIRO_TEST_PROXY_AES_KEY);
}

QByteArray installationIv()
{
    return QByteArray::fromHex(KIRO_TEST_PROXY_AES_IV);
}

// The vectors shared by the tests: one key, one starting vector and a message of four blocks (64
// bytes) with its cipher text.
const QByteArray nistKey = hex("2b7e151628aed2a6abf7158809cf4f3c");
const QByteArray nistIv = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray nistPlain = hex("6bc1bee22e409f96e93d7e117393172a"
                                 "ae2d8a571e03ac9c9eb76fac45af8e51"
                                 "30c81c46a35ce411e5fbc1191a0a52ef"
                                 "f69f2445df4f9b17ad2b417be66c3710");
const QByteArray nistCipher = hex("7649abac8119b246cee98e9b12e9197d"
                                  "5086cb9b507219ee95db113a917678b2"
                                  "73bed6b8e3c1743b7116e69e22229516"
                                  "3ff1caa1681fac09120eca307586e1a7");

} // namespace

class TestAes : public QObject
{
    Q_OBJECT

private slots:
    void fipsBlockAndSchedule();
    void nistCbcVectors();
    void cbcRejectsPartialBlocks();
    void forwardingWrappers_data();
    void forwardingWrappers();
    void transposition_data();
    void transposition();
    void xorIntoAThirdBlock();
    void matchesOpenSsl();
    void framing_data();
    void framing();
    void framedDecipherRejects_data();
    void framedDecipherRejects();
    void proxyPasswordRoundTrip_data();
    void proxyPasswordRoundTrip();
    void proxyPasswordStopsAtZero();
    void keyAndVectorOnlyAtRunTime();
    void wholeFiles();
};

void TestAes::fipsBlockAndSchedule()
{
    // AES-128 uses 11 round keys of 16 bytes, 176 in all. The last starts at 160 and depends on
    // all the earlier ones, so checking it alone covers the whole expansion.
    quint8 schedule[176];
    aesExpandKey(u8(nistKey), schedule);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(schedule + 160), 16), hex("d014f9a8c9ee2589e13f0cc8b6630ca6"));

    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f");
    QByteArray block = hex("00112233445566778899aabbccddeeff");
    aesExpandKey(u8(key), schedule);
    aesEncryptBlock(schedule, reinterpret_cast<quint8*>(block.data()));
    QCOMPARE(block, hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    // Deciphering takes the same schedule as enciphering, with no separate key expansion, and
    // works on the block in place.
    aesDecryptBlock(schedule, reinterpret_cast<quint8*>(block.data()));
    QCOMPARE(block, hex("00112233445566778899aabbccddeeff"));
    // This is multiplication in the AES field, without carries and reduced by x^8+x^4+x^3+x+1, not
    // integer multiplication: 0x57 times 0x83 gives 0xc1.
    QCOMPARE(aesMultiply(0x57, 0x83), quint8(0xc1));
}

void TestAes::nistCbcVectors()
{
    QByteArray buffer = nistPlain;
    QByteArray iv = nistIv;
    QCOMPARE(aesCbcEncrypt(u8(nistKey), reinterpret_cast<quint8*>(buffer.data()), quint32(buffer.size()),
                           reinterpret_cast<quint8*>(iv.data())),
             0);
    QCOMPARE(buffer, nistCipher);
    // The vector comes back holding the last cipher block, so that a following call could continue
    // the same chain.
    QCOMPARE(iv, nistCipher.right(16));

    // Enciphering has overwritten the vector, and deciphering must begin from the original one or
    // the first block comes out wrong.
    iv = nistIv;
    QCOMPARE(aesCbcDecrypt(u8(nistKey), reinterpret_cast<quint8*>(buffer.data()), quint32(buffer.size()),
                           reinterpret_cast<quint8*>(iv.data())),
             0);
    QCOMPARE(buffer, nistPlain);
    // The last cipher block again, not the last plain one. As the buffer is deciphered in place,
    // that block has to be saved before it is overwritten.
    QCOMPARE(iv, nistCipher.right(16));
}

void TestAes::cbcRejectsPartialBlocks()
{
    // 17 bytes are one block and one byte over. The call must fail before it touches anything:
    // enciphering the first block and then returning -1 would break the two comparisons at the
    // end.
    QByteArray buffer = nistPlain.left(17);
    const QByteArray before = buffer;
    QByteArray iv = nistIv;
    QCOMPARE(
        aesCbcEncrypt(u8(nistKey), reinterpret_cast<quint8*>(buffer.data()), 17, reinterpret_cast<quint8*>(iv.data())),
        -1);
    QCOMPARE(buffer, before);
    QCOMPARE(iv, nistIv);
}

void TestAes::forwardingWrappers_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("encipher four blocks") << true << nistPlain;
    QTest::newRow("decipher four blocks") << false << nistCipher;
    QTest::newRow("encipher 17 bytes: refused") << true << nistPlain.left(17);
}

void TestAes::forwardingWrappers()
{
    QFETCH(bool, encrypt);
    QFETCH(QByteArray, data);
    const auto routine = encrypt ? aesCbcEncrypt : aesCbcDecrypt;
    const auto wrapper = encrypt ? aesEncryptBuffer : aesDecryptBuffer;

    QByteArray expected = data;
    QByteArray expectedIv = nistIv;
    const int expectedResult = routine(u8(nistKey), reinterpret_cast<quint8*>(expected.data()),
                                       quint32(expected.size()), reinterpret_cast<quint8*>(expectedIv.data()));
    QByteArray buffer = data;
    QByteArray iv = nistIv;
    QCOMPARE(wrapper(u8(nistKey), reinterpret_cast<quint8*>(buffer.data()), quint32(buffer.size()),
                     reinterpret_cast<quint8*>(iv.data())),
             expectedResult);
    QCOMPARE(buffer, expected);
    QCOMPARE(iv, expectedIv);
}

void TestAes::transposition_data()
{
    // Row-major: row r is bytes 4r to 4r + 3; column-major: column c is bytes 4c to 4c + 3.
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("rows to columns") << true << hex("000102030405060708090a0b0c0d0e0f")
                                     << hex("00 04 08 0c 01 05 09 0d 02 06 0a 0e 03 07 0b 0f");
    QTest::newRow("columns to rows") << false << hex("00 04 08 0c 01 05 09 0d 02 06 0a 0e 03 07 0b 0f")
                                     << hex("000102030405060708090a0b0c0d0e0f");
}

void TestAes::transposition()
{
    QFETCH(bool, forward);
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, expected);
    const auto there = forward ? aesTranspose : aesUntranspose;
    const auto back = forward ? aesUntranspose : aesTranspose;
    QByteArray state = block;
    there(reinterpret_cast<quint8*>(state.data()));
    QCOMPARE(state, expected);
    back(reinterpret_cast<quint8*>(state.data()));
    QCOMPARE(state, block);
}

void TestAes::xorIntoAThirdBlock()
{
    const QByteArray a = nistPlain.left(16);
    const QByteArray b = nistIv;
    QByteArray out(16, '\x55');
    aesXorBlockInto(reinterpret_cast<quint8*>(out.data()), u8(a), u8(b));
    QCOMPARE(out, hex("6bc0bce12a459991e134741a7f9e1925"));
    QCOMPARE(a, nistPlain.left(16));
    QCOMPARE(b, nistIv);
    // The same as the two-operand XOR on a copy, also when the output is one of the operands.
    QByteArray inPlace = a;
    aesXorBlock(reinterpret_cast<quint8*>(inPlace.data()), u8(b));
    QCOMPARE(out, inPlace);
    QByteArray aliased = a;
    aesXorBlockInto(reinterpret_cast<quint8*>(aliased.data()), u8(aliased), u8(b));
    QCOMPARE(aliased, inPlace);
}

void TestAes::matchesOpenSsl()
{
    // A fixed seed makes every run use the same 200 cases, so a failure can be repeated.
    QRandomGenerator rng(20261218);
    for (int round = 0; round < 200; ++round) {
        // bounded(20) gives 0 to 19, hence 1 to 20 whole blocks, or 16 to 320 bytes.
        QByteArray key(16, '\0'), iv(16, '\0'), data(16 * int(1 + rng.bounded(20)), '\0');
        for (QByteArray* b : {&key, &iv, &data})
            for (char& c : *b)
                c = char(rng.bounded(256));
        const QByteArray expected = openssl(true, key, iv, data);
        QByteArray buffer = data;
        QByteArray vector = iv;
        aesCbcEncrypt(u8(key), reinterpret_cast<quint8*>(buffer.data()), quint32(buffer.size()),
                      reinterpret_cast<quint8*>(vector.data()));
        QCOMPARE(buffer, expected);
        vector = iv;
        aesCbcDecrypt(u8(key), reinterpret_cast<quint8*>(buffer.data()), quint32(buffer.size()),
                      reinterpret_cast<quint8*>(vector.data()));
        QCOMPARE(buffer, data);

        // The framed form is a standard CBC encipherment of the framed plaintext.
        const QByteArray password = data.left(int(rng.bounded(data.size())));
        QByteArray blob;
        QVERIFY(aesEncryptFramed(u8(key), u8(iv), password, blob));
        // OpenSSL removes only the encryption, which leaves the frame: 4 length bytes, then the
        // password, then padding.
        const QByteArray framed = openssl(false, key, iv, blob);
        QCOMPARE(framed.mid(4, password.size()), password);
        QByteArray back;
        QVERIFY(aesDecryptFramed(u8(key), u8(iv), blob, back));
        QCOMPARE(back, password);
    }
}

// A frame is the password's length as 4 little-endian bytes, the password, and pad bytes counting
// up from 00 to the end of a block. There is at least one pad byte: 4 + 11 = 15 leaves room for a
// single 00, while 4 + 12 = 16 is already full and gains a whole block, 00 to 0f.
void TestAes::framing_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("framed");
    QTest::newRow("empty: one block") << QByteArray() << hex("00000000000102030405060708090a0b");
    QTest::newRow("11 bytes: single pad byte") << QByteArray("abcdefghijk") << hex("0b0000006162636465666768696a6b00");
    QTest::newRow("12 bytes: full pad block")
        << QByteArray("abcdefghijkl") << hex("0c0000006162636465666768696a6b6c000102030405060708090a0b0c0d0e0f");
    QTest::newRow("1 byte") << QByteArray("Z") << hex("010000005a000102030405060708090a");
    // The prefix counts bytes, not characters: this one letter takes two bytes in UTF-8, so the
    // length is 2 and ten pad bytes follow.
    QTest::newRow("UTF-8 text") << QString::fromUtf8("ñ").toUtf8() << hex("02000000c3b100010203040506070809");
}

void TestAes::framing()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, framed);
    QByteArray blob;
    QVERIFY(aesEncryptFramed(u8(nistKey), u8(nistIv), password, blob));
    QCOMPARE(blob.size(), framed.size());
    QCOMPARE(blob, openssl(true, nistKey, nistIv, framed));
    // The same input must give the same blob a second time; nothing random goes into the frame.
    QByteArray again;
    QVERIFY(aesEncryptFramed(u8(nistKey), u8(nistIv), password, again));
    QCOMPARE(again, blob);
}

void TestAes::framedDecipherRejects_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("15 bytes") << QByteArray(15, 'x');
    QTest::newRow("17 bytes") << QByteArray(17, 'x');
    // Length prefixes that do not fit in the deciphered blob, one that would wrap to a small number when
    // 4 is added in 32 bits, and the largest.
    QTest::newRow("length 13 in one block") << openssl(true, nistKey, nistIv, hex("0d000000000000000000000000000000"));
    // Two blocks leave 32 - 4 = 28 bytes for the password, so 29 is the first length that can't
    // fit, just as 13 is one more than the 12 of a single block.
    QTest::newRow("length 29 in two blocks") << openssl(true, nistKey, nistIv,
                                                        hex("1d000000000000000000000000000000"
                                                            "00000000000000000000000000000000"));
    // 0xFFFFFFFD + 4 is 1 in 32 bits, so a test of length + 4 against the blob size would let it
    // through.
    QTest::newRow("length 0xFFFFFFFD wraps") << openssl(true, nistKey, nistIv, hex("fdffffff000000000000000000000000"));
    QTest::newRow("length 0xFFFFFFFF") << openssl(true, nistKey, nistIv, hex("ffffffff000000000000000000000000"));
}

void TestAes::framedDecipherRejects()
{
    QFETCH(QByteArray, blob);
    // The output starts with text in it to show that a refused blob clears it and doesn't leave
    // the caller with old data.
    QByteArray out("left over");
    QVERIFY(!aesDecryptFramed(u8(nistKey), u8(nistIv), blob, out));
    QVERIFY(out.isEmpty());
}

void TestAes::proxyPasswordRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QString("proxy-pass");
    QTest::newRow("11 bytes") << QString("12345678901");
    QTest::newRow("12 bytes") << QString("123456789012");
    // Besides ASCII, this has UTF-8 sequences of two, three and four bytes; the last character is
    // also a surrogate pair in QString.
    QTest::newRow("non-ascii") << QString::fromUtf8("contraseña€😀");
    QTest::newRow("long") << QString(300, QChar('k'));
}

void TestAes::proxyPasswordRoundTrip()
{
    QFETCH(QString, password);
    const QByteArray blob = Config::encryptProxyPass(password);
    QCOMPARE(blob.size() % 16, 0);
    QVERIFY(blob.size() >= 16);
    // The empty password is left out because every array contains the empty one.
    if (!password.isEmpty())
        QVERIFY(!blob.contains(password.toUtf8()));
    QCOMPARE(Config::decryptProxyPass(blob), password);
    // Under the installation's key and vector, it is plain AES-128-CBC.
    const QByteArray framed = openssl(false, installationKey(), installationIv(), blob);
    QCOMPARE(framed.mid(4, password.toUtf8().size()), password.toUtf8());
    // A blob of another key reads as empty (or at worst as other bytes, never the password).
    QByteArray otherKey = installationKey();
    // Flipping a single bit is enough to make a different key.
    otherKey[0] = char(otherKey[0] ^ 1);
    QVERIFY(Config::decryptProxyPass(openssl(true, otherKey, installationIv(), framed)) != password ||
            password.isEmpty());
}

void TestAes::proxyPasswordStopsAtZero()
{
    // The explicit length 5 keeps the zero inside the string. Deciphering ends the text there, so
    // "cd" is lost on the way back.
    QCOMPARE(Config::decryptProxyPass(Config::encryptProxyPass(QString::fromLatin1("ab\0cd", 5))), QString("ab"));
    QCOMPARE(Config::decryptProxyPass(QByteArray(15, 'x')), QString());
    QCOMPARE(Config::decryptProxyPass(QByteArray(17, 'x')), QString());
    QCOMPARE(Config::decryptProxyPass(QByteArray()), QString());
}

void TestAes::keyAndVectorOnlyAtRunTime()
{
    // The object is built in storage owned by the test, so its bytes can still be looked at after
    // its destructor has run.
    alignas(ProxyCipherKey) unsigned char storage[sizeof(ProxyCipherKey)];
    auto* cipher = new (storage) ProxyCipherKey;
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(cipher->key()), 16), installationKey());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(cipher->iv()), 16), installationIv());
    // Objects made with placement new are not destroyed automatically. The comparison that follows
    // spans the whole object, so a single non-zero byte left behind fails it.
    cipher->~ProxyCipherKey();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(storage), sizeof storage), QByteArray(sizeof storage, '\0'));

    // The test program searches its own executable, and the program named by the macro when the
    // build defines it. The values may be present there as hexadecimal text, but not as raw bytes.
    QStringList programs{QCoreApplication::applicationFilePath()};
#ifdef KIRO_TEST_PROGRAM_FILE
    programs << QStringLiteral(KIRO_TEST_PROGRAM_FILE);
#endif
    for (const QString& path : programs) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = file.readAll();
        QVERIFY2(!bytes.contains(installationKey()), qPrintable(path + " holds the key"));
        QVERIFY2(!bytes.contains(installationIv()), qPrintable(path + " holds the vector"));
    }
}

void TestAes::wholeFiles()
{
    // The process id keeps test runs going on at the same time out of each other's files.
    const QString dir = QDir::tempPath() + "/kiro-aes-" + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
    // The sizes are the empty file, a single byte, and values on and around 16 and 1024, so that
    // both partial and full last blocks occur.
    for (int size : {0, 1, 15, 16, 1023, 1024, 1025, 3000}) {
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 7 + 3) & 0xFF);
        QFile src(dir + "/plain");
        QVERIFY(src.open(QIODevice::WriteOnly | QIODevice::Truncate));
        src.write(data);
        // Closing writes out what QFile still buffers; aesEncryptFile opens the file by its path
        // and would otherwise read it short.
        src.close();
        QVERIFY(aesEncryptFile(u8(nistKey), u8(nistIv), dir + "/plain", dir + "/cipher"));
        QVERIFY(aesDecryptFile(u8(nistKey), u8(nistIv), dir + "/cipher", dir + "/back"));
        QFile back(dir + "/back");
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), data);
    }
    QDir(dir).removeRecursively();
}

QTEST_GUILESS_MAIN(TestAes)
#include "tst_Aes.moc"
