#include "streamingmd5.h"

#include <QCryptographicHash>

StreamingMd5::~StreamingMd5()
{
    hexResult();
}

void StreamingMd5::addData(const QByteArray &piece)
{
    if (piece.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pieces.append(piece);
    }
    piecesAdded.notify_one();
    if (!worker.joinable())
        worker = std::thread(&StreamingMd5::hashPieces, this);
}

QString StreamingMd5::hexResult()
{
    if (worker.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        piecesAdded.notify_one();
        worker.join();
    } else if (digest.isEmpty()) {
        digest = QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5);
    }
    return QString::fromLatin1(digest.toHex());
}

void StreamingMd5::hashPieces()
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (;;) {
        QByteArray piece;
        {
            std::unique_lock<std::mutex> lock(mutex);
            piecesAdded.wait(lock, [this] { return finished || !pieces.isEmpty(); });
            if (pieces.isEmpty())
                break; // finished, and all hashed
            piece = pieces.takeFirst();
        }
        hash.addData(piece);
    }
    digest = hash.result();
}
