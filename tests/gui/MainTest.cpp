/*
 * Checks the main window, the work windows, the help windows and the file chooser as built
 * widgets: their texts, sizes and behaviour when opened and closed. Windows are driven by clicks,
 * menu actions or close(), and then found through QApplication's top-level widgets or watched
 * through a QPointer. Closed windows are deleted through posted events, so the tests deliver those
 * events themselves before expecting a pointer to be null. Tests that end the process run in a
 * child process.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <set>

#include "GUI/DecodeGUI.h"
#include "GUI/Dialogs.h"
#include "GUI/EncodeGUI.h"
#include "GUI/HowTo.h"
#include "GUI/Main.h"

namespace {

// Hidden windows are left out because a closed one can stay in Qt's list until its deferred
// deletion is carried out. The pointers are not owned by the caller.
template <class W>
QList<W*> topLevel() {
    QList<W*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<W*>(w); x && x->isVisible()) out << x;
    return out;
}

}  // namespace

TEST(MainWindow, TextsAndFonts) {
    Main m;
    EXPECT_EQ(m.windowTitle(), "Sonavell");
    struct Case {
        QWidget* w;
        QString text;
    } cases[] = {
        {m.jLabel1, "Sonavell"},
        {m.Encode, "Encode"},
        {m.Decode, "Decode"},
        {m.Exit, "Exit"},
        {m.label, "Aplikasi Pemberian Watermark"},
        {m.label1, "Ke Dalam Berkas MP3"},
        {m.label2, "Dengan Teknik Echo Data Hiding"},
    };
    // A QWidget pointer has no text(), so the control is tried as a label first and otherwise
    // taken as a push button. A case with another kind of widget would dereference null.
    for (const auto& c : cases) {
        const QString text = qobject_cast<QLabel*>(c.w) ? qobject_cast<QLabel*>(c.w)->text()
                                                        : qobject_cast<QPushButton*>(c.w)->text();
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(c.w->parentWidget(), m.jPanel1);
    }
    // Encode and Decode share a row; Exit sits under Decode.
    EXPECT_EQ(m.Encode->y(), m.Decode->y());
    // Positions can be compared directly because the controls share the parent jPanel1, as the
    // loop above checked.
    EXPECT_EQ(m.Exit->x(), m.Decode->x());
    EXPECT_GT(m.Exit->y(), m.Decode->y());
    EXPECT_EQ(m.jLabel1->font().pixelSize(), 48);
    EXPECT_TRUE(m.jLabel1->font().bold());
    EXPECT_EQ(m.label->font().pixelSize(), 12);
    EXPECT_EQ(m.jPanel1->size(), QSize(399, 299));
}

namespace {

// Every text of `window` fits inside its control: labels, push buttons and radio buttons, by the font they
// are drawn with. This is the fault these fixed-bound windows had (a platform font larger than the bounds).
void expectEveryTextFits(QWidget* window) {
    // Style and font are normally settled when a widget is first shown. These windows are measured
    // without being shown, so polishing is forced; otherwise the metrics could come from a font
    // that is not the one drawn.
    window->ensurePolished();
    for (QWidget* w : window->findChildren<QWidget*>()) w->ensurePolished();
    int checked = 0;
    for (QLabel* l : window->findChildren<QLabel*>()) {
        // A wrapped label may be narrower than its text, so comparing the width of a single line
        // would fail it wrongly.
        if (l->text().isEmpty() || l->wordWrap()) continue;
        const QFontMetrics fm(l->font());
        const QRect room = l->contentsRect();
        EXPECT_LE(fm.horizontalAdvance(l->text()), room.width()) << l->text().toStdString() << " is cut off";
        EXPECT_LE(fm.height(), room.height()) << l->text().toStdString() << " is cut off at the bottom";
        ++checked;
    }
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        const QFontMetrics fm(b->font());
        // The style needs room around the text, so the margin is added to the text's width before
        // comparing with the button's.
        const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
        EXPECT_LE(fm.horizontalAdvance(b->text()) + margin, b->width())
            << b->text().toStdString() << " is cut off";
        EXPECT_LE(fm.height(), b->height()) << b->text().toStdString();
        ++checked;
    }
    for (QRadioButton* r : window->findChildren<QRadioButton*>()) {
        // The size hint includes the round indicator and its spacing, which the width of the text
        // alone would miss.
        EXPECT_LE(r->sizeHint().width(), r->width()) << r->text().toStdString() << " is cut off";
        ++checked;
    }
    // Without this, a window in which no control was found would pass with nothing measured.
    EXPECT_GT(checked, 0);
}

}  // namespace

TEST(AllWindows, EveryTextFitsItsControl) {
    Main m;
    EncodeGUI e;
    DecodeGUI d;
    About a;
    // The trace adds the window's title to a failure, since the helper itself reports just the
    // control's text.
    for (QWidget* w : std::initializer_list<QWidget*>{&m, &e, &d, &a}) {
        SCOPED_TRACE(w->windowTitle().toStdString());
        expectEveryTextFits(w);
    }
    // The robust mode's texts too.
    e.ModeTahan->trigger();
    d.ModeTahan->trigger();
    for (QWidget* w : std::initializer_list<QWidget*>{&e, &d}) {
        SCOPED_TRACE(w->windowTitle().toStdString() + ", Tahan kompresi");
        expectEveryTextFits(w);
    }
    // The bounds that matter: the work windows' fixed content sizes, and every control inside its window.
    EXPECT_EQ(e.centralWidget()->size(), QSize(560, 390));
    EXPECT_EQ(d.centralWidget()->size(), QSize(500, 430));
    for (QMainWindow* w : std::initializer_list<QMainWindow*>{&e, &d}) {
        const QRect area(QPoint(0, 0), w->centralWidget()->size());
        // Direct children only, because geometry() is relative to the parent: a nested control's
        // position would be compared with the wrong origin. In the 560 wide window a control at x
        // 460 that is 100 wide ends at pixel 559 and still fits; at x 461 it does not.
        for (QWidget* c : w->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(area.contains(c->geometry())) << c->objectName().toStdString();
    }
}

TEST(MainWindow, EachPressOpensAFreshChildAndCloseBringsMainBack) {
    Main m;
    m.show();
    QTest::mouseClick(m.Encode, Qt::LeftButton);
    auto first = topLevel<EncodeGUI>();
    // ASSERT, because first[0] is used straight after and must exist.
    ASSERT_EQ(first.size(), 1);
    EXPECT_FALSE(m.isVisible());
    // The child keeps a pointer to Main, which is how its Close button can show Main again. Main
    // therefore has to outlive the child.
    EXPECT_EQ(first[0]->m, &m);
    EXPECT_EQ(first[0]->windowTitle(), "Encode");

    QPointer<EncodeGUI> firstWindow = first[0];
    QTest::mouseClick(firstWindow->Close, Qt::LeftButton);
    EXPECT_TRUE(m.isVisible());
    // Deferred deletion waits for the event loop, and none is running here, so the pending
    // deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstWindow.isNull()) << "Close disposes the child";

    QTest::mouseClick(m.Encode, Qt::LeftButton);
    // A new window must be there after the first was destroyed; finding exactly one also shows
    // that the press did not open two.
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
    // Deletes the closed children that are still pending before m, which they point to, goes out
    // of scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// These actions end the process, so EXPECT_EXIT runs each block in a child process and checks its
// status there. A block that merely returned would fail the test. The empty pattern accepts
// whatever is written to stderr.
TEST(MainWindowDeathTest, ExitAndCloseBoxEndWithStatusZero) {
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
    // The close box of a work window ends the program as well, unlike its Close button, which
    // brings Main back. No Main is set on this window.
    EXPECT_EXIT(
        {
            EncodeGUI e;
            e.show();
            e.close();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HowToAndAbout, TextsPerMode) {
    struct Case {
        QString mode, heading;
        int lines;
    } cases[] = {
        {"encode", "How To Encode", 5}, {"decode", "How To Decode", 4}, {"Encode", "", 0}, {"", "", 0}};
    for (const auto& c : cases) {
        HowTo h(c.mode);
        EXPECT_EQ(h.windowTitle(), "How To");
        EXPECT_EQ(h.label->text(), c.heading);
        const QString text = h.content->toPlainText();
        // Splitting an empty string gives a list with one empty entry, so without the special case
        // an empty text would count as 1 line and not 0.
        EXPECT_EQ(text.isEmpty() ? 0 : text.split('\n').size(), c.lines) << c.mode.toStdString();
        EXPECT_TRUE(h.content->isReadOnly());
    }
    HowTo enc("encode");
    EXPECT_TRUE(
        enc.content->toPlainText().startsWith("1.Pilih berkas MP3 yang ingin disisipkan watermark\n"));
    EXPECT_TRUE(enc.content->toPlainText().endsWith("\n5.Tekan tombol Encode"));
    EXPECT_EQ(enc.content->geometry(), QRect(0, 62, 400, 130));
    // Without an argument the window behaves as for an unknown mode.
    HowTo empty;
    EXPECT_TRUE(empty.label->text().isEmpty());

    About a;
    EXPECT_EQ(a.windowTitle(), "About");
    EXPECT_EQ(a.jLabel1->text(), "Sonavell");
    EXPECT_EQ(a.jLabel2->text(), "Created By :");
    EXPECT_FALSE(a.jLabel5->text().isEmpty());
    // The two are joined while compiling, so SONAVELL_APP_VERSION has to be a string literal.
    EXPECT_EQ(a.jLabel6->text(), "Versi " SONAVELL_APP_VERSION);
}

TEST(HowToAndAbout, LinesBreakBetweenWordsAndEveryLineCanBeReached) {
    for (const char* mode : {"encode", "decode"}) {
        SCOPED_TRACE(mode);
        HowTo h(mode);
        h.show();
        // The lines are laid out for the real width of the text area, so the window has to be on
        // screen before they are read.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&h));
        QTextDocument* doc = h.content->document();
        int lines = 0;
        // Goes through the document by block, one for each paragraph; the layout of a block tells
        // where its lines were broken.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            const QString text = b.text();
            QTextLayout* layout = b.layout();
            // Stops before the last line, since a break needs a line after it. A block with a
            // single line is not checked at all.
            for (int i = 0; i + 1 < layout->lineCount(); ++i) {
                // Index of the first character of the next line. If "Pilih berkas" breaks after
                // the space, the first line has start 0 and length 6, so end is 6 and the pair
                // compared is the space and "b", which is allowed. A break at 3 would compare "l"
                // with "i", two letters, and fail.
                const int end = layout->lineAt(i).textStart() + layout->lineAt(i).textLength();
                ASSERT_GT(end, 0);
                ASSERT_LT(end, text.size());
                EXPECT_FALSE(text[end - 1].isLetterOrNumber() && text[end].isLetterOrNumber())
                    << "a word is split: " << text.left(end).toStdString() << "|"
                    << text.mid(end).toStdString();
            }
            lines += layout->lineCount();
        }
        // More lines than blocks means that at least one step wrapped; otherwise the check on
        // breaks above would have had nothing to test.
        EXPECT_GT(lines, static_cast<int>(doc->blockCount())) << "the long steps do wrap";
        // Scrolled to the end, the last line is inside the visible area.
        QScrollBar* bar = h.content->verticalScrollBar();
        // cursorRect is given in viewport coordinates, so the scrolling has to come before the
        // position is read.
        bar->setValue(bar->maximum());
        QTextCursor end(doc);
        end.movePosition(QTextCursor::End);
        const QRect last = h.content->cursorRect(end);
        EXPECT_TRUE(h.content->viewport()->rect().contains(last)) << "the last line cannot be reached";
        // Guards against getting tidy breaks by putting extra line ends into the text.
        EXPECT_EQ(h.content->toPlainText(), HowTo::textFor(mode)) << "the text is unchanged";
    }
}

TEST(HowToAndAbout, ClosingDisposesOnlyThatWindow) {
    Main m;
    m.show();
    // Made with new because closing deletes them; a window on the stack would then be destroyed
    // twice.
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
    // Covers a name in capitals, a name with no extension and extensions outside the chosen
    // filter.
    for (const char* name : {"a.mp3", "B.MP3", "c.txt", "d.gif", "noext"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A directory whose name looks like a text file. It has to show under all the filters, or the
    // user could not browse into it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub.txt"));

    const std::vector<sonavell::MyFileFilter> filters{{"txt", "Text Format"}, {"gif", "Icon Format"}};
    // The index 1 preselects the second filter, so the first listing is of .gif files.
    auto dialog = sonavell::gui::makeFileDialog(nullptr, filters, 1, false);
    EXPECT_EQ(dialog->nameFilters(), QStringList({"Text Format (.txt)", "Icon Format (.gif)"}));
    EXPECT_EQ(dialog->selectedNameFilter(), "Icon Format (.gif)");

    auto* proxy = qobject_cast<QSortFilterProxyModel*>(dialog->proxyModel());
    ASSERT_NE(proxy, nullptr);
    auto* fs = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    ASSERT_NE(fs, nullptr);
    // The spy is connected before setDirectory, so that a load which finishes quickly is not
    // missed.
    QSignalSpy loaded(fs, &QFileSystemModel::directoryLoaded);
    dialog->setDirectory(dir.path());
    auto listed = [&] {
        std::set<QString> names;
        // The root is mapped anew on each call, because rows come and go while the directory loads
        // and the filter changes.
        const QModelIndex root = proxy->mapFromSource(fs->index(dir.path()));
        for (int r = 0; r < proxy->rowCount(root); ++r)
            names.insert(proxy->index(r, 0, root).data().toString());
        return names;
    };
    // The file system model loads in the background. The loop tests the listing first and then
    // waits up to 100 ms for a signal, at most 50 times, so about 5 seconds. It ends at 2 names,
    // the number expected here.
    for (int i = 0; i < 50 && listed().size() < 2; ++i) loaded.wait(100);
    EXPECT_EQ(listed(), (std::set<QString>{"d.gif", "sub.txt"}));

    dialog->selectNameFilter("Text Format (.txt)");
    // The signal is sent by hand in place of a user's pick from the filter list, so that whatever
    // is connected to it runs.
    emit dialog->filterSelected("Text Format (.txt)");
    QCoreApplication::processEvents();
    EXPECT_EQ(listed(), (std::set<QString>{"c.txt", "sub.txt"}));

    auto mp3 = sonavell::gui::makeFileDialog(nullptr, {{"mp3", "MP3 Format"}}, 0, false);
    auto* p2 = qobject_cast<QSortFilterProxyModel*>(mp3->proxyModel());
    auto* fs2 = qobject_cast<QFileSystemModel*>(p2->sourceModel());
    QSignalSpy loaded2(fs2, &QFileSystemModel::directoryLoaded);
    mp3->setDirectory(dir.path());
    // The same listing for the second dialog, which has its own proxy and file system model.
    auto listed2 = [&] {
        std::set<QString> names;
        const QModelIndex root = p2->mapFromSource(fs2->index(dir.path()));
        for (int r = 0; r < p2->rowCount(root); ++r) names.insert(p2->index(r, 0, root).data().toString());
        return names;
    };
    // Waits for 3 names this time: two files and the directory.
    for (int i = 0; i < 50 && listed2().size() < 3; ++i) loaded2.wait(100);
    // "B.MP3" is listed under the filter "mp3", so extensions are compared without regard to case.
    EXPECT_EQ(listed2(), (std::set<QString>{"a.mp3", "B.MP3", "sub.txt"}));
}
