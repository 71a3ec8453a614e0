// The pictures compiled into the launcher: where they lie in the bundle, what
// they are, and that they are stored as they are.

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QTest>
#include <QtEndian>

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void storedUncompressed_data();
    void storedUncompressed();
    void backgroundIsALargeJpeg();
    void logoIsAnIconOfOne256PixelPng();
};

void ResourcesTest::storedUncompressed_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("background") << ":/images/ressources/background.jpg";
    QTest::newRow("logo") << ":/icons/ressources/Kyv-Logo.ico";
}

void ResourcesTest::storedUncompressed()
{
    QFETCH(QString, path);
    const QResource resource(path);
    QVERIFY2(resource.isValid(), qPrintable(path));
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    QVERIFY(resource.size() > 0);
}

void ResourcesTest::backgroundIsALargeJpeg()
{
    QImageReader reader(QStringLiteral(":/images/ressources/background.jpg"));
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(1559, 1200));
    QVERIFY(QFile(QStringLiteral(":/images/ressources/background.jpg")).size() < 300 * 1024);

    // Dark enough for the window's gold texts where they sit: the lower left
    // (version and download line) and the lower right (the buttons).
    for (const QPoint &point : {QPoint(60, 1150), QPoint(400, 1100), QPoint(1300, 1000)}) {
        const QColor colour = image.pixelColor(point);
        QVERIFY2(qGray(colour.rgb()) < 60, qPrintable(colour.name()));
    }
}

void ResourcesTest::logoIsAnIconOfOne256PixelPng()
{
    QFile file(QStringLiteral(":/icons/ressources/Kyv-Logo.ico"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray icon = file.readAll();
    QVERIFY(icon.size() > 22);
    const auto *bytes = reinterpret_cast<const uchar *>(icon.constData());

    // Icon directory: reserved 0, type 1 (icon), one image.
    QCOMPARE(qFromLittleEndian<quint16>(bytes), quint16(0));
    QCOMPARE(qFromLittleEndian<quint16>(bytes + 2), quint16(1));
    QCOMPARE(qFromLittleEndian<quint16>(bytes + 4), quint16(1));
    // Its one entry: width and height 0 stand for 256; then where the image lies.
    QCOMPARE(int(bytes[6]), 0);
    QCOMPARE(int(bytes[7]), 0);
    const quint32 imageSize = qFromLittleEndian<quint32>(bytes + 14);
    const quint32 imageOffset = qFromLittleEndian<quint32>(bytes + 18);
    QCOMPARE(imageOffset, quint32(22));
    QCOMPARE(qint64(imageOffset) + imageSize, qint64(icon.size()));

    const QByteArray png = icon.mid(int(imageOffset));
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QImage image;
    QVERIFY(image.loadFromData(png, "PNG"));
    QCOMPARE(image.size(), QSize(256, 256));
    QVERIFY(image.hasAlphaChannel());
    // Round: the corners are transparent, the middle is not.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(128, 128)), 255);
}

QTEST_GUILESS_MAIN(ResourcesTest)
#include "tst_resources.moc"
