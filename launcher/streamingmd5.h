#ifndef STREAMINGMD5_H
#define STREAMINGMD5_H

#include "md5.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// The MD5 of a body that arrives in pieces, computed while the pieces keep
// coming. Once a large piece comes, the hashing goes on on a thread of its
// own: hashing as fast as a download arrives would take the thread that
// receives it about as long again. The pieces are shared, never copied; they
// must not change once added.
class StreamingMd5
{
public:
    StreamingMd5() = default;
    ~StreamingMd5();
    StreamingMd5(const StreamingMd5 &) = delete;
    StreamingMd5 &operator=(const StreamingMd5 &) = delete;

    void addData(const QByteArray &piece);
    // Waits until every piece added is hashed; the digest as 32 lower-case
    // hexadecimal digits. Nothing may be added afterwards.
    QString hexResult();

private:
    void hashPieces();

    // Used by the thread that adds the pieces until the worker starts, by the
    // worker from then on.
    Md5 hash;
    std::mutex mutex;
    std::condition_variable piecesAdded;
    QList<QByteArray> pieces;
    bool finished = false;
    std::thread worker;
};

#endif
