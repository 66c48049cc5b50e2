/*
 * Drives the decode window by clicks and menu triggers, with fakes in place of the file choosers
 * and message boxes and, in the playback test, of the audio line. The fixture marks one cover MP3
 * with a text and with a GIF, shares those files between its tests, and gives each test a fresh
 * working directory, since image results are written there. An extraction test queues the chooser
 * answers, clicks the matching buttons, presses Decode and runs the event loop until
 * isExtracting() is false; only then are the result views settled. Other tests hand bytes straight
 * to setWM() to check display and file numbering without a worker.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "FakeDialogs.h"
#include "GUI/DecodeGUI.h"
#include "GUI/HowTo.h"
#include "GUI/WorkerJob.h"
#include "audio/ManipulasiMP3.h"
#include "gui/GuiWait.h"
#include "support/FakeAudio.h"
#include "support/TestSupport.h"
#include "watermark/echo/EchoTask.h"
#include "watermark/shared/Verdict.h"

using sonavell::test::FakeDialogs;

namespace {

namespace fs = std::filesystem;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

using sonavell::test::waitInGui;

// A 2x1 GIF: one red and one blue pixel.
const std::vector<uint8_t> kGif = {'G',  'I',  'F',  '8',  '9',  'a',  0x02, 0x00, 0x01, 0x00, 0x80, 0x00,
                                   0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00,
                                   0x02, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x0A, 0x00, 0x3B};

// One cover and two files marked by the embedding core: a text with a non-ASCII character, and the GIF.
struct Marked {
    sonavell::test::TempDir dir;
    fs::path cover, textWm, markedText, gifWm, markedGif;
    // Eleven bytes, so 88 bits, the total that the mismatch verdict names. 0xE9 followed by '!' is
    // not valid UTF-8; the window must therefore show it as Latin-1.
    std::vector<uint8_t> text{'S', 'o', 'n', 'a', 'v', 'e', 'l', 'l', ' ', 0xE9, '!'};

    Marked() {
        cover = sonavell::test::makeMp3(dir.path(), "cover.mp3", 44100, 2, 2.0);
        textWm = dir / "pesan.txt";
        gifWm = dir / "logo.gif";
        // The watermark files hold the very bytes that are embedded below, so an extraction
        // compared with them must report a match.
        sonavell::test::writeBytes(textWm, text);
        sonavell::test::writeBytes(gifWm, kGif);
        markedText = embed(text, "marked-text.mp3");
        markedGif = embed(kGif, "marked-gif.mp3");
    }

    // Marks the cover with the payload and saves the result under the given name. Failures are
    // thrown because gtest's ASSERT macros need a function returning void; SetUp() turns the
    // exception into a test failure.
    fs::path embed(const std::vector<uint8_t>& payload, const std::string& name) {
        sonavell::ManipulasiMP3 mp3;
        auto out = sonavell::embedWatermark(mp3, cover, payload, 0.5, 500);
        if (!out) throw std::runtime_error(out.error());
        const fs::path target = dir / name;
        if (auto saved = mp3.Save(out->pcm, out->format, target.string()); !saved)
            throw std::runtime_error(saved.error());
        return target;
    }
};

class DecodeWindow : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete marked;
        // Back to null, so that a repeated run of the suite in the same process builds the files
        // again instead of using freed ones.
        marked = nullptr;
    }

    // Image results go to the working directory.
    void SetUp() override {
        // The first test pays for the encoding and the later ones reuse it. If the constructor
        // throws, the pointer stays null and the next test tries again.
        if (!marked) {
            try {
                marked = new Marked();
            } catch (const std::exception& e) {
                FAIL() << "cannot make the marked files: " << e.what();
            }
        }
        ASSERT_TRUE(work.isValid());
        // Remembered before the switch: TearDown() goes back there while the temporary folder
        // still exists, as the member that removes it is destroyed only afterwards.
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work.path()));
    }
    void TearDown() override { QDir::setCurrent(previousDir); }

    // Makes all three choices through the choosers. The answers are queued in the order of the
    // clicks below: marked file, original, watermark. The assignment also drops answers left from
    // before, so a second call in one test starts clean.
    void choose(DecodeGUI& w, const fs::path& markedMp3, const fs::path& original,
                const fs::path& watermark) {
        dialogs.openAnswers = {FakeDialogs::approve(q(markedMp3)), FakeDialogs::approve(q(original)),
                               FakeDialogs::approve(q(watermark))};
        QTest::mouseClick(w.Browse, Qt::LeftButton);
        QTest::mouseClick(w.BrowseMP3, Qt::LeftButton);
        QTest::mouseClick(w.BrowseWM, Qt::LeftButton);
    }

    // Static, because gtest creates a new fixture object for each test. Tests must leave these
    // files unchanged; the one that needs a different watermark writes its own copy.
    static Marked* marked;
    FakeDialogs dialogs;
    QTemporaryDir work;
    QString previousDir;
};

Marked* DecodeWindow::marked = nullptr;

// The state before and after a run. It asks isVisibleTo() and not isVisible(): children of a
// window that was never shown are not visible, whereas isVisibleTo() tells whether showing the
// window would reveal them.
void expectIdle(const DecodeGUI& w) {
    EXPECT_FALSE(w.isExtracting());
    EXPECT_TRUE(w.Decode->isEnabled());
    EXPECT_FALSE(w.bar->isVisibleTo(&w));
    EXPECT_TRUE(w.Label->isVisibleTo(&w));
}

}  // namespace

TEST_F(DecodeWindow, ControlsMenusAndStartState) {
    DecodeGUI w;
    EXPECT_EQ(w.windowTitle(), "Decode");
    EXPECT_EQ(w.centralWidget()->size(), QSize(500, 430));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "not resizable";

    // The result views share one place, and the bar takes the status line's.
    EXPECT_EQ(w.bar->geometry(), w.Label->geometry());
    EXPECT_EQ(w.Label->geometry(), QRect(0, 400, 500, 30));
    EXPECT_TRUE(w.scroll->geometry().contains(w.pancing->geometry()));
    for (QLineEdit* e : {w.NamaFileMP3, w.NamaFileMP3Asal, w.NamaFileWM}) EXPECT_TRUE(e->isReadOnly());
    // Measures each text in the label's own font, so a longer wording or another font that no
    // longer fits fails here with the text in the message.
    for (auto* l : w.findChildren<QLabel*>())
        EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width())
            << l->text().toStdString() << " is cut off";
    EXPECT_EQ(w.scroll->widget(), w.WMPreview);
    EXPECT_TRUE(w.WMPreview->isReadOnly());
    EXPECT_EQ(w.Label->font().family(), "Tahoma");
    EXPECT_EQ(w.Label->font().pixelSize(), 10);
    EXPECT_FALSE(w.Label->font().bold());

    // Before any result the placeholder is in view, and the text view, the picture and the bar are
    // hidden.
    EXPECT_FALSE(w.scroll->isVisibleTo(&w));
    EXPECT_FALSE(w.WMPreview->isVisibleTo(&w));
    EXPECT_FALSE(w.bar->isVisibleTo(&w));
    EXPECT_FALSE(w.icon->isVisibleTo(&w));
    EXPECT_TRUE(w.pancing->isVisibleTo(&w));
    EXPECT_TRUE(w.Play->isEnabled());
    EXPECT_TRUE(w.Stop->isEnabled());

    // Menu texts as the user reads them: the '&' that marks a shortcut letter is removed and a
    // separator becomes "-", so one list comparison checks entries, order and grouping.
    auto titles = [](const QList<QAction*>& actions) {
        QStringList out;
        for (auto* a : actions) out << (a->isSeparator() ? "-" : QString(a->text()).remove(QChar('&')));
        return out;
    };
    EXPECT_EQ(w.menuBar(), w.jMenuBar1);
    EXPECT_EQ(titles(w.jMenuBar1->actions()), QStringList({"File", "Mode", "Help"}));
    EXPECT_EQ(titles(w.File->actions()),
              QStringList({"Open MP3", "Open MP3 Original", "Open Watermark", "-", "Exit"}));
    EXPECT_EQ(titles(w.Help->actions()), QStringList({"About", "How To"}));

    // The two windows opened here are looked up among the application's top-level widgets, and
    // only visible ones count. QPointer turns null if a window is deleted, so the pointers cannot
    // dangle.
    w.HowTo->trigger();
    w.About->trigger();
    QPointer<HowTo> help;
    QPointer<About> about;
    for (QWidget* t : QApplication::topLevelWidgets()) {
        if (auto* h = qobject_cast<HowTo*>(t); h && h->isVisible()) help = h;
        if (auto* a = qobject_cast<About*>(t); a && a->isVisible()) about = a;
    }
    ASSERT_TRUE(help);
    EXPECT_EQ(help->label->text(), "How To Decode");
    ASSERT_TRUE(about);
    help->close();
    about->close();
}

TEST_F(DecodeWindow, ChoosersKeepTheEarlierChoiceUnlessANewOneIsAccepted) {
    DecodeGUI w;
    // One row per chooser: its button, its menu entry, the filters it offers, the member and name
    // field it fills, the status prefix, and one name it accepts and one it refuses. "lagu.MP3"
    // shows that the case of the extension does not matter, "asli.mp3.bak" that only the last
    // extension counts.
    struct Case {
        std::function<void()> press;
        QAction* menuItem;
        QStringList filters;
        QString* field;
        QLineEdit* name;
        QString prefix, goodName, badName;
    } cases[] = {
        {[&] { QTest::mouseClick(w.Browse, Qt::LeftButton); },
         w.Open,
         {"MP3 Format (.mp3)"},
         &w.fileMP3,
         w.NamaFileMP3,
         "Berkas MP3 : ",
         "lagu.MP3",
         "lagu.wav"},
        {[&] { QTest::mouseClick(w.BrowseMP3, Qt::LeftButton); },
         w.OpenMP3,
         {"MP3 Format (.mp3)"},
         &w.fileMP3Asal,
         w.NamaFileMP3Asal,
         "Berkas MP3 Asal: ",
         "asli.mp3",
         "asli.mp3.bak"},
        {[&] { QTest::mouseClick(w.BrowseWM, Qt::LeftButton); },
         w.OpenWM,
         {"Text Format (.txt)", "Icon Format (.gif)"},
         &w.fileWM,
         w.NamaFileWM,
         "Berkas WM : ",
         "logo.gif",
         "logo.png"},
    };
    const QDir dir(work.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix.toStdString());
        // The accepted choice goes through the button and the refused ones below through the menu
        // entry, so both ways into the chooser are exercised.
        dialogs.openAnswers = {FakeDialogs::approve(dir.filePath(c.goodName))};
        c.press();
        QStringList offered;
        for (const auto& f : dialogs.lastFilters) offered << QString::fromStdString(f.getDescription());
        EXPECT_EQ(offered, c.filters);
        // Index of the last filter: 0 for the MP3 choosers, 1 for the watermark chooser, where
        // that is the GIF filter.
        EXPECT_EQ(dialogs.lastSelected, c.filters.size() - 1) << "the last filter is preselected";
        EXPECT_EQ(*c.field, dir.filePath(c.goodName));
        EXPECT_EQ(c.name->text(), c.goodName);
        // The status line shows the whole path with the platform's separators, while the name
        // field has the file name alone.
        const QString status =
            c.prefix + QDir::toNativeSeparators(work.path()) + QDir::separator() + c.goodName;
        EXPECT_EQ(w.Label->text(), status);

        // Cancelled with nothing selected, cancelled with another file selected, or approved with a type
        // the filters refuse: the earlier choice stays, file and texts together.
        const sonavell::gui::FileChoice kept[] = {FakeDialogs::cancel(),
                                                  FakeDialogs::cancel(dir.filePath("lain.mp3")),
                                                  FakeDialogs::approve(dir.filePath(c.badName))};
        for (const auto& answer : kept) {
            dialogs.openAnswers = {answer};
            c.menuItem->trigger();
            EXPECT_EQ(*c.field, dir.filePath(c.goodName));
            EXPECT_EQ(c.name->text(), c.goodName);
            EXPECT_EQ(w.Label->text(), status);
        }
    }
    // Cancelled and refused choices are silent: none of the nine answers above may raise a
    // message.
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(DecodeWindow, MissingChoicesAreListedAndNothingStarts) {
    // The message is the plain concatenation of the parts that apply. The second and third part
    // bring their own line break, so a message with only one of them begins with an empty line, as
    // the second and fourth case expect.
    const QString mp3 = "Anda belum memilih berkas MP3";
    const QString asal = "\nAnda belum memilih berkas MP3 asal";
    const QString wmAsal = "\nAnda belum memilih berkas watermark asal";
    struct Case {
        bool haveMp3, haveAsal, haveWm;
        QString message;
    } cases[] = {
        {false, false, false, mp3 + asal + wmAsal},
        {true, false, true, asal},
        {false, true, true, mp3},
        {true, true, false, wmAsal},
        {false, true, false, mp3 + wmAsal},
    };
    for (const auto& c : cases) {
        DecodeGUI w;
        // Only the name fields are set and no chooser is used, so the missing choices must be
        // found from the displayed names.
        w.NamaFileMP3->setText(c.haveMp3 ? "a.mp3" : "");
        w.NamaFileMP3Asal->setText(c.haveAsal ? "b.mp3" : "");
        w.NamaFileWM->setText(c.haveWm ? "c.txt" : "");
        dialogs.messages.clear();
        QTest::mouseClick(w.Decode, Qt::LeftButton);
        // Must stop the test on failure, because the next lines index the first message.
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, c.message);
        EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
        EXPECT_FALSE(dialogs.messages[0].hasParent) << "the dialog has no owner window";
        // A worker gives the job a thread name, as the text round trip checks, so an empty one
        // means none was created.
        EXPECT_TRUE(w.job()->threadName().isEmpty()) << "no worker started";
        expectIdle(w);
    }
}

TEST_F(DecodeWindow, TextRoundTripShowsTheOriginalText) {
    DecodeGUI w;
    // A text the run has to replace; the pattern below would not match if the status line were
    // left alone.
    w.Label->setText("sebelum");
    choose(w, marked->markedText, marked->cover, marked->textWm);
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    // The click is delivered directly and the event loop has not run since, so these checks see
    // the state the click handler left, before any result can be shown.
    EXPECT_FALSE(w.Decode->isEnabled());
    EXPECT_TRUE(w.bar->isVisibleTo(&w));
    EXPECT_EQ(w.job()->threadName(), "Encoding thread");

    ASSERT_TRUE(waitInGui([&] { return !w.isExtracting(); }));
    // The streamed text is evaluated only when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text.toStdString();
    expectIdle(w);
    EXPECT_EQ(w.WMPreview->toPlainText(), QString::fromUtf8("Sonavell \u00E9!"));
    EXPECT_TRUE(w.scroll->isVisibleTo(&w));
    EXPECT_TRUE(w.WMPreview->isVisibleTo(&w));
    EXPECT_FALSE(w.pancing->isVisibleTo(&w));
    // The processing time varies from run to run, so the pattern accepts any number and fixes
    // everything around it.
    EXPECT_TRUE(
        QRegularExpression(
            "^Waktu Pemrosesan Sinyal = \\d+ milidetik\\. Watermark cocok dengan berkas watermark asal$")
            .match(w.Label->text())
            .hasMatch())
        << w.Label->text().toStdString();
    EXPECT_EQ(w.ext, "txt");
    // The length is kept in bits: 11 bytes give 88.
    EXPECT_EQ(w.PanjangWM, 8 * static_cast<std::int64_t>(marked->text.size()));
    EXPECT_TRUE(QDir(work.path()).entryList(QDir::Files).isEmpty()) << "a text result writes no file";
}

// A watermark file that differs from the embedded one: the recovered text is still shown, with the verdict.
TEST_F(DecodeWindow, MismatchingWatermarkShowsTheTextWithTheVerdict) {
    std::vector<uint8_t> changed = marked->text;
    // 0x53 becomes 0x73, which differs in the single bit 0x20, hence "1 dari 88".
    changed[0] = 's';  // 'S' in lower case: one bit
    const fs::path wm = fs::path(work.path().toStdString()) / "pesan.txt";
    // Written to the test's own folder under the same name, so the shared file stays as embedded
    // for the other tests.
    sonavell::test::writeBytes(wm, changed);
    DecodeGUI w;
    choose(w, marked->markedText, marked->cover, wm);
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isExtracting(); }));
    EXPECT_TRUE(dialogs.messages.empty());
    expectIdle(w);
    EXPECT_EQ(w.WMPreview->toPlainText(), QString::fromUtf8("Sonavell \u00E9!"));
    EXPECT_TRUE(w.WMPreview->isVisibleTo(&w));
    EXPECT_TRUE(QRegularExpression(
                    "^Waktu Pemrosesan Sinyal = \\d+ milidetik\\. Watermark TIDAK cocok: 1 dari 88 bit "
                    "berbeda$")
                    .match(w.Label->text())
                    .hasMatch())
        << w.Label->text().toStdString();

    // From 128 bits on, the share of differing bits says more.
    EXPECT_EQ(DecodeGUI::verdictText({25, 128}),
              "Watermark TIDAK cocok: 25 dari 128 bit berbeda; mirip: versi lain "
              "dari berkas itu?");
    EXPECT_EQ(DecodeGUI::verdictText({44, 128}), "Watermark TIDAK cocok: 44 dari 128 bit berbeda");
    EXPECT_EQ(DecodeGUI::verdictText({45, 128}),
              "Watermark TIDAK cocok: 45 dari 128 bit berbeda; setingkat "
              "kebetulan: bukan watermark ini");
    // 47 per cent would be chance level by the cases above, but 127 bits are one too few for any
    // remark.
    EXPECT_EQ(DecodeGUI::verdictText({60, 127}), "Watermark TIDAK cocok: 60 dari 127 bit berbeda");
    EXPECT_EQ(DecodeGUI::verdictText({0, 88}), "Watermark cocok dengan berkas watermark asal");
}

TEST_F(DecodeWindow, ImageRoundTripWritesTheOriginalGif) {
    DecodeGUI w;
    choose(w, marked->markedGif, marked->cover, marked->gifWm);
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isExtracting(); }));
    EXPECT_TRUE(dialogs.messages.empty());
    expectIdle(w);
    // The folder is empty at the start of the test, so the first image gets number 1.
    const fs::path out = fs::path(work.path().toStdString()) / "watermark1.gif";
    ASSERT_TRUE(fs::exists(out));
    // The status line says where the image went.
    EXPECT_TRUE(QRegularExpression("^Waktu Pemrosesan Sinyal = \\d+ milidetik\\. Watermark cocok dengan "
                                   "berkas watermark asal; gambar watermark ditulis ke " +
                                   QRegularExpression::escape(QDir::toNativeSeparators(q(out))) + "$")
                    .match(w.Label->text())
                    .hasMatch())
        << w.Label->text().toStdString();
    EXPECT_EQ(sonavell::test::readBytes(out), kGif);
    EXPECT_TRUE(w.icon->isVisibleTo(&w));
    EXPECT_EQ(w.icon->parentWidget(), w.jPanel2);
    EXPECT_EQ(w.icon->geometry(), QRect(10, 30, 340, 140));
    // Has to end the test when there is no movie, since the next line dereferences it.
    ASSERT_NE(w.icon->movie(), nullptr);
    EXPECT_TRUE(w.icon->movie()->isValid());
    EXPECT_FALSE(w.scroll->isVisibleTo(&w));
    EXPECT_FALSE(w.pancing->isVisibleTo(&w));
}

TEST_F(DecodeWindow, CloseDuringARunShowsMainAtOnceAndTheResultIsStillWritten) {
    // Not shown by the test, so it can only become visible through the Close button.
    QWidget mainWindow;
    // On the heap, because the window disposes of itself after Close; the QPointer turns null at
    // that moment and so serves as the signal that it is gone.
    QPointer<DecodeGUI> w = new DecodeGUI();
    w->show();
    w->setMain(&mainWindow);
    choose(*w, marked->markedGif, marked->cover, marked->gifWm);
    QTest::mouseClick(w->Decode, Qt::LeftButton);
    QTest::mouseClick(w->Close, Qt::LeftButton);
    EXPECT_TRUE(mainWindow.isVisible());
    // Checked before the next line uses the pointer. No events were processed since the click, so
    // a deletion that was merely queued has not happened yet.
    ASSERT_FALSE(w.isNull()) << "disposed only when the worker has ended";
    EXPECT_FALSE(w->isVisible());

    // The window goes only after the worker has ended, so from here on the image must be complete
    // on disk.
    ASSERT_TRUE(waitInGui([&] { return w.isNull(); }));
    EXPECT_EQ(sonavell::test::readBytes(fs::path(work.path().toStdString()) / "watermark1.gif"), kGif);
    EXPECT_TRUE(dialogs.messages.empty());
}

namespace {

// Names of this process's threads.
QStringList threadNames() {
    QStringList names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        QFile comm(q(task.path() / "comm"));
        // A thread may end between the listing and the open; its file then fails to open and it is
        // left out. The kernel adds a line break to the name, which is trimmed.
        if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

}  // namespace

// The marked file's companion is a pipe, so the worker blocks reading it until the test lets it go.
TEST_F(DecodeWindow, WhileAWorkerRunsOnlyDecodeIsDisabled) {
    // A FIFO no longer holds a reader (every input is refused unless it is a regular file), so the worker
    // is kept busy by length: 40000 silent MP3 frames (13 minutes, all-zero side information) as marked
    // file and original, and a sparse companion of silence as long; the search reads both to the end.
    const fs::path dir = work.path().toStdString();
    // At 1152 samples each, 40000 frames are 46,080,000 samples per channel, about 1045 seconds at
    // 44.1 kHz. A smaller number shortens the run and may let it end before the checks below.
    constexpr std::size_t kFrames = 40000;
    {
        // 144 * 128000 / 44100 is 417.96, so a frame without padding has 417 bytes. The length
        // must be exact, or the next header is not where a decoder looks for it.
        std::vector<uint8_t> frame(417, 0);  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = 0x90;
        std::vector<uint8_t> mp3;
        for (std::size_t i = 0; i < kFrames; ++i) mp3.insert(mp3.end(), frame.begin(), frame.end());
        sonavell::test::writeBytes(dir / "tertahan.mp3", mp3);
        // Appends the low n bytes of v, lowest first: 44100 in four bytes is 44 AC 00 00.
        const auto le = [](std::vector<uint8_t>& b, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        // 40000 * 1152 * 4 bytes per stereo frame is 184,320,000, which fits the 32-bit size
        // fields of the header.
        const auto data = static_cast<uint32_t>(kFrames * 1152 * 4);
        std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
        le(wav, 36 + data, 4);
        for (const char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
        // The fmt chunk in file order: its length 16, format 1 (PCM), 2 channels, the rate, 176400
        // bytes per second, 4 bytes per frame, 16 bits per sample.
        for (const auto& [v, n] :
             {std::pair{16u, 4}, {1u, 2}, {2u, 2}, {44100u, 4}, {44100u * 4, 4}, {4u, 2}, {16u, 2}})
            le(wav, v, n);
        for (const char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
        le(wav, data, 4);
        sonavell::test::writeBytes(dir / "tertahan.wav", wav);
        // Only the 44 header bytes were written. Extending the file makes the rest read as zeros,
        // which is silence, without the test having to hold or write 184 MB.
        fs::resize_file(dir / "tertahan.wav", wav.size() + data);
    }
    DecodeGUI w;
    choose(w, dir / "tertahan.mp3", dir / "tertahan.mp3", marked->textWm);
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    // Polled, since the name can be seen only after the new thread has started and set it.
    ASSERT_TRUE(waitInGui([] { return threadNames().contains("Encoding thread"); }, 10000))
        << "the worker's name";
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.Decode->isEnabled());
    EXPECT_TRUE(w.bar->isVisibleTo(&w));
    EXPECT_FALSE(w.Label->isVisibleTo(&w)) << "the running bar takes the status line's place";
    for (QWidget* usable :
         std::initializer_list<QWidget*>{w.Browse, w.BrowseMP3, w.BrowseWM, w.Play, w.Stop, w.Close})
        EXPECT_TRUE(usable->isEnabled());
    // Another watermark may be picked while the worker is busy, and the name field follows at
    // once.
    dialogs.openAnswers = {FakeDialogs::approve(q(marked->gifWm))};
    QTest::mouseClick(w.BrowseWM, Qt::LeftButton);
    EXPECT_EQ(w.NamaFileWM->text(), "logo.gif");

    // Silence holds no mark: the run ends with its one message.
    const bool ended = waitInGui([&] { return !w.isExtracting(); });
    ASSERT_TRUE(ended);
    expectIdle(w);
    EXPECT_EQ(dialogs.messages.size(), 1u);
    // The window can be idle a moment before the thread is gone from the process, so its end is
    // awaited separately.
    EXPECT_TRUE(waitInGui([] { return !threadNames().contains("Encoding thread"); }, 10000))
        << "the worker ended";
}

// Cancel pressed while an image result is being extracted: whether the worker stops at its next piece or has
// already finished, the window says that the run was cancelled and no watermark1.gif appears.
TEST_F(DecodeWindow, CancelStopsTheRunAndLeavesNothing) {
    DecodeGUI w;
    // The cancel button exists for the duration of a run only: hidden before it, shown by Decode,
    // hidden again at the end.
    EXPECT_FALSE(w.Batal->isVisibleTo(&w));
    choose(w, marked->markedGif, marked->cover, marked->gifWm);
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    ASSERT_TRUE(w.Batal->isVisibleTo(&w));
    EXPECT_EQ(w.Batal->text(), "Batal");
    QTest::mouseClick(w.Batal, Qt::LeftButton);
    // Disabled after the first press, so one run cannot be cancelled twice.
    EXPECT_FALSE(w.Batal->isEnabled());
    ASSERT_TRUE(waitInGui([&] { return !w.isExtracting(); }));
    expectIdle(w);
    EXPECT_FALSE(w.Batal->isVisibleTo(&w));
    EXPECT_TRUE(dialogs.messages.empty()) << "a cancel is no failure";
    EXPECT_EQ(w.Label->text(), "Ekstraksi dibatalkan: tidak ada berkas yang ditulis");
    EXPECT_FALSE(w.icon->isVisibleTo(&w));
    // Hidden and system entries are listed as well, so a leftover temporary file would also fail
    // the test.
    EXPECT_TRUE(QDir(work.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    // The image counter did not move either, which leaves number 1 for the next run.
    EXPECT_EQ(w.wm, 0);

    // The next run is not cancelled.
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isExtracting(); }));
    EXPECT_EQ(sonavell::test::readBytes(fs::path(work.path().toStdString()) / "watermark1.gif"), kGif);
}

// The window deleted outright while its worker runs (no Close first): the worker holds nothing of it, so
// any order of destruction is safe, and nothing is written afterwards.
TEST_F(DecodeWindow, DeletedDuringARunLeavesNothing) {
    auto* w = new DecodeGUI();
    choose(*w, marked->markedGif, marked->cover, marked->gifWm);
    QTest::mouseClick(w->Decode, Qt::LeftButton);
    // Makes sure a run is really under way; otherwise the deletion would prove nothing.
    ASSERT_TRUE(w->isExtracting());
    delete w;
    // Gives anything the worker has queued for the GUI thread its chance to run now that the
    // window is gone.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QDir(work.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// The bar goes from indeterminate to per cent of the companion read, up to 100.
TEST_F(DecodeWindow, ProgressIsShownInPerCent) {
    DecodeGUI w;
    QList<int> shown;
    // While the bar is indeterminate its maximum is 0, and value changes then are no percentages.
    // Only those made under a maximum of 100 are recorded.
    QObject::connect(w.bar, &QProgressBar::valueChanged, [&](int v) {
        if (w.bar->maximum() == 100) shown << v;
    });
    choose(w, marked->markedText, marked->cover, marked->textWm);
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    EXPECT_EQ(w.bar->maximum(), 0) << "indeterminate until the first report";
    ASSERT_TRUE(waitInGui([&] { return !w.isExtracting(); }));
    ASSERT_FALSE(shown.isEmpty());
    // Equal neighbours would pass; what may not happen is a step back.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(shown.back(), 100);
}

TEST_F(DecodeWindow, FailedRunReturnsToIdleAndSaysWhy) {
    DecodeGUI w;
    // A good result first: a failed run must not leave it on screen as if it were the new one.
    choose(w, marked->markedText, marked->cover, marked->textWm);
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isExtracting(); }));
    ASSERT_TRUE(w.WMPreview->isVisibleTo(&w));
    // The cover has no companion WAVE file, so it cannot be read as a marked file.
    choose(w, marked->cover, marked->cover, marked->textWm);
    testing::internal::CaptureStderr();
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    // The outcome is stored and the capture ended before the ASSERT. An early return in between
    // would leave stderr captured, and gtest allows only one stderr capture at a time.
    const bool ended = waitInGui([&] { return !w.isExtracting(); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    expectIdle(w);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
    EXPECT_TRUE(dialogs.messages[0].text.startsWith("Ekstraksi watermark gagal: "));
    EXPECT_TRUE(dialogs.messages[0].text.contains("cover.wav")) << dialogs.messages[0].text.toStdString();
    // It says where the extraction looks for the watermark.
    EXPECT_TRUE(dialogs.messages[0].text.contains("ditulis di samping berkas MP3 bertanda"))
        << dialogs.messages[0].text.toStdString();
    // The view is emptied and not merely hidden, so the earlier text cannot come back into sight
    // with a later result.
    EXPECT_TRUE(w.WMPreview->toPlainText().isEmpty()) << "the old result is cleared";
    EXPECT_FALSE(w.Label->text().contains("cocok"))
        << "and so is its verdict: " << w.Label->text().toStdString();
    EXPECT_NE(err.find("Problem playing audio: "), std::string::npos) << err;
    EXPECT_FALSE(w.WMPreview->isVisibleTo(&w));
    EXPECT_TRUE(w.pancing->isVisibleTo(&w));

    // A cancelled choice keeps the file whose name is shown: the run reads it again and fails the same way.
    dialogs.messages.clear();
    // Choosing again and cancelling must not separate the file from its displayed name: the second
    // run has to fail over the same cover.wav.
    dialogs.openAnswers = {FakeDialogs::cancel()};
    QTest::mouseClick(w.Browse, Qt::LeftButton);
    EXPECT_FALSE(w.NamaFileMP3->text().isEmpty());
    testing::internal::CaptureStderr();
    QTest::mouseClick(w.Decode, Qt::LeftButton);
    ASSERT_TRUE(waitInGui([&] { return !w.isExtracting(); }));
    testing::internal::GetCapturedStderr();
    expectIdle(w);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains("cover.wav")) << dialogs.messages[0].text.toStdString();
}

TEST_F(DecodeWindow, ImageResultsTakeTheFirstFreeNumberAndNeverReplaceAFile) {
    // Begins with a GIF signature but has no picture behind it. It differs from the embedded GIF,
    // so each file shows which call wrote it.
    const std::vector<uint8_t> other = {'G', 'I', 'F', '8', '7', 'a', 1, 2, 3};
    const std::vector<uint8_t> users = {'m', 'i', 'n', 'e'};
    const fs::path dir = work.path().toStdString();
    // The user's own watermark2.gif, there before the program ran.
    sonavell::test::writeBytes(dir / "watermark2.gif", users);
    {
        DecodeGUI w;
        // Set by hand in place of an extraction, because setWM() goes by it when it decides
        // between text and image.
        w.ext = "gif";
        w.setWM(kGif);
        // Number 2 is taken by the user's file, so the second image moves on to 3.
        w.setWM(other);
        // The counter tells how many images were handled, not the last number used: it is 2
        // although the newest file is watermark3.gif.
        EXPECT_EQ(w.wm, 2);
        EXPECT_EQ(sonavell::test::readBytes(dir / "watermark1.gif"), kGif);
        EXPECT_EQ(sonavell::test::readBytes(dir / "watermark2.gif"), users);
        EXPECT_EQ(sonavell::test::readBytes(dir / "watermark3.gif"), other);
        // Not an image: shown without a picture.
        EXPECT_TRUE(w.icon->isVisibleTo(&w));

        // A later text result goes over the image, which stays.
        w.ext = "txt";
        w.setWM({'h', 'i'});
        EXPECT_TRUE(w.icon->isVisibleTo(&w));
        EXPECT_TRUE(w.scroll->isVisibleTo(&w));
        EXPECT_EQ(w.WMPreview->toPlainText(), "hi");
    }
    // A new window does not start again at watermark1.gif.
    DecodeGUI fresh;
    fresh.ext = "GIF";  // anything but "txt" is an image
    fresh.setWM(other);
    EXPECT_EQ(sonavell::test::readBytes(dir / "watermark1.gif"), kGif);
    EXPECT_EQ(sonavell::test::readBytes(dir / "watermark4.gif"), other);
    EXPECT_FALSE(fs::exists(dir / "watermark5.gif"));
}

TEST_F(DecodeWindow, UnwritableImageLeavesTheIconHidden) {
    // A working folder that is gone stops the write whoever runs the test.
    const QString gone = QDir(work.path()).filePath("gone");
    ASSERT_TRUE(QDir(work.path()).mkdir("gone"));
    ASSERT_TRUE(QDir::setCurrent(gone));
    // Linux lets a process remove its own working directory; relative paths then can no longer be
    // created. Revoked write permission would not do, since root ignores it.
    ASSERT_TRUE(QDir(work.path()).rmdir("gone"));
    DecodeGUI w;
    w.ext = "gif";
    testing::internal::CaptureStdout();
    w.setWM(kGif);
    const std::string out = testing::internal::GetCapturedStdout();
    // Back to an existing folder before the checks.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    EXPECT_FALSE(w.icon->isVisibleTo(&w));
    // The failure is reported in exactly one line on standard output.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // The counter moves even though the write failed.
    EXPECT_EQ(w.wm, 1);
}

TEST_F(DecodeWindow, TextResultMapsHighBytesToLatin1) {
    DecodeGUI w;
    w.ext = "txt";
    // 0xFF occurs nowhere in UTF-8, so the whole result is taken as Latin-1, one character per
    // byte. 0x80 must become U+0080, not the euro sign that Windows-1252 has there.
    w.setWM({'A', 0xE9, 0x80, 0xFF, 0xA9});
    const QString shown = w.WMPreview->toPlainText();
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown[0].unicode(), 0x41);
    EXPECT_EQ(shown[1].unicode(), 0xE9);
    EXPECT_EQ(shown[2].unicode(), 0x80);
    EXPECT_EQ(shown[3].unicode(), 0xFF);
    EXPECT_EQ(shown[4].unicode(), 0xA9);
}

namespace {}  // namespace

TEST_F(DecodeWindow, StopBeforeAnyPlaybackOnlySwapsTheButtons) {
    DecodeGUI w;
    w.Label->setText("Berkas MP3 : x");
    // With no playback the handler still exchanges the buttons but leaves the status line and the
    // playback state alone.
    QTest::mouseClick(w.Stop, Qt::LeftButton);
    EXPECT_FALSE(w.Stop->isEnabled());
    EXPECT_TRUE(w.Play->isEnabled());
    EXPECT_EQ(w.Label->text(), "Berkas MP3 : x");
    EXPECT_TRUE(w.statusPlay.isEmpty());

    // Play without a chosen file plays nothing and says so.
    QTest::mouseClick(w.Play, Qt::LeftButton);
    EXPECT_TRUE(w.Play->isEnabled());
    EXPECT_TRUE(w.statusPlay.isEmpty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
    EXPECT_EQ(dialogs.messages[0].text, "Anda belum memilih berkas MP3 yang akan diputar");
}

TEST_F(DecodeWindow, PlayTwiceKeepsTheFirstPlaybackAndStopThenPlayStartsAnew) {
    // Writes wait until the test opens the gate.
    auto output = std::make_shared<sonavell::test::RecordingOutput>();
    auto gate = std::make_shared<sonavell::test::Gate>();
    output->later = sonavell::test::onWrite([gate](int) { gate->wait(); });
    // Never leave a player blocked in write(): the process joins player threads at exit.
    struct GateGuard {
        std::shared_ptr<sonavell::test::Gate> gate;
        ~GateGuard() { gate->release(); }
    } guard{gate};
    const sonavell::AudioLineFactory factory = sonavell::test::RecordingOutput::sharedFactory(output);
    const fs::path song = sonavell::test::makeMp3(work.path().toStdString(), "lagu.mp3", 44100, 2, 0.5);

    DecodeGUI w(factory);
    dialogs.openAnswers = {FakeDialogs::approve(q(song))};
    QTest::mouseClick(w.Browse, Qt::LeftButton);
    QTest::mouseClick(w.Play, Qt::LeftButton);
    EXPECT_EQ(w.statusPlay, "Play");
    EXPECT_FALSE(w.Play->isEnabled());
    EXPECT_TRUE(w.Stop->isEnabled());
    EXPECT_EQ(w.Label->text(), "Playing..");
    const auto log = output->waitLog(0);
    // Once the first write has begun, the player is held at the gate, so the second Play certainly
    // meets a running playback.
    ASSERT_TRUE(log && log->waitWrites(1));

    w.PlayActionPerformed();  // the button is disabled; the handler itself must ignore it too
    EXPECT_EQ(w.statusPlay, "Play");
    EXPECT_FALSE(w.Play->isEnabled());

    // The first playback was not stopped: it plays to its end and drains its line.
    gate->release();
    ASSERT_TRUE(log->waitClosed());
    const auto events = log->eventsWithoutWrites();
    // A line is drained when the song reaches its end, so this shows the second Play did not cut
    // the first one off.
    EXPECT_NE(std::find(events.begin(), events.end(), "drain"), events.end());
    EXPECT_EQ(output->calls.load(), 1);
    EXPECT_EQ(w.Label->text(), "Playing..") << "an ended playback changes nothing";

    QTest::mouseClick(w.Stop, Qt::LeftButton);
    EXPECT_EQ(w.statusPlay, "Stop");
    EXPECT_EQ(w.Label->text(), "Stop..");
    EXPECT_FALSE(w.Stop->isEnabled());
    EXPECT_TRUE(w.Play->isEnabled());

    QTest::mouseClick(w.Play, Qt::LeftButton);
    EXPECT_EQ(w.statusPlay, "Play");
    // The line is opened by the player thread, so the second call is awaited and not expected
    // right after the click.
    EXPECT_TRUE(waitInGui([&] { return output->calls.load() == 2; }));
    QTest::mouseClick(w.Stop, Qt::LeftButton);
}

// Closing by the window's own close box exits the process, so the window is created in the child
// that EXPECT_EXIT runs. A plain TEST without the fixture needs no marked files, and gtest runs
// suites named "...DeathTest" before the others.
TEST(DecodeWindowDeathTest, CloseBoxEndsTheProgram) {
    EXPECT_EXIT(
        {
            DecodeGUI w;
            w.show();
            w.close();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DecodeWindow, UnplayableFileReturnsPlaybackToIdleAndWarns) {
    const fs::path dir = work.path().toStdString();
    // The name passes the chooser's filter, but 'x' is 0x78 and no MP3 frame can start without an
    // 0xFF byte, so the failure comes at playback.
    sonavell::test::writeBytes(dir / "teks.mp3", std::vector<uint8_t>(4000, 'x'));
    DecodeGUI w;
    dialogs.openAnswers = {FakeDialogs::approve(q(dir / "teks.mp3"))};
    QTest::mouseClick(w.Browse, Qt::LeftButton);
    testing::internal::CaptureStderr();
    QTest::mouseClick(w.Play, Qt::LeftButton);
    // The player fails on its own time, so the message is awaited. The capture is ended before the
    // ASSERT so that a failure cannot leave it open.
    const bool warned = waitInGui([&] { return !dialogs.messages.empty(); }, 10000);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(warned);
    EXPECT_EQ(dialogs.messages[0].title, "Peringatan");
    EXPECT_TRUE(dialogs.messages[0].text.startsWith("Berkas MP3 tidak dapat diputar: "))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(w.Play->isEnabled());
    EXPECT_NE(w.Label->text(), "Playing..");
}

TEST_F(DecodeWindow, TextResultsShowValidUtf8AsUtf8) {
    DecodeGUI w;
    w.ext = "txt";
    // Nine bytes: C2 A9, a space, E2 80 A6, a space, C3 A9.
    const QByteArray utf8 = QString::fromUtf8("\u00A9 \u2026 \u00E9").toUtf8();
    w.setWM(std::vector<uint8_t>(utf8.begin(), utf8.end()));
    EXPECT_EQ(w.WMPreview->toPlainText(), QString::fromUtf8(utf8));
    // Cut inside a character: not UTF-8, so one character per byte as before.
    w.setWM(std::vector<uint8_t>(utf8.begin(), utf8.begin() + 4));
    EXPECT_EQ(w.WMPreview->toPlainText(), QString::fromLatin1(utf8.left(4)));
}
