/*
 * Checks the project's Md5 and StreamingMd5 against known digests and against QCryptographicHash.
 * Data is fed through addData, and the digest is read with result or hexResult. Random inputs come
 * from seeded QRandomGenerator instances, so every run feeds the same bytes. The tests cover fixed
 * inputs, every length up to three blocks plus one byte, inputs cut at random into pieces fed one
 * after another, and asking for a digest twice.
 */
#include "md5.h"
#include "streamingmd5.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>
#include <QTest>

namespace {

QByteArray randomBytes(qsizetype size, QRandomGenerator &random)
{
    // Qt::Uninitialized skips the zero fill, because the loop overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

QString qtMd5(const QByteArray &data)
{
    // toHex produces lowercase hex, the same form as the expected digest strings.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// data cut at random places into pieces of at most maxPiece bytes
// (possibly empty ones).
QList<QByteArray> randomPieces(const QByteArray &data, qsizetype maxPiece, QRandomGenerator &random)
{
    QList<QByteArray> pieces;
    qsizetype offset = 0;
    while (offset < data.size()) {
        // bounded(maxPiece + 1) draws from 0 to maxPiece, so empty pieces occur. qMin clamps the
        // last piece: with 10 bytes, offset 8 and a draw of 50, the piece has 2 bytes. Empty data
        // yields no pieces at all.
        const qsizetype size = qMin<qsizetype>(random.bounded(int(maxPiece) + 1), data.size() - offset);
        pieces << data.mid(offset, size);
        offset += size;
    }
    return pieces;
}

} // namespace

class Md5Test : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void everyLengthAroundTheBlocks();
    void piecesOfAnySizeGiveOneDigest_data();
    void piecesOfAnySizeGiveOneDigest();
    void digestAskedAgainStaysTheSame();
};

void Md5Test::knownDigests_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("digest");

    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("a") << QByteArray("a") << "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest") << QByteArray("message digest") << "f96b697d7cb7938d525a2f31aaf161d0";
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz") << "c3fcd3d76192e4007dfb496cca67e13b";
    QTest::newRow("alphanumeric")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << "d174ab98d277d9f5a5611c2c9f419d9f";
    // 80 bytes run past the first 64-byte block.
    QTest::newRow("digits, 80 bytes") << QByteArray("1234567890").repeated(8) << "57edf4a22be3c955ac49da2e2107b67a";
}

void Md5Test::knownDigests()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, digest);

    Md5 md5;
    md5.addData(input);
    QCOMPARE(md5.hexResult(), digest);
}

// The padding differs below 56, from 56 to 63 and at whole blocks of the
// last block's bytes.
void Md5Test::everyLengthAroundTheBlocks()
{
    QRandomGenerator random(1321);
    // 3 * 64 + 1 = 193 bytes, so every length from 0 to 193 falls into each padding case across
    // three blocks.
    const QByteArray data = randomBytes(3 * 64 + 1, random);
    // The <= bound includes the full 193 bytes.
    for (qsizetype length = 0; length <= data.size(); ++length) {
        const QByteArray input = data.left(length);
        Md5 md5;
        md5.addData(input);
        QCOMPARE(md5.hexResult(), qtMd5(input));
    }
}

void Md5Test::piecesOfAnySizeGiveOneDigest_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("maxPiece");

    QTest::newRow("small pieces") << qsizetype(10000) << qsizetype(100);
    // 130 bytes is just over two blocks, so pieces end both inside a block and past a block edge.
    QTest::newRow("pieces around a block") << qsizetype(100000) << qsizetype(130);
    // Large pieces go to the hashing thread of StreamingMd5.
    QTest::newRow("large pieces") << qsizetype(3 * 1024 * 1024 + 17) << qsizetype(300 * 1024);
}

void Md5Test::piecesOfAnySizeGiveOneDigest()
{
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, maxPiece);

    // Seeded with the row's size, so each row draws different bytes yet repeats them on every run.
    QRandomGenerator random{quint32(size)};
    const QByteArray data = randomBytes(size, random);
    const QList<QByteArray> pieces = randomPieces(data, maxPiece, random);
    Md5 md5;
    StreamingMd5 streaming;
    // Both hashers get the same pieces in the same order, so their digests must match each other
    // and the digest of the whole data.
    for (const QByteArray &piece : pieces) {
        md5.addData(piece);
        streaming.addData(piece);
    }
    const QString expected = qtMd5(data);
    QCOMPARE(md5.hexResult(), expected);
    QCOMPARE(streaming.hexResult(), expected);
}

void Md5Test::digestAskedAgainStaysTheSame()
{
    Md5 md5;
    md5.addData("abc");
    const QByteArray first = md5.result();
    // A second call must return the same bytes, and the hex form afterwards must still be the
    // digest of "abc".
    QCOMPARE(md5.result(), first);
    QCOMPARE(md5.hexResult(), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

// These tests use no widgets, so a GUI-less application suffices.
QTEST_GUILESS_MAIN(Md5Test)
#include "tst_md5.moc"
