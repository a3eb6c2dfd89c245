// The gzip inflater: what zlib compresses comes back byte for byte, however the stream is cut into
// pieces; and on arbitrary bytes the result does not depend on where the pieces are cut.
#include <zlib.h>

#include "net/Gzip.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr size_t kCap = 1 << 20; // a bomb stops here instead of filling the memory

struct Outcome
{
    bool fed = true;
    bool complete = false;
    bool refused = false;
    QByteArray out;
};

Outcome Inflate(const QByteArray& in, qsizetype cut)
{
    Outcome o;
    GzipInflater inflater([&o](const char* p, size_t n) {
        if (size_t(o.out.size()) + n > kCap) {
            o.refused = true;
            return false;
        }
        o.out.append(p, qsizetype(n));
        return true;
    });
    o.fed = inflater.Feed(in.constData(), size_t(cut));
    if (o.fed)
        o.fed = inflater.Feed(in.constData() + cut, size_t(in.size() - cut));
    o.complete = inflater.Complete();
    return o;
}

QByteArray GzipCompress(const QByteArray& in, int level)
{
    z_stream z{};
    FUZZ_CHECK(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    QByteArray out(qsizetype(deflateBound(&z, uLong(in.size()))) + 32, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    const qsizetype cut = size ? qsizetype(data[0] % (size + 1)) : 0;

    const Outcome whole = Inflate(input, 0);
    const Outcome pieces = Inflate(input, cut);
    // What corrupt data produced before the error is not looked at: the exchange fails.
    if (!whole.refused && !pieces.refused) {
        FUZZ_CHECK(whole.fed == pieces.fed);
    }
    if (whole.fed && pieces.fed) {
        FUZZ_CHECK(whole.complete == pieces.complete);
        FUZZ_CHECK(whole.out == pieces.out);
    }

    const QByteArray packed = GzipCompress(input, size ? data[size - 1] % 10 : 6);
    const Outcome back = Inflate(packed, qsizetype(size_t(cut) % size_t(packed.size() + 1)));
    FUZZ_CHECK(back.fed && back.complete && back.out == input);
    return 0;
}
