// acc.lst: whatever a file holds, saving what was read and reading it again is a fixed point; and
// any accounts the program can hold (8-bit text, no line breaks) come back unchanged after a save.
#include <tuple>
#include <vector>

#include <QFile>

#include "accounts/Accounts.h"
#include "net/CodePage.h"
#include "settings/uOptions.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Record = std::tuple<QString, QString, QString, QString>;

std::vector<Record> Snapshot()
{
    std::vector<Record> records;
    for (int i = 0; i < Accounts->Count(); ++i) {
        const TAccount* a = (*Accounts)[i];
        records.emplace_back(a->DisplayName, a->Login, a->Password, a->UndecodedPasswordLine);
    }
    return records;
}

void WriteFile(const QByteArray& bytes)
{
    QFile file(Options->DataFolder() + QStringLiteral("acc.lst"));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

std::vector<Record> SaveAndReload()
{
    const QString error = SaveAccounts();
    if (!error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(error));
    FUZZ_CHECK(error.isEmpty());
    LoadAccounts();
    return Snapshot();
}

} // namespace

// Input: a mode byte; 'A' and the rest are accounts, three fields a record, separated by LF (CR
// dropped); anything else and the rest is the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzScratchFolder();
    if (!Options)
        OptionsStart();
    if (size < 1)
        return 0;
    QByteArray rest = FuzzBytes(data + 1, size - 1);
    if (data[0] == 'A') {
        rest.replace('\r', QByteArray());
        const QList<QByteArray> fields = rest.split('\n');
        WriteFile(QByteArray());
        LoadAccounts();
        for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
            TAccount* a = AddAccount(FromAnsi(fields[i + 1]), FromAnsi(fields[i + 2]));
            a->DisplayName = FromAnsi(fields[i]);
        }
        const std::vector<Record> added = Snapshot();
        FUZZ_CHECK(SaveAndReload() == added);
    } else {
        WriteFile(rest);
        LoadAccounts();
        FUZZ_CHECK(Accounts->Count() <= rest.size());
        const std::vector<Record> first = SaveAndReload();
        FUZZ_CHECK(SaveAndReload() == first);
    }
    DiscardAccounts();
    return 0;
}
