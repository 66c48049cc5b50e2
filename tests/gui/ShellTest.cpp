/*
 * Drives the application's windows with simulated clicks and close calls, and checks their texts,
 * geometry, lifetime and exit status. Child windows are created inside Main's click handlers, so
 * the tests find them afterwards with topLevel. Windows that dispose of themselves are followed
 * through QPointer, and count as gone only after the test has sent the deferred delete events. The
 * file dialog test fills a temporary folder and reads the listing through the dialog's proxy
 * model, which is filled asynchronously.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTextEdit>
#include <QTemporaryDir>
#include <set>

#include "GUI/DecodeGUI.h"
#include "GUI/Dialogs.h"
#include "GUI/EncodeGUI.h"
#include "GUI/HowTo.h"
#include "GUI/Main.h"

namespace {

// Hidden windows are skipped, so a child that was closed but still awaits deletion is not counted.
template <class W>
QList<W*> topLevel() {
    QList<W*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<W*>(w); x && x->isVisible()) out << x;
    return out;
}

}  // namespace

TEST(MainWindow, TextsAndBounds) {
    Main m;
    EXPECT_EQ(m.windowTitle(), "Sonavell");
    // Every entry must be a QLabel or a QPushButton: the loop tries QLabel first and treats the
    // rest as buttons.
    struct Case {
        QWidget* w;
        QString text;
        QRect bounds;
    } cases[] = {
        {m.jLabel1, "Sonavell", {60, 10, 280, 70}},
        {m.Encode, "Encode", {30, 190, 120, 30}},
        {m.Decode, "Decode", {230, 190, 120, 30}},
        {m.Exit, "Exit", {230, 250, 120, 30}},
        {m.label, "Aplikasi Pemberian Watermark", {80, 80, 220, 20}},
        {m.label1, "Ke Dalam Berkas MP3", {110, 110, 150, 20}},
        {m.label2, "Dengan Teknik Echo Data Hiding", {80, 140, 220, 20}},
    };
    for (const auto& c : cases) {
        const QString text = qobject_cast<QLabel*>(c.w) ? qobject_cast<QLabel*>(c.w)->text()
                                                        : qobject_cast<QPushButton*>(c.w)->text();
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(c.w->geometry(), c.bounds) << c.text.toStdString();
        // geometry() is relative to the parent, so the bounds above hold only while the widget
        // sits directly in jPanel1.
        EXPECT_EQ(c.w->parentWidget(), m.jPanel1);
    }
    EXPECT_EQ(m.jLabel1->font().pixelSize(), 48);
    EXPECT_TRUE(m.jLabel1->font().bold());
    EXPECT_EQ(m.label->font().pixelSize(), 12);
    EXPECT_EQ(m.jPanel1->size(), QSize(399, 299));
}

TEST(MainWindow, EachPressOpensAFreshChildAndCloseBringsMainBack) {
    Main m;
    m.show();
    QTest::mouseClick(m.Encode, Qt::LeftButton);
    auto first = topLevel<EncodeGUI>();
    ASSERT_EQ(first.size(), 1);
    EXPECT_FALSE(m.isVisible());
    EXPECT_EQ(first[0]->m, &m);
    EXPECT_EQ(first[0]->windowTitle(), "Encode");

    // QPointer turns null when the widget is destroyed, so it can be tested after the deletion;
    // the raw pointer in `first` could not tell.
    QPointer<EncodeGUI> firstWindow = first[0];
    QTest::mouseClick(firstWindow->Close, Qt::LeftButton);
    EXPECT_TRUE(m.isVisible());
    // No event loop runs in the test, so a queued deletion waits until its event type is sent
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstWindow.isNull()) << "Close disposes the child";

    QTest::mouseClick(m.Encode, Qt::LeftButton);
    auto second = topLevel<EncodeGUI>();
    ASSERT_EQ(second.size(), 1);
    EXPECT_FALSE(m.isVisible());
    QTest::mouseClick(second[0]->Close, Qt::LeftButton);

    QTest::mouseClick(m.Decode, Qt::LeftButton);
    auto dec = topLevel<DecodeGUI>();
    ASSERT_EQ(dec.size(), 1);
    EXPECT_EQ(dec[0]->windowTitle(), "Decode");
    EXPECT_FALSE(m.isVisible());
    QTest::mouseClick(dec[0]->Close, Qt::LeftButton);
    EXPECT_TRUE(m.isVisible());
    // Delivers deletions still queued from the last two closes while m, which a child may point
    // to, is alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(MainWindowDeathTest, ExitAndCloseBoxEndWithStatusZero) {
    // EXPECT_EXIT runs its block in a child process and fails if the block finishes without
    // exiting, so the window itself must end the process.
    EXPECT_EXIT(
        {
            Main m;
            m.show();
            QTest::mouseClick(m.Exit, Qt::LeftButton);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            Main m;
            m.show();
            m.close();
        },
        ::testing::ExitedWithCode(0), "");
    // No Main exists here: closing this EncodeGUI is expected to end the process, whereas one
    // opened by Main brings Main back.
    EXPECT_EXIT(
        {
            EncodeGUI e;
            e.show();
            e.close();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HowToAndAbout, TextsPerMode) {
    // The mode is matched with its exact case: "encode" gives 5 lines, "Encode" none.
    struct Case {
        QString mode, heading;
        int lines;
    } cases[] = {{"encode", "How To Encode", 5}, {"decode", "How To Decode", 4}, {"Encode", "", 0}, {"", "", 0}};
    for (const auto& c : cases) {
        HowTo h(c.mode);
        EXPECT_EQ(h.windowTitle(), "How To");
        EXPECT_EQ(h.label->text(), c.heading);
        const QString text = h.content->toPlainText();
        // Splitting an empty text still yields one item, so that case is counted as 0 separately.
        EXPECT_EQ(text.isEmpty() ? 0 : text.split('\n').size(), c.lines) << c.mode.toStdString();
        EXPECT_TRUE(h.content->isReadOnly());
    }
    HowTo enc("encode");
    EXPECT_TRUE(enc.content->toPlainText().startsWith("1.Pilih berkas MP3 yang ingin disisipkan watermark\n"));
    EXPECT_TRUE(enc.content->toPlainText().endsWith("\n5.Tekan tombol Encode"));
    EXPECT_EQ(enc.content->wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_EQ(enc.content->geometry(), QRect(0, 62, 400, 130));
    HowTo empty;
    EXPECT_TRUE(empty.label->text().isEmpty());

    About a;
    EXPECT_EQ(a.windowTitle(), "About");
    EXPECT_EQ(a.jLabel1->text(), "Sonavell");
    EXPECT_EQ(a.jLabel2->text(), "Created By :");
    EXPECT_FALSE(a.jLabel5->text().isEmpty());
    EXPECT_EQ(a.jLabel6->text(), "Versi " SONAVELL_APP_VERSION);
}

TEST(HowToAndAbout, ClosingDisposesOnlyThatWindow) {
    Main m;
    m.show();
    // Both are made with new because closing leads to their deletion; a stack object would be
    // destroyed twice.
    QPointer<HowTo> h = new HowTo("encode");
    QPointer<About> a = new About();
    h->show();
    a->show();
    h->close();
    a->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(h.isNull());
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(m.isVisible());
}

TEST(FileDialog, ListsOnlyWhatTheActiveFilterAccepts) {
    QTemporaryDir dir;
    for (const char* name : {"a.mp3", "B.MP3", "c.txt", "d.gif", "noext"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A folder named like a text file: it is expected under the gif, txt and mp3 filters alike, so
    // folders bypass the extension test.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub.txt"));

    const std::vector<sonavell::MyFileFilter> filters{{"txt", "Text Format"}, {"gif", "Icon Format"}};
    // The 1 is a zero-based index into filters and preselects the gif entry.
    auto dialog = sonavell::gui::makeFileDialog(nullptr, filters, 1, false);
    EXPECT_EQ(dialog->nameFilters(), QStringList({"Text Format (.txt)", "Icon Format (.gif)"}));
    EXPECT_EQ(dialog->selectedNameFilter(), "Icon Format (.gif)");

    auto* proxy = qobject_cast<QSortFilterProxyModel*>(dialog->proxyModel());
    ASSERT_NE(proxy, nullptr);
    auto* fs = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    ASSERT_NE(fs, nullptr);
    // Attached before setDirectory so that no load signal is missed.
    QSignalSpy loaded(fs, &QFileSystemModel::directoryLoaded);
    dialog->setDirectory(dir.path());
    auto listed = [&] {
        std::set<QString> names;
        // The proxy has its own indexes, so the folder's index is mapped from the source model
        // before its rows are counted.
        const QModelIndex root = proxy->mapFromSource(fs->index(dir.path()));
        for (int r = 0; r < proxy->rowCount(root); ++r) names.insert(proxy->index(r, 0, root).data().toString());
        return names;
    };
    // QFileSystemModel reads folders in a background thread; wait() runs the event loop meanwhile.
    // The loop gives up after 50 waits of 100 ms, about 5 s.
    for (int i = 0; i < 50 && listed().size() < 2; ++i) loaded.wait(100);
    EXPECT_EQ(listed(), (std::set<QString>{"d.gif", "sub.txt"}));

    dialog->selectNameFilter("Text Format (.txt)");
    // selectNameFilter does not send the signal that a user's choice would, so it is emitted by
    // hand.
    emit dialog->filterSelected("Text Format (.txt)");
    QCoreApplication::processEvents();
    EXPECT_EQ(listed(), (std::set<QString>{"c.txt", "sub.txt"}));

    auto mp3 = sonavell::gui::makeFileDialog(nullptr, {{"mp3", "MP3 Format"}}, 0, false);
    auto* p2 = qobject_cast<QSortFilterProxyModel*>(mp3->proxyModel());
    auto* fs2 = qobject_cast<QFileSystemModel*>(p2->sourceModel());
    QSignalSpy loaded2(fs2, &QFileSystemModel::directoryLoaded);
    mp3->setDirectory(dir.path());
    auto listed2 = [&] {
        std::set<QString> names;
        const QModelIndex root = p2->mapFromSource(fs2->index(dir.path()));
        for (int r = 0; r < p2->rowCount(root); ++r) names.insert(p2->index(r, 0, root).data().toString());
        return names;
    };
    for (int i = 0; i < 50 && listed2().size() < 3; ++i) loaded2.wait(100);
    // B.MP3 is expected too: the extension is compared without regard to case.
    EXPECT_EQ(listed2(), (std::set<QString>{"a.mp3", "B.MP3", "sub.txt"}));
}
