// The order of CUpdaterInterfaz's operations is part of the update library's binary interface: an
// application built against another order calls the wrong operation. Each operation's place in the
// table of virtual operations (Itanium C++ ABI, as GCC and Clang lay it out) is read from its member
// pointer and compared with its place in the interface's list.
#include "updater/core/CUpdaterInterfaz.h"

#include <QTest>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace
{

// The slot of a virtual operation: its member pointer holds 1 + the slot's byte offset in the table;
// -1 for an operation that is not virtual.
template <typename Member>
int slotOf(Member member)
{
    static_assert(sizeof(Member) == 2 * sizeof(std::uintptr_t), "an Itanium member function pointer");
    std::uintptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    if ((words[0] & 1) == 0)
        return -1;
    return int((words[0] - 1) / sizeof(void*));
}

// One more operation declared after the interface's own: it takes the first slot behind them.
class Extended : public CUpdaterInterfaz
{
public:
    virtual void extra() = 0;
};

} // namespace

class TestInterfazSlots : public QObject
{
    Q_OBJECT

private slots:
    void slotOrder_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("place");
        int place = 0;
#define KIRO_OPERATION(name) QTest::newRow(#name) << slotOf(&CUpdaterInterfaz::name) << place++
        KIRO_OPERATION(GetUpdateVersionList);
        KIRO_OPERATION(RegisterApply);
        KIRO_OPERATION(FilterUpdateList);
        KIRO_OPERATION(GetUploadDirs);
        KIRO_OPERATION(AcceptUploadFile);
        KIRO_OPERATION(SetMark);
        KIRO_OPERATION(GetMark);
        KIRO_OPERATION(ListMarks);
        KIRO_OPERATION(DeleteMark);
        KIRO_OPERATION(DeleteMarks);
        KIRO_OPERATION(OpenFile);
        KIRO_OPERATION(CloseFile);
        KIRO_OPERATION(ReadFile);
        KIRO_OPERATION(WriteFile);
        KIRO_OPERATION(FileSize);
        KIRO_OPERATION(FileSizeByName);
        KIRO_OPERATION(SeekFile);
        KIRO_OPERATION(MakeDir);
        KIRO_OPERATION(RemoveDir);
        KIRO_OPERATION(DirExists);
        KIRO_OPERATION(DeleteFile);
        KIRO_OPERATION(RenameFile);
        KIRO_OPERATION(FileExists);
        KIRO_OPERATION(ListFiles);
        KIRO_OPERATION(ConnectUpdate);
        KIRO_OPERATION(DisconnectUpdate);
        KIRO_OPERATION(ConnectUpload);
        KIRO_OPERATION(DisconnectUpload);
        KIRO_OPERATION(SendFrame);
        KIRO_OPERATION(ReceiveData);
        KIRO_OPERATION(DiscardInput);
        KIRO_OPERATION(DataPending);
        KIRO_OPERATION(LogText);
        KIRO_OPERATION(LogData);
        KIRO_OPERATION(ElapsedMs);
        KIRO_OPERATION(ElapsedSeconds);
        KIRO_OPERATION(ServerTime);
        KIRO_OPERATION(VerifyIntegrity);
        KIRO_OPERATION(ApplyUpdate);
        KIRO_OPERATION(NeedExternalApply);
        KIRO_OPERATION(UploadReady);
#undef KIRO_OPERATION
        QCOMPARE(place, 41);
    }

    void slotOrder()
    {
        QFETCH(int, slot);
        QFETCH(int, place);
        QCOMPARE(slot, place);
    }

    // The 41 operations are followed by the destructor's two forms (complete and deleting) and by
    // nothing else.
    void destructorEndsTheTable()
    {
        static_assert(std::has_virtual_destructor<CUpdaterInterfaz>::value, "deleted through the interface");
        QCOMPARE(slotOf(&Extended::extra), 41 + 2);
    }
};

QTEST_APPLESS_MAIN(TestInterfazSlots)
#include "tst_InterfazSlots.moc"
