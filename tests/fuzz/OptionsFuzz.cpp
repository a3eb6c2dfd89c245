// Options.xml: a file that loads is saved and loaded again to the same values (the usage values as
// their low 32 bits, which is what is written), and a second save writes the same bytes.
#include <stdexcept>

#include <QFile>

#include "settings/uOptions.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

struct Values
{
    int left, top, width, height;
    bool maximized;
    TGAValues ga;
};

Values Read()
{
    return {Options->Left(),   Options->Top(),       Options->Width(),
            Options->Height(), Options->Maximized(), Options->GA()};
}

qint64 Low32(qint64 v)
{
    return qint32(quint32(quint64(v)));
}

bool Same(const Values& a, const Values& b, bool low32)
{
    auto ga = [low32](qint64 v) { return low32 ? Low32(v) : v; };
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
           a.maximized == b.maximized && ga(a.ga.Count) == b.ga.Count &&
           ga(a.ga.FirstTime) == b.ga.FirstTime && ga(a.ga.Hash) == b.ga.Hash && ga(a.ga.ID) == b.ga.ID &&
           ga(a.ga.PrevTime) == b.ga.PrevTime;
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzScratchFolder();
    if (!Options)
        OptionsStart();
    const QString path = Options->DataFolder() + QStringLiteral("Options.xml");
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    try {
        Options->Load();
    } catch (const std::runtime_error&) {
        // A broken file leaves every value at its reset state.
        FUZZ_CHECK(Same(Read(), Values{0, 0, 0, 0, false, TGAValues()}, false));
        return 0;
    }
    const Values loaded = Read();
    Options->Save();
    const QByteArray saved = FileBytes(path);
    Options->Load();
    FUZZ_CHECK(Same(loaded, Read(), true));
    Options->Save();
    FUZZ_CHECK(FileBytes(path) == saved);
    return 0;
}
