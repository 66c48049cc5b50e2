/*
 * Drives the Encode window through its buttons, menu entries and Browse methods, and checks the
 * status line, the messages and the files left on disk. The fixture gives each test a temporary
 * working directory and scripted dialogs, whose answers are queued before the action that opens a
 * chooser. Embedding and saving run in the background, so a test presses Encode and lets waitInGui
 * run the event loop until isEncoding() is false before it reads results. Tests of leaving the
 * program put a recorder in place of the real exit, and playback tests give the window a fake
 * output.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <sstream>

#include "GUI/AppExit.h"
#include "GUI/DecodeGUI.h"
#include "GUI/EncodeEchoPanel.h"
#include "GUI/EncodeGUI.h"
#include "GUI/HowTo.h"
#include "GUI/Main.h"
#include "GUI/WorkerJob.h"
#include "audio/ManipulasiMP3.h"
#include "base/AudioLine.h"
#include "gui/FakeDialogs.h"
#include "gui/GuiWait.h"
#include "support/FakeAudio.h"
#include "support/TestSupport.h"
#include "watermark/echo/EchoTask.h"

namespace {

using sonavell::test::FakeDialogs;

using sonavell::test::waitInGui;

// Scripted dialogs that also run a check when the save chooser opens.
class Dialogs : public FakeDialogs {
public:
    // Runs inside the chooser call, before the scripted answer is returned, so it sees the window
    // as it is when the user is asked. A zero timer started here fires later, once the event loop
    // runs again, which is how the tests below look into a running save.
    std::function<void()> onSave;
    sonavell::gui::FileChoice chooseSaveFile(QWidget* parent,
                                             const std::vector<sonavell::MyFileFilter>& filters,
                                             int selected) override {
        if (onSave) onSave();
        return FakeDialogs::chooseSaveFile(parent, filters, selected);
    }
};

// Files in the folder whose name marks a save's temporary file.
QStringList temporaries(const QString& dir) {
    QStringList out;
    // Hidden files are listed too, so a temporary file whose name starts with a dot is also found.
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        if (name.contains(".tmp-")) out << name;
    return out;
}

// Captures std::cout for one scope.
class CoutCapture {
public:
    // buf_ is declared before old_ and so is already built when this initializer redirects
    // std::cout into it. Swapping the two members would hand over the buffer of a stream that does
    // not exist yet.
    CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
    // The old buffer must come back before buf_ is destroyed, or std::cout would go on writing
    // into a dead object. As a destructor it also runs when an ASSERT leaves the test early.
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string take() {
        std::string s = buf_.str();
        // Emptied on each take, so the next one returns just what was printed in between.
        buf_.str({});
        return s;
    }

private:
    std::ostringstream buf_;
    std::streambuf* old_;
};

const QByteArray kGif1x1 = QByteArray::fromHex(
    "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");

// Each test builds its windows as locals or disposes of them itself, so they are gone before the
// fixture's dialogs and folder are destroyed. The dialogs live for the whole test: their counters
// and recorded messages add up until a test clears them.
class EncodeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        oldCwd = QDir::currentPath();
        // getBit writes watermark.txt into the working directory.
        QDir::setCurrent(dir.path());
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time QTemporaryDir removes it.
    void TearDown() override { QDir::setCurrent(oldCwd); }

    QString path(const QString& name) const { return dir.filePath(name); }
    QString writeFile(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one. The file is flushed and closed when f goes out
        // of scope, before the caller uses the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(name);
    }
    // A file of `size` bytes; named .mp3, a short real MP3 padded with zeros, so that Browse takes it.
    QString sized(const QString& name, qsizetype size) const {
        if (!name.endsWith(".mp3")) return writeFile(name, QByteArray(size, 'a'));
        // Half a second of mono at 8000 Hz keeps the real part small, leaving room to pad up to
        // the sizes the tests ask for.
        sonavell::test::makeMp3(dir.path().toStdString(), name.toStdString(), 8000, 1, 0.5);
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::Append));
        // The real MP3 must not already be longer than the size asked for, or the padding below
        // would have a negative length.
        EXPECT_LE(f.size(), size);
        f.write(QByteArray(size - f.size(), '\0'));
        return path(name);
    }

    void chooseMp3(EncodeGUI& w, const QString& file) {
        // The answer is queued first because the Browse method opens the chooser and handles its
        // answer before it returns.
        dialogs.openAnswers.push_back(FakeDialogs::approve(file));
        w.BrowseActionPerformed();
    }
    void chooseWatermark(EncodeGUI& w, const QString& file) {
        dialogs.openAnswers.push_back(FakeDialogs::approve(file));
        w.BrowseWMActionPerformed();
    }
    // Two seconds of real stereo audio, for the tests that play or embed. The files from sized()
    // serve where just the size and the start of the file matter.
    QString cover() {
        return QString::fromStdString(
            sonavell::test::makeMp3(dir.path().toStdString(), "cover.mp3", 44100, 2, 2.0));
    }
    // An MP3, a text watermark and alpha 0.5, ready to press Encode.
    void prepare(EncodeGUI& w, const QString& mp3, const QByteArray& text) {
        // The MP3 comes first: until one is chosen the capacity is zero and the watermark would be
        // refused.
        chooseMp3(w, mp3);
        chooseWatermark(w, writeFile("wm.txt", text));
        w.alpha2->setChecked(true);
        // 700 is a tick of the slider, so it is kept as set and not snapped elsewhere.
        w.Delay->setValue(700);
    }

    QTemporaryDir dir;
    QString oldCwd;
    Dialogs dialogs;
};

TEST_F(EncodeWindow, LayoutAndStartState) {
    EncodeGUI w;
    EXPECT_EQ(w.windowTitle(), "Encode");
    EXPECT_EQ(w.centralWidget()->size(), QSize(560, 390));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "not resizable";

    // The previews share one place, and the bar takes the status line's.
    EXPECT_EQ(w.scroll->geometry(), w.icon->geometry());
    // Sharing a place works because the bar and the status line are shown in turn: the bar while a
    // task runs, the line otherwise.
    EXPECT_EQ(w.bar->geometry(), w.Label->geometry());
    EXPECT_EQ(w.Label->geometry(), QRect(0, 360, 560, 30));
    EXPECT_EQ(w.alpha1->text(), "Continues Musical Audio Signal");
    EXPECT_EQ(w.alpha3->text(), "Slow Speech Audio Signal");
    EXPECT_EQ(w.Label->font().family(), "Tahoma");
    EXPECT_TRUE(w.NamaFileMP3->isReadOnly());
    EXPECT_TRUE(w.watermark->isReadOnly());

    QStringList fileItems;
    for (QAction* a : w.File->actions()) fileItems << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(fileItems, QStringList({"Open MP3", "Open Watermark", "Item", "-", "Exit"}));
    EXPECT_EQ(w.Help->actions().size(), 2);
    EXPECT_EQ(w.HowTo->text(), "How To");

    // The visibility checks need a shown window, since isVisible() is false for each child of a
    // hidden one.
    w.show();
    EXPECT_FALSE(w.scroll->isVisible());
    EXPECT_FALSE(w.bar->isVisible());
    EXPECT_TRUE(w.Label->isVisible());
    EXPECT_TRUE(w.Label->text().isEmpty());
    EXPECT_TRUE(w.icon->isVisible());
    EXPECT_TRUE(w.Play->isEnabled());
    EXPECT_TRUE(w.Stop->isEnabled());

    // No amplitude at start; choosing one unchooses the others.
    EXPECT_EQ(w.bt->checkedButton(), nullptr);
    // Alpha 1 is clicked first so that the click on alpha 3 has something to uncheck.
    QTest::mouseClick(w.alpha1, Qt::LeftButton);
    QTest::mouseClick(w.alpha3, Qt::LeftButton);
    EXPECT_FALSE(w.alpha1->isChecked());
    EXPECT_TRUE(w.alpha3->isChecked());

    // The delay snaps to the ticks.
    EXPECT_EQ(w.Delay->value(), 500);
    EXPECT_EQ(w.Delay->toolTip(), "Set Nilai Delay");
    struct Snap {
        // Values go to the nearest hundred, a half going up, and stay within 500 to 1000: 640
        // becomes 600, 650 becomes 700, 1200 becomes 1000 and 0 becomes 500.
        int set, expected;
    } snaps[] = {{640, 600}, {650, 700}, {990, 1000}, {1200, 1000}, {0, 500}};
    for (const auto& s : snaps) {
        w.Delay->setValue(s.set);
        EXPECT_EQ(w.Delay->value(), s.expected) << s.set;
    }
    w.Delay->setValue(500);
    // One key press moves a whole tick, from 500 to 600. A step of one would be snapped straight
    // back to 500.
    QTest::keyClick(w.Delay, Qt::Key_Right);
    EXPECT_EQ(w.Delay->value(), 600);
}

TEST_F(EncodeWindow, MissingChoicesAreListedInOneWarning) {
    EncodeGUI w;
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The three texts are joined by line feeds, in the order MP3, watermark, alpha.
    EXPECT_EQ(dialogs.messages[0].text,
              "Anda belum memilih berkas MP3\nAnda belum memilih watermark yang diinginkan\n"
              "Anda belum memilih nilai alpha");
    EXPECT_EQ(dialogs.messages[0].title, "Peringatan");

    chooseMp3(w, sized("song.mp3", 400000));
    chooseWatermark(w, writeFile("wm.txt", "Hi"));
    w.Ecd->trigger();  // the menu entry runs the same checks
    ASSERT_EQ(dialogs.messages.size(), 2u);
    // The line feed before the alpha text belongs to that text: it is there even when nothing
    // stands above it.
    EXPECT_EQ(dialogs.messages[1].text, "\nAnda belum memilih nilai alpha");
    EXPECT_TRUE(w.Encode->isEnabled());
    EXPECT_FALSE(w.isEncoding());
}

TEST_F(EncodeWindow, WatermarkMustFitTheCapacity) {
    EncodeGUI w;
    // Before any MP3 there is no capacity: even one byte is refused, and the user is told to pick the MP3.
    chooseWatermark(w, sized("one.txt", 1));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith("Pilih berkas MP3 terlebih dahulu"))
        << dialogs.messages[0].text.toStdString();
    EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
    // The refused file leaves the type empty, so the window still counts as having no watermark.
    EXPECT_TRUE(w.tipewm.isEmpty());
    EXPECT_EQ(dialogs.lastSelected, 1) << "Icon Format is preselected";
    ASSERT_EQ(dialogs.lastFilters.size(), 2u);
    EXPECT_EQ(dialogs.lastFilters[0].getDescription(), "Text Format (.txt)");
    EXPECT_EQ(dialogs.lastFilters[1].getDescription(), "Icon Format (.gif)");

    const QString mp3 = sized("song.mp3", 400000);
    chooseMp3(w, mp3);
    EXPECT_EQ(dialogs.lastFilters.at(0).getDescription(), "MP3 Format (.mp3)");
    // The capacity is the MP3's size divided by 400: 400000 / 400 = 1000 bytes.
    EXPECT_EQ(w.capacity, 1000);
    EXPECT_EQ(w.NamaFileMP3->text(), "song.mp3");
    EXPECT_EQ(w.Label->text(), "Berkas MP3 : " + QDir::toNativeSeparators(mp3));

    // Exactly the capacity is accepted, and the 1001 bytes tried further down are refused, so the
    // limit itself still fits.
    const QString fits = sized("fits.txt", 1000);
    chooseWatermark(w, fits);
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(w.tipewm, "txt");
    EXPECT_EQ(w.watermark->toPlainText().size(), 1000);
    EXPECT_EQ(w.Label->text(), "Berkas Watermark : " + QDir::toNativeSeparators(fits));

    chooseWatermark(w, sized("big.gif", 1001));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    // Both sizes are given.
    EXPECT_EQ(dialogs.messages[1].text,
              "Berkas watermark lebih besar dari yang dapat disisipkan\n"
              "Ukuran watermark: 1001 byte; kapasitas: 1000 byte (ukuran berkas MP3 / 400)");
    EXPECT_EQ(w.tipewm, "txt") << "a refused file changes nothing";
    EXPECT_EQ(w.watermark->toPlainText().size(), 1000) << "the previous choice stays, with its preview";
    EXPECT_EQ(w.filewm, fits);
    EXPECT_EQ(w.Label->text(), "Berkas Watermark : " + QDir::toNativeSeparators(fits));

    // A file that is neither text nor GIF is not taken, whatever the chooser says.
    chooseWatermark(w, sized("notes.doc", 10));
    EXPECT_EQ(w.Label->text(), "Berkas Watermark : " + QDir::toNativeSeparators(fits));
}

// `n` characters of UTF-8 text mixing one-, two- and three-byte characters (a, é, ©, —).
QString utf8Characters(int n) {
    // Five units in turn take 1 + 2 + 2 + 3 + 1 = 9 bytes in UTF-8, so 12000 characters make 21600
    // bytes. Each one is a single QChar, so a QString's size is also its number of characters.
    const QString units[] = {"a", QString::fromUtf8("\u00E9"), QString::fromUtf8("\u00A9"),
                             QString::fromUtf8("\u2014"), "b"};
    QString s;
    for (int i = 0; i < n; ++i) s += units[i % 5];
    return s;
}

TEST_F(EncodeWindow, TextIsCutAtTenThousandCountedCharacters) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString shown;  // the preview, which is also the watermark
        // True from 10000 counted characters on, also for exactly 10000, where the text shown is
        // still the whole file.
        bool alert;
    } cases[] = {
        {"12000 characters", QByteArray(12000, 'x'), QString(10000, 'x'), true},
        {"exactly 10000", QByteArray(10000, 'y'), QString(10000, 'y'), true},
        {"9999", QByteArray(9999, 'z'), QString(9999, 'z'), false},
        // Line feeds do not count: 9999 letters and 5 line feeds stay below the limit.
        {"line feeds", QByteArray(9999, 'a') + QByteArray(5, '\n'), QString(9999, 'a') + QString(5, '\n'),
         false},
        // UTF-8 counts characters, not bytes: 9800 characters in about 13000 bytes are kept whole, and 12000
        // are cut after their 10000th character.
        {"UTF-8, 9800 characters", utf8Characters(9800).toUtf8(), utf8Characters(9800), false},
        {"UTF-8, 12000 characters", utf8Characters(12000).toUtf8(), utf8Characters(10000), true},
    };
    EncodeGUI w;
    // 10000000 / 400 gives a capacity of 25000 bytes, above the longest case of 21600 bytes. A
    // smaller cover would have that file refused for its size before any cut.
    chooseMp3(w, sized("song.mp3", 10000000));
    for (const auto& c : cases) {
        // The dialogs and the window serve all the cases, so the messages are cleared to count
        // those of one case.
        dialogs.messages.clear();
        chooseWatermark(w, writeFile("t.txt", c.bytes));
        EXPECT_EQ(w.watermark->toPlainText(), c.shown) << c.name;
        ASSERT_EQ(dialogs.messages.size(), c.alert ? 1u : 0u) << c.name;
        if (c.alert) {
            // Says that the text was cut, and where the cut text goes.
            const QString text = dialogs.messages[0].text;
            EXPECT_TRUE(text.startsWith("Watermark lebih dari 10000 karakter\nTeks dipotong"))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QDir::toNativeSeparators(path("watermark.txt")))) << text.toStdString();
            EXPECT_EQ(dialogs.messages[0].title, "Alert");
        }
        // What is embedded is the file's first bytes, up to the cut, exactly.
        ASSERT_TRUE(w.getBit().ok()) << c.name;
        EXPECT_EQ(sonavell::test::readBytes("watermark.txt"),
                  std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + c.shown.toUtf8().size()))
            << c.name;
    }
}

TEST_F(EncodeWindow, LengthGuardOpensEditingOnlyWithBackspace) {
    EncodeGUI w;
    // 5000000 / 400 gives 12500 bytes of capacity, so the 12000 letters are accepted and then cut
    // to 10000, which puts the preview right at the guard's limit.
    chooseMp3(w, sized("song.mp3", 5000000));
    chooseWatermark(w, writeFile("long.txt", QByteArray(12000, 'x')));
    w.show();
    w.watermark->setFocus();
    // The guard prints whether it opened editing, so capturing std::cout shows if it ran at all,
    // which the read-only flag alone cannot.
    CoutCapture out;
    QTest::keyClick(w.watermark, Qt::Key_A);
    EXPECT_TRUE(w.watermark->isReadOnly());
    EXPECT_EQ(out.take(), "false\n");

    // The cursor goes to the end because a Backspace at the start of the text would have nothing
    // to delete.
    w.watermark->moveCursor(QTextCursor::End);
    QTest::keyClick(w.watermark, Qt::Key_Backspace);
    EXPECT_FALSE(w.watermark->isReadOnly());
    EXPECT_EQ(out.take(), "true\n");
    EXPECT_EQ(w.watermark->toPlainText().size(), 9999) << "the Backspace itself deletes";

    // Below the limit the guard is quiet; the edited preview is the watermark.
    QTest::keyClick(w.watermark, Qt::Key_Q);
    EXPECT_EQ(out.take(), "");
    ASSERT_EQ(w.watermark->toPlainText().size(), 10000);
    auto bits = w.getBit();
    ASSERT_TRUE(bits.ok());
    EXPECT_EQ(w.panjang, 10000);
    // The last bit is the lowest bit of the last byte. It is 1 for the typed q (113) and would be
    // 0 for the x (120) that was deleted, so this shows that the edited text is used and not the
    // file.
    EXPECT_EQ(bits->back(), 'q' & 1);
}

TEST_F(EncodeWindow, GetBitTakesTheTextByteForByte) {
    EncodeGUI w;
    chooseMp3(w, sized("song.mp3", 400000));
    chooseWatermark(w, writeFile("hi.txt", "Hi"));
    auto bits = w.getBit();
    ASSERT_TRUE(bits.ok());
    // Each byte gives eight bits, the highest first: H is 0x48 or 01001000, and i is 0x69 or
    // 01101001.
    EXPECT_EQ(*bits, (std::vector<int>{0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 1}));
    EXPECT_EQ(w.panjang, 2);
    EXPECT_EQ(w.panjangbit, 16);
    EXPECT_EQ(sonavell::test::readBytes("watermark.txt"), (std::vector<uint8_t>{'H', 'i'}));

    // Carriage returns and Latin-1 letters survive the preview: the payload is the file.
    const QByteArray text("a\r\nb\rc\xA0\xE9", 8);
    chooseWatermark(w, writeFile("crlf.txt", text));
    bits = w.getBit();
    ASSERT_TRUE(bits.ok());
    EXPECT_EQ(w.panjang, text.size());
    const std::vector<uint8_t> expected(text.begin(), text.end());
    EXPECT_EQ(sonavell::test::readBytes("watermark.txt"), expected);
}

TEST_F(EncodeWindow, ImageBranchCoversGifsAndCapitalTxt) {
    EncodeGUI w;
    // Shown first, since the checks on which preview is visible mean nothing in a hidden window.
    w.show();
    chooseMp3(w, sized("song.mp3", 400000));

    const QString note = writeFile("NOTE.TXT", "upper case");
    chooseWatermark(w, note);
    EXPECT_EQ(w.tipewm, "gif") << "only a lower-case txt extension is text";
    EXPECT_FALSE(w.scroll->isVisible());
    EXPECT_TRUE(w.icon->isVisible());
    EXPECT_EQ(w.Label->text(), "Berkas Watermark : " + QDir::toNativeSeparators(note));
    auto bits = w.getBit();
    ASSERT_TRUE(bits.ok());
    // The ten bytes of the file itself, although it is no image: this branch takes whatever the
    // file holds.
    EXPECT_EQ(w.panjang, 10);

    chooseWatermark(w, writeFile("dot.gif", kGif1x1));
    EXPECT_EQ(w.tipewm, "gif");
    ASSERT_NE(w.icon->movie(), nullptr);
    EXPECT_TRUE(w.icon->movie()->isValid());

    // Going back to a text must swap the previews again, as they share one place in the window.
    chooseWatermark(w, writeFile("t.txt", "text"));
    EXPECT_EQ(w.tipewm, "txt");
    EXPECT_TRUE(w.scroll->isVisible());
    EXPECT_FALSE(w.icon->isVisible());
}

TEST_F(EncodeWindow, CancelledChoosersKeepThePreviousChoice) {
    EncodeGUI w;
    const QString mp3 = sized("song.mp3", 400000);
    chooseMp3(w, mp3);
    w.alpha1->setChecked(true);
    // Both kinds of watermark are tried, because the image and the text are kept and previewed in
    // different ways.
    for (const QString& wm : {writeFile("dot.gif", kGif1x1), writeFile("note.txt", "Halo")}) {
        SCOPED_TRACE(wm.toStdString());
        chooseWatermark(w, wm);
        // Taken after a successful choice, to be compared once each chooser has been cancelled.
        const QString status = w.Label->text();
        const QString shown = w.watermark->toPlainText();
        // Cancelled, also with another file still selected in the chooser.
        for (const auto& answer : {FakeDialogs::cancel(), FakeDialogs::cancel(path("song.mp3"))}) {
            dialogs.openAnswers.push_back(answer);
            w.BrowseWMActionPerformed();
            EXPECT_EQ(w.filewm, wm);
            EXPECT_EQ(w.watermark->toPlainText(), shown);
            EXPECT_EQ(w.Label->text(), status) << "the status names the file still chosen";
        }
        // The bits are fetched after the cancelled choosers, to show that the kept choice can
        // still be embedded and is not just still displayed.
        auto bits = w.getBit();
        ASSERT_TRUE(bits.ok()) << bits.error();
        EXPECT_EQ(w.panjang, QFileInfo(wm).size());
    }
    // The MP3 chooser too.
    dialogs.openAnswers.push_back(FakeDialogs::cancel(path("dot.gif")));
    w.BrowseActionPerformed();
    EXPECT_EQ(w.fileMP3, mp3);
    EXPECT_EQ(w.NamaFileMP3->text(), "song.mp3");
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(EncodeWindow, PlayTwicePlaysOnceAndStopAllowsAnother) {
    // An output that takes audio at once, counting the lines asked for (each is opened once).
    auto output = std::make_shared<sonavell::test::RecordingOutput>();
    // Each write takes two milliseconds, so the song is still playing while the second press and
    // the count are checked.
    output->later = sonavell::test::onWrite([](int) { QThread::msleep(2); });
    EncodeGUI w(sonavell::test::RecordingOutput::sharedFactory(output));
    // A reference to the output's own counter, which the checks read with load() while the
    // playback runs.
    const auto& opened = output->calls;
    // Without a file nothing plays.
    w.PlayActionPerformed();
    EXPECT_TRUE(w.statusPlay.isEmpty());

    chooseMp3(w, cover());
    w.PlayActionPerformed();
    w.PlayActionPerformed();
    EXPECT_EQ(w.statusPlay, "Play");
    EXPECT_EQ(w.Label->text(), "Playing..");
    EXPECT_FALSE(w.Play->isEnabled());
    EXPECT_TRUE(w.Stop->isEnabled());
    ASSERT_TRUE(waitInGui([&] { return opened.load() >= 1; }));
    // Time for a wrongly started second playback to ask for its line. Checking at once could pass
    // before it got that far.
    QTest::qWait(200);
    EXPECT_EQ(opened.load(), 1);

    QTest::mouseClick(w.Stop, Qt::LeftButton);
    EXPECT_EQ(w.statusPlay, "Stop");
    EXPECT_EQ(w.Label->text(), "Stop..");
    EXPECT_TRUE(w.Play->isEnabled());
    EXPECT_FALSE(w.Stop->isEnabled());

    QTest::mouseClick(w.Play, Qt::LeftButton);
    EXPECT_TRUE(waitInGui([&] { return opened.load() == 2; }));
    // Ends the second playback before the window and the output go out of scope.
    w.StopActionPerformed();
}

TEST_F(EncodeWindow, EmbedsSavesAndTheWatermarkComesBack) {
    EncodeGUI w;
    w.show();
    const QString mp3 = cover();
    const QByteArray text("Sonavell: pesan rahasia\r\nbaris dua");
    prepare(w, mp3, text);

    // The name gets .mp3 appended unless it already ends in exactly that, in lower case. That is
    // why upper.MP3 becomes upper.MP3.mp3 while lower.mp3 stays as it is.
    struct Case {
        QString answer;   // the name typed in the save chooser
        QString written;  // the file that appears
    } cases[] = {{"out", "out.mp3"}, {"upper.MP3", "upper.MP3.mp3"}, {"lower.mp3", "lower.mp3"}};
    for (const auto& c : cases) {
        dialogs.saveAnswers.push_back(FakeDialogs::approve(path(c.answer)));
        QString labelAtSave;
        bool onGuiThread = false;
        // The status is copied while the chooser is open because the text of the finished save
        // replaces it afterwards. The callback refers to locals of this pass, so each pass must
        // set it anew before it presses Encode.
        dialogs.onSave = [&] {
            labelAtSave = w.Label->text();
            onGuiThread = QThread::currentThread() == qApp->thread();
        };
        const int savesBefore = dialogs.saveCalls;

        QTest::mouseClick(w.Encode, Qt::LeftButton);
        // These checks stand before waitInGui on purpose: the window returns to idle through the
        // event loop, which the test does not run between the click and here.
        EXPECT_TRUE(w.isEncoding());
        EXPECT_FALSE(w.Encode->isEnabled());
        EXPECT_FALSE(w.Ecd->isEnabled()) << "the menu entry cannot start a second task";
        EXPECT_TRUE(w.bar->isVisible());
        EXPECT_EQ(w.bar->maximum(), 0) << "indeterminate";
        EXPECT_FALSE(w.Label->isVisible());

        ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
        EXPECT_EQ(dialogs.saveCalls, savesBefore + 1);
        EXPECT_TRUE(onGuiThread);
        EXPECT_TRUE(labelAtSave.startsWith("Berkas MP3 berhasil disisipi watermark dalam waktu "))
            << labelAtSave.toStdString();
        // The time, then where the text watermark's copy went.
        const QString txt = QDir::toNativeSeparators(path("watermark.txt"));
        // What follows the fixed opening is split at the semicolon: first the time, then the place
        // of the text's copy.
        const QStringList parts =
            labelAtSave.mid(QString("Berkas MP3 berhasil disisipi watermark dalam waktu ").size())
                .split("; ");
        ASSERT_EQ(parts.size(), 2) << labelAtSave.toStdString();
        // The time carries its unit.
        ASSERT_TRUE(parts[0].endsWith(" milidetik")) << parts[0].toStdString();
        bool isNumber = false;
        parts[0].chopped(QString(" milidetik").size()).toLongLong(&isNumber);
        EXPECT_TRUE(isNumber);
        EXPECT_EQ(parts[1], "teks watermark ditulis ke " + txt);
        // Both written files are named.
        EXPECT_EQ(w.Label->text(), "Berkas MP3 telah disimpan: " + QDir::toNativeSeparators(path(c.written)) +
                                       " dan " + QFileInfo(c.written).completeBaseName() +
                                       ".wav (MP3 128 kbit/s, bawaan LAME); teks watermark: " + txt);
        EXPECT_TRUE(w.Encode->isEnabled());
        EXPECT_TRUE(w.Ecd->isEnabled());
        EXPECT_FALSE(w.bar->isVisible());
        EXPECT_TRUE(w.Label->isVisible());
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_TRUE(QFileInfo::exists(path(c.written))) << c.written.toStdString();
        EXPECT_EQ(dialogs.lastFilters.at(0).getDescription(), "MP3 Format (.mp3)");
    }
    EXPECT_EQ(w.panjangbit, 8 * text.size());
    // The delay and the decoded format are kept by the mode's own panel, which is found as a child
    // of the window.
    const auto* echo = w.findChild<sonavell::gui::EncodeEchoPanel*>();
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->decodedFormat.sampleRate, 44100.0f);
    // The slider's 700 microseconds as samples at 44100 Hz: 700 / 1000 * 44100 / 1000 = 30.87.
    EXPECT_DOUBLE_EQ(echo->nilaiDelay, 700 / 1000.0 * 44100.0 / 1000.0);

    const std::string out = path("out.mp3").toStdString();
    EXPECT_TRUE(std::filesystem::exists(sonavell::ManipulasiMP3::companionPath(out)));
    sonavell::ManipulasiMP3 reader;
    // Reads the mark back with the extraction task instead of the window, so the file written is
    // judged and not the window's word for it. The task is given the marked MP3, the original
    // cover and the watermark file.
    auto back =
        sonavell::extractWatermark(reader, out, mp3.toStdString(), path("wm.txt").toStdString(), nullptr);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->bytes, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(sonavell::test::readBytes("watermark.txt"), std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(EncodeWindow, WatermarkTxtThatCannotBeWrittenIsNeverClaimed) {
    // A folder in the way stops the write whoever runs the test.
    ASSERT_TRUE(QDir(dir.path()).mkdir("watermark.txt"));
    EncodeGUI w;
    prepare(w, cover(), "Halo");
    dialogs.saveAnswers = {FakeDialogs::approve(path("ro"))};
    CoutCapture quiet;
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    // A warning, and the embedding goes on.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
    EXPECT_TRUE(dialogs.messages[0].text.startsWith("Teks watermark tidak dapat ditulis ke "))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path("ro.mp3")));
    EXPECT_TRUE(w.Label->text().startsWith("Berkas MP3 telah disimpan: ")) << w.Label->text().toStdString();
    EXPECT_FALSE(w.Label->text().contains("watermark.txt")) << w.Label->text().toStdString();
}

TEST_F(EncodeWindow, CancelledSaveSaysNothingWasSaved) {
    EncodeGUI w;
    // No save answer is queued, and the scripted chooser then acts as cancelled.
    prepare(w, cover(), "Hi");
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    EXPECT_EQ(dialogs.saveCalls, 1);
    EXPECT_EQ(w.Label->text(), "Penyimpanan dibatalkan: tidak ada berkas yang disimpan");
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(w.Encode->isEnabled());
    EXPECT_FALSE(w.bar->isVisible());
    // The embedding had finished, so a cancel must also leave none of its work behind: no
    // temporary file and no WAV.
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList({"*.wav"}, QDir::Files), QStringList{});
}

TEST_F(EncodeWindow, FailedTasksLeaveTheWindowIdleAndSayWhy) {
    struct Case {
        const char* name;
        bool badCover;       // a "cover" that is not MP3
        QString saveAnswer;  // where the save chooser points
        QString dialogStart;
        QString labelStart;
    } cases[] = {
        {"save into a missing folder", false, "missing/out",
         "Berkas MP3 tidak dapat disimpan: ", "Berkas MP3 tidak disimpan: "},
    };
    const QString good = cover();
    for (const auto& c : cases) {
        EncodeGUI w;
        w.show();
        // Messages and the count of choosers live in the fixture and would otherwise carry over
        // from one case to the next.
        dialogs.messages.clear();
        dialogs.saveCalls = 0;
        prepare(w, c.badCover ? sized("bad.mp3", 400000) : good, "Hi");
        if (!c.saveAnswer.isEmpty()) dialogs.saveAnswers.push_back(FakeDialogs::approve(path(c.saveAnswer)));
        {
            CoutCapture quiet;
            QTest::mouseClick(w.Encode, Qt::LeftButton);
            ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); })) << c.name;
        }
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.name;
        EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
        EXPECT_TRUE(dialogs.messages[0].text.startsWith(c.dialogStart))
            << dialogs.messages[0].text.toStdString();
        EXPECT_GT(dialogs.messages[0].text.size(), c.dialogStart.size()) << "the reason follows";
        EXPECT_TRUE(w.Label->text().startsWith(c.labelStart)) << w.Label->text().toStdString();
        EXPECT_FALSE(w.Label->text().startsWith("Berkas MP3 telah disimpan"));
        EXPECT_TRUE(w.Encode->isEnabled());
        EXPECT_TRUE(w.Ecd->isEnabled());
        EXPECT_FALSE(w.bar->isVisible());
        EXPECT_TRUE(w.Label->isVisible());
        EXPECT_EQ(dialogs.saveCalls, c.badCover ? 0 : 1) << c.name;
        // The save must report the missing folder and not create it.
        EXPECT_FALSE(QFileInfo::exists(path("missing")));
    }
}

TEST_F(EncodeWindow, AFileThatIsNoMp3IsRefusedByBrowse) {
    EncodeGUI w;
    const QString good = cover();
    chooseMp3(w, good);
    // Text renamed .mp3: refused at once, as not an MP3, and the cover chosen before stays.
    chooseMp3(w, writeFile("notes.mp3", QByteArray(400000, 'a')));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
    EXPECT_EQ(dialogs.messages[0].text, "Berkas notes.mp3 tidak dapat dibaca atau bukan berkas MP3.");
    EXPECT_EQ(w.fileMP3, good);
    EXPECT_EQ(w.NamaFileMP3->text(), "cover.mp3");
}

TEST_F(EncodeWindow, CloseOrExitDuringTheEmbeddingAsksNothingAndWritesNothing) {
    for (const bool viaMenu : {false, true}) {
        Main m;
        // Built on the heap because the window deletes itself some time after it is closed. The
        // QPointer turns null at that moment, which lets the test watch for it.
        QPointer<EncodeGUI> w = new EncodeGUI();
        w->show();
        w->setMain(&m);
        // Main is hidden so that finding it visible after the close shows that the Encode window
        // brought it back.
        m.hide();
        prepare(*w, cover(), "Hi");
        dialogs.saveCalls = 0;
        // A prepared answer, so that a chooser opened by mistake would really write late.mp3 and
        // be noticed by the checks below.
        dialogs.saveAnswers = {FakeDialogs::approve(path("late"))};

        QTest::mouseClick(w->Encode, Qt::LeftButton);
        ASSERT_TRUE(w->job()->isRunning());
        if (viaMenu)
            w->Exit->trigger();
        else
            QTest::mouseClick(w->Close, Qt::LeftButton);
        EXPECT_TRUE(m.isVisible());
        ASSERT_FALSE(w.isNull());
        EXPECT_FALSE(w->isVisible());
        // Carries out any deletion that is already posted. If the close had asked for one at once,
        // the window would be gone here while its task still ran.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(w.isNull()) << "kept until the embedding ends";

        EXPECT_TRUE(waitInGui([&] { return w.isNull(); })) << "disposed once the embedding has ended";
        EXPECT_EQ(dialogs.saveCalls, 0) << "no chooser after the window is gone";
        EXPECT_FALSE(QFileInfo::exists(path("late.mp3")));
        EXPECT_EQ(QDir(dir.path()).entryList({"*.wav"}, QDir::Files), QStringList{});
        EXPECT_TRUE(temporaries(dir.path()).isEmpty());
    }
}

TEST_F(EncodeWindow, HelpMenuOpensHowToEncodeAndAbout) {
    EncodeGUI w;
    w.HowTo->trigger();
    w.About->trigger();
    ::HowTo* howTo = nullptr;
    ::About* about = nullptr;
    // The help windows are top-level widgets that the Encode window does not hand out, so they are
    // looked for among those of the application. Hidden ones do not count.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* h = qobject_cast<::HowTo*>(top); h && h->isVisible()) howTo = h;
        if (auto* a = qobject_cast<::About*>(top); a && a->isVisible()) about = a;
    }
    ASSERT_NE(howTo, nullptr);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(howTo->label->text(), "How To Encode");
    // Deleted by hand so that they neither leak nor turn up in the search of a later test.
    delete howTo;
    delete about;
}

}  // namespace

namespace {

// An audio output that cannot be had, as on a machine without a sound card.
sonavell::AudioLineFactory noSoundOutput() {
    // Fails with an error text and not with a null line, so the player has a reason to report.
    return []() -> sonavell::Result<std::unique_ptr<sonavell::AudioLine>> {
        return sonavell::fail("no sound card here");
    };
}

}  // namespace

TEST_F(EncodeWindow, PlaybackThatCannotStartReturnsToIdleAndWarns) {
    EncodeGUI w(noSoundOutput());
    chooseMp3(w, cover());
    testing::internal::CaptureStderr();
    QTest::mouseClick(w.Play, Qt::LeftButton);
    // The result is kept and asserted after the capture has ended. An ASSERT at this point could
    // leave the test with stderr still captured, and gtest allows one such capture at a time.
    const bool warned = waitInGui([&] { return !dialogs.messages.empty(); }, 10000);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(warned);
    EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
    // In the window's words; the player's English detail stays on the console.
    EXPECT_EQ(dialogs.messages[0].text, "Berkas MP3 tidak dapat diputar: Keluaran audio tidak tersedia.");
    EXPECT_TRUE(w.Play->isEnabled());
    EXPECT_NE(w.Label->text(), "Playing..");
    // The state has to fall back to Stop, since a state left at Play would make the window ignore
    // the next press.
    EXPECT_EQ(w.statusPlay, "Stop");
    // Play can be tried again.
    QTest::mouseClick(w.Play, Qt::LeftButton);
    EXPECT_EQ(w.statusPlay, "Play");
    testing::internal::CaptureStderr();
    // The second failure is reported just like the first, so the warning is not given merely once
    // per window.
    EXPECT_TRUE(waitInGui([&] { return dialogs.messages.size() == 2; }, 10000));
    testing::internal::GetCapturedStderr();
}

TEST_F(EncodeWindow, SavingOverTheCoverIsRefusedAndAskedAgain) {
    EncodeGUI w;
    w.show();
    const QString mp3 = cover();
    // Read before anything is embedded, to compare with the file after the two refused saves.
    const auto coverBytes = sonavell::test::readBytes(mp3.toStdString());
    prepare(w, mp3, "Hi");
    // The cover itself, then its name without ".mp3" (the rule appends it), then a name of its own.
    dialogs.saveAnswers = {FakeDialogs::approve(mp3), FakeDialogs::approve(path("cover")),
                           FakeDialogs::approve(path("marked"))};
    // While the approved save writes: the bar runs, Close and Exit wait.
    bool barDuringSave = false, closeDuringSave = true, exitDuringSave = true, saving = false;
    dialogs.onSave = [&] {
        // The save has not begun while the chooser is open, so the window is looked at from a
        // timer that fires after the chooser has returned. Each of the three choosers starts one,
        // and the values of the last to fire remain.
        QTimer::singleShot(0, &w, [&] {
            saving = w.isSaving();
            barDuringSave = w.bar->isVisible();
            closeDuringSave = w.Close->isEnabled();
            exitDuringSave = w.Exit->isEnabled();
        });
    };
    CoutCapture quiet;
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    EXPECT_EQ(dialogs.saveCalls, 3);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    for (const auto& m : dialogs.messages) {
        EXPECT_EQ(m.title, "Peringatan");
        EXPECT_TRUE(m.text.contains("tidak boleh menimpa berkas MP3 asal")) << m.text.toStdString();
    }
    EXPECT_EQ(sonavell::test::readBytes(mp3.toStdString()), coverBytes) << "the cover is untouched";
    // The companion would have been named after the cover, so a refused name must not leave that
    // file either.
    EXPECT_FALSE(QFileInfo::exists(path("cover.wav")));
    EXPECT_TRUE(QFileInfo::exists(path("marked.mp3")));
    EXPECT_TRUE(QFileInfo::exists(path("marked.wav")));
    EXPECT_EQ(w.NamaFileMP3->text(), "cover.mp3");
    EXPECT_TRUE(saving);
    EXPECT_TRUE(barDuringSave);
    EXPECT_FALSE(closeDuringSave);
    EXPECT_FALSE(exitDuringSave);
    EXPECT_TRUE(w.Close->isEnabled());
    EXPECT_TRUE(w.Exit->isEnabled());
    EXPECT_FALSE(w.isSaving());
}

TEST_F(EncodeWindow, CloseBoxDuringASaveEndsTheProgramOnlyWhenBothFilesAreWritten) {
    std::vector<int> exits;
    QStringList leftAtExit;
    bool bothAtExit = false;
    // Takes the place of the real exit, so the test process goes on. The files are looked at
    // inside the handler because what counts is their state at the moment of leaving, not after
    // the wait.
    sonavell::gui::setExitForTests([&](int status) {
        exits.push_back(status);
        leftAtExit = temporaries(dir.path());
        bothAtExit = QFileInfo::exists(path("out.mp3")) && QFileInfo::exists(path("out.wav"));
    });
    {
        EncodeGUI w;
        w.show();
        // Long enough that the close box lands while the files are being written.
        prepare(w,
                QString::fromStdString(
                    sonavell::test::makeMp3(dir.path().toStdString(), "long.mp3", 44100, 2, 20.0)),
                "Hi");
        dialogs.saveAnswers = {FakeDialogs::approve(path("out"))};
        // Starting values opposite to those expected, so a timer that never fired would not pass.
        bool savingAtClose = false, exitedAtClose = true, shownAfterClose = false;
        QString barAfterClose, statusAfterClose;
        dialogs.onSave = [&] {
            QTimer::singleShot(0, &w, [&] {
                savingAtClose = w.isSaving();
                // close() takes the path of the window's close box, which ends the program, unlike
                // the Close button that goes back to Main.
                w.close();
                exitedAtClose = !exits.empty();
                // The window stays and says why, rather than vanishing while it still writes.
                shownAfterClose = w.isVisible();
                barAfterClose = w.bar->format();
                statusAfterClose = w.Label->text();
            });
        };
        QTest::mouseClick(w.Encode, Qt::LeftButton);
        EXPECT_TRUE(waitInGui([&] { return !exits.empty(); }));
        EXPECT_TRUE(savingAtClose) << "the close box was pressed during the save";
        EXPECT_FALSE(exitedAtClose) << "the program waits for the files";
        EXPECT_TRUE(shownAfterClose);
        EXPECT_TRUE(barAfterClose.contains("Sonavell ditutup setelah berkas selesai ditulis"))
            << barAfterClose.toStdString();
        EXPECT_EQ(statusAfterClose, "Sonavell ditutup setelah berkas selesai ditulis");
        // The recorded exit returns, so the window still has to finish its task before the block
        // destroys it.
        ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    }
    // The handler refers to locals of this test, so it has to be removed before they go out of
    // scope.
    sonavell::gui::setExitForTests(nullptr);
    // Exactly one exit, with status 0: neither the close nor the end of the save asks for a second
    // one.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(bothAtExit);
    EXPECT_TRUE(leftAtExit.isEmpty()) << leftAtExit.join(' ').toStdString();
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

// The close box and a termination signal, during the embedding and during the save: the program ends with
// both finished files or with none, and never with a temporary file.
TEST_F(EncodeWindow, LeavingTheProgramMidTaskLeavesBothFilesOrNone) {
    // Must come before the first raise: without a handler, SIGTERM would end the test program
    // itself.
    sonavell::gui::exitOnTerminationSignals();
    const QString longCover =
        QString::fromStdString(sonavell::test::makeMp3(dir.path().toStdString(), "long.mp3", 44100, 2, 20.0));
    struct Case {
        const char* name;
        bool bySignal;
        bool duringSave;  // else during the embedding
        // The usual shell convention for an end by signal, 128 plus its number: 143 where SIGTERM
        // is 15.
        int status;
    } cases[] = {
        {"close box, embedding", false, false, 0},
        {"SIGTERM, embedding", true, false, 128 + SIGTERM},
        {"SIGTERM, save", true, true, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        std::vector<int> exits;
        QStringList leftAtExit, filesAtExit;
        // Starts at -1, so a handler that never ran is not mistaken for an exit with no chooser
        // opened.
        int choosersAtExit = -1;
        sonavell::gui::setExitForTests([&](int status) {
            exits.push_back(status);
            choosersAtExit = dialogs.saveCalls;
            leftAtExit = temporaries(dir.path());
            filesAtExit = QDir(dir.path()).entryList({"out.*"}, QDir::Files);
        });
        {
            EncodeGUI w;
            w.show();
            prepare(w, longCover, "Hi");
            dialogs.saveCalls = 0;
            // A program that really ended would ask nothing more: the test's chooser is cancelled.
            dialogs.saveAnswers.clear();
            if (c.duringSave) dialogs.saveAnswers = {FakeDialogs::approve(path("out"))};
            // One way out for each case. The cases that leave during the embedding call it right
            // after the click, the other one from a timer that the save chooser starts.
            const auto leave = [&] {
                if (c.bySignal)
                    std::raise(SIGTERM);
                else
                    w.close();
            };
            dialogs.onSave = [&] {
                if (c.duringSave) QTimer::singleShot(0, &w, [&] { leave(); });
            };
            QTest::mouseClick(w.Encode, Qt::LeftButton);
            // Called with no event loop run since the click, so the window still counts as
            // encoding however fast the task is.
            if (!c.duringSave) leave();
            EXPECT_TRUE(waitInGui([&] { return !exits.empty(); })) << c.name;
            // While embedding there is nothing to wait for: the program ends before any chooser.
            EXPECT_EQ(choosersAtExit, c.duringSave ? 1 : 0) << c.name;
            // As the exit is only recorded, the task runs on and may still open a chooser. The
            // window must be idle before it is destroyed.
            ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); })) << c.name;
        }
        sonavell::gui::setExitForTests(nullptr);
        EXPECT_EQ(exits, std::vector<int>{c.status}) << c.name;
        EXPECT_TRUE(leftAtExit.isEmpty()) << c.name << ": " << leftAtExit.join(' ').toStdString();
        const QStringList expected = c.duringSave ? QStringList{"out.mp3", "out.wav"} : QStringList{};
        EXPECT_EQ(filesAtExit, expected) << c.name;
        // Clears the way for the next case, whose list of files must come from its own run.
        for (const QString& f : QDir(dir.path()).entryList({"out.*"}, QDir::Files)) QFile::remove(path(f));
    }
}

TEST_F(EncodeWindow, Utf8TextIsShownAsUtf8AndComesBackExactly) {
    const QByteArray utf8 =
        QString::fromUtf8("Hak cipta \u00A9 2026 \u2014 Sonavell\u2026 caf\u00E9").toUtf8();
    EncodeGUI w;
    const QString mp3 = cover();
    prepare(w, mp3, utf8);
    EXPECT_EQ(w.watermark->toPlainText(), QString::fromUtf8(utf8)) << "no mojibake in the preview";
    dialogs.saveAnswers = {FakeDialogs::approve(path("utf8"))};
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    // panjang counts bytes, which are more than the characters here because the accented letters
    // and signs take two or three each.
    EXPECT_EQ(w.panjang, utf8.size()) << "the file's bytes are embedded";
    EXPECT_EQ(sonavell::test::readBytes("watermark.txt"), std::vector<uint8_t>(utf8.begin(), utf8.end()));

    DecodeGUI d;
    // The answers are used up in this order by the three Browse calls below: the marked MP3, the
    // original cover, the watermark file.
    dialogs.openAnswers = {FakeDialogs::approve(path("utf8.mp3")), FakeDialogs::approve(mp3),
                           FakeDialogs::approve(path("wm.txt"))};
    d.BrowseActionPerformed();
    d.BrowseMP3ActionPerformed();
    d.BrowseWMActionPerformed();
    CoutCapture quiet;
    QTest::mouseClick(d.Decode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !d.isExtracting(); }));
    EXPECT_TRUE(dialogs.messages.empty());
    // The whole way round: the text read out of the saved MP3 and shown by the Decode window
    // equals the text that went in.
    EXPECT_EQ(d.WMPreview->toPlainText(), QString::fromUtf8(utf8));
}

TEST_F(EncodeWindow, StatusLineShowsTheFileActuallyChosen) {
    EncodeGUI w;
    const QString mp3 = sized("song.mp3", 400000);
    const QString wm = writeFile("wm.txt", "Hi");
    // A whole path typed while the chooser shows another folder.
    dialogs.openAnswers = {{true, mp3, "/somewhere/else", "song.mp3"},
                           {true, wm, "/somewhere/else", "wm.txt"}};
    w.BrowseActionPerformed();
    EXPECT_EQ(w.Label->text(), "Berkas MP3 : " + QDir::toNativeSeparators(mp3));
    w.BrowseWMActionPerformed();
    EXPECT_EQ(w.Label->text(), "Berkas Watermark : " + QDir::toNativeSeparators(wm));
}

namespace {

// A file's bytes, for checking that it was left as it was.
QByteArray contentOf(const QString& file) {
    QFile f(file);
    // A file that cannot be opened reads as empty, which differs from the texts the tests look
    // for.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_F(EncodeWindow, SaveAsksBeforeReplacingFilesThisRunDidNotWrite) {
    EncodeGUI w;
    w.show();
    prepare(w, cover(), "Hi");
    // The user's own out.mp3 and out.wav: the name "out" gets ".mp3" appended, so the chooser asked about
    // neither.
    writeFile("out.mp3", "user mp3");
    writeFile("out.wav", "user wav");
    dialogs.saveAnswers = {FakeDialogs::approve(path("out")), FakeDialogs::approve(path("other"))};
    // One No for the single question expected. The second name, other, is free and so needs no
    // answer.
    dialogs.yesNoAnswers = {false};
    CoutCapture quiet;
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    // One question covers both files, and each is named in it, so the user is not asked twice for
    // one save.
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].title, "Peringatan");
    for (const char* name : {"out.mp3", "out.wav"})
        EXPECT_TRUE(dialogs.questions[0].text.contains(QDir::toNativeSeparators(path(name))))
            << name << " in " << dialogs.questions[0].text.toStdString();
    // No: the chooser asks again, and the user's files stay.
    EXPECT_EQ(dialogs.saveCalls, 2);
    EXPECT_EQ(contentOf(path("out.mp3")), "user mp3");
    EXPECT_EQ(contentOf(path("out.wav")), "user wav");
    EXPECT_TRUE(w.Label->text().startsWith(
        "Berkas MP3 telah disimpan: " + QDir::toNativeSeparators(path("other.mp3")) + " dan other.wav"))
        << w.Label->text().toStdString();

    // The companion alone, chosen as NAME.mp3 (the chooser's own question covered the MP3): asked; Yes.
    writeFile("again.wav", "user wav");
    dialogs.saveAnswers = {FakeDialogs::approve(path("again.mp3"))};
    dialogs.yesNoAnswers = {true};
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    ASSERT_EQ(dialogs.questions.size(), 2u);
    EXPECT_TRUE(dialogs.questions[1].text.contains(QDir::toNativeSeparators(path("again.wav"))));
    // The MP3 is left out because again.mp3 does not exist: the question lists just what would be
    // replaced.
    EXPECT_FALSE(dialogs.questions[1].text.contains("again.mp3")) << dialogs.questions[1].text.toStdString();
    EXPECT_NE(contentOf(path("again.wav")), "user wav");

    // Files this run wrote are replaced without a question.
    dialogs.saveAnswers = {FakeDialogs::approve(path("other"))};
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    EXPECT_EQ(dialogs.questions.size(), 2u);
    EXPECT_TRUE(w.Label->text().startsWith("Berkas MP3 telah disimpan: ")) << w.Label->text().toStdString();
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(EncodeWindow, TheUsersWatermarkTxtIsReplacedOnlyWhenTheUserSaysSo) {
    writeFile("watermark.txt", "catatan saya");
    const QString txt = QDir::toNativeSeparators(path("watermark.txt"));
    EncodeGUI w;
    prepare(w, cover(), "Hi");
    CoutCapture quiet;
    struct Case {
        bool yes;
        bool asked;
        QByteArray left;  // watermark.txt afterwards
    } cases[] = {{false, true, "catatan saya"}, {true, true, "Hi"}, {false, false, "Hi"}};
    std::size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yes);
        // The same name each time: from the second pass on both output files exist, but this run
        // wrote them, so the questions counted are those about watermark.txt.
        dialogs.saveAnswers = {FakeDialogs::approve(path("out"))};
        dialogs.yesNoAnswers = {c.yes};
        QTest::mouseClick(w.Encode, Qt::LeftButton);
        ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
        if (c.asked) {
            ASSERT_EQ(dialogs.questions.size(), ++asked);
            EXPECT_TRUE(dialogs.questions.back().text.contains(txt))
                << dialogs.questions.back().text.toStdString();
        }
        // Written by this run once the user said yes: not asked about again.
        EXPECT_EQ(dialogs.questions.size(), asked);
        EXPECT_EQ(contentOf(path("watermark.txt")), c.left);
        const QString status = w.Label->text();
        EXPECT_TRUE(status.startsWith("Berkas MP3 telah disimpan: ")) << status.toStdString();
        // The status tells the two outcomes apart: it names the copy when it was written, and says
        // the existing file was left alone when it was not.
        if (c.left == "Hi")
            EXPECT_TRUE(status.endsWith("; teks watermark: " + txt)) << status.toStdString();
        else
            EXPECT_TRUE(status.endsWith("; " + txt +
                                        " yang sudah ada dibiarkan, teks watermark tidak ditulis ke sana"))
                << status.toStdString();
        // The third pass leaves its answer unused, so the list is emptied after each pass.
        dialogs.yesNoAnswers.clear();
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(EncodeWindow, AnEmptyWatermarkADeletedCoverOrAMissingFolderIsSaidSo) {
    EncodeGUI w;
    const QString mp3 = cover();
    chooseMp3(w, mp3);
    // An empty file passes the size check of Browse and is taken as chosen. It is Encode that
    // refuses it, with words of its own and not those for a missing choice.
    chooseWatermark(w, writeFile("kosong.txt", ""));
    w.alpha2->setChecked(true);
    CoutCapture quiet;
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_FALSE(dialogs.messages[0].text.contains("belum memilih"))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.startsWith("Berkas watermark kosong.txt kosong."))
        << dialogs.messages[0].text.toStdString();
    EXPECT_FALSE(w.isEncoding());

    // A save into a folder that is not there: the reason, not only that it failed.
    chooseWatermark(w, writeFile("wm.txt", "Hi"));
    // The folder gone does not exist. The embedding itself succeeds, so the failure comes from the
    // save.
    dialogs.saveAnswers = {FakeDialogs::approve(path("gone/out"))};
    dialogs.messages.clear();
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isEncoding(); }));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains("Folder untuk berkas out."))
        << dialogs.messages[0].text.toStdString();

    // A cover deleted after it was chosen is missing, not damaged.
    ASSERT_TRUE(QFile::remove(mp3));
    dialogs.messages.clear();
    testing::internal::CaptureStderr();
    QTest::mouseClick(w.Encode, Qt::LeftButton);
    // Kept in a variable so that stderr is released before an ASSERT can leave the test.
    const bool ended = waitInGui([&] { return !w.isEncoding(); });
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const QString said = dialogs.messages[0].text;
    EXPECT_TRUE(said.contains("Berkas cover.mp3 tidak ada")) << said.toStdString();
    EXPECT_FALSE(said.contains("rusak")) << said.toStdString();
}

TEST_F(EncodeWindow, PlayWithoutAFileWarnsAndStopOrCloseEndsTheSound) {
    // Slow writes: a playback left alone would go on for seconds and end with a drain.
    auto output = std::make_shared<sonavell::test::RecordingOutput>();
    output->later = sonavell::test::onWrite([](int) { QThread::msleep(10); });
    const QString song =
        QString::fromStdString(sonavell::test::makeMp3(dir.path().toStdString(), "lagu.mp3", 44100, 2, 20.0));
    // Tells a stopped playback from one that ran to its end: the log must finish with close and
    // contain a stop but no drain. It waits up to three seconds, since the line is closed some
    // time after the request.
    const auto endedByStop = [](const std::shared_ptr<sonavell::test::LineLog>& log) {
        const auto closed = [&] {
            const auto events = log->eventsWithoutWrites();
            return !events.empty() && events.back() == "close";
        };
        if (!waitInGui(closed, 3000)) return false;
        const auto events = log->eventsWithoutWrites();
        return std::find(events.begin(), events.end(), "stop") != events.end() &&
               std::find(events.begin(), events.end(), "drain") == events.end();
    };
    {
        // Close disposes of the window later, as a window built on the heap.
        auto* left = new EncodeGUI(sonavell::test::RecordingOutput::sharedFactory(output));
        QPointer<EncodeGUI> gone = left;
        EncodeGUI& w = *left;
        w.PlayActionPerformed();
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
        EXPECT_EQ(dialogs.messages[0].text, "Anda belum memilih berkas MP3 yang akan diputar");
        EXPECT_TRUE(w.statusPlay.isEmpty());

        chooseMp3(w, song);
        // Stop ends the playback; Play then starts the file from its beginning.
        w.PlayActionPerformed();
        // Each opened line has its own log, numbered from 0 in the order of opening, and the wait
        // is needed because the line is opened after Play has returned.
        auto first = output->waitLog(0);
        ASSERT_TRUE(first && first->waitWrites(3));
        w.StopActionPerformed();
        EXPECT_TRUE(endedByStop(first));
        w.PlayActionPerformed();
        auto second = output->waitLog(1);
        ASSERT_TRUE(second && second->waitWrites(1));
        {
            // The second playback is still writing, so its bytes are read under the log's lock.
            // The first log is locked in the same way.
            std::lock_guard a(first->m), b(second->m);
            const std::size_t n = std::min<std::size_t>(4096, second->bytes.size());
            // Equal first bytes, up to 4096 of them, show that Play began the song again and did
            // not go on from where Stop left it.
            EXPECT_TRUE(std::equal(second->bytes.begin(), second->bytes.begin() + n, first->bytes.begin()));
        }
        // Close leaves the window and its sound.
        w.CloseActionPerformed();
        EXPECT_EQ(w.statusPlay, "Stop");
        EXPECT_TRUE(endedByStop(second));
        EXPECT_TRUE(waitInGui([&] { return !gone; }));
    }
    // A window that goes takes its sound with it.
    {
        // On the stack this time, with neither Stop nor Close called: the end of the block
        // destroys the window while it plays.
        EncodeGUI w(sonavell::test::RecordingOutput::sharedFactory(output));
        chooseMp3(w, song);
        w.PlayActionPerformed();
        ASSERT_TRUE(output->waitLog(2) && output->waitLog(2)->waitWrites(1));
    }
    // The log can still be read because the output holds it and outlives the window.
    EXPECT_TRUE(endedByStop(output->waitLog(2)));
}
