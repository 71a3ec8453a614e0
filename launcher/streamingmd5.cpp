#include "streamingmd5.h"

namespace {

// Smaller pieces, while no larger one has come, are hashed at once: for a
// small file a thread would cost more than its hash.
constexpr qsizetype inlinePieceLimit = 64 * 1024;

} // namespace

StreamingMd5::~StreamingMd5()
{
    hexResult();
}

void StreamingMd5::addData(const QByteArray &piece)
{
    if (piece.isEmpty())
        return;
    if (!worker.joinable() && piece.size() < inlinePieceLimit) {
        hash.addData(piece);
        return;
    }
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
    }
    return hash.hexResult();
}

void StreamingMd5::hashPieces()
{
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
}
