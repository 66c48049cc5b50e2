// The work windows without a mouse: menu mnemonics, F1, Escape on How To and About, Enter on buttons, the
// Tab order; and the helper windows and the main window's place around a work window's life.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "GUI/DecodeGUI.h"
#include "GUI/EncodeGUI.h"
#include "GUI/HowTo.h"
#include "GUI/Main.h"
#include "gui/FakeDialogs.h"
#include "gui/GuiWait.h"

namespace {

using sonavell::test::FakeDialogs;
using sonavell::test::waitInGui;

template <class T>
T* visibleTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    }
    return nullptr;
}

void showActive(QWidget& w) {
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

TEST(Keyboard, MenusHaveMnemonicsAndRobustModeIsChosenWithoutAMouse) {
    FakeDialogs dialogs;
    EncodeGUI w;
    showActive(w);
    QStringList titles;
    for (QAction* a : w.jMenuBar1->actions()) titles << a->text();
    EXPECT_EQ(titles, QStringList({"&File", "&Mode", "&Help"}));

    // Alt+M opens the Mode menu; Down and Enter choose its second entry.
    QTest::keyClick(&w, Qt::Key_M, Qt::AltModifier);
    ASSERT_TRUE(waitInGui([&] { return w.Mode->isVisible(); }, 5000));
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_EQ(popup, w.Mode);
    if (w.Mode->activeAction() == nullptr) QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_TRUE(waitInGui([&] { return w.isRobust(); }, 5000));
    EXPECT_EQ(w.jLabel4->text(), "Kekuatan");
    // The status line speaks of the mode now chosen, not of what the other mode said.
    EXPECT_EQ(w.Label->text(), "Mode: Tahan kompresi");
}

TEST(Keyboard, F1OpensHowToAndEscapeClosesHowToAndAbout) {
    FakeDialogs dialogs;
    DecodeGUI w;
    showActive(w);
    QTest::keyClick(&w, Qt::Key_F1);
    QPointer<HowTo> help = visibleTopLevel<HowTo>();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->label->text(), "How To Decode");
    // The fixed steps first, then the section on the Mode menu, robust mode and the companion file.
    EXPECT_EQ(help->content->toPlainText(), HowTo::textFor("decode"));
    const QString more = help->more->toPlainText();
    for (const char* word : {"Menu Mode", "Tahan kompresi", "WAVE pendamping"})
        EXPECT_TRUE(more.contains(word)) << word;
    showActive(*help);
    QTest::keyClick(help->more, Qt::Key_Escape);
    EXPECT_TRUE(waitInGui([&] { return !help || !help->isVisible(); }, 5000));

    w.About->trigger();
    QPointer<About> about = visibleTopLevel<About>();
    ASSERT_TRUE(about);
    showActive(*about);
    QTest::keyClick(about, Qt::Key_Escape);
    EXPECT_TRUE(waitInGui([&] { return !about || !about->isVisible(); }, 5000));
}

TEST(Keyboard, EnterPressesTheFocusedButtonOrTheWindowsAction) {
    FakeDialogs dialogs;
    EncodeGUI w;
    showActive(w);
    w.Browse->setFocus();
    QTest::keyClick(w.Browse, Qt::Key_Return);
    EXPECT_EQ(dialogs.openCalls, 1) << "Enter on Browse opens the chooser";

    // Focus on no button: Enter is Encode, which lists what is missing.
    w.NamaFileMP3->setFocus();
    QTest::keyClick(w.NamaFileMP3, Qt::Key_Enter);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith("Anda belum memilih berkas MP3"));
}

TEST(Keyboard, EnterAfterADecodePressesDecodeAgainNotClose) {
    FakeDialogs dialogs;
    QTemporaryDir dir;
    auto* w = new DecodeGUI();
    QPointer<DecodeGUI> alive = w;
    showActive(*w);
    // Files that are not there: each run fails at once and returns to idle.
    dialogs.openAnswers = {FakeDialogs::approve(dir.filePath("m.mp3")),
                           FakeDialogs::approve(dir.filePath("a.mp3")),
                           FakeDialogs::approve(dir.filePath("w.txt"))};
    w->BrowseActionPerformed();
    w->BrowseMP3ActionPerformed();
    w->BrowseWMActionPerformed();
    for (int run = 1; run <= 2; ++run) {
        w->Decode->setFocus();
        QTest::keyClick(w->Decode, Qt::Key_Return);
        ASSERT_TRUE(waitInGui([&] { return alive && !w->isExtracting() && w->Decode->isEnabled(); }, 10000));
        QApplication::processEvents();
        ASSERT_EQ(dialogs.messages.size(), static_cast<std::size_t>(run)) << "run " << run;
        EXPECT_EQ(QApplication::focusWidget(), w->Decode) << "run " << run;
        ASSERT_TRUE(alive && w->isVisible()) << "Enter did not press Close";
    }
    // Enter on its own, with the focus where the run left it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitInGui([&] { return alive && !w->isExtracting() && w->Decode->isEnabled(); }, 10000));
    EXPECT_EQ(dialogs.messages.size(), 3u);
    EXPECT_TRUE(alive && w->isVisible());
    delete w;
}

TEST(Keyboard, TabFollowsTheWindowAndNeverJumpsBackFromCloseToPlay) {
    FakeDialogs dialogs;
    DecodeGUI w;
    showActive(w);
    w.Browse->setFocus();
    QStringList visited{w.Browse->objectName()};
    for (int i = 0; i < 12 && QApplication::focusWidget() != w.Close; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (auto* b = qobject_cast<QPushButton*>(QApplication::focusWidget())) visited << b->objectName();
    }
    EXPECT_EQ(visited, QStringList({"Browse", "Play", "Stop", "BrowseMP3", "BrowseWM", "Decode", "Close"}));
}

// Each mode's options sit between the watermark and the bit rate in the Tab order, whichever is shown.
TEST(Keyboard, EncodeTabVisitsTheShownModesOptionsInOrder) {
    FakeDialogs dialogs;
    EncodeGUI w;
    showActive(w);
    struct Case {
        QAction* EncodeGUI::*mode;
        QStringList visited;
    } cases[] = {
        {&EncodeGUI::ModeGema,
         {"Browse", "Play", "Stop", "BrowseWM", "alpha1", "Delay", "Bitrate", "Encode", "Close"}},
        {&EncodeGUI::ModeTahan,
         {"Browse", "Play", "Stop", "BrowseWM", "alpha1", "Bitrate", "Encode", "Close"}},
        {&EncodeGUI::ModeButa,
         {"Browse", "Play", "Stop", "BrowseWM", "alpha1", "Bitrate", "Encode", "Close"}},
        {&EncodeGUI::ModeGema,
         {"Browse", "Play", "Stop", "BrowseWM", "alpha1", "Delay", "Bitrate", "Encode", "Close"}},
    };
    for (const auto& c : cases) {
        (w.*c.mode)->trigger();
        SCOPED_TRACE((w.*c.mode)->text().toStdString());
        w.Browse->setFocus();
        QStringList visited{w.Browse->objectName()};
        for (int i = 0; i < 14 && QApplication::focusWidget() != w.Close; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        EXPECT_EQ(visited.join(" ").toStdString(), c.visited.join(" ").toStdString());
    }
}

// A choice with the focus keeps it in its place when the mode changes (the third of three goes to the
// second of two).
TEST(Keyboard, EncodeModeSwitchLeavesTheFocusOnTheChoiceInItsPlace) {
    FakeDialogs dialogs;
    EncodeGUI w;
    showActive(w);
    w.alpha2->setFocus();
    w.ModeTahan->trigger();
    EXPECT_EQ(QApplication::focusWidget(), w.alpha2);
    w.alpha3->setFocus();
    w.ModeButa->trigger();
    EXPECT_EQ(QApplication::focusWidget(), w.alpha2);
    w.ModeGema->trigger();
    EXPECT_EQ(QApplication::focusWidget(), w.alpha2);
}

TEST(Keyboard, HelpWindowsGoWithTheirWorkWindowAndTheMainWindowKeepsItsPlace) {
    FakeDialogs dialogs;
    Main main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.move(137, 91);
    const QPoint placed = main.pos();
    auto* w = new EncodeGUI();
    w->show();
    w->setMain(&main);
    main.setVisible(false);
    w->HowTo->trigger();
    w->About->trigger();
    QPointer<HowTo> help = visibleTopLevel<HowTo>();
    QPointer<About> about = visibleTopLevel<About>();
    ASSERT_TRUE(help && about);

    QPointer<EncodeGUI> gone = w;
    QTest::mouseClick(w->Close, Qt::LeftButton);
    EXPECT_TRUE(waitInGui([&] { return !gone && !help && !about; }, 5000));
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(main.pos(), placed);
}

}  // namespace
